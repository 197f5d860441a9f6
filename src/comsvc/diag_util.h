// Small diagnostics helpers: byte compares that report differences on the
// log, counting zero bits, drive letters, test-pattern bytes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Number of differing bytes among n; when above 0 logs
 * "(data error byte counts %d)". */
uint32_t mem_count_diff(const void* a, const void* b, uint32_t n);

/* Number of differing bytes among n; logs each difference as
 * "\nsrc 0x%.2x: 0x%.2x [0x%.2x] 0x%.2x" (address, the bytes before, at and
 * after it) and the same line for dst, then "(data error byte counts %d)".
 * Neighbours outside the buffers are shown as "0x--" and never read.
 * Addresses are the bus addresses of DRAM buffers (0 for memory outside
 * DRAM). Needs the machine's DRAM. */
uint32_t mem_compare_dump(const void* src, const void* dst, uint32_t n);

/* Number of 0 bits among the first bit_count bits of words (bit 0 of word 0
 * first), kept in 8 bits. */
uint8_t count_zero_bits(const uint32_t* words, uint32_t bit_count);

/* tolower(c) - 'a': 0..25 for 'A'..'Z' and 'a'..'z', other values for other
 * characters. */
int drive_letter_index(int c);
/* 'a' + index, kept in 8 bits. */
uint8_t drive_index_letter(int index);

/* The test commands' pseudo-random pattern: the next 16 bits of one shared
 * linear congruential sequence (not for anything that needs randomness). */
uint16_t diag_rand16(void);

#ifdef __cplusplus
}
#endif
