/*
 * Temporal noise shaping of the AAC encoder: per block a linear predictor
 * over the spectral lines; when its prediction gain is high enough the
 * quantised reflection coefficients are sent and the spectrum is filtered
 * with the analysis lattice (one filter per window, upward).
 */
#ifndef VIREO_AUDIO_AACENC_AACENC_TNS_H
#define VIREO_AUDIO_AACENC_AACENC_TNS_H

#include <stdint.h>

#define AACENC_TNS_MAX_ORDER 12

typedef struct aacenc_tns_conf {
  int32_t tns_active;
  int32_t max_order;
  int32_t coef_res;
  int32_t thresh_on; /* prediction gain x 100 */
  int32_t lpc_start_freq;
  int32_t lpc_stop_freq;
  int32_t tns_time_resolution;                  /* Q31 */
  int32_t acf_window[AACENC_TNS_MAX_ORDER + 1]; /* Q30 */
  int32_t tns_max_sfb;
  int32_t tns_stop_band, tns_stop_line;
  int32_t tns_start_band, tns_start_line;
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

#endif /* VIREO_AUDIO_AACENC_AACENC_TNS_H */
