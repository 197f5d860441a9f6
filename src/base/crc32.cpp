// CRC-32 (see crc32.h).
#include "src/base/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> k_crc32_table = make_table();
static_assert(k_crc32_table[1] == 0x77073096u, "CRC-32 table");

}  // namespace

uint32_t crc32_update(const void* data, uint32_t length, uint32_t crc) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < length; ++i) crc = k_crc32_table[(crc ^ p[i]) & 0xffu] ^ (crc >> 8);
  return crc;
}

uint32_t crc32_finish(uint32_t crc) { return ~crc; }

uint32_t crc32_compute(const void* data, uint32_t length) {
  return crc32_finish(crc32_update(data, length, 0xFFFFFFFFu));
}
