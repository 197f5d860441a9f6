/*
 * Beeps and sounds on the audio output: the beep event flag (value 1 no
 * sound playing, value 2 audio blocks released for a sound) and the beep
 * flow the output task releases around playback.
 */
#ifndef VIREO_AUDIO_BEEP_H
#define VIREO_AUDIO_BEEP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BEEP_FLAG_DONE 1u
#define BEEP_FLAG_RELEASED 2u

/* Creates the beep event flag (pattern 3) and the sound semaphore. */
int beep_objs_create(void);
void beep_flag_set_done(void);
void beep_flag_set_released(void);
void beep_flag_clear_done(void);
void beep_flag_clear_released(void);
/* The flag's pattern (0 without a flag). */
uint32_t beep_flag_value(void);

/* The output task's beep pieces. */
void beep_flow_release(void);
void beep_mix_start(void);
void beep_alone_action(uint8_t from, uint8_t to);
void beep_boot_done(void);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_AUDIO_BEEP_H */
