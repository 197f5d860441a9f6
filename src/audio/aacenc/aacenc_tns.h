/*
 * Temporal noise shaping of the AAC encoder: per block a linear predictor
 * over the spectral lines; when its prediction gain is high enough the
 * quantised reflection coefficients are sent and the spectrum is filtered
 * with the analysis lattice (one filter per window, upward).
 */
#pragma once

#include <stdint.h>

#define AACENC_TNS_MAX_ORDER 12

struct aacenc_psy_conf;

/* One set of the bit-rate dependent parameters. */
typedef struct aacenc_tns_conf_tab {
  int32_t thresh_on; /* prediction gain x 100 */
  int32_t lpc_start_freq;
  int32_t lpc_stop_freq;
  int32_t tns_time_resolution; /* Q31 */
} aacenc_tns_conf_tab;

typedef struct aacenc_tns_conf {
  int32_t tns_active;
  int32_t max_order;
  int32_t tns_start_freq;
  int32_t coef_res;
  aacenc_tns_conf_tab conf_tab;
  int32_t acf_window[AACENC_TNS_MAX_ORDER + 1]; /* Q30 */
  int32_t tns_max_sfb;
  int32_t tns_stop_band, tns_stop_line;
  int32_t tns_start_band, tns_start_line;
  int32_t tns_modify_begin_cb;       /* band of 2600 Hz */
  int32_t tns_ratio_patch_lowest_cb; /* band of 380 Hz */
  int32_t lpc_start_band, lpc_start_line;
  int32_t lpc_stop_band, lpc_stop_line;
  int32_t threshold;
} aacenc_tns_conf;

typedef struct aacenc_tns_subblock {
  int32_t tns_active;
  int32_t parcor[AACENC_TNS_MAX_ORDER]; /* Q31 */
  int32_t prediction_gain;              /* x 100 */
} aacenc_tns_subblock;

typedef struct aacenc_tns_info {
  int32_t tns_active;
  int32_t coef_res;
  int32_t length; /* in bands */
  int32_t order;
  int32_t coef[AACENC_TNS_MAX_ORDER];
} aacenc_tns_info;

#ifdef __cplusplus
extern "C" {
#endif

/* TNS_MAX_BANDS of AAC-LC for the rate (block_type 2: short windows);
 * -1 for a rate outside the table. */
void aacenc_tns_max_bands(int32_t sample_rate, int block_type, int32_t* out);

/* Band of a frequency, rounded. */
int32_t aacenc_freq_to_band(int32_t freq, int32_t sample_rate, int n_bands, const int16_t* offsets);

/* Copies into *set the parameters of the row of bit_rate_per_channel
 * (4000..320000) for channels 1 or 2 and block_type 0 (long) or 2
 * (short); a rate outside every row leaves *set unchanged. */
void codec_param_lookup(aacenc_tns_conf_tab* set, int32_t bit_rate_per_channel, int channels, int block_type);

/* Fill the configuration of long / short blocks at set-up from the bit
 * rate per channel and the band table of psy_config; active is the
 * caller's enable flag. The parameter set starts empty (no analysis
 * range, so no filter) and stays so for a rate outside the parameter
 * rows. Return 0, or -1 for a sampling rate without TNS band limits. */
int aacenc_tns_config_long(int32_t bit_rate, int32_t sample_rate, int channels, aacenc_tns_conf* config,
                           const struct aacenc_psy_conf* psy_config, int32_t active);
int aacenc_tns_config_short(int32_t bit_rate, int32_t sample_rate, int channels, aacenc_tns_conf* config,
                            const struct aacenc_psy_conf* psy_config, int32_t active);

/* A new bit rate per channel: reload the parameter set (unchanged for a
 * rate outside the rows), the threshold and the lag window. */
void aacenc_tns_config_long_update(int32_t bit_rate, int32_t sample_rate, int channels, aacenc_tns_conf* config);
void aacenc_tns_config_short_update(int32_t bit_rate, int32_t sample_rate, int channels, aacenc_tns_conf* config);

/* Prediction gain of the lines of the LPC bands, each band weighted by
 * the reciprocal root of its energy, and the reflection coefficients;
 * sets subblock->tns_active when the gain exceeds the threshold. */
void aacenc_tns_detect(const aacenc_tns_conf* conf, const int32_t* spectrum, const int16_t* offsets,
                       const int64_t* band_energy, aacenc_tns_subblock* subblock);

/* Second channel of a pair: takes the first channel's decision and
 * coefficients when the prediction gains differ by less than 3 %. */
void aacenc_tns_sync(aacenc_tns_subblock* dest, const aacenc_tns_subblock* src, const aacenc_tns_conf* conf);

/* Quantises the coefficients of an active subblock, drops the trailing
 * small ones, fills info and filters the lines in place. Returns 1 when
 * the block is active. */
int aacenc_tns_encode(aacenc_tns_info* info, int n_bands, const aacenc_tns_conf* conf, int32_t lowpass_line,
                      int32_t* spectrum, const aacenc_tns_subblock* subblock, int block_type);

/* Quantiser index of a reflection coefficient (Q31) at a resolution of
 * 3 or 4 bits. */
int32_t aacenc_tns_quantise(int32_t parcor, int coef_res);

/* Divides the thresholds of bands start_cb..stop_cb - 1 by 4 when the
 * block has a filter. */
void aacenc_tns_threshold_patch(int start_cb, int stop_cb, const aacenc_tns_info* info, int64_t* thresholds);

/* Detection, synchronisation with pair_src (the first channel's
 * detection of the same block of a pair, or null) and encoding of one
 * block (1024 or 128 lines); the detection is kept in *keep when keep is
 * not null. Returns 1 when a filter was set. */
int aacenc_tns_block(const aacenc_tns_conf* conf, int32_t* spectrum, const int16_t* offsets, int n_bands,
                     const int64_t* band_energy, int32_t lowpass_line, int block_type, aacenc_tns_info* info,
                     aacenc_tns_subblock* keep, const aacenc_tns_subblock* pair_src);

/* Side-information bits of the TNS data of one channel. */
int32_t aacenc_count_tns_bits(const aacenc_tns_info* info, int block_type);

#ifdef __cplusplus
}
#endif
