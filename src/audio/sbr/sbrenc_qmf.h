/*
 * 64-band complex QMF analysis of the SBR encoder.
 */
#pragma once

#include <stdint.h>

#define SBR_QMF_BANDS 64
#define SBR_QMF_TAPS 640
#define SBR_QMF_SLOTS 32 /* per 2048-sample frame */

typedef struct sbrenc_qmf {
  int16_t history[SBR_QMF_TAPS]; /* newest sample last */
} sbrenc_qmf;

#ifdef __cplusplus
extern "C" {
#endif

void sbrenc_qmf_init(sbrenc_qmf* q);
/* Analyses slots * 64 samples (stride apart) into re/im[slot][64] (the
 * output is the band signal in input sample units, times 2^scale_bits). */
void sbrenc_qmf_analysis(sbrenc_qmf* q, const int16_t* pcm, int stride, int slots, int32_t (*re)[SBR_QMF_BANDS],
                         int32_t (*im)[SBR_QMF_BANDS]);

#ifdef __cplusplus
}
#endif
