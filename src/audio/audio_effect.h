/*
 * Audio effects: the effect object and table shared by the input and the
 * output chains, and the processing functions installed in them (Q31 gain,
 * sample-count converter, format converter with channel reordering, power
 * meter, channel duplicator, beep mixer).
 *
 * Samples inside a chain are 32-bit words with the value in the upper bits
 * (a 16-bit sample s is s << 16); planar data keeps channel c's n samples
 * at word c x n. The functions allocate nothing, lock nothing and send no
 * messages; they run in the task that owns the table.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_EFFECTS 16

typedef struct audio_effect_hdr {
  void* in;
  void* out;
  uint32_t cin, cout;
  uint32_t n, nout;
} audio_effect_hdr_t;

struct audio_effect;
typedef void (*audio_effect_fn)(struct audio_effect* e);

typedef struct audio_effect {
  audio_effect_hdr_t hdr;
  audio_effect_fn reset;
  audio_effect_fn process;
  audio_effect_fn post;
  uint32_t param_len;
  void* param;
  uint32_t inline_param[12];
} audio_effect_t;

/* Staging header of a configure request: the header words and the block
 * whose param_len bytes are copied into the effect's parameters. */
typedef struct audio_effect_stage {
  audio_effect_hdr_t hdr;
  const void* param;
} audio_effect_stage_t;

typedef struct audio_effect_table {
  uint32_t enable;
  uint32_t prev;
  audio_effect_t* fx[AUDIO_EFFECTS];
  uint16_t gain;
  uint16_t words;
  uint16_t rx_samples; /* input: samples per channel of the buffer being processed */
  uint32_t interval;   /* input: sample-count converter spacing */
  uint32_t inplace_ptr, inplace_chan, inplace_samples;
} audio_effect_table_t;

/* Applies one channel request to a table: code 1 on, 2 off, 3 configure
 * (stage), others ignored. */
void audio_effect_apply(audio_effect_table_t* t, uint32_t code, uint32_t id, const audio_effect_stage_t* stage);
/* Runs effect id with its header's input taken from (in, cin, n) and the
 * in-place bits applied; the process and post functions when present. */
void audio_effect_run(audio_effect_table_t* t, uint32_t id, void* in, uint32_t cin, uint32_t n);

/* Format converter parameters. */
typedef struct audio_fmtconv_param {
  uint32_t in_layout; /* 1 interleaved, 0 planar */
  uint32_t in_width;  /* 1 16-bit, 0 32-bit */
  uint32_t out_layout;
  uint32_t out_width;
  uint32_t shift;
  uint8_t in_order[6];
  uint8_t out_order[8];
} audio_fmtconv_param_t;

typedef struct audio_beep_param {
  uint16_t gain;
  uint8_t factor, channels, mode, finished;
  const int16_t* pattern;
  int16_t* mix; /* two planes of chunk samples */
  uint32_t position, total, chunk, carried;
} audio_beep_param_t;

void audio_eff_gain(audio_effect_t* e);
void audio_eff_resample(audio_effect_t* e);
void audio_eff_fmtconv(audio_effect_t* e);
void audio_eff_pwr_meter(audio_effect_t* e);
void audio_eff_dup_channel(audio_effect_t* e);
void audio_eff_beep_mix(audio_effect_t* e);
int audio_chmap_find(uint32_t* in_pos, uint32_t* out_pos, uint32_t cin, uint32_t cout, uint32_t i);

/* Saturating helpers of the effects. */
int32_t audio_sat_add(int32_t a, int32_t b);
int32_t audio_sat_double(int32_t a);

#ifdef __cplusplus
}
#endif
