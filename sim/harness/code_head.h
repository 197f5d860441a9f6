// The code head of a code partition (bootstrap, boot loader, HAL, kernel,
// programmer) as the simulated camcorder stores it: behind the partition's
// 256-byte header, the payload starts with this 64-byte head and carries
// the host shared object that stands for the image's code. Host side only:
// the build's image writer makes payloads, the simulator's boot checks
// them against the bytes it copied into DRAM.
//
// Layout (little-endian words):
//   0  magic 0x44484356 ("VCHD")      4  head version (1)
//   8  kind (code_kind)              12  offset of the code in the payload
//  16  size of the code              20  total size (the payload's length,
//  24  CRC-32 of every payload byte       the partition header's length)
//      after the head                28  0
//  32  entry name, NUL-terminated (at most 31 characters)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace codehead {

constexpr uint32_t kHeadSize = 64;
constexpr uint32_t kMagic = 0x44484356u;
constexpr uint32_t kHeadVersion = 1;
constexpr uint32_t kEntryNameAt = 32;
constexpr uint32_t kEntryNameMax = 31;
// The entry every image module exports.
inline constexpr const char* kImageEntry = "vireo_image_entry";

enum class code_kind : uint32_t {
  bootstrap = 1,
  boot_loader = 2,
  hal = 3,
  kernel = 4,
  programmer = 5,
};

struct code_head {
  uint32_t magic = 0;
  uint32_t version = 0;
  code_kind kind = code_kind::kernel;
  uint32_t code_offset = 0;
  uint32_t code_size = 0;
  uint32_t total_size = 0;
  uint32_t crc = 0;
  std::string entry;
};

// The standard CRC-32 (reflected 0xedb88320, start and final inversion).
uint32_t crc32(const uint8_t* data, std::size_t n);

// A payload: the head for `code` of `kind` and the code right behind it.
std::vector<uint8_t> make_payload(code_kind kind, const std::vector<uint8_t>& code,
                                  const std::string& entry = kImageEntry);

// Checks a payload of n bytes: head magic and version, the kind wanted,
// total size n, the code inside the payload, the entry name, the CRC. ""
// and *out filled, or the reason.
std::string check(const uint8_t* payload, std::size_t n, code_kind want, code_head* out);

// The kind of code a firmware partition holds by its short name (bst, bld,
// hal, pri, sec, bak); false for any other.
bool kind_of_partition(const std::string& name, code_kind* kind);

}  // namespace codehead
