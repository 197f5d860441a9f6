// The firmware's one CRC-32: the ISO-HDLC / IEEE 802.3 CRC of zlib and PNG
// (reflected polynomial 0xEDB88320, start 0xFFFFFFFF, final inversion),
// eight bytes at a time from eight 256-entry tables (8 KiB of constants).
// Any context.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The standard CRC-32 of length bytes; 0 for length 0. */
uint32_t crc32_compute(const void* data, uint32_t length);

/* The table step over length bytes from register value crc, without
 * inversion at either end (crc unchanged for length 0). */
uint32_t crc32_update(const void* data, uint32_t length, uint32_t crc);

/* The inverted register (~crc): the CRC after crc32_update runs that
 * started at 0xFFFFFFFF. */
uint32_t crc32_finish(uint32_t crc);

#ifdef __cplusplus
}
#endif
