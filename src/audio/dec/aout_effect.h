/*
 * The output effect chain and the output's gain control: the output effect
 * table (format conversion in, volume, sample-rate converter, beep mixer,
 * format conversion out, run in id order), its effect channel (queue 8,
 * pool 16), the volume and beep-volume tables, the fade steps and the
 * per-frame fade. The output task owns the table and runs the chain; other
 * tasks switch and configure effects only by effect-channel messages.
 */
#pragma once

#include <stdint.h>

#include "src/audio/audio_effect.h"
#include "src/audio/audio_src.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { AOUT_FX_FMT_IN = 0, AOUT_FX_VOLUME = 1, AOUT_FX_SRC = 13, AOUT_FX_BEEP = 14, AOUT_FX_FMT_OUT = 15 };

/* The output's gain state (part of the output context). */
typedef struct aout_gain {
  uint16_t volume;    /* full level, volume table [level] */
  uint16_t fade_gain; /* the gain applied to the last frame */
  uint16_t fade_in_step, fade_out_step;
  uint16_t active_step;
  uint8_t fade_in_done, silent;
  uint8_t beep_level;
  uint8_t enc_type; /* audio type code of the stream (the fade durations) */
} aout_gain_t;

audio_effect_table_t* aout_effect_table(void);
aout_gain_t* aout_gain(void);
audio_src_cfg_t* aout_src_cfg(void);
/* Installs effects 0, 1, 13, 14 and 15 (the audio start-up). */
void aout_effects_install(void);

/* Effect-channel requests, each followed by 0x0401 to the output task. */
void aout_effect_on(uint32_t id);
void aout_effect_off(uint32_t id);
void aout_effect_config(uint32_t id, const audio_effect_stage_t* stage);
/* Applies every waiting request ("[AOUT] audio preprocess message queue
 * failed." when the queue cannot be read). */
void aout_effect_cmds(void);
/* Runs the enabled effects in id order on one frame of n samples of cin
 * channels at in; the last effect's output. Ids enabled without an effect
 * are logged and skipped. */
void* aout_post_effects(void* in, uint32_t cin, uint32_t n, uint32_t* cout, uint32_t* nout);

/* Gain control. */
uint16_t aout_volume_of(uint32_t level); /* 0..64: level x 512, 64 gives 32767 */
uint16_t aout_beep_volume_of(uint32_t level);
void aout_set_volume(uint32_t level);
void aout_set_beep_volume(uint32_t level);
void aout_set_fade_times(uint32_t fade_in_ms, uint32_t fade_out_ms);
void aout_fast_fade_out(void);
/* One frame of fading: direction 0 in, 1 out. */
void aout_fade_step(uint32_t direction);

#ifdef __cplusplus
}
#endif
