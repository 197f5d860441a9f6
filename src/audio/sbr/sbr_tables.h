/*
 * SBR frequency band tables and code tables shared by the HE-AAC encoder
 * and decoder: the start and stop channels of the SBR range, the master
 * band table and the high-, low-resolution and noise-floor tables derived
 * from it, integer base-2 logarithms used for band counts, and the
 * envelope, noise-floor and parametric-stereo Huffman codes, and the
 * 640-tap prototype of the encoder's and decoder's QMF banks.
 *
 * Everything is integer arithmetic; no call keeps state.
 */
#pragma once

#include <stdint.h>

#define SBR_MAX_MASTER 64
#define SBR_MAX_HIGH 48
#define SBR_MAX_LOW 24
#define SBR_MAX_NOISE 5

/* Header fields that decide the frequency tables. */
typedef struct sbr_band_setup {
  uint32_t rate; /* SBR (output) sample rate */
  uint8_t start_freq;
  uint8_t stop_freq;
  uint8_t xover_band;
  uint8_t freq_scale;
  uint8_t alter_scale;
  uint8_t noise_bands;
} sbr_band_setup;

typedef struct sbr_freq_tables {
  uint8_t n_master;
  uint8_t n_high;
  uint8_t n_low;
  uint8_t n_noise;
  uint8_t k0;
  uint8_t k2;
  uint8_t kx; /* first QMF band of the SBR range (f_high[0]) */
  uint8_t f_master[SBR_MAX_MASTER + 1];
  uint8_t f_high[SBR_MAX_HIGH + 1];
  uint8_t f_low[SBR_MAX_LOW + 1];
  uint8_t f_noise[SBR_MAX_NOISE + 1];
} sbr_freq_tables;

/* A Huffman code for differences min..max (index = difference - min). */
typedef struct sbr_huff {
  int8_t min;
  int8_t max;
  const uint32_t* code;
  const uint8_t* len;
} sbr_huff;

/* The code tables. */
enum {
  SBR_HUFF_T_ENV_15 = 0,
  SBR_HUFF_F_ENV_15,
  SBR_HUFF_T_BAL_15,
  SBR_HUFF_F_BAL_15,
  SBR_HUFF_T_ENV_30,
  SBR_HUFF_F_ENV_30,
  SBR_HUFF_T_BAL_30,
  SBR_HUFF_F_BAL_30,
  SBR_HUFF_T_NOISE_30,
  SBR_HUFF_T_NOISE_BAL_30,
  PS_HUFF_F_IID,
  PS_HUFF_T_IID,
  PS_HUFF_F_ICC,
  PS_HUFF_T_ICC,
  PS_HUFF_F_IID_FINE,
  PS_HUFF_T_IID_FINE,
  SBR_HUFF_COUNT
};

#ifdef __cplusplus
extern "C" {
#endif

const sbr_huff* sbr_huff_table(int which);
/* Code length of a difference; 10000 outside the table's range. */
int sbr_huff_bits(const sbr_huff* t, int delta);

/* k0 of a rate and bs_start_freq 0..15 (rates without a row use the
 * generic row). */
int sbr_start_channel(uint32_t sample_rate, int bs_start_freq);
/* k0 for the rates the SBR decoder supports, 255 for any other. */
int sbr_start_band(uint32_t sample_rate, int bs_start_freq);
/* k2 of a rate, bs_stop_freq and k0 (limited to 64); -1 for a rate
 * without a stop table. */
int sbr_stop_channel(uint32_t sample_rate, int bs_stop_freq, int k0);

/* Builds the master table; 0, or -1 for a range the syntax does not
 * allow. */
int sbr_master_table(uint8_t* f_master, int* n_master, const sbr_band_setup* s);
/* Builds every table of a header; 0 or -1. */
int sbr_derived_tables(sbr_freq_tables* t, const sbr_band_setup* s);

/* Patches of the high-frequency generator for a band set-up at an SBR
 * rate: start (source QMF band) and width of each, *n of them (at most
 * SBR_MAX_PATCHES). Returns 0, or -1 when the range cannot be patched. */
#define SBR_MAX_PATCHES 5
int sbr_patch_table(const sbr_freq_tables* t, uint32_t rate, uint8_t* start, uint8_t* bands, int* n);

/* n widths of a geometric split of start..stop, ascending. */
void sbr_band_widths(uint8_t* widths, int start, int stop, int n);
void sbr_sort_bytes(uint8_t* a, int n);

/* log2 of a 64-bit value in Q16 (0 for 0). */
int32_t sbr_log2_q16(uint64_t x);
/* log2(i) in Q16 for i = 1..64. */
int32_t sbr_log2_int_q16(int i);
/* 2^(x / 65536) in Q16 for x in [-16, 15] << 16. */
uint32_t sbr_pow2_q16(int32_t x);

/* The QMF banks' 640-tap low-pass prototype (peak 32767, sum of squares
 * 78.03 x 2^30), shared by the encoder's analysis and the decoder's banks. */
extern const int16_t sbr_qmf_proto[640];

#ifdef __cplusplus
}
#endif
