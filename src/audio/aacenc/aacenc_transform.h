/*
 * Block switching and windowed MDCT of the AAC encoder.
 *
 * Every frame each channel's newest 1024 samples are analysed for attacks
 * (block switching), the channels of a pair are made to agree, and the
 * transform windows and folds a delayed block (1600 samples of delay line
 * plus the first 448 new ones) into 1024 spectral lines, or 8 x 128 for
 * eight short windows. The spectrum is block floating point: a line x of a
 * frame with scale S stands for x * 2^(S - 14) in the units of the
 * standard's MDCT of 16-bit PCM.
 */
#pragma once

#include <stdint.h>

/* Window sequences (the window_sequence values of the syntax). */
#define AACENC_LONG 0
#define AACENC_START 1
#define AACENC_SHORT 2
#define AACENC_STOP 3

#define AACENC_DELAY_LINE 1600

typedef struct aacenc_block_switch_state {
  int32_t prev_window_sequence;
  int32_t window_sequence;
  int32_t next_window_sequence;
  int32_t attack;
  int32_t last_attack;
  int32_t attack_index;
  int32_t last_attack_index;
  int32_t no_of_groups;
  int32_t group_len[8];
  int32_t window_nrg[2][8];
  int32_t window_nrg_f[2][8];
  int32_t max_window_nrg;
  int32_t acc_window_nrg;
} aacenc_block_switch_state;

#ifdef __cplusplus
extern "C" {
#endif

void aacenc_block_switching_init(aacenc_block_switch_state* control);

/* Analyses the next 1024 samples of one channel (step ch_increment);
 * returns 1. */
int aacenc_block_switching(aacenc_block_switch_state* control, const int16_t* time_signal, int ch_increment);
/* With eight short windows coming next: a long frame becomes a start
 * frame, a stop frame itself eight short windows (in groups 3, 3, 2). */
void aacenc_lead_into_short(aacenc_block_switch_state* control);

/* Gives the channels of a pair one window sequence; returns 1. */
int aacenc_sync_block_switching(aacenc_block_switch_state* left, aacenc_block_switch_state* right, int n_channels,
                                int common);

/* Transforms one frame: spectrum[1024] and its scale; the delay line takes
 * the 1024 new samples. work_buffer holds 1024 words. Returns 0. */
int aacenc_transform(int16_t* delay_line, const int16_t* time_signal, int ch_increment, int32_t* spectrum,
                     int32_t* mdct_scale, int block_type, int32_t* work_buffer);

/* In-place MDCT core (DCT-IV of the folded block) for n = 1024 (log2n 10)
 * or 128 (log2n 7): pre-twiddle, radix-8 FFT of n / 2 points
 * (aacenc_fft.h), post-twiddle; the result is scaled down by n / 4 (the
 * FFT's division by n / 2 and the two twiddles' halvings). */
void aacenc_mdct(int32_t* data, int n, int log2n, int32_t* work_buffer);

#ifdef __cplusplus
}
#endif
