/*
 * The image-adjust table steps of the 3A module: the tone and colour
 * tables by the exposure index and the noise-filter tables by the noise
 * index. Not there yet: the steps only count their calls and keep the
 * indices they were given, for the Image Adjust task that calls them.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct adj_param_t adj_param_t;

typedef struct adj_record6_t {
  uint8_t b[6];
} adj_record6_t;

int adj_apply_ev_tables(uint16_t ev_index, adj_record6_t rec, adj_param_t* param);
int adj_apply_nf_tables(uint16_t noise_index, adj_record6_t rec, uint16_t third, adj_param_t* param);

typedef struct adj_tables_calls {
  uint32_t ev_calls, nf_calls;
  uint16_t last_ev, last_noise;
} adj_tables_calls;
extern adj_tables_calls adj_tables_seen;
/* Called at the start of each step (NULL: none). */
extern void (*adj_tables_step_hook)(int step);

/* Packed colour entries (little-endian 32-bit, no alignment needed): three
 * 10-bit components in bits 0-9, 10-19 and 20-29; bits 30-31 are no
 * component. The weighted blend of two entries: each component of out =
 * ((weight_a x a + weight_b x b) >> shift) & 0x3ff (signed 32-bit, shift
 * 0-31); bits 30-31 of out are kept. out may be a or b. */
void adj_lut_blend(uint8_t* out, const uint8_t* b, const uint8_t* a, int32_t weight_b, int32_t weight_a,
                   uint32_t shift);
/* The highlight level of a pipe (0 video, 1 still) that the exposure
 * reports for the tone adjustment: 0 (no highlight) to 16. */
void adj_set_highlight(uint8_t still, uint16_t level);
uint16_t adj_get_highlight(uint8_t still);
/* Linear interpolation at x between (x0, y0) and (x1, y1), signed 32-bit,
 * truncating toward zero; the mean of y0 and y1 when x1 = x0. Callers
 * clamp x to [x0, x1]. */
int32_t adj_interp(int32_t x, int32_t x0, int32_t x1, int32_t y0, int32_t y1);
/* The same blend with the sources and weights in (a, b) order. */
void adj_blend_triple10(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t weight_a, int32_t weight_b,
                        uint32_t shift);

#ifdef __cplusplus
}
#endif
