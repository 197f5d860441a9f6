// The playback chooser (application record 5, App_PB_Main): a full-screen
// background with a "video" half and a "photo" half. Left and Right
// highlight a half by drawing another background, Enter (or a touch on a
// half) opens the video playback screen (record 6) or the photo playback
// screen (record 7), the Playback key or the on-screen return button goes
// back to the record screen's preview.
//
// The backgrounds are JPEG files of the ROMFS language folder of
// pref_sys_language ("app_pb_main_bg.jpg", "app_pb_main_video.jpg",
// "app_pb_main_photo.jpg"), decoded onto the video layer by the photo
// player (app_pback_open mode 0); aflags 0x20 is set while a background is
// being decoded and blocks Enter and the Playback key. Application main
// task.
#pragma once

#include <stdint.h>

#include "src/app/framework/app_pipe.h"
#include "src/app/input/touch.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 nothing chosen, 1 video, 2 photo (1 at power-on, 0 after each start). */
extern uint8_t n_PBMain_Select;
extern const HXC_TOUCH_AREA sPBMainTouchArea[];

/* Aflags bit: a background picture is being decoded. */
#define PB_MAIN_AFLAG_DECODING 0x20u
/* The photo player's message: the picture is decoded and shown. */
#define PLYR_MSG_PHOTO_DECODED 0xc000000au

/* 0, or -1 when the players' buffers cannot be set up. */
int App_PB_Main_Start(void);
int App_PB_Main_Stop(void);
/* -1 when the screen is not started, else 0. */
int App_PB_Main_On_Message(uint32_t msg);
/* The touch-press callback. */
void App_PB_Main_On_Touch(void);
/* Draws one background (a plain file name of the language folder). */
void App_PB_Main_DrawBG(const char* bgfile);
void App_PB_Main_On_Button_Left(void);
void App_PB_Main_On_Button_Right(void);
void App_PB_Main_On_Button_Enter(void);
void App_PB_Main_On_Button_IR_Return(void);
void App_PB_Main_On_Button_Return(void);

/* The power-on state (tests). */
void app_pb_main_reset(void);

#ifdef __cplusplus
}
#endif
