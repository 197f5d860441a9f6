/*
 * SBR encoder detectors: from the tonality measures (quotas) of the input
 * QMF bands and of the bands the decoder's patches copy from, they decide
 * the inverse-filtering level of every noise band, the bands that need an
 * added sinusoid (missing harmonics) with the envelope corrections next to
 * them, and the noise-floor level of every noise band.
 *
 * Quotas and tonality differences are integers in which 2048 stands for a
 * predicted-to-residual energy ratio of 1. Levels are Q31 fractions.
 */
#pragma once

#include <stdint.h>

#include "sbrenc_frame.h"

#define SBRENC_NOISE_BANDS 10 /* the detectors' band limit */
#define SBRENC_MH_BANDS 48
#define SBRENC_QUOTA_ESTIMATES 4

/* Inverse-filtering decision parameters (two constant sets). */
typedef struct sbrenc_invf_params {
  int32_t quant_steps_sbr[4];
  int32_t quant_steps_orig[4];
  int32_t nrg_borders[4];
  int32_t num_regions_sbr, num_regions_orig, num_regions_nrg;
  int8_t region_space[5][5];
  int8_t region_space_transient[5][5];
  int8_t energy_comp_factor[5];
} sbrenc_invf_params;

/* Running values of one noise band (histories newest last). */
typedef struct sbrenc_invf_values {
  int32_t orig_quota_mean[3];
  int32_t sbr_quota_mean[3];
  int32_t orig_quota_mean_strongest[3];
  int32_t sbr_quota_mean_strongest[3];
  int32_t orig_quota_mean_filt;
  int32_t sbr_quota_mean_filt;
  int32_t orig_quota_mean_strongest_filt;
  int32_t sbr_quota_mean_strongest_filt;
  int32_t orig_quota_max;
  int32_t sbr_quota_max;
  int32_t avg_nrg; /* Q31 fraction of full scale */
} sbrenc_invf_values;

typedef struct sbrenc_invf_state {
  int32_t number_of_strongest;
  int32_t prev_region_sbr[SBRENC_NOISE_BANDS];
  int32_t prev_region_orig[SBRENC_NOISE_BANDS];
  int32_t freq_band_table_inv_filt[SBRENC_NOISE_BANDS + 1];
  int32_t no_detector_bands;
  const sbrenc_invf_params* params;
  sbrenc_invf_values values[SBRENC_NOISE_BANDS];
} sbrenc_invf_state;

typedef struct sbrenc_noise_floor_state {
  int32_t prev_noise_levels[4][SBRENC_NOISE_BANDS]; /* oldest first */
  int32_t freq_band_table_qmf[SBRENC_NOISE_BANDS + 1];
  int32_t no_noise_bands;
  int32_t ana_max_level;
  int32_t noise_floor_offset[SBRENC_NOISE_BANDS];
  int32_t weight_fac; /* Q31 */
  int32_t diff_thres;
  int32_t time_slots;
} sbrenc_noise_floor_state;

/* Detector input of one frame, per SBR band. */
typedef struct sbrenc_mh_input {
  int32_t diff[SBRENC_MH_BANDS];     /* largest original / patched quota */
  int32_t sfm_orig[SBRENC_MH_BANDS]; /* spectral flatness, Q31 */
  int32_t sfm_sbr[SBRENC_MH_BANDS];
  int32_t peak_chan[SBRENC_MH_BANDS]; /* channel of the largest original quota */
} sbrenc_mh_input;

typedef struct sbrenc_mh_state {
  int32_t qmf_no_channels;
  int32_t n_sfb;
  int32_t sample_freq;
  int32_t previous_transient_flag;
  int32_t guide_diff[SBRENC_MH_BANDS];
  int32_t guide_orig[SBRENC_MH_BANDS];
  uint8_t guide_detected[SBRENC_MH_BANDS];
  uint8_t prev_detection[SBRENC_MH_BANDS]; /* before the persistence rule */
  uint8_t prev_sines[SBRENC_MH_BANDS];     /* the flags sent */
  int8_t prev_comp[SBRENC_MH_BANDS];
  sbrenc_mh_input in;
} sbrenc_mh_state;

