// The firmware's gzip inflater: one gzip member (RFC 1952, one DEFLATE
// stream of RFC 1951) from memory straight into its destination, which is
// also the history of back-references. The input is never read past its
// end and the output never written past its limit; the member's CRC-32 and
// length are checked. One inflation at a time (its tables are static).
// Used by the boot loader for compressed partitions and by the firmware
// morph for a compressed kernel.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Inflates the member in [in, in + in_len) into out (at most out_max
 * bytes). Returns the output length, or -1 with *error (when error is not
 * NULL) set to a message naming the fault. */
int32_t gzip_inflate(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_max, const char** error);

/* 1 when the bytes begin a gzip member (magic 1f 8b, method 8). */
int gzip_is_member(const uint8_t* in, uint32_t in_len);

/* The output length a member's trailer gives (ISIZE, its last 4 bytes);
 * 0 when in_len is too short for a member. */
uint32_t gzip_isize(const uint8_t* in, uint32_t in_len);

#ifdef __cplusplus
}
#endif
