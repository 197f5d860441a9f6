// CRC-32 of the boot images (the standard reflected 0xedb88320 CRC).
#include "src/bld/bld.h"

namespace {

// Builds the byte table at compile time and runs the CRC over it one byte at a time. crc32_run
// carries the raw register from one chunk to the next, while crc32 adds the start value and final
// inversion for a single buffer.
struct Table {
  uint32_t v[256];
};

constexpr Table make_table() {
  Table t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    t.v[i] = c;
  }
  return t;
}

constexpr Table kTable = make_table();

}  // namespace

extern "C" {

// The table in read-only data, as the images carry it.
const uint32_t crc32_tab[256] = {
#define R(i) kTable.v[i], kTable.v[i + 1], kTable.v[i + 2], kTable.v[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96),  R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R16
#undef R
};

// Neither seeds nor inverts: the caller starts with 0xffffffff, feeds the chunks in order and
// complements the last result, as nand_part does.
uint32_t crc32_run(uint32_t crc, const void* buf, uint32_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  for (uint32_t i = 0; i < len; ++i) crc = crc32_tab[(crc ^ p[i]) & 0xffu] ^ (crc >> 8);
  return crc;
}

uint32_t crc32(const void* buf, uint32_t len) {
  if (len == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  uint32_t crc = 0xffffffffu;
  for (uint32_t i = 0; i < len; ++i) crc = crc32_tab[(crc ^ p[i]) & 0xffu] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

}  // extern "C"
