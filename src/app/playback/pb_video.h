// The video playback screen (application record 6, PB_Video): one movie of
// the DCF database's movie list (file type 2) at a time, opened through the
// application playback layer; play, pause, 8x scans forward and backward,
// steps to the next or previous movie, the movie play option at the end of
// a movie, the OSD (buttons, volume bar, file index, length, resolution),
// the output mode that suits the movie's width; the camera's keys, the
// remote's keys and the touch panel; deleting one or all movies after a
// question, and the "CARD LOCKED" blink on a write-protected card.
//
// Everything runs in the application main task (messages, timers and the
// touch callbacks).
#pragma once

#include <stdint.h>

#include "src/app/record/app_rec.h"
#include "src/app/screens/hxc_popup.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pb_video_file {
  char16_t filename[64]; /* the current movie */
  uint32_t mode;         /* 0 playing, 1 paused, 3 stopped (first frame shown) */
  uint32_t direction;    /* 0 not set, 1 forward, 2 backward */
  uint32_t speed;        /* 1/256 units: 0x100 normal, 0x800 scanning */
} PB_VIDEO_FILE;

typedef struct pb_video_status {
  PB_VIDEO_FILE curr_file;
  int32_t button_display; /* seconds before the buttons hide; -1 pinned, 0 hidden */
  int32_t volume_display; /* the same for the volume bar */
  int32_t touch_delay;    /* ticks of the tap delay; -1 cancelled */
} PB_VIDEO_STATUS;

typedef struct pb_video_ctrl {
  uint32_t hold;               /* a finger rests on the panel after a press */
  uint32_t delete_all;         /* the question concerns all movies */
  uint32_t warn_count;         /* blink counter of the locked-card warning */
  uint32_t browse_dir;         /* 1 next, 0 previous */
  uint32_t n_PBVideo_Deleting; /* movies the running delete removes */
  uint32_t repeat_ff, repeat_rr, repeat_up, repeat_down, repeat_left, repeat_right;
  uint32_t delete_failed; /* deletes of the running operation that failed */
} PB_VIDEO_CTRL;

extern PB_VIDEO_STATUS sPBVideoStatus;
extern PB_VIDEO_CTRL sPBVideoCtrl;
/* The delete question. */
extern HXC_POPUP sPBVideoPopup;

/* Open modes of app_pback_open for movies and the player commands. */
#define PLAYOBJ_OPEN_PAUSE 1u
#define PLAYOBJ_OPEN 3u
#define MPLYR_STOP 0x130u
#define MPLYR_FORWARD 0x136u
#define MPLYR_BACKWARD 0x137u
#define MPLYR_PAUSE 0x138u
#define MPLYR_SEEK 0x140u

/* Aflags of the record. */
#define PB_VIDEO_AF_QUESTION 0x2u
#define PB_VIDEO_AF_DELETING 0x4u
#define PB_VIDEO_AF_NEXT_HELD 0x8u
#define PB_VIDEO_AF_PREV_HELD 0x10u
#define PB_VIDEO_AF_OPENING 0x20u
/* Gflags: a delete question or a delete is in progress. */
#define PB_VIDEO_GF_DELETE 0x40u

int PB_Video_Start(void);
int PB_Video_Stop(void);
int PB_Video_On_Message(uint32_t msg);

void PB_Video_Func_FileOpen(int nMode);
struct app_pback_media_info;
void PB_Video_Func_FileOpen_Play(int nMode, const struct app_pback_media_info* info);
void PB_Video_Func_FileClose(int arg);
void PB_Video_Func_NextIndex(int dir);
void PB_Video_Func_FF(int arg);
void PB_Video_Func_RR(int arg);
void PB_Video_Func_TuneVolume(int step);
/* The output mode for a movie's width and scan flag (1 progressive); the
 * current mode (fchan_mode) for other widths. */
uint32_t PB_Video_Do_Video_Width_Check(uint32_t width, uint32_t mode);
void PB_Video_On_Button_Play(void);
void PB_Video_On_Button_Pause(void);
void PB_Video_OSD_Update(void);
void PB_Video_OSD_Buttons(int show);
/* Shows (show 1) or hides the volume bar at volume in the screen's mode of
 * the moment (curr_file.mode); the GUI layer's result. */
int PB_Video_OSD_Volume(int show, int volume);

void PB_Video_On_Message_NEW_MW_STATE_PLAY(void);
void PB_Video_On_Message_PLY_TIME_VALID(void);
void PB_Video_On_Message_PLY_TIME_INVALID(void);
void PB_Video_On_Message_EOS(void);
void PB_Video_On_Message_AMSG_MODE_SWITCH(void);
void PB_Video_On_Message_CARD_CHANGE(void);
void PB_Video_On_Message_CARD_REMOVED(void);
uint32_t PB_Video_Get_Mode(void);
const char16_t* PB_Video_Get_FileName(void);

/* Keys, remote and touch. */
void PB_Video_On_Button_Left(int arg);
void PB_Video_On_Button_Right(int arg);
void PB_Video_On_Button_Playback(void);
void PB_Video_On_Button_Record(void);
void PB_Video_On_Button_IR_Return(void);
void PB_Video_On_Button_IR_FF(int arg);
void PB_Video_On_Button_IR_RR(int arg);
void PB_Video_On_Button_IR_Delete(int arg);
void PB_Video_On_Button_IR_Up(int arg);
void PB_Video_On_Button_IR_Down(int arg);
void PB_Video_On_Button_IR_Left(int arg);
void PB_Video_On_Button_IR_Right(int arg);
void PB_Video_On_Button_IR_Enter(void);
void PB_Video_On_Touch(void);
void PB_Video_On_Touch_Drag(uint32_t msg);
void PB_Video_On_Touch_Button(int area);
void PB_Video_On_Touch_Release(void);
void PB_Video_Timer_OSD_Hide(int eid);
void PB_Video_Timer_TouchPress_Delay(int eid);
void PB_Video_Timer_handler_ButtonDelay(int eid);
void PB_Video_Func_Switch_Display(void);

/* Delete and the locked-card warning. */
void PB_Video_On_Button_Delete(int arg);
void PB_Video_Func_Delete(int all);
int PB_Video_Do_Delete_Yes(void);
int PB_Video_Do_Delete_No(void);
int PB_Video_Do_Delete_All(void);
int PB_Video_On_Message_PBar(const void* pbar, uint32_t msg);
void PB_Video_Timer_handler_Card_Warning(int eid);
void PB_Video_Timer_handler_Pbar(int eid);

/* The power-on state of the records (tests). */
void pb_video_reset(void);

#ifdef __cplusplus
}
#endif
