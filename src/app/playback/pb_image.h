// The photo playback screen (application record 7, PB_Image): one photo of
// the DCF database's photo list (file type 0) at a time, decoded by the
// photo player through the application playback layer and fitted to the
// panel; steps to the next or previous photo, a slide show with a cross
// fade, zoom in steps of 5/4 up to ten times with pan by keys and finger
// and a map of the visible window, the OSD (buttons, file index,
// resolution, upload mark); the camera's keys, the remote's keys and the
// touch panel; deleting one or all photos after a question (protected
// photos are never removed) and the "CARD LOCKED" blink on a
// write-protected card.
//
// Everything runs in the application main task (messages, timers and the
// touch callbacks).
#pragma once

#include <stdint.h>

#include "src/app/pback/app_pback.h"
#include "src/app/screens/hxc_popup.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pb_image_status {
  uint16_t touch_x, touch_y;   /* the finger at the last step of a zoom move */
  uint32_t pan_step;           /* the last pan step, image pixels */
  uint32_t zoom;               /* hundredths: 100 the whole picture, at most 1000 */
  int32_t pan_x, pan_y;        /* offset of the window from its centred place */
  int32_t win_x, win_y;        /* the centred origin of the window */
  uint32_t win_w, win_h;       /* the window's size, image pixels */
  uint32_t file_mode;          /* the DMF mode word of the photo; bit 0 protected */
  uint32_t delete_all;         /* the question concerns all photos */
  uint32_t n_PBImage_Deleting; /* reports the running delete still waits for */
  uint32_t warn_count;         /* blink counter of the locked-card warning */
  uint32_t cross_duration;     /* the cross fade last given to the player, ms */
  uint32_t repeat_up, repeat_down, repeat_left, repeat_right;
  char16_t filename[64];      /* the current photo */
  int32_t button_display;     /* seconds before the buttons hide; -1 pinned, 0 hidden */
  uint32_t slide_ticks;       /* seconds counted by the slide-show timer */
  int32_t touch_delay;        /* ticks of the tap delay; -1 cancelled */
  APP_PBACK_MEDIA_INFO media; /* the current photo's width and height */
  uint32_t delete_failed;     /* removals of the running delete that failed */
  uint32_t delete_kept;       /* protected photos the last Delete All kept */
} PB_IMAGE_STATUS;

extern PB_IMAGE_STATUS sPBImageStatus;
/* The finger on the previous or next button: 1 the first step is pending,
 * 0 stepping, -1 none. */
extern int32_t n_PBImage_Hold;
/* The file-index strip is up (no code sets it). */
extern uint32_t bUpdateFileIndex;
/* The delete question. */
extern HXC_POPUP sPBImagePopup;

/* Aflags of the record. */
#define PB_IMAGE_FLAG_SLIDE 0x1u
#define PB_IMAGE_FLAG_ZOOM_IN 0x2u
#define PB_IMAGE_FLAG_MOVE 0x4u
#define PB_IMAGE_FLAG_QUESTION 0x10u
#define PB_IMAGE_FLAG_DELETING 0x20u
#define PB_IMAGE_FLAG_DECODE_BUSY 0x40u
#define PB_IMAGE_FLAG_NEXT_HELD 0x80u
#define PB_IMAGE_FLAG_PREV_HELD 0x100u
/* Gflags: a delete question or a delete is in progress. */
#define PB_IMAGE_GF_DELETE 0x40u

/* The open mode of app_pback_open for photos. */
#define PB_IMAGE_OPEN_MODE 100u

int PB_Image_Start(void);
int PB_Image_Stop(void);
int PB_Image_On_Message(uint32_t msg);

