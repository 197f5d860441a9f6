/*
 * Exposure-value arithmetic of the 3A code, without floating point: one
 * table of fractional powers of two, entry i = round(1024 * 2^(-i/256)),
 * turns linear values (luma, gains) into exposure differences and back.
 *
 * Differences are signed; inside the helpers they count in 1/256 EV, and a
 * caller may give or take them in 1/unit EV for unit 16, 32, 64 or 128
 * (any other unit means 1/256 EV).
 *
 * Contexts: any; no state.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { EV_POW_ENTRIES = 257, EV_STEPS = 256 };

/* round(1024 * 2^(-i/256)): entry 0 = 1024, entry 256 = 512. */
extern const uint16_t ev_pow_table[EV_POW_ENTRIES];
/* The table's steps per doubling (one EV): 256. */
extern const uint16_t ev_steps;

/* value * 2^(d/unit), at most 65535. */
uint32_t ev_scale(uint32_t value, int16_t d, uint32_t unit);

/* The signed exposure difference from a to b in 1/unit EV (positive when b
 * is the larger); a or b of 0 counts as 1. */
int32_t ev_diff(uint32_t a, uint32_t b, uint32_t unit);

#ifdef __cplusplus
}
#endif
