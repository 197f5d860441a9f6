// The simulated DSP's own microcode images and the DSP partition that
// carries them (the build's tool mkdspimg writes it; tests make variants).
//
// Partition payload: an 80-byte table of three entries {offset, size,
// CRC-32 of the image, 0xffffffff} (main code, ME, default binary) and 32
// bytes of 0xff, then the images, each starting on an 8-byte boundary after
// the previous one (the first at 0x50).
//
// Main code image (model-defined apart from 0x20/0x24):
//   0x00 marker "SIMDSP01"   0x08 u32 image size   0x0c u32 config flags
//   0x20 u32 version (major << 16 | minor)   0x24 u32 date (year << 16 |
//   month << 8 | day)   0x100.. the DSP-log format strings, NUL-terminated
//   (the DSP log gives their address as 0x900000 + offset in this image).
// ME image: marker "SIMDSPME" at 0, size at 8.
// Default binary (256 KiB): the encode header at 0 and the decode header
// at 0x400, u32 fields in the order the firmware reads them; magic
// "SDBN" in the first word of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dsp {

inline constexpr char kMainMarker[9] = "SIMDSP01";
inline constexpr char kMeMarker[9] = "SIMDSPME";
inline constexpr uint32_t kDefaultBinMagic = 0x4e424453u;  // "SDBN"
inline constexpr uint32_t kTableSize = 0x50;
inline constexpr uint32_t kDefaultBinSize = 0x40000;
inline constexpr uint32_t kLogOrigin = 0x900000u;  // main image in the DSP's address space
inline constexpr uint32_t kLogStringsOffset = 0x100;

// Texts of the DSP log, in the order they sit in the main image.
enum LogText : unsigned {
  kLogBoot,        // "boot done: mode %d, chip id %d"
  kLogModeChange,  // "mode change %d -> %d"
  kLogModeReady,   // "mode %d ready"
  kLogRefused,     // "cmd 0x%x refused (%d)"
  kLogCmd,         // "cmd 0x%x seq %d"
  kLogUnknown,     // "unknown cmd 0x%x"
  kLogTextCount
};
const char* log_text(LogText t);

struct ImageOptions {
  uint16_t major = 3, minor = 1;  // version word 0x20
  uint16_t year = 2009;           // date word 0x24
  uint8_t month = 6, day = 15;
  uint32_t config = 0;          // word 0x0c
  uint32_t main_size = 0x4000;  // padded with 0
  uint32_t me_size = 0x1000;
};

struct ImageSet {
  std::vector<uint8_t> main, me, dflt;
};

ImageSet build_images(const ImageOptions& o = {});
// The partition payload over three images (table with real CRC-32s).
std::vector<uint8_t> build_partition(const ImageSet& s);

// Standard CRC-32 (as zlib's crc32).
uint32_t crc32(const uint8_t* p, std::size_t n);

// Offset of a log text inside a main image, or 0 when it is not there.
uint32_t find_log_text(const uint8_t* image, std::size_t size, LogText t);

}  // namespace dsp
