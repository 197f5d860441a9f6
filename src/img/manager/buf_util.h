/* Buffer sizing of the image pipeline: sizes in whole 256-byte units. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* size rounded up to a multiple of 256 ((size + 255) with the low 8 bits
 * cleared); sizes above 0xffffff00 wrap to 0. */
uint32_t round_up_256(uint32_t size);

#ifdef __cplusplus
}
#endif
