// The record application (record id 4): the preview and recording screen.
//
// The minimal form until the record application exists: its record is
// started and stopped by the framework (start sets AFLAGS_INIT, AFLAGS_START
// and AFLAGS_READY, stop clears the last two) and takes every message; the
// preview, recording, self-timer and movie recovery are not there yet; it
// shows the preview's menu key and opens the menu by key or touch.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The first form takes every message; the menu key (0x1b) opens the menu
 * screen. */
int App_Rec_On_Message(uint32_t msg);
/* The record screen's touch press callback (also given the menu screen's
 * touches outside its controls): a touch on the preview's menu key button
 * (object 98) opens the menu screen. */
void App_Rec_On_Touch(void);
int App_Rec_Start(void);
int App_Rec_Stop(void);
/* Redraws the preview's indications for OSD mode 0, 1 or 2 (the
 * information-display preference) or 3 (the date and time screen is
 * open: all hidden). The first form: the menu key, the storage and, in
 * mode 1, the icon bar and the resolution icons. */
void App_Rec_OSD_Preview(int mode);
/* The record application's reaction to a changed active storage (called
 * by the card insertion while the record application is current; the
 * first form only logs it). */
void App_Rec_On_Card_Change(void);
/* The self-timer's countdown (0: none runs). */
int App_Rec_Self_Timer_Count(void);
/* Recovers the movie of an abnormally ended recording; logs its name. */
int app_video_unsaved_movie_recover(void);

#ifdef __cplusplus
}
#endif
