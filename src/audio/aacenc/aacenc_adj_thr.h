/*
 * Threshold adaptation and bit-reservoir control of the AAC encoder: turns
 * an element's bit budget into a perceptual-entropy target (with the
 * reservoir's fill level and a running correction of the PE-to-bit ratio)
 * and raises the masking thresholds band by band until the estimated PE
 * meets it.
 */
#pragma once

#include <stdint.h>

#include "aacenc_psy.h"

typedef struct aacenc_bitres_param {
  int32_t clip_save_low, clip_save_high, min_bit_save, max_bit_save;
  int32_t clip_spend_low, clip_spend_high, min_bit_spend, max_bit_spend;
} aacenc_bitres_param;

typedef struct aacenc_pe_channel {
  int32_t sfb_ld_energy[AACENC_MAX_GROUPED_SFB];
  int32_t sfb_n_lines[AACENC_MAX_GROUPED_SFB];
  int32_t sfb_pe[AACENC_MAX_GROUPED_SFB];
  int32_t sfb_const_part[AACENC_MAX_GROUPED_SFB];
  int32_t sfb_n_active_lines[AACENC_MAX_GROUPED_SFB];
  int32_t pe, const_part, n_active_lines;
} aacenc_pe_channel;

typedef struct aacenc_pe_data {
  int32_t pe, const_part, n_active_lines, offset;
  aacenc_pe_channel channel[2];
  int32_t thr_exp[2][AACENC_MAX_GROUPED_SFB];
  int8_t ah_flag[2][AACENC_MAX_GROUPED_SFB];
} aacenc_pe_data;

/* Avoid-hole parameters: the spectral shape may sharpen the minimum SNRs
 * (modify_min_snr), and holes are allowed from these bands on. */
typedef struct aacenc_ah_param {
  int8_t modify_min_snr;
  int32_t start_sfb_long;
  int32_t start_sfb_short;
} aacenc_ah_param;

typedef struct aacenc_thr_adapt_state {
  int32_t pe_min, pe_max, pe_offset;
  aacenc_ah_param ah_param;
  int32_t min_snr_start_ratio; /* Q31: bands this far under the mean get a lower minimum SNR */
  int32_t pe_last, dyn_bits_last, pe_correction_factor;
  aacenc_bitres_param bres_long, bres_short;
} aacenc_thr_adapt_state;

#ifdef __cplusplus
extern "C" {
#endif

/* Sets up one element whose channels carry chbitrate bit/s each. */
void aacenc_adj_thr_init(aacenc_thr_adapt_state* state, int32_t mean_pe, int32_t chbitrate);

void aacenc_prepare_sfb_pe(aacenc_pe_data* pe_data, const aacenc_psy_out_channel* psy_out,
                           int32_t n_lines[][AACENC_MAX_GROUPED_SFB], int n_channels, int32_t offset);
void aacenc_calc_sfb_pe(aacenc_pe_data* pe_data, const aacenc_psy_out_channel* psy_out, int n_channels);

/* Adapts the thresholds (and minimum SNRs) of one element in place; writes
 * each channel's share of the dynamic bits (per mille) and returns the
 * element's PE before the adaptation. */
int32_t aacenc_adjust_thresholds(aacenc_thr_adapt_state* state, aacenc_psy_out_channel* psy_out,
                                 const aacenc_psy_out_element* psy_out_element,
                                 int32_t n_lines[][AACENC_MAX_GROUPED_SFB], int n_channels, int32_t average_bits,
                                 int32_t bitres_level, int32_t max_bitres_bits, int32_t max_bit_fac, int32_t fill_bits,
                                 int32_t* ch_bit_distribution);

void aacenc_adj_thr_set_dyn_bits(aacenc_thr_adapt_state* state, int32_t bits);

#ifdef __cplusplus
}
#endif
