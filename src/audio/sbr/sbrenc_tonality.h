/*
 * SBR encoder tonality: the per-frame tonality estimate of every QMF band
 * (how well a second-order predictor explains the band over windows of 16
 * slots, as a quota: predicted to residual energy, 2048 = 1.0) and the
 * tonality correction that turns those quotas into the frame's
 * inverse-filtering levels, noise-floor values, sinusoid flags and envelope
 * corrections through the detectors of sbrenc_detect.h.
 */
#pragma once

#include <stdint.h>

#include "sbr_tables.h"
#include "sbrenc_detect.h"
#include "sbrenc_frame.h"

#define SBR_TON_ESTIMATES 4

typedef struct sbr_ton_corr_t {
  int32_t n_qmf_bands;  /* 64 */
  int32_t n_slots;      /* QMF slots held: 32 */
  int32_t step;         /* between estimate windows: 16 */
  int32_t n_estimates;  /* 4 */
  int32_t move;         /* estimates moved on per frame: 2 */
  int32_t win_len;      /* predictor positions per window: 14 */
  int32_t first_slot;   /* first slot of the first new window: 2 */
  int32_t first_new;    /* index of the first new estimate: 2 */
  int32_t trans_margin; /* 4 time slots */
  int32_t quota[SBR_TON_ESTIMATES][64];
  int32_t nrg[SBR_TON_ESTIMATES]; /* energy of each estimate, Q31 of full scale */
  int8_t index_vector[64];        /* source channel of each channel, -1 none */
  uint8_t patch_start[SBR_MAX_PATCHES];
  uint8_t patch_bands[SBR_MAX_PATCHES];
  int32_t n_patches;
  int32_t invf_switch; /* 1: levels decided per frame */
  int32_t invf_fixed;  /* otherwise this level everywhere */
  int32_t mh_on;       /* missing harmonics detected */
  int32_t pending_transient;
  sbrenc_invf_state invf;
  sbrenc_mh_state mh;
  sbrenc_noise_floor_state nf;
  /* Results of the last frame. */
  uint8_t invf_modes[SBRENC_NOISE_BANDS];
  int32_t noise_level[2][SBRENC_NOISE_BANDS]; /* Q31 noise to signal per noise envelope */
  int32_t noise_value[2][SBRENC_NOISE_BANDS]; /* coded 0..30 */
  uint8_t add_harmonic_flag;
  uint8_t add_harmonic[SBRENC_MH_BANDS];
  int8_t compensation[SBRENC_MH_BANDS];
  int32_t transient_flag; /* of the frame the results describe */
} sbr_ton_corr_t;

#ifdef __cplusplus
extern "C" {
#endif

/* Set-up for a band set-up at an SBR rate: invf_mode 4 switches the
 * inverse filtering per frame (0..3 fixed), transposer_mode 2 detects
 * missing harmonics. Returns 0; 1 when the range needs more patches than
 * allowed or the noise bands cannot be formed as the decoder forms them. */
int sbr_ton_corr_init(sbr_ton_corr_t* t, const sbr_freq_tables* tables, uint32_t sbr_rate, int invf_mode,
                      int transposer_mode, int noise_bands, int noise_floor_offset, int noise_max_level);

/* Updates the quota matrix from one frame of QMF output: re/im hold two
 * slots of the previous frame, then the frame's 32 slots (16-bit values
 * at exponent q); bands 0..n_bands-1 are analysed. */
void sbr_tonality_estimate(sbr_ton_corr_t* t, const int16_t (*re)[64], const int16_t (*im)[64], int n_bands, int q);

/* The frame's tonality correction, in three steps on the quota matrix.
 * Inverse filtering: the levels of the noise bands (per frame from the
 * quotas, or the fixed level); tr is the transient detector's result of
 * this frame (it belongs to this frame when it starts at least four time
 * slots before the frame's last envelope border, else to the next one). */
void sbr_ton_corr_analyse(sbr_ton_corr_t* t, const sbr_frame_info_t* info, const sbr_transient_result* tr);
/* Missing harmonics: sinusoid flags and envelope corrections per band of
 * the high-resolution table (none when the detection is off). */
void sbr_ton_corr_detect(sbr_ton_corr_t* t, const sbr_freq_tables* tables);
/* Noise floor: levels and coded values per noise envelope and band, from
 * the quotas, the inverse-filtering levels and the sinusoid flag. */
void sbr_ton_corr_params(sbr_ton_corr_t* t, const sbr_frame_info_t* info);

#ifdef __cplusplus
}
#endif
