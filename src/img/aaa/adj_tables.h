/*
 * The image-adjust table steps of the 3A module: the tone and colour
 * tables by the exposure index, the noise-filter tables by the noise index
 * and the black level by the shutter. Not there yet: the steps only count
 * their calls and keep what they were given (and a reload only raises the
 * force flags), for the adjust control and the Image Adjust task that call
 * them; the shared arithmetic (row interpolation, WB normalisation, colour
 * blend) is complete.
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

/* The white-balance gains a table pass works with (R, G, B; 1024 = x1). */
typedef struct adj_wb_t {
  uint16_t r, g, b;
} adj_wb_t;

int adj_apply_ev_tables(uint16_t ev_index, adj_record6_t rec, adj_wb_t wb, adj_param_t* param);
int adj_apply_nf_tables(uint16_t noise_index, adj_record6_t rec, uint16_t third, adj_wb_t wb, adj_param_t* param);
/* The black level by shutter and noise index (every frame, synchronously). */
int adj_apply_black_corr(uint16_t shutter_index, uint16_t nf_index, adj_wb_t wb, adj_param_t* param);
/* Reloads the working copy: the next table pass sends every item. */
void adj_load_params(void);

typedef struct adj_tables_calls {
  uint32_t ev_calls, nf_calls, black_calls, loads;
  uint16_t last_ev, last_noise, last_shutter;
  adj_wb_t last_wb;                        /* of the last noise step */
  uint8_t force_ev, force_nf, force_black; /* send every item on the next pass */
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
/* A row descriptor of an index table: d = x - base (16-bit), lo = d >> s,
 * hi = lo + 1, w_lo = hi x 2^s - d, w_hi = 2^s - w_lo, enable = d. */
typedef struct adj_interp_desc {
  int16_t enable;
  uint32_t lo, hi;
  int32_t w_lo, w_hi;
  int8_t shift;
} adj_interp_desc;
adj_interp_desc adj_interp_make(uint16_t x, uint16_t base, uint8_t s);
/* Interpolates a row of 32-byte rows (16 s16): enable 0 copies row 0 whole,
 * lo at or beyond the last row copies the last row whole; otherwise the
 * first count values are (w_lo x T[lo] + w_hi x T[hi]) >> shift and the
 * rest of out is left alone. */
void adj_interp_row(const adj_interp_desc* d, uint32_t nrows, const int16_t (*table)[16], int16_t* out, uint32_t count);
/* Normalises the gains to G = 1024 (R and B x 1024 / G): 0; a zero gain
 * logs "WB Gain Error for <tag>" and gives 1 with the gains unchanged. */
int adj_wb_normalize(const adj_wb_t* wb, adj_wb_t* out, const char* tag);

/* The same blend with the sources and weights in (a, b) order. */
void adj_blend_triple10(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t weight_a, int32_t weight_b,
                        uint32_t shift);

#ifdef __cplusplus
}
#endif
