// The record application (record id 4): the preview and recording screen.
//
// It keeps the movie record pipe open, reaches the recorder only through
// the record-pipe operations (app_pipe.h) and the encoding configuration
// (app_video.h), and reacts to the recorder, storage, card and power
// events posted to the application queue. Everything runs in the
// application main task, one message at a time.
//
// Not there yet (their neighbours are missing): touch buttons beyond the
// preview's menu key, the first-preview hook, date stamps on the preview.
#pragma once

#include <stdint.h>

#include "src/app/record/app_recover.h"

#ifdef __cplusplus
extern "C" {
#endif

/* gflags bits of the record screen (with AFLAGS_INIT, AFLAGS_START and
 * AFLAGS_READY of app_record.h). */
#define AFLAGS_ACTIVE 0x1u     /* a capture is open */
#define AFLAGS_POPUP 0x40u     /* an overlay is up (zoom bar, processing bar) */
#define AFLAGS_CAPTURING 0x80u /* media are being written */

/* aflags bits of the record screen. */
#define APP_FLAG_VIDEO 0x1u
#define APP_FLAG_PHOTO 0x2u
#define APP_FLAG_PRERECORD_ON 0x4u
#define APP_FLAG_FOCUS_LOCKED 0x8u
#define APP_FLAG_SHUTTER1 0x10u
#define APP_FLAG_PAUSED 0x40u
#define APP_FLAG_SMILE_SUSPENDED 0x80u
#define APP_FLAG_POPUP_PBAR 0x100u
#define APP_FLAG_ZOOM_OSD 0x200u
#define APP_FLAG_ERR_CARD 0x1000u
#define APP_FLAG_ERR_STORAGE 0x2000u
#define APP_FLAG_MUXER_BUSY 0x4000u
#define APP_FLAG_PREVIEW_READY 0x8000u
#define APP_FLAG_AUTO_PRERECORD 0x10000u
#define APP_FLAG_PRERECORD_STARTING 0x20000u
#define APP_FLAG_MENU_PENDING 0x40000u
#define APP_FLAG_EIS_RESTORE 0x200000u
#define APP_FLAG_FACE_SUSPENDED 0x800000u

/* The screen's private counters. */
typedef struct app_rec_state_t {
  uint32_t rec_seconds;
  uint32_t pending_full_press;
  uint32_t stamp_shown;
  uint32_t prerecord_blink;
  uint32_t half_release_ticks;
  uint32_t preview_ready_ticks;
  uint32_t lowspeed_blink;
  uint64_t pause_ms;
  uint32_t hf_seconds;
  uint32_t focus_wait_ticks; /* a released half press waiting for the focus lock */
  uint32_t straight_through; /* the half press queued by a full press straight through */
} app_rec_state_t;
extern app_rec_state_t App_Rec_State;
/* 1 while playback was opened on the last recording from the record screen
 * (the playback screens' quick review, src/app/playback). */
extern uint32_t n_PB_QuickReview;

/* -1 when the screen's first start did not complete ("App_Rec don't start
 * completed"), else 0. */
int App_Rec_On_Message(uint32_t msg);
/* The record screen's touch press callback: refused while a pre-record
 * is cancelled, the muxer is busy, the self-timer counts, a zoom moves or
 * a movie records; a touch on the preview's menu key button (object 98)
 * runs the menu button. */
void App_Rec_On_Touch(void);
/* The menu button: a running pre-record is cancelled and the menu left
 * for the preview that follows; nothing while a screen of the chain is
 * busy; else the enter key's handler run (the menu opens after its
 * refusals), or, from the menu, back to this screen. */
void App_Rec_On_Button_Menu(void);
/* The play key (the remote's 0x06, the body's record/play key 0x1a and the
 * remote's mode key 0x14): the playback screen of the last
 * recording (1 photo: record 7, 2 movie: record 6), else the one kept in
 * gsSysStatus.pb_home_app; refused while a zoom moves, the self-timer
 * counts, the muxer is busy, the clock failed, a photo is taken or no card
 * is there; a pre-record is cancelled first. */
void App_Rec_On_Button_Play(int release);
/* Enter: the menu (after the busy, pre-record, self-timer, recording and
 * photo refusals). Macro (press and release alike): focus mode 4 unless
 * the half press is held, the flash option 2. D-light: the preference
 * toggled and applied (no key of this body carries it: its code is the
 * record/play key's). Stabiliser: on or off through its menu node
 * (refused while recording, in the high-frame-rate modes, and switched on
 * neither with time lapse nor in the night scene). */
void App_Rec_On_Button_Enter(int release);
/* The play key and the web-size key: logged, then the play key's handler. */
void App_Rec_On_Button_Youtube(int release);
/* A test capture (class 1, no registration in this system): unregisters
 * itself and posts a half press, a full press and their releases. */
void App_Rec_Timer_TestCaptureDelay(int eid);
void App_Rec_On_Button_Macro(int release);
void App_Rec_On_Button_DLight(void);
void App_Rec_On_Button_EIS(int release);
/* The tele press (release 0): with logical switch 27 held (0) the
 * version screen; else, as the wide press, refused while the self-timer
 * counts, a PIV is busy, a photo is taken or a recording closes, nothing
 * while the zoom bar is up, otherwise the zoom bar's flags set and the key
 * passed to the optical zoom, which then sees every word first until its
 * bar hides. */
void App_Rec_On_Button_Tele(int release, uint32_t msg);
/* The preview's clock: the date "YYYY/MM/DD" in dynamic string 17 (object
 * 135), with date printing on (3) also the 12-hour time "hh:mm AM" in 18
 * (object 136). Its timer (class 2) redraws it at every tick and removes
 * itself at the sixth; its removal clears the count and redraws. */
void App_Rec_OSD_Stamp(void);
void App_Rec_Timer_TimeStamp(int eid);
/* Two seconds after the first preview (class 5): touch on again, the timer
 * removed; a clock that failed at start-up opens the date and time screen
 * (unless a movie records). */
void App_Rec_Timer_EnableTouch(int eid);
/* The smile detector's shutter (0xf4000001): unless the smile detection is
 * suspended already, it is suspended (detection and its option off until
 * the next preview) and the full press posted. */
void App_Rec_On_Button_SmileShtter(void);
/* 500 ms after each preview (class 2): D-light applied again when on; the
 * timer removes itself at its first tick. */
void App_Rec_Timer_Dlight_ReStart(int eid);
/* Handlers with no key of their own on this camcorder: the direction keys
 * (Down opens the quick review in the playback screen of pref_pb_mode) and
 * the pre-record key (switches the pre-record on and starts it, or cancels
 * a running one). */
void App_Rec_On_Button_Left(int release);
void App_Rec_On_Button_Right(int release);
void App_Rec_On_Button_Up(int release);
void App_Rec_On_Button_Down(int release);
void App_Rec_On_Button_PreRecord(int release);
/* The slow-card warning: its message blinks for 2.5 s (class 2). */
void App_Rec_Warn_LowSpeed(void);
void App_Rec_Timer_LowSpeed(int eid);
/* 0, or -1 when no recorder is registered. */
int App_Rec_Start(void);
int App_Rec_Stop(void);
/* Redraws the preview's indications for OSD mode 0, 1 or 2 (the
 * information-display preference) or 3 (all hidden). */
void App_Rec_OSD_Preview(int mode);
/* The card changed while this screen is current. */
void App_Rec_On_Card_Change(void);
/* The self-timer's countdown (0: none runs). */
int App_Rec_Self_Timer_Count(void);

void App_Rec_On_Mode_Preview(void);
void App_Rec_On_Recorder_Muxer_Idle(void);
void App_Rec_On_Storage_Runout(uint32_t msg);
/* A storage I/O error (0xc100000c, the mux manager lost the movie's
 * file): while a movie records, it stops as at a run-out, and the warning
 * line gives the card's state (locked, full, missing, not formatted, or a
 * card error). */
void App_Rec_On_Storage_Error(uint32_t msg);
void App_Rec_On_Card_Removed(void);
void App_Rec_On_Mode_Switch(void);
void App_Rec_On_DC_In(void);
/* release 0 = press. */
void App_Rec_On_Button_Record(int release);
void App_Rec_On_Button_Pause(int release);
/* The shutter's half press (release 0) and its release (1): focus and
 * exposure locked (0xba001044), the focus frame shown. */
void App_Rec_On_Button_Shutter1(int release);
/* The full press: a photograph after the focus lock (0xba021045), the
 * self-timer's countdown, a picture-in-video during a movie, or, without
 * a half press, the whole two-stage sequence posted. */
void App_Rec_On_Button_Shutter2(int release);
void App_Rec_On_Mode_FLock(void);
void App_Rec_On_Mode_Capture_Complete(void);
void App_Rec_Timer_Shutter1_Release_Delay(int eid);
/* The pre-record icon blinks twice (class 3, 250 ms). */
void App_Rec_Timer_PreRecord_Blink(int eid);
/* Timer handlers (eid 1 tick, 2 removed). */
void App_Rec_Timer_Recording(int eid);
void App_Rec_Timer_ProcessingBar(int eid);
void App_Rec_Timer_VGA_EIS_Hack(int eid);
void App_Rec_Timer_PreviewReady(int eid);
/* The battery gauge follows the battery's level (class 1). */
void App_Rec_Timer_Battery(int eid);

/* Back to the power-on state (flags, counters; tests). */
void app_rec_reset(void);

#ifdef __cplusplus
}
#endif
