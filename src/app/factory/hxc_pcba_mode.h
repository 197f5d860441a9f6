// The factory PCBA test mode: the board test the assembly line runs on a
// new camcorder board. Started from the version screen with the factory
// key combination held (HXC_PCBA_EnableCheck), it owns the application
// main task with its own receive loop (HXC_PCBA_Start never returns; the
// mode ends by powering off) and walks a fixed sequence of tests: the LCD
// and LEDs (the main screen), the internal storage, zoom and focus, the
// strobe, the keys, a 6 s recording and its playback, TV, HDMI, the clock
// and USB. Keys, cable events, recorder and player notifications and a
// 100 ms tick (timer class 4) move the steps on; every step tells the
// operator on screen what to do next (text slots of GUI_Show_String: 0
// the title, 1 the item, 2 to 6 the action lines 0 to 4).
//
// The state is sPcbaStatus (src/app/hxc/hxc_pcba.h). Everything runs in
// the application main task.
#pragma once

#include <stdint.h>

#include "src/app/hxc/hxc_pcba.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The items of the sequence (sPcbaTestItem). */
enum {
  PCBA_ITEM_LCD = 0,
  PCBA_ITEM_STORAGE = 1,
  PCBA_ITEM_ZOOM_AF = 2,
  PCBA_ITEM_FLASH = 3,
  PCBA_ITEM_BUTTON = 4,
  PCBA_ITEM_RECORD = 5,
  PCBA_ITEM_PLAY = 6,
  PCBA_ITEM_TV = 7,
  PCBA_ITEM_HDMI = 8,
  PCBA_ITEM_RTC = 9,
  PCBA_ITEM_USB = 10,
  PCBA_ITEM_CALI_LENS = 11,
  PCBA_ITEM_CALI_DPC = 12,
  PCBA_ITEM_FLCD = 13,
  PCBA_ITEM_CALI_WB = 14,
  PCBA_ITEM_CALI_LS = 15,
  PCBA_ITEMS = 16,
  PCBA_ITEM_NEXT = 16, /* HXC_PCBA_Next_Item: the first enabled */
};

typedef struct pcba_item {
  uint32_t enable; /* 1 still to run */
  uint32_t id;
  void (*start)(void);
  void (*handle)(void);
  void (*finish)(void);
} pcba_item_t;
extern pcba_item_t sPcbaTestItem[PCBA_ITEMS];

/* The button test's table: {enable, text slot, x, y, name, state, key
 * index}; the first record whose enable is not 1 ends it. */
typedef struct pcba_button {
  uint32_t enable;
  uint32_t slot, x, y;
  const char* name;
  uint32_t state; /* 0 untested, 1 pressed, 2 pressed and released */
  uint32_t key_index;
} pcba_button_t;
#define PCBA_BUTTON_RECORDS 12u
extern const pcba_button_t sPcbaTestButton[PCBA_BUTTON_RECORDS];
/* The working copy the button test keeps (nButtonCount entries). */
const pcba_button_t* HXC_PCBA_Buttons(void);

/* The button index of a key code (the key map of the loop): 0 to 10 a
 * button of the table, PCBA_KEY_NO_BUTTON for the keys that have none
 * (the mode key and the macro word), PCBA_KEY_POWER for the power switch,
 * PCBA_KEY_IGNORED for the others. */
#define PCBA_KEY_NO_BUTTON 11
#define PCBA_KEY_POWER -1
#define PCBA_KEY_IGNORED -2
int HXC_PCBA_Key_Index(uint32_t code);

/* Entry from the version screen: when it is current and both keys of the
 * factory combination (tele and record) are held, starts the mode (no
 * return); else returns. */
void HXC_PCBA_EnableCheck(void);
/* Runs the mode: HXC_PCBA_Init, then the loop for ever. */
void HXC_PCBA_Start(void);
/* The start-up of the mode (beep, timers, screen, clock, flash charge, the
 * internal drive's format, the photo player). */
void HXC_PCBA_Init(void);
/* One message of the loop (logged unless a tick), dispatched by the
 * message map; the loop flushes the screen after it. */
void HXC_PCBA_On_Message(uint32_t msg);
/* Back to the power-on state (tests): the state, the items, the buttons. */
void hxc_pcba_mode_reset(void);

