/*
 * Parametric-stereo hybrid filterbank: the three lowest QMF subbands of a
 * time slot split into 10 hybrid subbands (an 8-band complex filter on
 * band 0 folded to 6, two-band real filters on bands 1 and 2), and joined
 * again. Q31 values, saturating sums. One state per channel, carved from
 * the caller's work memory.
 */
#pragma once

#include <stdint.h>

#define PS_HYBRID_WORK_BYTES 456u
#define PS_HYBRID_OUT 10

typedef struct ps_hybrid_t {
  const int8_t* resolution; /* 8, 2, 2 */
  int32_t delay_length;     /* 12 */
  int32_t* work_re;         /* 13 words */
  int32_t* work_im;
  int32_t* delay_re[3]; /* 12 words each, oldest first */
  int32_t* delay_im[3];
  int32_t* result_re; /* 8 words */
  int32_t* result_im;
} ps_hybrid_t;

#ifdef __cplusplus
extern "C" {
#endif

/* Takes the state's buffers from *cursor (advanced by 456 bytes). 0. */
int ps_hybrid_init(ps_hybrid_t* s, uint8_t** cursor);
/* One slot: in_* hold QMF subbands 0..2; out_* get 10 hybrid subbands.
 * shift (0..31) is applied to every new sample before it is kept. */
void ps_hybrid_analysis(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im, ps_hybrid_t* s,
                        int shift);
/* Band 0 alone (outputs 0..5). */
void ps_hybrid_analysis_band0(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im,
                              ps_hybrid_t* s, int shift);
/* The 8-band complex filter on a 13-sample line (newest last). */
void ps_hybrid_filter8(const int32_t* line_re, const int32_t* line_im, int32_t* result_re, int32_t* result_im);
/* Joins 10 hybrid subbands into QMF subbands 0..2. */
void ps_hybrid_synthesis(const int32_t* hyb_re, const int32_t* hyb_im, int32_t* out_re, int32_t* out_im,
                         const ps_hybrid_t* s);

#ifdef __cplusplus
}
#endif
