/*
 * Scale factors, quantisation and noiseless coding of the AAC encoder:
 * form factors, scale-factor estimation from the adapted thresholds, the
 * power-law quantiser, Huffman bit counting, sectioning, the fixed side
 * information and the Huffman writer.
 *
 * A band's quantiser gain is global_gain - scf[band] in quarter steps of
 * the spectrum word (aacenc_transform.h): q = (|x| 2^(-gain/4))^(3/4),
 * rounded with the 0.4054 offset of the standard.
 */
#pragma once

#include <stdint.h>

#include "acodec_bitbuf.h"
#include "aacenc_psy.h"

#define AACENC_INVALID_BITS 0x1fffffff
#define AACENC_MAX_QUANT 8191
#define AACENC_SIDE_INFO_LONG 52
#define AACENC_SIDE_INFO_SHORT 16
/* Bands with less energy than this (16 x 2^31: lines of about 2^16) get
 * their gain from the noise of trial quantisations rather than from the
 * form factor. */
#define AACENC_FINE_ENERGY ((int64_t)16 << 31)

typedef struct aacenc_section_info {
  int32_t code_book; /* 0 zero, 1..11 */
  int32_t sfb_start;
  int32_t sfb_cnt;
  int32_t section_bits;
} aacenc_section_info;

typedef struct aacenc_section_data {
  int32_t block_type;
  int32_t sfb_cnt;
  int32_t sfb_per_group;
  int32_t max_sfb_per_group;
  int32_t no_of_sections;
  aacenc_section_info section_info[AACENC_MAX_GROUPED_SFB];
  int32_t first_scf;
  int32_t side_info_bits;
  int32_t huffman_bits;
  int32_t scalefac_bits;
} aacenc_section_data;

/* Quantiser result of one channel. */
typedef struct aacenc_qc_out_channel {
  int16_t quant_spec[1024];
  int16_t max_value_in_sfb[AACENC_MAX_GROUPED_SFB];
  int16_t scf[AACENC_MAX_GROUPED_SFB]; /* global_gain - band gain, >= 0 */
  int32_t global_gain;
  aacenc_section_data section_data;
} aacenc_qc_out_channel;

#ifdef __cplusplus
extern "C" {
#endif

/* Per band: sum of the square roots of the lines (x 2^7.5) and the number
 * of relevant lines; bands at or below their threshold get 1 and 0. */
void aacenc_calc_form_factor(const aacenc_psy_out_channel* psy_out, int n_channels,
                             int32_t form_factor[][AACENC_MAX_GROUPED_SFB],
                             int32_t relevant_lines[][AACENC_MAX_GROUPED_SFB]);

/* Scale factors and global gain of every channel. Effort 0 estimates
 * them from the thresholds and form factors, 1 also improves each band by
 * trial quantisations, 2 also assimilates neighbouring bands' scale
 * factors where that saves side information. */
void aacenc_estimate_scale_factors(const aacenc_psy_out_channel* psy_out, aacenc_qc_out_channel* qc_out,
                                   int32_t form_factor[][AACENC_MAX_GROUPED_SFB],
                                   int32_t relevant_lines[][AACENC_MAX_GROUPED_SFB], int n_channels, int effort);

/* Quantisation error energy of a band of width lines at the given gain,
 * in the units of the band energies (saturating). */
int64_t aacenc_sfb_distortion(const int32_t* lines, int width, int32_t gain);

/* Quantises one band with the given gain; returns its largest magnitude. */
int32_t aacenc_quantize_lines(int32_t gain, int n_lines, const int32_t* lines, int16_t* out);

/* Quantises every band; returns the largest magnitude. */
int32_t aacenc_quantize_spectrum(const aacenc_psy_out_channel* psy_out, int32_t global_gain, const int16_t* scf,
                                 int16_t* quant_spec, int16_t* max_value_in_sfb);

/* As aacenc_quantize_spectrum for a spectrum quantised before by this
 * call with the band gains in band_gain: a band whose gain is the same
 * keeps its values and largest magnitude; band_gain gets the gains used
 * (INT16_MIN: not known, the band is quantised again). fresh (the first
 * call on a spectrum) quantises every band. */
int32_t aacenc_requantize_spectrum(const aacenc_psy_out_channel* psy_out, int32_t global_gain, const int16_t* scf,
                                   int16_t* quant_spec, int16_t* max_value_in_sfb, int16_t* band_gain, int fresh);

/* Bits of one band under every codebook (AACENC_INVALID_BITS where a book
 * cannot code it). */
void aacenc_bit_count(const int16_t* values, int width, int max_value, int32_t bit_count[12]);

/* Chooses sections and codebooks; returns section + scale-factor +
 * spectral bits. */
int32_t aacenc_dyn_bit_count(const int16_t* quant_spec, const int16_t* max_value_in_sfb, const int16_t* scf,
                             const aacenc_psy_out_channel* psy_out, aacenc_section_data* section_data);

/* Bits of a scale-factor difference (-60..60). */
int32_t aacenc_scf_delta_bits(int32_t delta);
/* Writes a scale-factor difference; returns 1 (nothing written) outside
 * -60..60. */
int aacenc_code_scf_delta(int32_t delta, acodec_bitbuf* bb);
/* Writes the values of one band with a codebook. */
void aacenc_code_values(const int16_t* values, int width, int code_book, acodec_bitbuf* bb);

/* Section side-information bits of a section length. */
int32_t aacenc_side_info_bits(int32_t block_type, int32_t sfb_cnt);
/* The side-information bits of every section length of a long block
 * (0..51 bands) and of a short window group (0..15). */
void aacenc_init_side_info_tabs(int32_t side_info_tab_long[AACENC_SIDE_INFO_LONG],
                                int32_t side_info_tab_short[AACENC_SIDE_INFO_SHORT]);

/* Side information that does not depend on the quantisation. */
int32_t aacenc_count_static_bits(const aacenc_psy_out_channel* psy_out, int n_channels,
                                 const aacenc_psy_out_element* psy_out_element);

/* Scale-factor difference of every coded band to the one before, in
 * transmission order (bands of codebook 0 get 0). Returns the bits. */
int32_t aacenc_scf_deltas(const aacenc_section_data* sd, const int16_t* scf, const int16_t* max_value_in_sfb,
                          int16_t* delta);

#ifdef __cplusplus
}
#endif

/* The raw data block writer's names of the two noiseless-coding writers:
 * one scale-factor difference (non-zero, nothing written, outside
 * -60..60) and the count values of one band with a spectral codebook. */
static inline int aac_code_scalefactor_delta(int32_t delta, acodec_bitbuf* bb) {
  return aacenc_code_scf_delta(delta, bb);
}
static inline void aac_code_values(const int16_t* values, int count, int code_book, acodec_bitbuf* bb) {
  aacenc_code_values(values, count, code_book, bb);
}
