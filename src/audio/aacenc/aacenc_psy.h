/*
 * Psychoacoustic model of the AAC encoder: per-rate configuration (band
 * layout, thresholds in quiet, spreading, minimum SNRs), per-frame band
 * energies and masking thresholds, pre-echo control, the mid/side decision,
 * the grouping of eight-short frames and the analysis of one channel
 * element (block switching, transform, thresholds, M/S).
 *
 * Energies and thresholds are 64-bit sums of squares of the spectrum words
 * (aacenc_transform.h), relative to the element's spectrum scale S: a value
 * e stands for e * 2^(2S - 28) in the squared units of the standard's MDCT
 * of 16-bit PCM. A frame's spectrum is scaled so that its whole energy
 * stays below about 2^62, and one unit is the square of the smallest line,
 * so neither loud wide bands nor weak bands beside a loud tone lose their
 * value. Logarithms, fourth roots and ratios take an energy as the
 * fraction e / 2^62 (aacenc_nrg_*).
 */
#pragma once

#include <stdint.h>

#include "aacenc_tns.h"
#include "aacenc_transform.h"

#define AACENC_MAX_SFB_LONG 51
#define AACENC_MAX_SFB_SHORT 15
#define AACENC_MAX_GROUPED_SFB 60

#define AACENC_NRG_MAX INT64_MAX

/* e x f for an energy e >= 0 and a Q31 factor f >= 0. */
static inline int64_t aacenc_nrg_mul(int64_t e, int32_t f) {
  uint64_t u = (uint64_t)e;
  uint64_t hi = (u >> 32) * (uint32_t)f;
  uint64_t lo = ((u & 0xffffffffu) * (uint32_t)f) >> 31;
  return (int64_t)((hi << 1) + lo);
}

/* e x 2^n (n > 0, saturating) or e / 2^-n (n < 0) for e >= 0. */
static inline int64_t aacenc_nrg_shift(int64_t e, int n) {
  if (n < 0) return n <= -63 ? 0 : e >> -n;
  if (e == 0 || n == 0) return e;
  if (n > 62 || e > (AACENC_NRG_MAX >> n)) return AACENC_NRG_MAX;
  return e << n;
}

/* a + b for energies, saturating. */
static inline int64_t aacenc_nrg_add(int64_t a, int64_t b) { return a > AACENC_NRG_MAX - b ? AACENC_NRG_MAX : a + b; }

/* Leading zeros of e > 0 as a 64-bit word. */
static inline int aacenc_nrg_clz(int64_t e) { return __builtin_clzll((uint64_t)e); }

