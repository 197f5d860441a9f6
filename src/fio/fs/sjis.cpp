// Shift-JIS code set of the FAT kit (see sjis.h).
#include "src/fio/fs/sjis.h"

namespace {

// Row of a lead byte in sjis_table, or -1 when the lead byte has none.
int sjis_row(uint8_t lead) {
  if (lead >= 0x81 && lead <= 0x84) return lead - 0x81;
  if (lead >= 0x87 && lead <= 0x9f) return lead - 0x87 + 4;
  if (lead >= 0xe0 && lead <= 0xea) return lead - 0xe0 + 29;
  if (lead >= 0xed && lead <= 0xee) return lead - 0xed + 40;
  if (lead >= 0xfa && lead <= 0xfc) return lead - 0xfa + 42;
  return -1;
}

// Lead byte of a table row (the inverse of sjis_row).
uint8_t sjis_lead_of_row(unsigned row) {
  if (row < 4) return static_cast<uint8_t>(0x81 + row);
  if (row < 29) return static_cast<uint8_t>(0x87 + row - 4);
  if (row < 40) return static_cast<uint8_t>(0xe0 + row - 29);
  if (row < 42) return static_cast<uint8_t>(0xed + row - 40);
  return static_cast<uint8_t>(0xfa + row - 42);
}

constexpr bool is_half_width_katakana(unsigned b) { return b >= 0xa1 && b <= 0xdf; }

}  // namespace

extern "C" {

uint32_t sjis_to_utf16(const uint8_t* src, uint16_t* unit) {
  const uint8_t b = src[0];
  if (b < 0x80) {
    *unit = b;
    return SJIS_COUNT(1);
  }
  if (is_half_width_katakana(b)) {
    *unit = static_cast<uint16_t>(b + 0xfec0);
    return SJIS_COUNT(1);
  }
  const int row = sjis_row(b);
  // The trail byte is read only for a lead byte with a row, so a lone lead
  // byte before the terminator never reads past it.
  const uint8_t t = row < 0 ? 0 : src[1];
  if (row < 0 || t < SJIS_FIRST_TRAIL || t >= 0xfd) {
    *unit = SJIS_SUBSTITUTE;
    return SJIS_COUNT(1);
  }
  const uint16_t u = sjis_table[row][t - SJIS_FIRST_TRAIL];
  if (u == 0) {
    *unit = SJIS_SUBSTITUTE;
    return SJIS_COUNT(1);
  }
  *unit = u;
  return SJIS_COUNT(2);
}

uint32_t utf16_to_sjis(const uint16_t* unit, uint8_t* dst) {
  const uint16_t u = *unit;
  dst[1] = 0;
  if (u < 0x80) {
    dst[0] = static_cast<uint8_t>(u);
    return SJIS_COUNT(1);
  }
  if (u >= 0xff61 && u <= 0xff9f) {
    dst[0] = static_cast<uint8_t>(u - 0xfec0);
    return SJIS_COUNT(1);
  }
  // No reverse table: the first match in code order is the lower code.
  for (unsigned r = 0; r < SJIS_ROWS; ++r) {
    for (unsigned c = 0; c < SJIS_COLUMNS; ++c) {
      if (sjis_table[r][c] != u) continue;
      dst[0] = sjis_lead_of_row(r);
      dst[1] = static_cast<uint8_t>(c + SJIS_FIRST_TRAIL);
      return SJIS_COUNT(2);
    }
  }
  dst[0] = SJIS_SUBSTITUTE;
  return SJIS_COUNT(1);
}

int32_t sjis_char_width(const uint8_t* src) {
  uint16_t scratch = 0;
  return static_cast<int32_t>(sjis_to_utf16(src, &scratch) >> 16);
}

int32_t sjis_is_mb_byte(uint8_t byte, int32_t kind) {
  if (kind == SJIS_LEAD_BYTE) return ((byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc)) ? 1 : 0;
  if (kind == SJIS_TRAIL_BYTE) return ((byte >= 0x40 && byte <= 0x7e) || (byte >= 0x80 && byte <= 0xfc)) ? 1 : 0;
  return 0;
}

int32_t utf16_char_width(const uint16_t*) { return 2; }

int32_t utf16_is_mb_char(uint16_t, int32_t) { return 0; }

const pf_code_set fat_code_set = {
    sjis_to_utf16, utf16_to_sjis, sjis_char_width, sjis_is_mb_byte, utf16_char_width, utf16_is_mb_char,
};

uint16_t sjis_word16(uint8_t high, uint8_t low) { return static_cast<uint16_t>((high << 8) | low); }

uint32_t sjis_word_stamp(uint32_t word, uint8_t byte) {
  uint32_t high = word >> 16;
  high = high == 0xffff ? 1 : high + 1;
  return (high << 16) | (word & 0xff00u) | byte;
}

}  // extern "C"
