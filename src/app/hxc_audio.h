// The device layer's audio calls (HXC_Audio_*).
//
// The first form: the volume is stored as the system volume preference and
// remembered; the speaker, the sound playback and the codec chip's volume
// steps are not driven yet (a sound is logged and its wait kept).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the level as pref_sys_volume; logs "HXC_Audio_Set_Volume(%d)". */
void HXC_Audio_Set_Volume(uint32_t level);
/* Plays built-in sound `sound` (logged only yet), then waits `wait` ms
 * (task context). 0. */
int HXC_Audio_Play_File(int sound, int wait);
/* The height (0..64) of the volume bar for a volume. */
uint32_t HXC_Audio_Volume_Get_Height(int volume);
/* The volume steps (0, 16, 32, 40, 46, 52, 56, 60, 64) of the system volume
 * preference. Minimal forms until the audio device layer exists: the value
 * is stored and logged; the codec's volume command is not sent yet. Init
 * logs "HXC_Audio_Volume_Init(volume=%d)"; Up and Down move one step (64
 * and 0 stay, a value that is not a step is left unchanged) and log
 * "HXC_Audio_Volume_Up(volume=%d)" / "HXC_Audio_Volume_Down(volume=%d)". */
void HXC_Audio_Volume_Init(void);
void HXC_Audio_Volume_Up(void);
void HXC_Audio_Volume_Down(void);
/* The sounds asked for since the last reset (the screens' tests). */
uint32_t HXC_Audio_Played(int sound);
void HXC_Audio_Reset(void);
/* The codec output path (audio command 0xc2001004): every output off, then
 * those of the mask's bits 2, 1 and 0 on. The command's result. */
int hxc_audio_output_path(uint32_t mask);

#ifdef __cplusplus
}
#endif
