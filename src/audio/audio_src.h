/*
 * Up-sampling kernel of the output sample-rate converter (output effect
 * 13): a zero-stuffing FIR interpolator with a symmetric odd-length filter
 * (Q28 coefficients), two-fold or four-fold. Each input sample is scattered
 * into the output; the partial sums of a frame's last outputs are carried
 * to the next frame in a history of T words per channel, so consecutive
 * frames give what one long frame gives. Planar 32-bit samples (value in
 * the upper 16 bits); the output is delayed by (T - 1) / 2 samples.
 */
#pragma once

#include <stdint.h>

#include "src/audio/audio_effect.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_SRC_MAX_WORDS 4096u /* c x n of one call */
#define AUDIO_SRC_TAIL_WORDS 150u

typedef struct audio_src_cfg {
  uint32_t factor; /* 0 off, 2 or 4 */
  uint32_t spare;
  const int32_t* coef;
  uint32_t taps;    /* 21 for 2, 41 for 4 */
  int32_t* history; /* channels x taps words */
} audio_src_cfg_t;

/* The two filters (full length, symmetric). */
extern const int32_t audio_src_coef21[21];
extern const int32_t audio_src_coef41[41];

/* The effect's process and reset functions; the parameter pointer is the
 * configuration record. A frame with n < 17, F x n < T or c x n above 4096
 * words is left untouched. */
void audio_src_process(audio_effect_t* e);
void audio_src_reset(audio_effect_t* e);

#ifdef __cplusplus
}
#endif
