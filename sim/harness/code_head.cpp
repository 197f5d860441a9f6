// The code head of a code partition (see code_head.h).
#include "sim/harness/code_head.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace codehead {

namespace {

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t crc32(const uint8_t* data, std::size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
  return ~c;
}

std::vector<uint8_t> make_payload(code_kind kind, const std::vector<uint8_t>& code, const std::string& entry) {
  std::vector<uint8_t> p(kHeadSize + code.size(), 0);
  if (!code.empty()) std::memcpy(p.data() + kHeadSize, code.data(), code.size());
  wr32(&p[0], kMagic);
  wr32(&p[4], kHeadVersion);
  wr32(&p[8], static_cast<uint32_t>(kind));
  wr32(&p[12], kHeadSize);
  wr32(&p[16], static_cast<uint32_t>(code.size()));
  wr32(&p[20], static_cast<uint32_t>(p.size()));
  std::memcpy(&p[kEntryNameAt], entry.data(), std::min<std::size_t>(entry.size(), kEntryNameMax));
  wr32(&p[24], crc32(p.data() + kHeadSize, p.size() - kHeadSize));
  return p;
}

std::string check(const uint8_t* payload, std::size_t n, code_kind want, code_head* out) {
  if (n < kHeadSize) return "shorter than a code head";
  code_head h;
  h.magic = rd32(payload);
  h.version = rd32(payload + 4);
  h.kind = static_cast<code_kind>(rd32(payload + 8));
  h.code_offset = rd32(payload + 12);
  h.code_size = rd32(payload + 16);
  h.total_size = rd32(payload + 20);
  h.crc = rd32(payload + 24);
  if (h.magic != kMagic) return "no code head";
  if (h.version != kHeadVersion) return "unknown code head version " + std::to_string(h.version);
  if (h.kind != want) return "code of another kind (" + std::to_string(static_cast<uint32_t>(h.kind)) + ")";
  if (h.total_size != n)
    return "total size " + std::to_string(h.total_size) + " is not the payload's " + std::to_string(n);
  if (h.code_offset < kHeadSize || h.code_offset > n || h.code_size > n - h.code_offset)
    return "code outside the payload";
  const char* name = reinterpret_cast<const char*>(payload + kEntryNameAt);
  const std::size_t len = strnlen(name, kEntryNameMax + 1);
  if (len == 0 || len > kEntryNameMax) return "no entry name";
  h.entry.assign(name, len);
  if (crc32(payload + kHeadSize, n - kHeadSize) != h.crc) return "CRC mismatch";
  if (out) *out = h;
  return {};
}

bool kind_of_partition(const std::string& name, code_kind* kind) {
  static const struct {
    const char* name;
    code_kind kind;
  } kTable[] = {
      {"bst", code_kind::bootstrap}, {"bld", code_kind::boot_loader}, {"hal", code_kind::hal},
      {"pri", code_kind::kernel},    {"sec", code_kind::kernel},      {"bak", code_kind::kernel},
  };
  for (const auto& e : kTable)
    if (name == e.name) {
      *kind = e.kind;
      return true;
    }
  return false;
}

}  // namespace codehead
