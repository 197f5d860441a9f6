// The device layer's audio calls (HXC_Audio_*).
//
// The first form: the volume is stored as the system volume preference and
// remembered; the speaker, the sound playback and the codec chip's volume
// steps are not driven yet.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the level as pref_sys_volume; logs "HXC_Audio_Set_Volume(%d)". */
void HXC_Audio_Set_Volume(uint32_t level);
/* Plays a built-in sound (logged only yet). 0. */
int HXC_Audio_Play_File(int sound, int mode);

#ifdef __cplusplus
}
#endif
