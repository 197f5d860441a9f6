// The record application (record id 4): the preview and recording screen.
//
// The minimal form until the record application exists: its record is
// started and stopped by the framework (start sets AFLAGS_INIT, AFLAGS_START
// and AFLAGS_READY, stop clears the last two) and takes every message; the
// preview, recording, self-timer and movie recovery are not there yet.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int App_Rec_On_Message(uint32_t msg);
int App_Rec_Start(void);
int App_Rec_Stop(void);
/* The self-timer's countdown (0: none runs). */
int App_Rec_Self_Timer_Count(void);
/* Recovers the movie of an abnormally ended recording; logs its name. */
int app_video_unsaved_movie_recover(void);

#ifdef __cplusplus
}
#endif
