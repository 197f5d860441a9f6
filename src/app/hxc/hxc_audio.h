// The device layer's audio calls (HXC_Audio_*).
//
// The volume lives in the preferences and is sent to the audio component
// (mw_audio_func) at start-up and after each change; the built-in sounds
// are played by the component. The volume bar's height is the first form
// (the volume itself, up to 64).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Clamps the level to 0..64, stores it as pref_sys_volume and sends it as
 * the speaker volume (0xc2001005); logs the level before clamping. */
void HXC_Audio_Set_Volume(uint32_t level);
/* Sends the stored pref_sys_volume (start-up). */
void HXC_Audio_Volume_Init(void);
/* One step of 0, 16, 32, 40, 46, 52, 56, 60, 64 up or down (the ends stay;
 * a value that is no step is left), stored and sent. */
void HXC_Audio_Volume_Up(void);
void HXC_Audio_Volume_Down(void);
/* The record application's sound-suppress word: 1 while no sound may be
 * played (nothing is played and nothing waited, and the recording's lamp
 * does not blink). The record application writes it; this layer only
 * reads it. */
extern uint32_t rec_sound_suppress;
/* Plays built-in sound `sound` (0xc2001008; nothing for 0xff, nor with
 * the sound setting off), then waits `wait` ms (task context) in either
 * case; with the sound-suppress word set nothing is played nor waited.
 * The play command's result, 0 when nothing was played. */
int HXC_Audio_Play_File(int sound, int wait);
/* The volume bar's height (0..64) of the stored volume's step. A stored
 * volume that is no step is logged, repaired to 56 (stored and sent) and
 * drawn at 56's height, 48. */
uint32_t HXC_Audio_Volume_Get_Height(void);
/* The sounds asked for since the last reset (the screens' tests). */
uint32_t HXC_Audio_Played(int sound);
void HXC_Audio_Reset(void);
/* The codec output path (audio command 0xc2001004): every output off, then
 * those of the mask's bits 2, 1 and 0 on. The command's result. */
int hxc_audio_output_path(uint32_t mask);

#ifdef __cplusplus
}
#endif
