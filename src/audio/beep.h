/*
 * Beeps and sounds: the sound table (the 12 kHz sounds of the resource
 * partition and sounds registered by callers), the beep event flag (value 1
 * no sound playing, value 2 audio blocks released for a sound) and the
 * sound semaphore, the rate rule, the play and wait calls; and the output
 * side: a sound mixed into playback through output effect 14, and the boot
 * sound played directly on the transmit DMA.
 *
 * The play and wait calls are task context (the caller's task); the
 * aout_beep_* pieces run in the output task.
 */
#pragma once

#include <stdint.h>

#include "src/audio/audio_effect.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BEEP_FLAG_DONE 1u
#define BEEP_FLAG_RELEASED 2u
#define BEEP_SOUNDS 32u
#define BEEP_BANKS 3u
#define BEEP_BLOCKED_MAX_MS 10000u /* the longest beep_play_blocked waits for the end */

typedef struct beep_sound {
  const int16_t* pattern;
  uint8_t ratio; /* sound rate to its family's base rate */
  uint8_t channels;
  int32_t size; /* bytes, -1 no such file */
  uint8_t loaded;
} beep_sound_t;

typedef struct aout_beep {
  uint8_t requested, current, finished;
  uint8_t repeat, level, bank, stop_req, alone, mode;
  uint16_t factor; /* sample repeats (mode 0) or decimation step (mode 1) */
  uint32_t total, chunk;
  uint32_t position;    /* pattern samples rendered so far */
  uint32_t chunk_count; /* chunks of the current sound */
  uint16_t chunks_left; /* chunks still to render */
  uint8_t ring_index;   /* next beep buffer to fill */
  uint32_t slots;       /* beep ring slots */
  beep_sound_t sound[BEEP_BANKS][BEEP_SOUNDS];
  int16_t* data; /* the shared sound buffer */
  uint32_t data_bytes;
} aout_beep_t;

aout_beep_t* aout_beep(void);
/* The sound's file name in the resource partition (bank 0; "" none). */
const char* beep_file_name(uint32_t id);

/* Creates the beep event flag (pattern 3) and the sound semaphore. */
int beep_objs_create(void);
/* Start-up: the sound table from the resource partition and the shared
 * sound buffer; flag value 1. */
void beep_sounds_init(void);
void beep_table_reset(void);
/* Installs a caller's sound (data kept by the caller): 0, -1 bad id. */
int beep_sound_register(uint32_t id, const int16_t* data, uint32_t rate, uint32_t size, uint32_t channels);
void beep_set_ratio(uint32_t id);
void beep_set_volume(uint32_t level);

int beep_play_blocked(uint32_t id);
int beep_play_wait(uint32_t id, uint32_t timeout_ms);
int beep_play_wait_async(uint32_t id, uint32_t timeout_ms);
void beep_play_nowait(uint32_t id);
void beep_play(uint32_t id);
int beep_is_busy(void);
void beep_stop_repeat(void);
void beep_repeat_off(void);
int beep_wait_done(void);
/* The boot sound: 0, -1 when it cannot start. */
int audio_play_sound_sync(uint32_t id);

int sound_sem_take(uint32_t timeout_ms);
void sound_sem_give(void);
void beep_flag_set_done(void);
void beep_flag_set_released(void);
void beep_flag_clear_done(void);
void beep_flag_clear_released(void);
int beep_flag_wait_released(void);
int beep_flag_wait_done(uint32_t timeout_ms);
int beep_flag_wait_both(uint32_t timeout_ms);
/* Waits without a time limit until values 1 and 2 are both set: 0, -1
 * without a flag. The caller stays blocked for as long as no sound ends
 * and nothing releases the audio blocks. */
int beep_flag_wait_both_forever(void);
/* The flag's pattern (0 without a flag). */
uint32_t beep_flag_value(void);

/* Output task. The beep flow: one block of the audio heap for the sound
 * being played (its ring buffers, planes and work buffer). alloc: 0 (also
 * when one is held already); -1 with bit 0x1000000 of the flow-memory word
 * when the heap has no room. free: releases it (nothing held: nothing). */
int beep_flow_mem_alloc(uint32_t bytes);
void beep_flow_mem_free(void);
/* One chunk of the sound into out (the current beep buffer): effect 14
 * renders it into the zeroed work buffer, effect 15 packs it for the DAI,
 * then the end test. */
void aout_beep_chain(uint8_t* out);
/* Renders the beep buffer at the ring index and sets its descriptor's
 * count and attribute (the stop mark on the last buffer of a sound that
 * does not repeat; a repeating sound starts its pattern again): 1 when that
 * was the last buffer or the sound is rendered already, else 0. */
int aout_beep_refill(void);
/* Links the beep ring: descriptor i from beep buffer i to the DAI transmit
 * FIFO, report word i, the last back to the first; a whole chunk and the
 * running attribute until the buffer is rendered. */
void aout_build_beep_ring(void);
/* Post function of effect 14: its finished flag and position back into the
 * beep record. */
void aout_beep_post(audio_effect_t* e);
/* Prepares sound id (message parameter) at beep volume level, mixed into
 * playback (alone 0) or alone on the beep ring (alone 1): 0, or -1 when
 * there is nothing to play (the sound has then ended). */
int aout_beep_start(uint32_t id, uint32_t level, uint8_t alone);
/* Mixes sound id (at beep volume level) into playback. */
void beep_mix_start(uint32_t id, uint32_t level);
/* The end test, after each frame's or chunk's chain: a mixed sound that
 * was rendered ends here; a sound alone only counts its chunks (it ends
 * when its last buffer has played). */
void aout_beep_check_done(void);
/* The output task's transitions into, within and out of the beep-alone
 * state (6): start from 0, 1 or 12 (param, ptr of the 0x0405), refill
 * on each completed beep buffer, end on the chain end or an abort. */
void beep_alone_action(uint8_t from, uint8_t to, uint16_t code, uint32_t param, uintptr_t ptr);
/* Plays a sound directly on the transmit DMA (the caller's task): 0 or
 * -1. The output task ends it on 0x5402 (beep_boot_done). */
int aout_boot_sound_play(uint32_t id);
void beep_boot_done(void);
/* The direct sound path outside the output state machine: runs the loaded
 * direct sound's descriptors on the transmit DMA, enables the transmitter
 * and leaves the output's messages undispatched (mode 0): 0, -1 when no
 * direct sound is loaded (nothing is touched). */
int beep_direct_start(void);
/* Stops the transmit DMA at its next descriptor, waits 1000 ms, stops the
 * transmitter. */
void beep_direct_stop(void);
/* The boot sound's buffers: 1 or 2 while one plays, 0 otherwise. */
uint32_t beep_boot_blocks(void);

/* Silent coded frames for the editor's joins. */
typedef struct audio_silent_req {
  uint8_t* buf;     /* written: the silent-frame buffer */
  uint8_t type;     /* audio type code */
  uint8_t channels; /* channel index 0-2 */
  uint32_t rate;
} audio_silent_req_t;
#define AUDIO_SILENT_BS_BYTES 2048u
int audio_silent_bs_alloc(void);
/* One silent frame into the buffer: its size in bytes, or -1. */
int audio_silent_bs_load(audio_silent_req_t* req);
void audio_silent_bs_free(void);
/* The file a request reads ("" for none, NULL for a refused request). */
const char* audio_silent_bs_name(uint8_t type, uint32_t channels, uint32_t rate);

#ifdef __cplusplus
}
#endif
