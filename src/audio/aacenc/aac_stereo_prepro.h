/*
 * Stereo pre-processing of the AAC encoder: at low bit rates a channel
 * pair too wide for its bit budget is narrowed in the time domain by
 * attenuating its side signal (L - R). The attenuation grows with the
 * perceptual entropy the previous frames needed and shrinks when the pair
 * is strongly unbalanced or mostly side signal. Levels are hundredths of a
 * decibel; energy ratios become decibels through aac_ilog4 (3/4 dB a unit).
 */
#pragma once

#include <stdint.h>

#include "aacenc_psy.h"

/* One record per channel element, 25 words in this order. */
typedef struct aac_stereo_prepro_t {
  int32_t pe_norm_factor;
  int32_t att_inc_step;
  int32_t att_dec_step;
  int32_t energy_left;
  int32_t energy_right;
  int32_t energy_mid;
  int32_t energy_side;
  int32_t smoothed_pe;
  int32_t avg_side_mid_db;
  int32_t last_left_right_db;
  int32_t last_energy_left_right; /* half the left + right energy */
  int32_t impact_factor;
  int32_t stereo_attenuation; /* hundredths of dB */
  int32_t side_gain;          /* Q31 */
  int32_t active;
  int32_t const_attenuation; /* 0: adaptive */
  int32_t att_max;           /* hundredths of dB */
  int32_t imbalance_max;     /* hundredths of dB */
  int32_t left_right_lo;     /* dB */
  int32_t left_right_hi;
  int32_t side_mid_lo;
  int32_t side_mid_hi;
  int32_t pe_lo;
  int32_t pe_crit;
  int32_t pe_impact_max;
} aac_stereo_prepro_t;

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the record; for a two-channel element fills it for the bit rate,
 * sample rate, share of active long-block bands (percent) and coded
 * bandwidth (Hz) and makes it active. Returns 0. */
int aac_stereo_prepro_init(aac_stereo_prepro_t* s, int channels, int32_t bit_rate, int32_t sample_rate,
                           int32_t ratio_percent, int32_t bandwidth);

/* Recomputes the rate-dependent words of a two-channel element, keeping
 * the smoothing state. Returns 0. */
int aac_stereo_prepro_reinit(aac_stereo_prepro_t* s, int channels, int32_t bit_rate, int32_t sample_rate,
                             int32_t ratio_percent, int32_t bandwidth);

/* Narrows the element's two channels in place: pcm holds the left sample,
 * the right one follows it, stride samples from one pair to the next.
 * Nothing happens when the record is inactive. */
void aac_stereo_prepro_apply(aac_stereo_prepro_t* s, int stride, int16_t* pcm, int samples);

/* Takes the energies of the coded frame from the element's analysis
 * (channel records of the pair) and smooths in its perceptual entropy pe
 * with the weight the mid/side decision left (its width figure). */
void aac_stereo_prepro_update(aac_stereo_prepro_t* s, const aacenc_psy_out_channel* psy_out, int32_t pe,
                              int32_t weight);

#ifdef __cplusplus
}
#endif
