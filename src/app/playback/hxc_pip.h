// Picture-in-picture of playback: the windows of the small picture on each
// output mode and the switch that the playback layer applies.
//
// Application main task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HXC_PIP_WINDOWS 18u

/* Applies pip_enable to the playback layer. */
void HXC_Pip_Init(void);
/* pip_enable 0; every window of the table to its scene descriptor (the
 * display's type-1 scene command). */
void HXC_Pip_Init_Display_Window(void);
/* With pip_enable 1: picture-in-picture on or off in the playback layer;
 * otherwise nothing. */
void HXC_Pip_Enable(void);
void HXC_Pip_Disable(void);

#ifdef __cplusplus
}
#endif
