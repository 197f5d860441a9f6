// The screen elements (HXC_GUI_*): the on-screen indications of the record
// and playback screens, the popup frame and its strings, the processing bar
// and the touch-button press animation. Each element owns fixed GUI object
// ids and picks the bitmap or string from its arguments and from the
// preferences (gsSysStatus.pref); elements only set, place, show and hide
// objects: drawing happens at the next GUI_Flush (the main loop's, after
// every message). Every element logs its name and arguments in
// APP_DBG_GUI.
//
// Numbers and times go into dynamic string slots of table 0: slot 1
// HH:MM:SS times, slot 2 the photo count, slot 3 the file index, slot 41
// the warning text.
//
// Contexts: the application task.
#pragma once

#include <stdint.h>

#include "src/ui/gui_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The objects of the elements are the layout's (gui_layout.h). */
#define GUI_SLOT_TIME 1
#define GUI_SLOT_PHOTO_COUNT 2
#define GUI_SLOT_FILE_INDEX 3
#define GUI_SLOT_WARNING 41
#define GUI_PBAR_FIRST GUI_BMP_PROCESSING_FIRST

/* Time and number texts. */
void HXC_GUI_String_VideoTime(uint32_t id, uint32_t time);
void HXC_GUI_String_FileIndex(uint32_t id, uint32_t numerator, uint32_t denominator);
void HXC_GUI_String_Warning(const char* text);

/* Record screen. */
void HXC_GUI_Recording(int show, uint32_t time);
void HXC_GUI_Recording_Blink(int bFirst);
void HXC_GUI_Recording_Pause(int bPause);
void HXC_GUI_Preview_Piv(int show, uint32_t bmp_id);
void HXC_GUI_Preview_VideoRes(int show);
void HXC_GUI_Preview_PhotoRes(int show);
void HXC_GUI_Preview_SelfTimer(int show);
/* The preview's level bar (objects 62 to 71): with enable, the first
 * `level` segments shown (0 to 10) and the others hidden; else all hidden. */
void gui_preview_level(int enable, int level);
void HXC_GUI_Preview_PreRecord(int show);
void HXC_GUI_Preview_Flash(int show);
void HXC_GUI_Preview_TouchButton(int show);
void HXC_GUI_Preview_TouchButton_Min(int show);
void HXC_GUI_Preview_Storage_Video(int show);
void HXC_GUI_Preview_Storage_Photo(int show);
void HXC_GUI_Preview_Storage(int show);
void HXC_GUI_Battery(int show, int bSetBmp, uint32_t bmp, int bForce);
void HXC_GUI_Preview_MDetect(int show, float fLevel);
void HXC_GUI_Preview_Zoom(int show, uint32_t nHeight, uint32_t nLineHeight);
void HXC_GUI_Preview_Zoom_update(int bUpdate, uint32_t nHeight, uint32_t nLineHeight);
/* The icon bar: the count of icons to show, the bar background for n
 * icons (nForce -1: the count), and the icons laid out left to right. */
int HXC_GUI_Preview_AlignIcon_CheckNumber(void);
void HXC_GUI_Preview_Icon_Bar(int show, int nForce);
void HXC_GUI_Preview_AlignIcon(int show);
/* The icons of the bar: each places its object at (x, y), shows it when
 * show is 1 and its condition holds, and gives 39 when shown, else 0. */
int HXC_GUI_Preview_Card(int show, int x, int y);
int HXC_GUI_Preview_Flash_Align(int show, int x, int y);
int HXC_GUI_Preview_DLight(int show, int x, int y);
int HXC_GUI_Preview_Stabilization(int show, int x, int y);
int HXC_GUI_Preview_TimeLapse(int show, int x, int y);
int HXC_GUI_Preview_SmileDetect(int show, int x, int y);
int HXC_GUI_Preview_PreRecord_Align(int show, int x, int y);
int HXC_GUI_Preview_Macro(int show, int x, int y);
int HXC_GUI_Preview_WB(int show, int x, int y);
int HXC_GUI_Preview_Scene(int show, int x, int y);
int HXC_GUI_Preview_DatePrint(int show, int x, int y);

/* Playback screens. */
void HXC_GUI_Playback_VideoRes(int show, uint32_t width, uint32_t height, uint32_t fps, uint32_t scan);
void HXC_GUI_Playback_PhotoRes(int show, uint32_t width, uint32_t height);
/* The video playback screen's volume bar in display mode nMode: logs
 * "HXC_GUI_Playback_Volume(show, volume=V, nMode=M)"; 0 (the video
 * playback screen's first form expects 0 whether drawn or not). */
int HXC_GUI_Playback_Volume(int show, int volume, int nMode);
void HXC_GUI_Playback_NoFile(int show);
void HXC_GUI_Playback_FileIndex(int show);
void HXC_GUI_Playback_VideoLength(uint32_t nTime);
void HXC_GUI_Playback_Return(int show);
void HXC_GUI_Playback_PhotoButtons(int show, int nMode);
void HXC_GUI_Playback_VideoButtons(int show, int nMode);
/* The web-upload mark (object 90): shown only for show 1 and type 3 when
 * the display is not off (disp_state 4) and the file being played is in
 * the web-upload list; logs "HXC_GUI_Playback_Internet(show),
 * check_show=S". */
void HXC_GUI_Playback_Internet(int show, int type);
void HXC_GUI_FileError(int show);

/* Logs a UTF-16 string in a category (characters above 0x7f as '?'). */
void HXC_Printf_Unicode(uint32_t category, const char16_t* text);

/* Common elements. */
/* show 1: bFirst 1 starts at frame 0x5A, 0 advances (0x5A..0x61 repeat);
 * any other show hides the bar. */
void HXC_GUI_ProcessingBar(int show, int state);
void HXC_GUI_TouchButton_Animate(uint32_t gui_id, uint32_t bmp_active, uint32_t bmp_normal, uint32_t beep_dly);
void HXC_GUI_Popup_BG(int show);
void HXC_GUI_Popup_String_Title(int show, uint32_t strId);
void HXC_GUI_Popup_String_Button(int show, uint32_t id, uint32_t string_id, uint32_t color_fore, uint32_t color_back);
void HXC_GUI_Popup_Button(int show);

/* What the processing bar and the volume bar were last asked (the
 * screens' tests read them). */
typedef struct hxc_gui_pbar_state {
  int show, state; /* the last call's arguments */
  uint32_t frame;  /* the bitmap shown */
  uint32_t calls;
} HXC_GUI_PBAR_STATE;
const HXC_GUI_PBAR_STATE* HXC_GUI_ProcessingBar_State(void);
void HXC_GUI_ProcessingBar_Reset(void);
typedef struct hxc_gui_volume_state {
  int show, volume, mode; /* the last call's arguments */
  int drawn;              /* the last call drew the bar */
  uint32_t calls;
} HXC_GUI_VOLUME_STATE;
const HXC_GUI_VOLUME_STATE* HXC_GUI_Playback_Volume_State(void);
void HXC_GUI_Playback_Volume_Reset(void);
/* The element states (blink flag, processing-bar frame) at power-on. */
void hxc_gui_reset(void);
/* 1 while the record screen records (record 4: gflags 0x01 and 0x80,
 * aflags 0x01). */
int hxc_gui_recording(void);

#ifdef __cplusplus
}
#endif