int PB_Image_Do_Open_File(int nDir);
void PB_Image_Do_Close_File(void);
void PB_Image_Set_Cross_Effect(uint32_t duration);
void PB_Image_Do_Slide(int on);
void PB_Image_On_Button_Slide(void);
void PB_Image_Timer_Handler_Slide(int tick);
void PB_Image_OSD_Update(void);
void PB_Image_OSD_Buttons(int show);
void PB_Image_OSD_FileInfo(void);
void PB_Image_OSD_YouTube(int show);
void PB_Image_On_Message_NEW_MW_STATE_PLAY(void);
void PB_Image_On_Message_JPEG_OPEN_COMPLETE(void);
void PB_Image_On_Message_JPEG_OPEN_FAIL(void);
void PB_Image_On_Message_MODE_SWITCH(void);
void PB_Image_On_Message_CARD_CHANGE(void);
void PB_Image_On_Message_CARD_REMOVED(void);

/* Zoom, pan and the zoom map. */
void PB_Image_Do_ZoomIn(void);
void PB_Image_Do_ZoomOut(void);
void PB_Image_Do_Zoom(int dx, int dy, uint32_t zoom);
void PB_Image_OSD_Zoom(void);
void PB_Image_Timer_Handler_Tele_Repeat(int tick);
void PB_Image_Timer_Handler_Wide_Repeat(int tick);
void PB_Image_Timer_Handler_Up_Repeat(int tick);
void PB_Image_Timer_Handler_Down_Repeat(int tick);
void PB_Image_Timer_Handler_Left_Repeat(int tick);
void PB_Image_Timer_Handler_Right_Repeat(int tick);
void PB_Image_Timer_Handler_Zoom_To_Move(int tick);
void PB_Image_Timer_Handler_Zoom_Move_Repeat(int tick);
/* The map rectangle PB_Image_OSD_Zoom drew last (tests). */
typedef struct pb_image_map_rect {
  uint32_t x, y, w, h;
  uint32_t shown;
} PB_IMAGE_MAP_RECT;
const PB_IMAGE_MAP_RECT* PB_Image_Map_Rect(void);

/* Keys, remote and touch. */
void PB_Image_On_Button_Left(int arg);
void PB_Image_On_Button_Right(int arg);
void PB_Image_On_Button_Up(int arg);
void PB_Image_On_Button_Down(int arg);
void PB_Image_On_Button_Tele(int arg);
void PB_Image_On_Button_Wide(int arg);
void PB_Image_On_Button_Playback(void);
void PB_Image_On_Button_Record(void);
void PB_Image_On_Button_IR_Return(void);
void PB_Image_On_Button_IR_Delete(void);
void PB_Image_On_Button_IR_Up(int arg);
void PB_Image_On_Button_IR_Down(int arg);
void PB_Image_On_Button_IR_Left(int arg);
void PB_Image_On_Button_IR_Right(int arg);
void PB_Image_On_Touch(void);
void PB_Image_On_Touch_Drag(uint32_t word);
void PB_Image_On_Touch_Release(void);
void PB_Image_Timer_OSD_Hide(int tick);
void PB_Image_Timer_TouchPress_Delay(int tick);
void PB_Image_Timer_FisrtFileSwitch(int tick);
void PB_Image_Func_Switch_Display(void);
/* The drag zoom and the file-index strip no caller reaches. */
void PB_Image_On_Touch_Drag_Down(int y);
void PB_Image_Timer_Handler_Drag_Up_Repeat(int tick);
void PB_Image_On_Touch_Drag_Left(void);
void PB_Image_On_Touch_Drag_Right(void);
void PB_Image_Timer_Handler_OSD_Update(int tick);
void PB_Image_OSD_File_Index(void);
void PB_Image_OSD_Show(int show);

/* Delete, protection and the locked-card warning. */
void PB_Image_Do_Delete(int all);
int PB_Image_Do_Delete_Yes(void);
int PB_Image_Do_Delete_No(void);
int PB_Image_Do_Delete_All(void);
int PB_Image_On_Message_PBar(const void* pbar, uint32_t msg);
void PB_Image_Timer_Handler_Card_Warning(int tick);
void PB_Image_Timer_Handler_Pbar(int tick);
void PB_Image_Do_Lock(int all);

/* The power-on state of the records (tests). */
void pb_image_reset(void);

#ifdef __cplusplus
}
#endif
