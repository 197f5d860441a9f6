// Diagnostics helpers (see diag_util.h).
#include "src/comsvc/diag_util.h"

#include <ctype.h>
#include <stdio.h>

#include "src/arch/arch.h"
#include "src/base/printk.h"

namespace {

// "0x%.2x" of b[i], or "0x--" outside 0..n-1.
void neighbour(char out[8], const uint8_t* b, uint32_t n, int64_t i) {
  if (i < 0 || i >= static_cast<int64_t>(n)) {
    snprintf(out, 8, "0x--");
  } else {
    snprintf(out, 8, "0x%.2x", b[i]);
  }
}

void dump_one(const char* lead, const uint8_t* b, uint32_t n, uint32_t i) {
  char before[8], after[8];
  neighbour(before, b, n, static_cast<int64_t>(i) - 1);
  neighbour(after, b, n, static_cast<int64_t>(i) + 1);
  printk("%s 0x%.2x: %s [0x%.2x] %s", lead, static_cast<unsigned>(dram_bus(b + i)), before, b[i], after);
}

}  // namespace

uint32_t mem_count_diff(const void* a, const void* b, uint32_t n) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  uint32_t diff = 0;
  for (uint32_t i = 0; i < n; ++i) diff += x[i] != y[i];
  if (diff > 0) printk("(data error byte counts %d)", static_cast<int>(diff));
  return diff;
}

uint32_t mem_compare_dump(const void* src, const void* dst, uint32_t n) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  const uint8_t* d = static_cast<const uint8_t*>(dst);
  uint32_t diff = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (s[i] == d[i]) continue;
    ++diff;
    dump_one("\nsrc", s, n, i);
    dump_one("dst", d, n, i);
  }
  if (diff > 0) printk("(data error byte counts %d)", static_cast<int>(diff));
  return diff;
}

uint8_t count_zero_bits(const uint32_t* words, uint32_t bit_count) {
  uint32_t zeros = 0;
  for (uint32_t i = 0; i < bit_count; ++i) {
    if (((words[i / 32] >> (i % 32)) & 1u) == 0) ++zeros;
  }
  return static_cast<uint8_t>(zeros);
}

int drive_letter_index(int c) { return ((c >= 0 && c <= 255) ? tolower(c) : c) - 'a'; }

uint8_t drive_index_letter(int index) { return static_cast<uint8_t>('a' + index); }

uint16_t diag_rand16(void) {
  static uint32_t state = 1;
  state = state * 1103515245u + 12345u;
  return static_cast<uint16_t>(state >> 16);
}
