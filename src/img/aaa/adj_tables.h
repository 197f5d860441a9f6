/*
 * The image-adjust table passes of the 3A module: the tone and colour items
 * by the exposure index (`adj_apply_ev_tables`), the noise filters by the
 * noise index (`adj_apply_nf_tables`) and the black level by the noise and
 * shutter indices (`adj_apply_black_corr`), each interpolating the rows of
 * the binning state's `adj_param_t` (layout in adj_param.h), blending them
 * by the white balance, clamping them and writing only changed values into
 * the video adjust-state block with the item's changed byte raised; the
 * parameter store's flush sends them. The exposure group (gamma, chroma
 * scale, anti-aliasing, colour ratio) and the two noise groups send at most
 * one changed item each per pass, by their phase bytes.
 *
 * Contexts: the Image Algo Task (black level, the first synchronous frames)
 * and the Image Adjust task (the table passes); one pass at a time.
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

/* adj_load_params, then the pending flags of every video item but
 * anti-aliasing cleared. */
void adj_reinit(void);

/* The layer's control record (start values in adj_ctl_reset). */
typedef struct adj_ctl_t {
  uint8_t uv_last, y_last, aa_last;
  uint8_t force_nf, force_ev, force_black;
  uint8_t still_lowluma;
  uint8_t hl_video, hl_still, hl_video_applied; /* 16 = x1 */
  uint8_t ratio_last;
  uint16_t chroma_gain, gamma_gain, lexp_gain; /* 128 = x1 */
  int16_t ae_target_ovr;
  int32_t dzoom_last_step;
  uint32_t dzoom_enable;
  int32_t gamma_now, lexp_effective, lexp_now;
  uint16_t fir_nf, coring_nf;
} adj_ctl_t;

/* The working state: phases, last values and the change caches of the
 * noise items (their new values before the clamps). */
typedef struct adj_work_t {
  uint8_t chroma_last, still_table, video_print, still_print, video_lowluma;
  uint8_t ev_phase, nf_phase_a, nf_phase_b;
  uint16_t gamma_last, lexp_last, ev_print_last;
  uint32_t dzoom_print;
  const uint8_t* param; /* the image parameter record of the base curves */
  adj_wb_t colour_wb_last;
  int16_t bad_pixel[3], chroma_median[2], cfa[14], mctf[6], spatial[3];
  int16_t level_minimum[7], level_overall[7], high_freq, retain, max_change[2];
  int32_t fir_strength;
  int16_t black[4];
} adj_work_t;

extern adj_ctl_t adj_ctl;
extern adj_work_t adj_work;
/* Debug overrides: black level (used when [0] < 1000), exposure row (when
 * [0] >= 0), AWB targets (when [0] > 0). */
extern int16_t adj_ovr_blc[8];
extern int16_t adj_ovr_ev[7];
extern int16_t adj_ovr_awb[6];
/* The luma histogram of the frame and its two dimensions (the local
 * exposure's dark-content gate). */
extern uint16_t adj_luma_hist[256];
extern uint16_t adj_hist_dims[2];
/* Every record of the layer back to its start values. */
void adj_ctl_reset(void);
void adj_set_lowluma(uint8_t still, uint8_t enable);
uint8_t adj_get_still_print(void);

/* The 3D colour table the colour rebuild of a pipe writes (taken from the
 * general pool at the first rebuild; NULL before), and forgetting it at a
 * reset of the layer. */
const uint8_t* adj_cc3d_table(uint32_t pipe);
void adj_cc3d_forget(void);
/* The colour rebuild of the exposure group: 0, or 1 when nothing changed.
 * Gains with a zero channel build and send nothing (logged, 1), and are not
 * kept as the last rebuild's. */
int adj_apply_color_ratio(const uint8_t* colour, adj_wb_t wb, uint8_t ratio, uint8_t* block);
/* The 3D colour table of the gains and the colour ratio (17,536 bytes). */
void adj_color3d(const adj_wb_t* wb, uint8_t ratio, const uint8_t* colour, uint8_t* out);
/* The U and V rows of a 28-byte RGB-to-YUV record by the gains. 0, or -1
 * with the record left as it was for a zero gain (logged). */
int adj_rgb2yuv_wb(const adj_wb_t* wb, const uint8_t* colour, uint8_t* matrix);
/* The tone blends: the ratio applied (ramped toward target unless jump). */
int32_t adj_gamma_blend(uint8_t jump, int32_t target, uint8_t* item, const uint8_t* bright, const uint8_t* dark);
int32_t adj_local_exposure_blend(uint8_t jump, int32_t target, uint8_t* curve, const uint8_t* bright,
                                 const uint8_t* dark);
int32_t adj_chroma_scale_blend(int32_t ratio, uint8_t* curve, const uint8_t* bright, const uint8_t* dark);
/* The AE/AWB target record from the exposure index: the target rows
 * (`rows` rows of 7 values: six AWB targets and the AE gain) times the
 * scene's modifier rows (11 values, the same row count; NULL: x1), the
 * scene multipliers of the tone items ramped or set, written to `out` (the
 * 10-byte target record: six targets, AE gain u16, backlight limit). 0. */
int adj_ev_aeawb_target(uint16_t ev_index, const uint8_t* scene_rows, uint8_t rows, const uint8_t* target_rows,
                        uint8_t* out);
/* The zoom strength curves at a step: 1 with out[] written, 0 when the step
 * is the last one and neither force nor force_nf is set. */
int adj_zoom_strengths(uint8_t force, int16_t step, const uint8_t* record, int32_t* out);
/* Blend of count values by the colour-temperature ratio q of the gains
 * between the colour points 0 (A) and 2 (B); a gain error keeps the A row. */
void adj_wb_blend(const adj_wb_t* wb, const uint8_t* colour, const int16_t* row_a, const int16_t* row_b, unsigned count,
                  int16_t* out, const char* tag);
/* The 14 CFA values by r, b and q. */
void adj_cfa_wb_blend(const adj_wb_t* wb, const uint8_t* colour, const int16_t* row_a, const int16_t* row_b,
                      int16_t* out);
/* The sharpening rows of a noise block at a noise descriptor: spatial
 * filter (3), level minimum (7), sharp level overall (7), the 11-value row
 * and the 256 coring bytes (interpolated, taken modulo 256 and limited to
 * 0..32; row 0 below the first boundary and the last row beyond the last
 * copied whole). Nothing is written when the block has no rows. */
void adj_interp_rows4(const adj_interp_desc* d, const uint8_t* noise, int16_t* sf, int16_t* lmin, int16_t* overall,
                      int16_t* eleven, uint8_t* coring);
/* The noise part of the black level (R, Gr, Gb, B) by the gains: 1 on a
 * gain error with out unchanged. */
int adj_black_level_wb(const adj_interp_desc* d, const adj_wb_t* wb, const uint8_t* colour, const uint8_t* noise,
                       int32_t* out);
/* The black level of a noise block: the noise part by the gains (base on a
 * gain error) plus the shutter part. */
void adj_black_level(uint16_t nf_index, const adj_wb_t* wb, uint16_t shutter_index, const uint8_t* colour,
                     const uint8_t* noise, int16_t* out);
/* Row interpolation over a table of 32-byte rows stored at `rows` (any
 * alignment). */
void adj_interp_bytes(const adj_interp_desc* d, uint32_t nrows, const uint8_t* rows, int16_t* out, uint32_t count);

#ifdef __cplusplus
}
#endif
