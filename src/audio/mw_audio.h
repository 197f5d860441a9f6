/*
 * The audio middleware component "TSRA_AUDIO": the middleware module whose
 * command operation turns the audio command codes 0xc2001001-0xc200100b
 * into calls of the audio control interface, the beeps and the codec-chip
 * layer; and the middleware's wait for the end of a beep.
 *
 * Task context (the caller's task).
 */
#pragma once

#include <stdint.h>

#include "src/mwcore/mw_types.h"

#define MW_AUDIO_WAIT_BEEP_MS 10000u /* the longest mw_wait_beep_done waits */

/* The audio commands (argument: the low byte unless said). */
enum : uint32_t {
  MW_AUDIO_SELECT_INPUT = 0xc2001001, /* 1 microphone, 2 line */
  MW_AUDIO_INPUT_GAIN = 0xc2001002,
  MW_AUDIO_SPARE22 = 0xc2001003,       /* the codec chips' operation 22 */
  MW_AUDIO_SELECT_OUTPUT = 0xc2001004, /* bit 2 headphone, bit 1 second output, bit 0 speaker */
  MW_AUDIO_VOLUME = 0xc2001005,        /* the low 16 bits */
  MW_AUDIO_LOOPBACK = 0xc2001006,      /* on for a non-zero argument */
  MW_AUDIO_HPF = 0xc2001007,           /* on for a non-zero low byte */
  MW_AUDIO_BEEP_WAIT = 0xc2001008,     /* sound id; time-out 100 ms */
  MW_AUDIO_BEEP_BLOCKED = 0xc2001009,
  MW_AUDIO_BEEP_DONE = 0xc200100a, /* waits for the end of the beep, then wakes the decoder */
  MW_AUDIO_SRC_EFFECT_ON = 0xc200100b,
};

int mw_audio_init();
int mw_audio_enable();
int mw_audio_disable();
int mw_audio_set(mw_arg handle, mw_arg id, mw_arg value);
int mw_audio_get(mw_arg handle, mw_arg id, mw_arg out);
/* The audio commands; arg = the command's first parameter. Unknown codes
 * log "TSRA_AUDIO: unknown command %X" and give -1. */
int mw_audio_cmd(uint32_t code, mw_arg arg, mw_arg param);
int mw_audio_status(void* arg);
/* Puts the module into the middleware's audio cell: 0 or -1. */
int mw_audio_register();
/* Waits for the end of the beep (beep_wait_done until it succeeds, 10 ms
 * between tries, at most MW_AUDIO_WAIT_BEEP_MS in all; "mw_wait_beep_done():
 * Cannot wait beep done!!" then). 0. */
int mw_wait_beep_done();
void mw_audio_adec_wakeup();
/* Called before every audio PLL mode change; nothing to prepare on this
 * board. 0. */
int mw_audio_pll_prepare();
int mw_audio_set_pll_mode(uint32_t mode);
int mw_audio_nop();
/* Posts a middleware message {code, p1, p2} to the recorder's state
 * machine through the post operation the recorder hands over at its
 * start-up (mw_audio_set_post): its result, -1 before the hand-over. */
typedef int (*mw_audio_post_fn)(uint32_t code, uint32_t p1, uint32_t p2);
void mw_audio_set_post(mw_audio_post_fn fn);
int mw_audio_post(uint32_t code, uint32_t p1, uint32_t p2);
