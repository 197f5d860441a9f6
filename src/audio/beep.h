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
#ifndef VIREO_AUDIO_BEEP_H
#define VIREO_AUDIO_BEEP_H

#include <stdint.h>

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
/* The flag's pattern (0 without a flag). */
uint32_t beep_flag_value(void);

/* Output task. */
void beep_flow_release(void);
/* Mixes sound id (at beep volume level) into playback. */
void beep_mix_start(uint32_t id, uint32_t level);
/* After each frame's chain: ends a mixed sound that was rendered. */
void aout_beep_check_done(void);
void beep_alone_action(uint8_t from, uint8_t to);
/* Plays a sound directly on the transmit DMA (the caller's task): 0 or
 * -1. The output task ends it on 0x5402 (beep_boot_done). */
int aout_boot_sound_play(uint32_t id);
void beep_boot_done(void);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_AUDIO_BEEP_H */
