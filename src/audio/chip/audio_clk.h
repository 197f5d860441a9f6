/*
 * Sample rates and audio clock objects: the supported rates and their
 * snapping, the rate table (family, divider, rate ratio), the clock set-up
 * against the codec chip, frame durations, the PLL mode, the DAI word
 * format presets, and the six audio clock objects (cyclic handlers) with
 * their callbacks and switches.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_DIR_IN 0u
#define AUDIO_DIR_OUT 1u

typedef struct audio_rates {
  uint32_t enc_rate, ain_rate;  /* requested (encoder) and snapped (input) */
  uint32_t dec_rate, aout_rate; /* requested (decoder) and snapped (output) */
  uint8_t ain_resample, aout_resample;
} audio_rates_t;
audio_rates_t* audio_rates(void);

/* Task context. Snaps rate, programs the DAI and the codec chips for it;
 * the codec chips' result. */
int audio_set_sample_rate(uint32_t rate, uint32_t dir);
int audio_set_sample_rate_all(uint32_t rate);
uint32_t audio_get_dai_rate(void);
/* Clock configuration for a rate (PLL index, master-clock ratio, family,
 * divider, rate ratio). */
void audio_clk_setup(uint32_t rate);
/* Frame duration of an audio type code in 90 kHz ticks at the DAI rate. */
uint32_t audio_frame_pts_ticks(uint8_t type);
void audio_set_pll_mode(uint32_t mode);
void dai_set_format_cfg(uint32_t mode);
void dai_set_format(uint32_t mode);

/* Clock objects. */
typedef struct audio_clk_obj {
  uint16_t pool;
  uint16_t cyc;
  uint32_t period;
  void (*handler)(struct audio_clk_obj*);
  int (*stop)(struct audio_clk_obj*);
  int (*start)(struct audio_clk_obj*);
  volatile uint32_t active;
  volatile uint32_t counter;
  volatile uint32_t count_enable;
} audio_clk_obj_t;

enum { AUDIO_CLK_DEC, AUDIO_CLK_ENC, AUDIO_CLK_AIN, AUDIO_CLK_AOUT, AUDIO_CLK_BEEP, AUDIO_CLK_EXT, AUDIO_CLKS };

int create_audio_clk_obj(ID pool, uint32_t period, void (*handler)(audio_clk_obj_t*), audio_clk_obj_t** out);
int delete_audio_clk_obj(audio_clk_obj_t* obj);
/* The six objects; the number of failed creations ("Create audio clock
 * objects fail!"), 0 with all six inactive. */
int audio_clk_objs_create(void);
/* The clock table: the six objects in the order of the enum above
 * (null before creation). */
extern audio_clk_obj_t* audio_clk_objs[AUDIO_CLKS];
/* Object i of the table (before creation: a record that is not attached
 * to a cyclic handler, so the switches always have a word to write). */
audio_clk_obj_t* audio_clk_obj(uint32_t index);

void audio_clk_dec_tick(audio_clk_obj_t* o);
void audio_clk_enc_tick(audio_clk_obj_t* o);
void audio_clk_ain_tick(audio_clk_obj_t* o);
void audio_clk_aout_tick(audio_clk_obj_t* o);
void audio_clk_beep_poll(audio_clk_obj_t* o);
void audio_clk_ext_tick(audio_clk_obj_t* o);

int audio_clk_dec_start(void);
int audio_clk_dec_stop(void);
int audio_clk_dec_count_on(void);
int audio_clk_dec_clear_count(void);
int audio_clk_enc_start(void);
int audio_clk_enc_stop(void);
int audio_clk_enc_count_on(void);
int audio_clk_enc_clear_count(void);
int audio_clk_ain_start(void);
int audio_clk_ain_stop(void);
int audio_clk_ain_count_on(void);
int audio_clk_ain_clear_count(void);
int audio_clk_aout_start(void);
int audio_clk_aout_stop(void);
int audio_clk_aout_count_on(void);
int audio_clk_aout_clear_count(void);
int audio_clk_beep_poll_start(void);
int audio_clk_beep_poll_stop(void);
int audio_clk_ext_start(void);
int audio_clk_ext_stop(void);
int audio_clk_ext_count_on(void);
int audio_clk_ext_clear_count(void);

#ifdef __cplusplus
}
#endif
