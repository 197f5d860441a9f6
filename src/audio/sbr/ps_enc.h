/*
 * The 2:1 down-sampler of the SBR modes and the parametric-stereo encoder:
 * per-band level ratio and coherence of the two input channels from their
 * QMF analysis (the three lowest bands split finer by a hybrid filterbank),
 * coded into the PS extension of the SBR payload.
 */
#pragma once

#include <stdint.h>

#include "sbrenc_bits.h"

typedef struct aac_downsampler_t {
  const int16_t* coef;
  int32_t taps;
  int16_t history[64];
  int32_t in_rate;
  int32_t out_rate;
  int32_t delay;
} aac_downsampler_t;

#define PS_HYBRID_BANDS 16
#define PS_QMF_SLOTS 32

/* One channel's hybrid split of a frame: QMF band 0 in 8 bands (0..7),
 * bands 1 and 2 in 4 each (8..11, 12..15), per slot. */
typedef struct ps_hybrid_frame_t {
  int16_t re[PS_QMF_SLOTS][PS_HYBRID_BANDS];
  int16_t im[PS_QMF_SLOTS][PS_HYBRID_BANDS];
} ps_hybrid_frame_t;

typedef struct ps_encoder_t {
  uint32_t mode;
  int32_t bands20;
  int32_t n_bands;
  ps_bitstream_t bs;
  /* Hybrid delay lines: 12 slots of QMF bands 0..2 of both channels,
   * oldest first, at block exponent exp. */
  int16_t hist_re[2][3][12];
  int16_t hist_im[2][3][12];
  /* Power and cross sums of the previous frame's second half, at block
   * exponent exp (value = sum x 2^(2 exp)). */
  int64_t prev_pl[PS_MAX_BANDS], prev_pr[PS_MAX_BANDS], prev_re[PS_MAX_BANDS], prev_im[PS_MAX_BANDS];
  int32_t exp;
  int32_t iid[PS_MAX_BANDS]; /* Q23 */
  int32_t icc[PS_MAX_BANDS]; /* Q31 */
} ps_encoder_t;

#ifdef __cplusplus
extern "C" {
#endif

int aac_downsampler_init(aac_downsampler_t* d, int32_t in_rate, int32_t out_rate);
int aac_downsampler_run(aac_downsampler_t* d, const int16_t* in, int32_t n_in, int32_t in_stride, int16_t* out,
                        int32_t* n_out, int32_t out_stride);

uint32_t ps_mode_for_bitrate(int32_t bit_rate);
int ps_init(ps_encoder_t* p, uint32_t mode);
/* 32 slots of QMF bands 0..2 (rows of 64, 16-bit) into the 16 hybrid
 * bands of hyb_re / hyb_im (rows of 16 per slot); hist_* hold the last 12
 * slots of each band, oldest first, and are updated. */
void psenc_hybrid_analysis(const int16_t (*qmf_re)[64], const int16_t (*qmf_im)[64], int16_t (*hyb_re)[PS_HYBRID_BANDS],
                           int16_t (*hyb_im)[PS_HYBRID_BANDS], int16_t (*hist_re)[12], int16_t (*hist_im)[12]);
/* The PS encoder's split of one channel's lowest QMF bands: the hybrid
 * analysis above. */
static inline void ps_hybrid_analysis_enc(const int16_t (*qmf_re)[64], const int16_t (*qmf_im)[64],
                                          int16_t (*hyb_re)[PS_HYBRID_BANDS], int16_t (*hyb_im)[PS_HYBRID_BANDS],
                                          int16_t (*hist_re)[12], int16_t (*hist_im)[12]) {
  psenc_hybrid_analysis(qmf_re, qmf_im, hyb_re, hyb_im, hist_re, hist_im);
}
/* One frame of both channels' QMF output (re/im[slot][64], 16-bit, value =
 * sample x 2^exp, the two channels at the same exponent). Stereo bands 0..7
 * are measured on the hybrid split of QMF bands 0..2 (work holds the two
 * channels' splits), the others on QMF bands. Sets the frame's
 * parameters. */
void ps_encode(ps_encoder_t* p, const int16_t (*l_re)[64], const int16_t (*l_im)[64], const int16_t (*r_re)[64],
               const int16_t (*r_im)[64], int32_t exp, ps_hybrid_frame_t work[2]);
#ifdef __cplusplus
}
#endif
