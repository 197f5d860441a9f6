/*
 * Psychoacoustic model of the AAC encoder: per-rate configuration (band
 * layout, thresholds in quiet, spreading, minimum SNRs), per-frame band
 * energies and masking thresholds, pre-echo control, the mid/side decision,
 * the grouping of eight-short frames and the analysis of one channel
 * element (block switching, transform, thresholds, M/S).
 *
 * Energies and thresholds are 32-bit words relative to the element's
 * spectrum scale S: a word e stands for e * 2^(2S + 3) in the squared units
 * of the spectrum (aacenc_transform.h).
 */
#ifndef VIREO_AUDIO_AACENC_AACENC_PSY_H
#define VIREO_AUDIO_AACENC_AACENC_PSY_H

#include <stdint.h>

#include "aacenc_tns.h"
#include "aacenc_transform.h"

#define AACENC_MAX_SFB_LONG 51
#define AACENC_MAX_SFB_SHORT 15
#define AACENC_MAX_GROUPED_SFB 60

typedef struct aacenc_psy_conf {
  int32_t sfb_cnt;
  int32_t sfb_active;
  int16_t sfb_offset[AACENC_MAX_SFB_LONG + 1];
  int32_t sfb_threshold_quiet[AACENC_MAX_SFB_LONG]; /* at scale 0 */
  int32_t max_allowed_increase_factor;
  int32_t min_remaining_threshold_factor; /* Q31 */
  int32_t lowpass_line;
  int32_t clip_energy;
  int32_t ratio; /* Q31 */
  int32_t sfb_mask_low_factor[AACENC_MAX_SFB_LONG];
  int32_t sfb_mask_high_factor[AACENC_MAX_SFB_LONG];
  int32_t sfb_mask_low_factor_spr_en[AACENC_MAX_SFB_LONG];
  int32_t sfb_mask_high_factor_spr_en[AACENC_MAX_SFB_LONG];
  int32_t sfb_min_snr[AACENC_MAX_SFB_LONG]; /* Q31 */
  int32_t bark[AACENC_MAX_SFB_LONG];        /* band centres, 1/100 Bark */
} aacenc_psy_conf;

/* Per-channel analysis state, kept from frame to frame. */
typedef struct aacenc_psy_data {
  aacenc_block_switch_state block_switch;
  int16_t delay_line[AACENC_DELAY_LINE];
  int32_t mdct_scale;
  int32_t mdct_scale_nm1;
  int32_t sfb_threshold_nm1[AACENC_MAX_SFB_LONG];
  int32_t max_sfb; /* highest coded band + 1 */
} aacenc_psy_data;

/* What the quantiser gets for one channel (grouped layout for eight
 * short windows). */
typedef struct aacenc_psy_out_channel {
  int32_t sfb_count; /* groups x sfb_per_group */
  int32_t sfb_per_group;
  int32_t max_sfb_per_group;
  int32_t window_sequence;
  int32_t window_shape;
  int32_t no_of_groups;
  int32_t group_len[8];
  int32_t grouping_mask;
  int16_t sfb_offsets[AACENC_MAX_GROUPED_SFB + 1];
  int32_t mdct_scale;
  int32_t* spectrum; /* 1024 lines, grouped for eight short windows */
  int32_t sfb_energy[AACENC_MAX_GROUPED_SFB];
  int32_t sfb_threshold[AACENC_MAX_GROUPED_SFB];
  int32_t sfb_spread_energy[AACENC_MAX_GROUPED_SFB];
  int32_t sfb_min_snr[AACENC_MAX_GROUPED_SFB];
  int32_t sfb_ms_energy[2][AACENC_MAX_GROUPED_SFB]; /* mid, side (pairs) */
  int32_t sfb_energy_sum;                           /* before mid/side */
  int32_t sfb_ms_energy_sum[2];                     /* mid, side (pairs) */
  aacenc_tns_info tns_info[8];
} aacenc_psy_out_channel;

/* What the quantiser gets for one element. */
typedef struct aacenc_psy_out_element {
  int32_t common_window;
  int32_t ms_digest; /* ms_mask_present: 0 none, 1 per band, 2 all */
  int32_t ms_mask[AACENC_MAX_GROUPED_SFB];
  int32_t width_figure;
} aacenc_psy_out_element;

/* Configurations of one encoder (built at open). */
typedef struct aacenc_psy_config {
  aacenc_psy_conf long_conf;
  aacenc_psy_conf short_conf;
  aacenc_tns_conf tns_long;
  aacenc_tns_conf tns_short;
} aacenc_psy_config;

#ifdef __cplusplus
extern "C" {
#endif

int aacenc_sfb_table(int32_t sample_rate, int block_type, int16_t* offsets, aacenc_psy_conf* config);
int aacenc_psy_config_long(int32_t bitrate, int32_t sample_rate, int32_t bandwidth, aacenc_psy_conf* config);
int aacenc_psy_config_short(int32_t bitrate, int32_t sample_rate, int32_t bandwidth, aacenc_psy_conf* config);
void aacenc_psy_config_long_update(int32_t bitrate, int32_t sample_rate, aacenc_psy_conf* config);
void aacenc_psy_config_short_update(int32_t bitrate, int32_t sample_rate, aacenc_psy_conf* config);

void aacenc_band_energy(const int32_t* spectrum, const int16_t* offsets, int n_bands, int32_t* energy,
                        int32_t* energy_sum);
void aacenc_band_energy_ms(const int32_t* left, const int32_t* right, const int16_t* offsets, int n_bands,
                           int32_t* mid_energy, int32_t* mid_sum, int32_t* side_energy, int32_t* side_sum);
void aacenc_spreading_max(int n_bands, const int32_t* mask_low_factor, const int32_t* mask_high_factor,
                          int32_t* spread_energy);
void aacenc_pre_echo_control(int32_t* threshold_nm1, int n_bands, int32_t max_allowed_increase_factor,
                             int32_t min_remaining_threshold_factor, int32_t* threshold, int32_t mdct_scale,
                             int32_t mdct_scale_nm1);

/* Clears a channel's analysis state. */
void aacenc_psy_init_channel(aacenc_psy_data* data);

/* Analyses one element of n channels (1 or 2): pcm is read with the given
 * stride (in samples) from each channel's first sample; spectra are
 * n x 1024 words the output records point to; work holds 2048 words. */
void aacenc_psy_main(int n_channels, int stride, const int16_t* const pcm[2], aacenc_psy_data* data,
                     const aacenc_psy_config* config, aacenc_psy_out_element* out_element, aacenc_psy_out_channel* out,
                     int32_t* const spectra[2], int32_t* work);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_AUDIO_AACENC_AACENC_PSY_H */