/* An energy as a Q31 word: e >> 31, saturated. */
static inline int32_t aacenc_nrg_to32(int64_t e) {
  int64_t v = e >> 31;
  return v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

#ifdef __cplusplus
extern "C" {
#endif

/* floor(4 log2(e / 2^62)) for e > 0 (the ld4 of fx_ilog4); -256 for 0. */
int32_t aacenc_nrg_ld4(int64_t e);
/* a / b as Q31 (0x7fffffff when a >= b), for a, b >= 0. */
int32_t aacenc_nrg_ratio(int64_t a, int64_t b);
/* (e / 2^62)^(1/4) as Q31, saturated. */
int32_t aacenc_nrg_root4(int64_t e);
/* The energy whose aacenc_nrg_root4 is v: (v / 2^31)^4 x 2^62. */
int64_t aacenc_nrg_pow4(int32_t v);
/* e / f for a Q31 factor f > 0, saturating. */
int64_t aacenc_nrg_div(int64_t e, int32_t f);

#ifdef __cplusplus
}
#endif

typedef struct aacenc_psy_conf {
  int32_t sfb_cnt;
  int32_t sfb_active;
  int16_t sfb_offset[AACENC_MAX_SFB_LONG + 1];
  int64_t sfb_threshold_quiet[AACENC_MAX_SFB_LONG]; /* at scale 0 */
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

/* The long-window and the short-window configuration (short arrays use
 * AACENC_MAX_SFB_SHORT bands). */
typedef aacenc_psy_conf aacenc_psy_long_conf;
typedef aacenc_psy_conf aacenc_psy_short_conf;

/* Per-channel analysis state, kept from frame to frame. */
typedef struct aacenc_psy_data {
  aacenc_block_switch_state block_switch;
  int16_t delay_line[AACENC_DELAY_LINE];
  int32_t mdct_scale;
  int32_t mdct_scale_nm1;
  int64_t sfb_threshold_nm1[AACENC_MAX_SFB_LONG]; /* AACENC_NRG_MAX: none */
  int32_t max_sfb;                                /* highest coded band + 1 */
} aacenc_psy_data;
/* The core's name for a channel's analysis state. */
typedef aacenc_psy_data aac_psy_data_t;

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
  int64_t sfb_energy[AACENC_MAX_GROUPED_SFB];
  int64_t sfb_threshold[AACENC_MAX_GROUPED_SFB];
  int64_t sfb_spread_energy[AACENC_MAX_GROUPED_SFB];
  int32_t sfb_min_snr[AACENC_MAX_GROUPED_SFB];
  int64_t sfb_ms_energy[2][AACENC_MAX_GROUPED_SFB]; /* mid, side (pairs) */
  int64_t sfb_energy_sum;                           /* before mid/side */
  int64_t sfb_ms_energy_sum[2];                     /* mid, side (pairs) */
  aacenc_tns_info tns_info[8];
} aacenc_psy_out_channel;

/* What the quantiser gets for one element. */
typedef struct aacenc_psy_out_element {
  int32_t common_window;
  int32_t ms_digest; /* ms_mask_present: 0 none, 1 per band, 2 all */
  int32_t ms_mask[AACENC_MAX_GROUPED_SFB];
  int32_t width_figure;
} aacenc_psy_out_element;
/* The core's name for an element's analysis output. */
typedef aacenc_psy_out_element aac_psy_out_element_t;

/* Configurations of one encoder (built at open). */
typedef struct aacenc_psy_config {
  aacenc_psy_long_conf long_conf;
  aacenc_psy_short_conf short_conf;
  aacenc_tns_conf tns_long;
  aacenc_tns_conf tns_short;
} aacenc_psy_config;

#ifdef __cplusplus
extern "C" {
#endif

int aacenc_sfb_table(int32_t sample_rate, int block_type, int16_t* offsets, aacenc_psy_conf* config);
int aacenc_psy_config_long(int32_t bitrate, int32_t sample_rate, int32_t bandwidth, aacenc_psy_long_conf* config);
int aacenc_psy_config_short(int32_t bitrate, int32_t sample_rate, int32_t bandwidth, aacenc_psy_short_conf* config);
/* The low-pass line of a configuration: bandwidth x 2048 / sample_rate long
 * (at most 1024), bandwidth x 256 / sample_rate less three short (at most
 * 128; a bandwidth at or above half the rate keeps every line). */
int32_t aacenc_lowpass_line(int32_t bandwidth, int32_t sample_rate, int short_blocks);
void aacenc_psy_config_long_update(int32_t bitrate, int32_t sample_rate, aacenc_psy_long_conf* config);
void aacenc_psy_config_short_update(int32_t bitrate, int32_t sample_rate, aacenc_psy_short_conf* config);

void aacenc_band_energy(const int32_t* spectrum, const int16_t* offsets, int n_bands, int64_t* energy,
                        int64_t* energy_sum);
void aacenc_band_energy_ms(const int32_t* left, const int32_t* right, const int16_t* offsets, int n_bands,
                           int64_t* mid_energy, int64_t* mid_sum, int64_t* side_energy, int64_t* side_sum);
void aacenc_spreading_max(int n_bands, const int32_t* mask_low_factor, const int32_t* mask_high_factor,
                          int64_t* spread_energy);
void aacenc_pre_echo_control(int64_t* threshold_nm1, int n_bands, int32_t max_allowed_increase_factor,
                             int32_t min_remaining_threshold_factor, int64_t* threshold, int32_t mdct_scale,
                             int32_t mdct_scale_nm1);

/* Mid/side decision of a channel pair with a common window, in place: for
 * every band below max_sfb_per_group of every group (bands at i = group
 * start + b, groups sfb_per_group apart up to sfb_cnt) the band becomes
 * mid/side when that lowers the product of the noise ratios; its lines,
 * thresholds, energies (to energy_mid/energy_side) and spread energies are
 * replaced and ms_mask[i] set to 1, else ms_mask[i] = 0 (entries of bands
 * not examined are left). Writes the ms_mask_present code (0 none, 1 per
 * band, 2 all) and the stereo width figure (81..169). */
void aacenc_ms_stereo(int64_t* energy_l, int64_t* energy_r, const int64_t* energy_mid, const int64_t* energy_side,
                      int32_t* spectrum_l, int32_t* spectrum_r, int64_t* threshold_l, int64_t* threshold_r,
                      int64_t* spread_l, int64_t* spread_r, int32_t* ms_digest, int32_t* ms_mask, int sfb_cnt,
                      int sfb_per_group, int max_sfb_per_group, const int16_t* offsets, int32_t* width_figure);

/* Per-window band values of an eight-short frame: window w, band b at
 * [w * AACENC_MAX_SFB_SHORT + b]. */
#define AACENC_SHORT_NRG_SIZE (8 * AACENC_MAX_SFB_SHORT)

/* Groups an eight-short frame of sfb_cnt bands (offsets: the short band
 * offsets). The spectrum (1024 words, window after window) is reordered
 * group by group, band by band, window by window (scratch: 1024 words).
 * thresholds, energies, spread_energies and, unless null, the mid and side
 * energies energies_ms[0], energies_ms[1] hold per-window values (layout of
 * AACENC_SHORT_NRG_SIZE) on entry and the sums over each group's windows
 * (saturating) on return, at [g * sfb_cnt + b]. grouped_offsets gets
 * no_of_groups x sfb_cnt + 1 entries (the last 1024), grouped_min_snr the
 * band's min_snr repeated per group, max_sfb_per_group 1 + the highest
 * band with a non-zero line in any window (at least 1). */
void aacenc_group_short_data(int32_t* spectrum, int32_t* scratch, int64_t* thresholds, int64_t* energies,
                             int64_t* const energies_ms[2], int64_t* spread_energies, int sfb_cnt,
                             const int16_t* offsets, const int32_t* min_snr, int16_t* grouped_offsets,
                             int32_t* max_sfb_per_group, int32_t* grouped_min_snr, int no_of_groups,
                             const int32_t* group_len);

/* Fills the hand-over record of one channel (band values already in it):
 * layout (grouped_sfb_cnt bands in no_of_groups groups, grouped_offsets
 * with grouped_sfb_cnt + 1 entries), window sequence block_type and shape,
 * the grouped spectrum, mdct_scale and the energy sums (energy_sums[0]
 * left/right, [1] mid, [2] side). Returns the grouping mask (also stored):
 * a bit per window, 0 for a group's first window and 1 for the others,
 * seven significant bits. A layout the record cannot hold (more than
 * AACENC_MAX_GROUPED_SFB bands, groups outside 1..8) leaves it untouched
 * and returns -1. */
int32_t aacenc_build_psy_out(int32_t* grouped_spectrum, int32_t block_type, int32_t window_shape, int grouped_sfb_cnt,
                             const int16_t* grouped_offsets, int32_t max_sfb_per_group, const int32_t* grouped_min_snr,
                             int no_of_groups, const int32_t* group_len, int32_t mdct_scale,
                             const int64_t energy_sums[3], aacenc_psy_out_channel* psy_out_channel);

/* Smallest energy (of a 128-sample sub-window, as the block switching
 * measures it) from which a fall of 30 dB counts as an offset: the level
 * from which an attack counts. */
#define AACENC_OFFSET_MIN_NRG 1953
/* Sub-windows (of 128 samples) the energy must stay 30 dB down. */
#define AACENC_OFFSET_QUIET 4

/* Sub-window of the newest analysis that follows an offset, or -1. */
int aacenc_find_offset(const aacenc_block_switch_state* control);

/* Codes the frame that holds an offset found by aacenc_find_offset as
 * eight short windows (the current frame becomes start, or short after a
 * stop), unless the next frame is short already. Runs after
 * aacenc_block_switching and before the pair synchronisation. */
void aacenc_switch_at_offset(aacenc_block_switch_state* control);

/* Clears a channel's analysis state. */
/* Pre-echo control from the start: no previous thresholds, exponent 0. */
void aac_preecho_init(aacenc_psy_data* data);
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
