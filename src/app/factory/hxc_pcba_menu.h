// The factory test menu ("PCBA Menu"): the second factory screen, a list
// of 18 single checks (version, touch calibration, microphone gains, the
// lens map's dump, the focus checks at macro and infinity, the strobe, the
// lens-shading clean, the gyro, the motor noise, the microphone levels, a
// raw capture and the lens endurance run). The version screen starts it
// with HXC_PCBA_Menu_Start (the second shutter stage once the part number
// is shown); from then on it owns the application main task with its own
// receive loop and never returns: it ends by powering the camcorder off.
// Each entry runs inside that loop; some run a loop of their own until the
// Play key takes the operator back to the list.
//
// Screen: text slots of GUI_Show_String (slot 0 the title, entry i slot
// i + 1). Everything runs in the application main task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCBA_MENU_ITEMS 18u
#define PCBA_MENU_END_WORD 0xbeefu /* the name word of the table's end record */

typedef struct pcba_menu_status {
  int32_t nCurItem;     /* the highlighted entry, 0..17 */
  int32_t nSampleCount; /* microphone readings of the running average */
  int32_t nLeftSum;     /* left levels' sum, then their average */
  int32_t nRightSum;    /* right levels' sum, then their average */
  int32_t TotalTestMenuItemNum;
} pcba_menu_status_t;
extern pcba_menu_status_t sPcbaMenuStatus;

typedef struct pcba_menu_item {
  const char* name; /* (const char*)PCBA_MENU_END_WORD in the end record */
  uint16_t x, y;
  void (*handler)(void);
} pcba_menu_item_t;
/* The 18 entries and the end record. */
extern const pcba_menu_item_t sPcbaMenuItem[PCBA_MENU_ITEMS + 1];

/* The entry from the version screen: initialises and runs the loop; does
 * not return. */
void HXC_PCBA_Menu_Start(void);
/* One message of the menu's loop (the loop flushes after it). */
void HXC_PCBA_Menu_On_Message(uint32_t msg);
/* Back to the power-on state (tests). */
void hxc_pcba_menu_reset(void);

void HXC_PCBA_Menu_Init(void);
void HXC_PCBA_Menu_DrawTestMenu(void);
void HXC_PCBA_Menu_BtnUp(void);
void HXC_PCBA_Menu_BtnDown(void);
void HXC_PCBA_Menu_CleanOSD(void);
void HXC_PCBA_Menu_BtnEnter(void);
void HXC_PCBA_Menu_Setup_Video_Preview(void);
/* Receives application messages until `word` comes; the others are
 * logged and dropped. */
void HXC_PCBA_Menu_Waiting_Message(uint32_t word);
/* A text of the menu's screen in text slot `slot` at (x, y) (logged with
 * the GUI category). */
void HXC_PCBA_Menu_Show(uint32_t slot, uint32_t x, uint32_t y, const char* text);

/* The simple entries. */
void HXC_PCBA_Menu_DoShowVer(void);
void HXC_PCBA_Menu_DoShowMic(void);
void HXC_PCBA_Menu_DoDumpLens(void);
void DoPcbaFireFlash(void);
void HXC_PCBA_Menu_DoGyroTest(void);
void HXC_PCBA_Menu_DoAutoCap(void);

/* The lens checks (hxc_pcba_menu_lens.cpp). Mode 1 macro, 0 infinity;
 * position 0 wide, 1 tele. */
enum { PCBA_MENU_WIDE = 0, PCBA_MENU_TELE = 1 };
void HXC_PCBA_Menu_DoLensVerify(int mode);
void HXC_PCBA_Menu_DoLensVerify_Timer(int mode, int position);
void HXC_PCBA_Menu_AutoFocus(int rescan, int mode);
/* Contrast scan: leaves the focus at the sharpest position found. */
void HXC_PCBA_Menu_FindBestFocusStep(uint32_t speed, uint32_t half_range, uint32_t step);
void HXC_PCBA_Menu_ZoomIn(void);
void HXC_PCBA_Menu_ZoomOut(void);
void HXC_PCBA_Menu_DoLensLife(void);
/* The focus judge's threshold (a value strictly above passes). */
uint32_t hxc_pcba_menu_focus_limit(int mode, int position);
/* The focus value of a focus statistics record (app_img_get_af_stat): the
 * tiles' values from byte 86 summed and divided by columns x rows; 0 for a
 * record without tiles. */
uint32_t hxc_pcba_menu_focus_value(const uint8_t* rec);

/* The microphone checks (hxc_pcba_menu_mic.cpp). */
typedef struct pcba_mic_avg {
  int32_t left, right;
} pcba_mic_avg_t;
pcba_mic_avg_t HXC_PCBA_Menu_MicAverage(int n);
pcba_mic_avg_t HXC_PCBA_Menu_MicAverageMoving(void);
void HXC_PCBA_Menu_DoMotorNoise(void);
void HXC_PCBA_Menu_DoMicTest(void);
void HXC_PCBA_Menu_MicTimer(int event);
/* The running average's division: the sums by the count (truncating
 * towards zero) into the sums; nothing for a count of 0. */
void hxc_pcba_menu_mic_divide(void);
/* The motor noise's figure: the largest difference of a moving average
 * from the base; 8 or more fails. */
#define PCBA_MOTOR_NOISE_LIMIT 8
int32_t hxc_pcba_menu_noise_diff(pcba_mic_avg_t in, pcba_mic_avg_t out, pcba_mic_avg_t base);

#ifdef __cplusplus
}
#endif
