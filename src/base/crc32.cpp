// CRC-32 (see crc32.h).
#include "src/base/crc32.h"

#include <array>

namespace {

// Slicing by eight: t[0] is the byte table; t[k][i] is the register after
// byte i followed by k zero bytes, so that eight bytes take eight look-ups
// and no dependency between them but the final exclusive or.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = t[0][t[k - 1][i] & 0xffu] ^ (t[k - 1][i] >> 8);
  return t;
}

constexpr Tables k_crc32 = make_tables();
static_assert(k_crc32[0][1] == 0x77073096u, "CRC-32 table");

// Four bytes as a little-endian word, whatever their alignment.
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t crc32_update(const void* data, uint32_t length, uint32_t crc) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (; length >= 8; length -= 8, p += 8) {
    const uint32_t a = crc ^ le32(p);
    const uint32_t b = le32(p + 4);
    crc = k_crc32[7][a & 0xffu] ^ k_crc32[6][(a >> 8) & 0xffu] ^ k_crc32[5][(a >> 16) & 0xffu] ^ k_crc32[4][a >> 24] ^
          k_crc32[3][b & 0xffu] ^ k_crc32[2][(b >> 8) & 0xffu] ^ k_crc32[1][(b >> 16) & 0xffu] ^ k_crc32[0][b >> 24];
  }
  for (; length > 0; --length, ++p) crc = k_crc32[0][(crc ^ *p) & 0xffu] ^ (crc >> 8);
  return crc;
}

uint32_t crc32_finish(uint32_t crc) { return ~crc; }

uint32_t crc32_compute(const void* data, uint32_t length) {
  return crc32_finish(crc32_update(data, length, 0xFFFFFFFFu));
}
