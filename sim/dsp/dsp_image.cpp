/*
 * Builds the three microcode images in memory, packs them behind a table into one partition
 * payload, and finds log texts again inside a main image. One text table serves both ends:
 * build_images writes it into the main image and find_log_text searches for the same bytes, so the
 * two cannot drift apart. build_partition takes sizes and CRCs from the finished images, so any
 * change to an image must come before it.
 */
#include "sim/dsp/dsp_image.h"

#include <zlib.h>

#include <cstring>
#include <string_view>

#include "sim/dsp/dsp_mem.h"

namespace dsp {

namespace {

// Indexed by LogText, so the order must match that enum.
constexpr const char* kTexts[kLogTextCount] = {
    "boot done: mode %d, chip id %d", "mode change %d -> %d", "mode %d ready",
    "cmd 0x%x refused (%d)",          "cmd 0x%x seq %d",      "unknown cmd 0x%x",
};

uint32_t align8(uint32_t v) { return (v + 7u) & ~7u; }

}  // namespace

const char* log_text(LogText t) { return t < kLogTextCount ? kTexts[t] : ""; }

uint32_t crc32(const uint8_t* p, std::size_t n) {
  // The leading :: reaches zlib's function instead of recursing into this one; the inner call
  // yields the starting value.
  return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

ImageSet build_images(const ImageOptions& o) {
  ImageSet s;
  s.main.assign(o.main_size, 0);
  std::memcpy(s.main.data(), kMainMarker, 8);
  put_le32(&s.main[8], o.main_size);
  put_le32(&s.main[0x0c], o.config);
  put_le32(&s.main[0x20], uint32_t(o.major) << 16 | o.minor);
  put_le32(&s.main[0x24], uint32_t(o.year) << 16 | uint32_t(o.month) << 8 | o.day);
  // Texts are packed without alignment: the first takes 31 bytes with its NUL, so the second
  // starts at 0x11f. The last ends at 0x179, which main_size must cover.
  uint32_t at = kLogStringsOffset;
  for (const char* t : kTexts) {
    const std::size_t n = std::strlen(t) + 1;
    std::memcpy(&s.main[at], t, n);
    at += uint32_t(n);
  }
  s.me.assign(o.me_size, 0);
  std::memcpy(s.me.data(), kMeMarker, 8);
  put_le32(&s.me[8], o.me_size);
  s.dflt.assign(kDefaultBinSize, 0);
  // Encode header: magic, manufacture id, version, then table addresses
  // relative to the binary and buffer fields the DSP lays out itself (0).
  put_le32(&s.dflt[0x00], kDefaultBinMagic);
  put_le32(&s.dflt[0x04], 1);
  put_le32(&s.dflt[0x08], uint32_t(o.major) << 16 | o.minor);
  put_le32(&s.dflt[0x0c], 0x1000);  // idsp default configuration
  put_le32(&s.dflt[0x10], 0x2000);  // luma Huffman table
  put_le32(&s.dflt[0x14], 0x2400);  // chroma Huffman table
  // Decode header.
  put_le32(&s.dflt[0x400], kDefaultBinMagic);
  put_le32(&s.dflt[0x404], 1);
  put_le32(&s.dflt[0x408], uint32_t(o.major) << 16 | o.minor);
  put_le32(&s.dflt[0x40c], 0x1000);
  return s;
}

std::vector<uint8_t> build_partition(const ImageSet& s) {
  const std::vector<uint8_t>* imgs[3] = {&s.main, &s.me, &s.dflt};
  std::vector<uint8_t> out(kTableSize, 0xff);
  uint32_t at = kTableSize;
  for (unsigned i = 0; i < 3; ++i) {
    const auto& img = *imgs[i];
    put_le32(&out[i * 16 + 0], at);
    put_le32(&out[i * 16 + 4], uint32_t(img.size()));
    put_le32(&out[i * 16 + 8], crc32(img.data(), img.size()));
    put_le32(&out[i * 16 + 12], 0xffffffffu);
    // Zero-fills the gap up to the aligned offset already recorded in the table; an image ending
    // at 0x51 puts the next at 0x58.
    out.resize(at, 0);
    out.insert(out.end(), img.begin(), img.end());
    at = align8(uint32_t(out.size()));
  }
  return out;
}

uint32_t find_log_text(const uint8_t* image, std::size_t size, LogText t) {
  if (!image || t >= kLogTextCount) return 0;
  const std::string_view hay(reinterpret_cast<const char*>(image), size);
  // The NUL is part of the needle, so a longer text that merely begins the same does not match.
  const std::string_view needle(kTexts[t], std::strlen(kTexts[t]) + 1);
  const std::size_t at = hay.find(needle, kLogStringsOffset < size ? kLogStringsOffset : 0);
  return at == std::string_view::npos ? 0 : uint32_t(at);
}

}  // namespace dsp