/* The quota rows one detector call reads. */
typedef struct sbrenc_quota_view {
  const int32_t (*quota)[64]; /* quota[estimate][channel] */
  const int32_t* nrg;         /* energy of each estimate, Q31 of full scale */
  const int8_t* index_vector; /* source channel of each channel, -1 none */
  int32_t start_index;        /* estimates of the frame: start..stop-1 */
  int32_t stop_index;
} sbrenc_quota_view;

#ifdef __cplusplus
extern "C" {
#endif

/* Shared helpers. */
void sbrenc_shellsort(int32_t* in, int n);
/* Counted vectors: the same insertions as the frame generator's lists. */
static inline void sbrenc_add_left(int32_t* vector, int32_t* length_vector, int32_t value) {
  sbr_insert_front(vector, length_vector, value);
}
static inline void sbrenc_add_right(int32_t* vector, int32_t* length_vector, int32_t value) {
  sbr_append(vector, length_vector, value);
}
static inline void sbrenc_add_vec_left(int32_t* dst, int32_t* length_dst, const int32_t* src, int32_t length_src) {
  sbr_insert_many(dst, length_dst, src, length_src);
}
void sbrenc_add_vec_right(int32_t* dst, int32_t* length_dst, const int32_t* src, int32_t length_src);
/* 4096 log2(b) - 4096 log2(a) for band edges 1..64 (a high band may end at
 * the last QMF channel), as a signed 16-bit value. */
int16_t sbrenc_log2_ratio(int a, int b);

/* Inverse filtering. */
void sbrenc_invf_create(sbrenc_invf_state* d, const int32_t* freq_band_table, int n_bands, int speech_flag);
void sbrenc_invf_reset(sbrenc_invf_state* d, const int32_t* freq_band_table, int n_bands);
void sbrenc_invf_detect(sbrenc_invf_state* d, const sbrenc_quota_view* q, int transient_flag, uint8_t* invf_modes);

/* Missing harmonics over SBR bands freq_band_table[0..n_sfb]. */
void sbrenc_mh_create(sbrenc_mh_state* d, int sample_freq, int n_sfb, int qmf_no_channels);
void sbrenc_mh_reset(sbrenc_mh_state* d, int new_n_sfb);
/* Sets add_harmonics_sfb[b] (0/1) and envelope_compensation[b] (signed,
 * in steps of a doubling of energy); *add_harmonics_flag is 1 when any band
 * is flagged. */
void sbrenc_mh_detect(sbrenc_mh_state* d, const sbrenc_quota_view* q, int transient_flag, uint8_t* add_harmonics_flag,
                      uint8_t* add_harmonics_sfb, const uint8_t* freq_band_table, int n_sfb,
                      int8_t* envelope_compensation);

/* Noise floor. ana_max_level and noise_floor_offset in thirds of a
 * doubling; noise_bands per octave. Returns 0, or 1 when the band table
 * cannot be divided into the noise bands. */
int sbrenc_nf_create(sbrenc_noise_floor_state* s, int ana_max_level, const uint8_t* freq_band_table, int n_sfb,
                     int noise_bands, int noise_floor_offset, int time_slots, int speech_flag);
int sbrenc_nf_reset(sbrenc_noise_floor_state* s, const uint8_t* freq_band_table, int n_sfb, int noise_bands);
/* Levels (Q31, noise to signal) for each noise envelope of the frame. */
void sbrenc_nf_estimate(sbrenc_noise_floor_state* s, const sbr_frame_info_t* frame_info,
                        int32_t (*noise_levels)[SBRENC_NOISE_BANDS], const sbrenc_quota_view* q,
                        int missing_harmonics_flag, int transient_flag, const uint8_t* invf_modes);
/* A level as the coded noise-floor value 0..30. */
int32_t sbrenc_nf_value(int32_t level);

#ifdef __cplusplus
}
#endif
