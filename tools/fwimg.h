// The firmware image file the camcorder updates itself from (host side):
// a 548-byte header (begin and end offset of every partition image, magic
// 0x33219fbd, the partition sizes and the storage partitions' zone
// parameters), then each partition image at the next 2048-byte boundary
// (a position already on a boundary moves on by a full 2048 bytes): its
// 256-byte partition image header (CRC-32 of the payload, version, date,
// payload length, load address, flags, magic 0xa324eb90) and the payload.
// The file ends zero-padded on the boundary after the last image.
//
// Used by tools/mkfwimg and by tests that need such files (good or
// deliberately broken ones).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fwimg {

constexpr uint32_t kFileHeaderSize = 548;
constexpr uint32_t kPartHeaderSize = 256;
constexpr uint32_t kAlign = 2048;
constexpr uint32_t kFileMagic = 0x33219fbdu;
constexpr uint32_t kPartMagic = 0xa324eb90u;
constexpr uint32_t kImages = 12;  // indices 0-11 can carry an image
constexpr uint32_t kIds = 20;     // 0-14 firmware partitions, 15-19 storage

// Short names by index ("bst" ... "cal").
extern const std::array<const char*, kIds> kNames;
// Index of a short name, or -1.
int index_of(const std::string& name);

// Default partition sizes in bytes (index order, 0-19).
std::array<uint32_t, kIds> default_sizes();

// The standard CRC-32 (reflected 0xedb88320, start and final inversion).
uint32_t crc32(const uint8_t* data, std::size_t n);

// One partition image: header values and payload.
struct Image {
  uint32_t index = 0;
  uint32_t ver_num = 0;   // major << 16 | minor
  uint32_t ver_date = 0;  // year << 16 | month << 8 | day
  uint32_t mem_addr = 0;
  uint32_t flag = 0;
  std::vector<uint8_t> payload;
};

// An image of index with this firmware's header values for it (version,
// date 2012/2/22, load address, flags).
Image make_image(uint32_t index, std::vector<uint8_t> payload);

// The header flags of an image of index with this payload: the firmware's
// defaults, and the boot loader's gzip flag for a kernel partition's
// payload that is a gzip member (the build compresses its kernel).
uint32_t image_flag(uint32_t index, const std::vector<uint8_t>& payload);

// The payload gzip-compressed (one member, no name, time 0: the same
// bytes on every build).
std::vector<uint8_t> gzip(const std::vector<uint8_t>& payload);

// Whether the payload is a gzip member, and the member inflated (empty when
// it does not inflate whole).
bool is_gzip(const std::vector<uint8_t>& payload);
std::vector<uint8_t> gunzip(const std::vector<uint8_t>& member);

// The payload that stands in for an image the build does not make yet:
// 256 bytes, "VIREO PLACEHOLDER <name>" and zeros.
std::vector<uint8_t> placeholder_payload(uint32_t index);
bool is_placeholder(const std::vector<uint8_t>& payload);

// The 256-byte partition image header of an image.
std::vector<uint8_t> part_header(const Image& img);

// Builds the file from images (any order; written in index order). With
// check_fit, a payload longer than its partition's size is refused. On
// failure the result is empty and *err says why.
std::vector<uint8_t> build(std::vector<Image> images, const std::array<uint32_t, kIds>& sizes, bool check_fit,
                           std::string* err);

// The next 2048-byte boundary after pos (pos on a boundary moves on by 2048).
constexpr uint64_t next_boundary(uint64_t pos) { return pos + (kAlign - pos % kAlign); }

}  // namespace fwimg