void HXC_PCBA_Next_Item(uint32_t n);
void HXC_PCBA_Gui_Title(const char* text);
void HXC_PCBA_Gui_Item(const char* text);
void HXC_PCBA_Gui_Action(const char* text, uint32_t line);
void HXC_PCBA_Gui_Action_Clean(void);
void HXC_PCBA_Gui_Main(void);
/* Text slots from..to shown (1) or hidden (0). */
void HXC_PCBA_Gui_Slots(uint32_t from, uint32_t to, int show);

void HXC_PCBA_Setup_Video_Preview(void);
/* Its steps without the log and the pipe mode (the factory test menu's
 * preview). */
void hxc_pcba_video_preview_pipe(void);
void HXC_PCBA_Setup_Photo_Preview(void);
void HXC_PCBA_Setup_Video_Play(void);
void HXC_PCBA_Setup_Photo_Play(void);

/* Handlers of the loop. */
void HXC_PCBA_On_Timer(void);
void HXC_PCBA_On_Button_PwrSW(int released);
void HXC_PCBA_On_HDMI(int plugged);
void HXC_PCBA_On_AVJack(void);
void HXC_PCBA_On_Usb_Detect_Connect(void);
void HXC_PCBA_On_Usb_Detect_Remove(void);
void HXC_PCBA_On_Async_Opr_Finish(void);
void HXC_PCBA_On_Mode_Idle(void);
void HXC_PCBA_On_Mode_Preview(void);
void HXC_PCBA_On_Mode_Play(void);
void HXC_PCBA_On_Mode_Record(void);
void HXC_PCBA_On_Message_EOS(void);
void HXC_PCBA_On_Recorder_Muxer_Idle(void);

/* The items (hxc_pcba_items.cpp). */
void HXC_PCBA_TestLCDStart(void);
void HXC_PCBA_TestLCDHandle(void);
void HXC_PCBA_TestLCDFinish(void);
void HXC_PCBA_TestStorageStart(void);
void HXC_PCBA_TestStorageHandle(void);
void HXC_PCBA_TestStorageFinish(void);
void HXC_PCBA_TestZoomAFStart(void);
void HXC_PCBA_TestZoomAFHandle(void);
void HXC_PCBA_TestZoomAFFinish(void);
void HXC_PCBA_TestFlashStart(void);
void HXC_PCBA_TestFlashHandle(void);
void HXC_PCBA_TestFlashFinish(void);
void HXC_PCBA_TestButtonStart(void);
void HXC_PCBA_TestButtonHandle(void);
void HXC_PCBA_TestButtonFinish(void);
void HXC_PCBA_TestRecordStart(void);
void HXC_PCBA_TestRecordHandle(void);
void HXC_PCBA_TestRecordFinish(void);
void HXC_PCBA_TestPlayStart(void);
void HXC_PCBA_TestPlayHandle(void);
void HXC_PCBA_TestPlayFinish(void);
void HXC_PCBA_TestTVStart(void);
void HXC_PCBA_TestTVHandle(void);
void HXC_PCBA_TestTVFinish(void);
void HXC_PCBA_TestHDMIStart(void);
void HXC_PCBA_TestHDMIHandle(void);
void HXC_PCBA_TestHDMIFinish(void);
void HXC_PCBA_TestRTCStart(void);
void HXC_PCBA_TestRTCHandle(void);
void HXC_PCBA_TestRTCFinish(void);
void HXC_PCBA_TestUSBStart(void);
void HXC_PCBA_TestUSBHandle(void);
void HXC_PCBA_TestUSBFinish(void);
void HXC_PCBA_TestFLCDStart(void);
void HXC_PCBA_TestFLCDHandle(void);
void HXC_PCBA_TestFLCDFinish(void);
/* The steps' reactions of the items to the loop's events (hxc_pcba_items.cpp). */
void hxc_pcba_items_tick(void);
void hxc_pcba_items_preview(void);
void hxc_pcba_items_play(void);
void hxc_pcba_items_eos(void);
/* The test-sequence keys of the main screen (PreRecord, Play, Record,
 * Pause); 1 when the key was taken. */
int hxc_pcba_items_main_key(uint32_t index);
/* A beep of the mode (sound 4) and its wait. */
void hxc_pcba_beep(int ms);
/* Item n done: its enable cleared. */
void hxc_pcba_disable(uint32_t n);

#ifdef __cplusplus
}
#endif
