// The factory PCBA test mode: entry, loop, message map, item table, screen
// helpers, pipe set-ups and the power switch (see hxc_pcba_mode.h). What
// each test does at its steps is hxc_pcba_items.cpp.
#include "src/app/factory/hxc_pcba_mode.h"

#include <string.h>

#include "src/app/factory/hxc_pcba_cali.h"

#include "kernel.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/framework/app_video_table.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/framework/hxc_sensor.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/hxc/hxc_power.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/image/app_sensor.h"
#include "src/app/input/hxc_button.h"
#include "src/app/input/touch.h"
#include "src/app/pback/app_pback.h"
#include "src/app/record/app_func.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/record/app_video.h"
#include "src/app/screens/app_charge.h"
#include "src/app/screens/app_menu_item.h"
#include "src/app/screens/hxc_touchcali.h"
#include "src/app/storage/app_card.h"
#include "src/app/storage/app_storage.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/rtc.h"
#include "src/mwcore/mw_slot.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"
#include "src/ui/menu.h"
#include "src/usb/usb_mw.h"

namespace {

// Runs the board test as a private message loop that takes over the calling task and walks a table
// of test items. One dispatcher turns keys, ticks, cable events and pipe notifications into calls
// on the item handlers. They share sPcbaStatus, where nPcbaStep tells which step is on and
// nPipeMode which pipe was set up last. An item leaves the sequence when its enable is cleared,
// and a scan then starts the first item still enabled. The start-up has to come before the loop:
// it fills the table, starts the tick and begins the format whose completion message frees the
// power key at step 1.
constexpr int kTimerClass = 4;
// Period of the tick that drives nPcbaTick, so a count of 10 stands for one second.
constexpr uint32_t kTickMs = 100;
// The factory key combination of the version screen: tele and record held.
constexpr int kSwitchTele = 15, kSwitchRecord = 17;

// The record pipe type and player bits of the four set-ups.
constexpr int kVideoPreview = APP_PIPE_REC_MOVIE, kPhotoPreview = APP_PIPE_REC_PHOTO;
// The low byte carries the pipe type and the next byte the player kind, hence the shift by 8.
constexpr int kVideoPlay = APP_PIPE_REC_PBCAP | (APP_PIPE_PLYR_VIDEO << 8);
constexpr int kPhotoPlay = APP_PIPE_REC_PBCAP | (APP_PIPE_PLYR_PHOTO << 8);

// Screen layout: slot 0 the title, 1 the item, 2..6 action lines 0..4.
constexpr uint32_t kSlotTitle = 0, kSlotItem = 1, kSlotAction = 2, kActionLines = 5;
constexpr uint32_t kColourText = 0x31;

// The USB middleware's commands of the USB event word.
constexpr uint32_t kUsbEvent = 0xe1000002u;

}  // namespace

extern "C" {

// Working copy of kItems, all zero until the mode is first initialised or reset. Only the enables
// are meant to change while the sequence runs.
pcba_item_t sPcbaTestItem[PCBA_ITEMS];

namespace {

// The build's item table: items 0 to 10 the test sequence, the
// calibrations of the lens (11), the defective pixels (12), the white
// balance (14) and the lens shading (15), and the fast-LCD loop (13).
const pcba_item_t kItems[PCBA_ITEMS] = {
    {1, 0, HXC_PCBA_TestLCDStart, HXC_PCBA_TestLCDHandle, HXC_PCBA_TestLCDFinish},
    {1, 1, HXC_PCBA_TestStorageStart, HXC_PCBA_TestStorageHandle, HXC_PCBA_TestStorageFinish},
    {1, 2, HXC_PCBA_TestZoomAFStart, HXC_PCBA_TestZoomAFHandle, HXC_PCBA_TestZoomAFFinish},
    {1, 3, HXC_PCBA_TestFlashStart, HXC_PCBA_TestFlashHandle, HXC_PCBA_TestFlashFinish},
    {1, 4, HXC_PCBA_TestButtonStart, HXC_PCBA_TestButtonHandle, HXC_PCBA_TestButtonFinish},
    {1, 5, HXC_PCBA_TestRecordStart, HXC_PCBA_TestRecordHandle, HXC_PCBA_TestRecordFinish},
    {1, 6, HXC_PCBA_TestPlayStart, HXC_PCBA_TestPlayHandle, HXC_PCBA_TestPlayFinish},
    {1, 7, HXC_PCBA_TestTVStart, HXC_PCBA_TestTVHandle, HXC_PCBA_TestTVFinish},
    {1, 8, HXC_PCBA_TestHDMIStart, HXC_PCBA_TestHDMIHandle, HXC_PCBA_TestHDMIFinish},
    {1, 9, HXC_PCBA_TestRTCStart, HXC_PCBA_TestRTCHandle, HXC_PCBA_TestRTCFinish},
    {1, 10, HXC_PCBA_TestUSBStart, HXC_PCBA_TestUSBHandle, HXC_PCBA_TestUSBFinish},
    {1, 11, HXC_PCBA_CaliLens_Start, HXC_PCBA_CaliLens_Handle, HXC_PCBA_CaliLens_Finish},
    {1, 12, HXC_PCBA_CaliDPC_Start, HXC_PCBA_CaliDPC_Handle, HXC_PCBA_CaliDPC_Finish},
    {1, 13, HXC_PCBA_TestFLCDStart, HXC_PCBA_TestFLCDHandle, HXC_PCBA_TestFLCDFinish},
    {1, 14, HXC_PCBA_CaliWBStart, nullptr, HXC_PCBA_CaliWBFinish},
    {1, 15, HXC_PCBA_CaliLSStart, HXC_PCBA_CaliLSFinish, HXC_PCBA_CaliLSFinish},
};

// Key code -> button index of the loop's key map.
struct KeyRow {
  uint32_t code;
  int index;
};
constexpr KeyRow kKeyMap[] = {
    {HXC_KEY_COVER, 0},
    {HXC_KEY_LCD_ROTATE, 1},
    {HXC_KEY_TELE, 2},
    {HXC_KEY_WIDE, 3},
    {HXC_KEY_SHUT1, 4},
    {HXC_KEY_SHUT2, 5},
    {HXC_KEY_RECORD, 6},
    {HXC_KEY_RECPLAY, 7},
    {HXC_KEY_PLAYBACK, 8},
    {HXC_KEY_EIS, 9},
    {HXC_KEY_PAUSE, 10},
    // The mode key and the macro word have no button: both map to the
    // table's end record (the macro word was given index 17, past the end
    // of the 12-record table).
    {HXC_KEY_MODE, PCBA_KEY_NO_BUTTON},
    {HXC_KEY_MACRO_DELAY, PCBA_KEY_NO_BUTTON},
    {HXC_KEY_POWER, PCBA_KEY_POWER},
};

// Colours, like GUI_Show and GUI_Hide below, address the text object GUI_TEXT_LINE_OBJ0 + slot,
// while the string calls take the bare slot number.
void slot_colours(uint32_t slot, uint32_t bg) { GUI_Set_Color(GUI_TEXT_LINE_OBJ0 + slot, kColourText, bg); }

// A null text hides the slot, so callers can remove a line without knowing its slot number.
void show_slot(uint32_t slot, uint32_t x, uint32_t y, const char* text) {
  if (text == nullptr)
    GUI_Hide_String(slot);
  else
    GUI_Show_String(slot, x, y, text);
}

void power_off() {
  App_Charge_Set_PowerOff();
  pwc_power_off();
}

void usb_event() {
  if (usb_msg_c300100b() != 0) usb_msg_c3001007();
  usb_msg_c3001000();
}

// The word holds the key code in its low 11 bits and the release mark in bit 0x800, so one message
// base serves both press and release. The power switch goes to its own handler. Every other mapped
// key, including those without a button, is handed to the button handler.
void key_message(uint32_t msg) {
  const bool up = (msg & 0x800u) != 0;
  const uint32_t code = msg & 0x7ffu;
  const int index = HXC_PCBA_Key_Index(code);
  if (index == PCBA_KEY_IGNORED) return;
  if (index == PCBA_KEY_POWER) {
    HXC_PCBA_On_Button_PwrSW(up ? 1 : 0);
    return;
  }
  // The button handler takes no arguments and finds the key in the shared state, so both fields
  // have to be stored before the call.
  sPcbaStatus.bKeyReleased = up ? 1 : 0;
  sPcbaStatus.nKeyIndex = static_cast<uint32_t>(index);
  HXC_PCBA_TestButtonHandle();
}

// Drops item n and moves on without calling its finish handler. The enable must be cleared before
// the scan, otherwise the scan would find item n again and restart it. With items 0 to 2 already
// cleared, skipping item 3 starts item 4.
void skip_item(uint32_t n, const char* log) {
  if (log != nullptr) app_dbg_printf(APP_DBG_FTEST, "%s", log);
  hxc_pcba_disable(n);
  HXC_PCBA_Next_Item(PCBA_ITEM_NEXT);
}

}  // namespace

// Clears the shared state and restores every item's enable. The table is filled afterwards, so a
// later HXC_PCBA_Init keeps it as it is.
void hxc_pcba_mode_reset(void) {
  memset(&sPcbaStatus, 0, sizeof sPcbaStatus);
  memcpy(sPcbaTestItem, kItems, sizeof sPcbaTestItem);
}

// An index past the table, PCBA_ITEM_NEXT (16) included, is ignored.
void hxc_pcba_disable(uint32_t n) {
  if (n < PCBA_ITEMS) sPcbaTestItem[n].enable = 0;
}

void hxc_pcba_beep(int ms) { HXC_Audio_Play_File(4, ms); }

// Linear search of the key map. The results below zero are not button indexes and have to be
// sorted out before the value is stored as one, as key_message does.
int HXC_PCBA_Key_Index(uint32_t code) {
  for (const KeyRow& r : kKeyMap)
    if (r.code == code) return r.index;
  return PCBA_KEY_IGNORED;
}

void HXC_PCBA_EnableCheck(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_EnableCheck()");
  const app_record_t* cur = GET_CURR_APP();
  if (cur == nullptr || cur->id != APP_VERSION) return;
  // The key inputs read 0 while held, so a nonzero level on either one means the combination is
  // not complete.
  if (HXC_GPIO_Get_Status(kSwitchTele) != 0 || HXC_GPIO_Get_Status(kSwitchRecord) != 0) return;
  HXC_PCBA_Start();
}

void HXC_PCBA_Start(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Start()");
  HXC_PCBA_Init();
  for (;;) {
    uint32_t msg = 0;
    // A failed receive goes straight back to waiting, so neither the dispatcher nor the screen
    // flush runs for it.
    if (app_msg_receive(&msg) != 0) continue;
    HXC_PCBA_On_Message(msg);
    GUI_Flush();
  }
}

void HXC_PCBA_Init(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Init()");
  // Fills the table only when it is still empty. On a table already filled, the enables cleared
  // earlier stay cleared and those items are not run again by the scan.
  if (sPcbaTestItem[0].start == nullptr) memcpy(sPcbaTestItem, kItems, sizeof sPcbaTestItem);
  HXC_Audio_Set_Volume(40);
  hxc_pcba_beep(0);
  // Has to precede the mode's own cyclic timer below, which would otherwise be unregistered along
  // with the application's.
  app_timer_unregister_all();
  HXC_Touch_Enable(0);
  GUI_Clear_All();
  GUI_Flush();
  app_timer_cyclic_start(kTimerClass, kTickMs);
  pcba_status_t& s = sPcbaStatus;
  s.nPcbaTick = 0;
  s.nPcbaStep = 0;
  s.bFastLcdLoop = 0;
  HXC_Vin_Set_Sensor_Standby(0);
  slot_colours(kSlotTitle, 0xe8);
  slot_colours(kSlotItem, 2);
  for (uint32_t i = 0; i < kActionLines; ++i) slot_colours(kSlotAction + i, 0x94);
  HXC_PCBA_Gui_Title("PCBA Test Program");
  app_dbg_printf(APP_DBG_FTEST, "reset RTC");
  TM tm{};
  sys_get_time(&tm);
  app_dbg_printf(APP_DBG_FTEST, "Curr time(%d, %d, %d, %d, %d, %d)", static_cast<int>(tm.tm_year),
                 static_cast<int>(tm.tm_mon + 1), static_cast<int>(tm.tm_mday), static_cast<int>(tm.tm_hour),
                 static_cast<int>(tm.tm_min), static_cast<int>(tm.tm_sec));
  // The zeroed structure leaves month, hour and minute at 0, and months count from 0 as the log
  // above shows. A clock at 14:35:20 thus becomes 1 January 2009, 00:00:20, with only the seconds
  // carried over.
  TM set{};
  set.tm_sec = tm.tm_sec;
  set.tm_mday = 1;
  set.tm_year = 2009;
  sys_set_time(&set);
  dly_tsk(200);
  // The strobe is charged ahead of its test, and only while that item is still to run. Charging is
  // switched off briefly first, so it starts from a known state.
  if (sPcbaTestItem[PCBA_ITEM_FLASH].enable == 1) {
    HXC_Flash_Set_Charge(0);
    dly_tsk(10);
    HXC_Flash_Set_Charge(1);
    s.bFlashCharging = 1;
  }
  // Set before the format is started, because the completion handler clears it. While it is 1, the
  // power key cannot leave step 1.
  s.bStorageBusy = 1;
  HXC_PCBA_Gui_Action_Clean();
  HXC_PCBA_Gui_Action("wait storage ready...", 1);
  // The loop flushes only after a message, and this runs before the loop, so the wait text needs
  // its own flush to be seen during the format.
  GUI_Flush();
  if (app_format_drive() != 0) app_dbg_printf(APP_DBG_ERR, "app_format_drive() failed !!");
  HXC_PCBA_Setup_Photo_Play();
}

void HXC_PCBA_On_Message(uint32_t msg) {
  // Words with the top byte 0xf8 are kept out of the log, since a tick arriving ten times a second
  // would drown the rest.
  if ((msg >> 24) != 0xf8u)
    app_dbg_printf(APP_DBG_FTEST, "msg = 0x%08X, nPcbaStep=%d", static_cast<unsigned>(msg),
                   static_cast<int>(sPcbaStatus.nPcbaStep));
  // Tested ahead of the switch because the low 12 bits vary with the key and its release mark, so
  // no single case value could match.
  if ((msg & 0xfffff000u) == HMSG_KEY_DOWN) {
    key_message(msg);
    return;
  }
  switch (msg) {
    // The timer class is added to the message base, so this case follows kTimerClass and matches
    // the timer started in HXC_PCBA_Init.
    case HMSG_TIMER + kTimerClass: HXC_PCBA_On_Timer(); return;
    case 0xba000000u: HXC_PCBA_On_Mode_Idle(); return;
    case 0xba000001u: HXC_PCBA_On_Mode_Preview(); return;
    case 0xba000005u: HXC_PCBA_On_Mode_Record(); return;
    case 0xba000011u: HXC_PCBA_On_Recorder_Muxer_Idle(); return;
    case PLYR_MSG_READY: HXC_PCBA_On_Mode_Play(); return;
    case HMSG_PLY_EOS: HXC_PCBA_On_Message_EOS(); return;
    case HMSG_ASYNC_OPR_FINISH: HXC_PCBA_On_Async_Opr_Finish(); return;
    case HMSG_USB_DETECT_CONNECT: HXC_PCBA_On_Usb_Detect_Connect(); return;
    case HMSG_USB_DISCONNECT: HXC_PCBA_On_Usb_Detect_Remove(); return;
    case kUsbEvent: usb_event(); return;
    case HMSG_AV_JACK_IN:
    case HMSG_AV_JACK_OUT: HXC_PCBA_On_AVJack(); return;
    case HMSG_HDMI_IN: HXC_PCBA_On_HDMI(1); return;
    case HMSG_HDMI_OUT: HXC_PCBA_On_HDMI(0); return;
    default: return;
  }
}

// PCBA_ITEM_NEXT scans from item 0 for the first enable equal to 1, so the caller must have
// cleared the finished item. A direct index ignores the enable, which lets an item be started
// again after it was done. Other values past the table do nothing, and so does a scan that finds
// no enabled item.
void HXC_PCBA_Next_Item(uint32_t n) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Next_Item(%d)", static_cast<int>(n));
  if (n == PCBA_ITEM_NEXT) {
    for (const pcba_item_t& it : sPcbaTestItem) {
      if (it.enable != 1) continue;
      if (it.start != nullptr) it.start();
      return;
    }
    return;
  }
  if (n < PCBA_ITEMS && sPcbaTestItem[n].start != nullptr) sPcbaTestItem[n].start();
}

void HXC_PCBA_Gui_Title(const char* text) {
  app_dbg_printf(APP_DBG_GUI, "HXC_PCBA_Gui_Title(%s)", text != nullptr ? text : "(null)");
  show_slot(kSlotTitle, 60, 5, text);
}

void HXC_PCBA_Gui_Item(const char* text) {
  app_dbg_printf(APP_DBG_GUI, "HXC_PCBA_Gui_Item(%s)", text != nullptr ? text : "(null)");
  show_slot(kSlotItem, 80, 40, text);
}

void HXC_PCBA_Gui_Action(const char* text, uint32_t line) {
  app_dbg_printf(APP_DBG_GUI, "HXC_PCBA_Gui_Action(%s, %d)", text != nullptr ? text : "(null)", static_cast<int>(line));
  if (line >= kActionLines) return;
  show_slot(kSlotAction + line, 80, 80 + 30 * line, text);
}

void HXC_PCBA_Gui_Action_Clean(void) {
  for (uint32_t i = 0; i < kActionLines; ++i) HXC_PCBA_Gui_Action("", i);
}

void HXC_PCBA_Gui_Slots(uint32_t from, uint32_t to, int show) {
  // Both ends are included, so 2 to 6 covers all the action lines, and a from above to touches
  // nothing.
  for (uint32_t i = from; i <= to; ++i) {
    if (show)
      GUI_Show(GUI_TEXT_LINE_OBJ0 + i);
    else
      GUI_Hide(GUI_TEXT_LINE_OBJ0 + i);
  }
}

// Reads the calibration marks anew on every call, so a redraw shows what has been done since. The
// pixel calibration counts as done only when both its video and still marks are set: video 1 with
// still 0 still shows the open prompt.
void HXC_PCBA_Gui_Main(void) {
  const uint32_t lens = hxc_pref_get(pref_pcba_cali_lens), dpc_video = hxc_pref_get(pref_pcba_cali_dpc_video),
                 dpc_still = hxc_pref_get(pref_pcba_cali_dpc_still);
  app_dbg_printf(APP_DBG_FTEST, "pcba_cali_lens = %d", static_cast<int>(lens));
  app_dbg_printf(APP_DBG_FTEST, "pcba_cali_dpc_video = %d", static_cast<int>(dpc_video));
  app_dbg_printf(APP_DBG_FTEST, "pcba_cali_dpc_still = %d", static_cast<int>(dpc_still));
  HXC_PCBA_Gui_Action("*Power to next >>", 0);
  HXC_PCBA_Gui_Action(lens == 1 ? "*Playback to KLens(Done)" : "*Playback to KLens >>", 1);
  HXC_PCBA_Gui_Action(dpc_video >= 1 && dpc_still >= 1 ? "*Record to DPC(Done)" : "*Record to DPC >>", 2);
  HXC_PCBA_Gui_Action("*PreRec to FastLCD >>", 3);
  HXC_PCBA_Gui_Action(hxc_pref_get(pref_pcba_cali_wb) == 1 ? "*Pause to WB(Done) >>" : "*Pause to WB >>", 4);
  GUI_Flush();
}

// ---- pipe set-ups ----------------------------------------------------

// The camcorder's record pipe is the movie recorder's, which also takes
// the stills (as on the record screen): both previews set it up.
void HXC_PCBA_Setup_Video_Preview(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Setup_Video_Preview()");
  hxc_pcba_video_preview_pipe();
  // Read by HXC_PCBA_On_Mode_Preview to choose the resolution menu. Set-up and handler share one
  // task, so the mode is in place before the preview message is handled.
  sPcbaStatus.nPipeMode = 1;
}

// Failures to select or create the recorder are logged and the remaining steps still run. The old
// pipe is stopped before the sensor, display and recorder are set for the new one.
void hxc_pcba_video_preview_pipe(void) {
  if (app_rec_select_recorder() < 0) app_dbg_printf(APP_DBG_ERR, "app_pipe_create_rec_pipe() failed !!");
  app_pipe_stop();
  app_disp_notify_mode_change(1);
  app_vin_refresh_mode();
  app_set_video_config(1);
  HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
  HXC_Vout_LCD_Set_Matrix();
  if (app_pipe_create_rec_pipe(APP_PIPE_REC_MOVIE) != 0)
    app_dbg_printf(APP_DBG_ERR, "app_pipe_create_rec_pipe() failed !!");
  app_pipe_check_to_setup(kVideoPreview);
  HXC_DZoom_CheckHome();
  App_Func_Set_Photo_Config(1);
}

void HXC_PCBA_Setup_Photo_Preview(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Setup_Photo_Preview()");
  if (app_rec_select_recorder() < 0) app_dbg_printf(APP_DBG_ERR, "app_pipe_create_rec_pipe() failed !!");
  app_pipe_stop();
  HXC_Vin_Set_Sensor_Standby(0);
  app_set_video_config(1);
  HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
  if (app_pipe_create_rec_pipe(APP_PIPE_REC_MOVIE) != 0)
    app_dbg_printf(APP_DBG_ERR, "app_pipe_create_rec_pipe() failed !!");
  app_pipe_check_to_setup(kVideoPreview);
  (void)kPhotoPreview;
  // The pipe type is the same as for the video preview, so this value is what makes the preview
  // handler pick the photo resolution menu.
  sPcbaStatus.nPipeMode = 2;
}

void HXC_PCBA_Setup_Video_Play(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Setup_Video_Play()");
  if (app_pipe_set_plyr_iavbuf() < 0) app_dbg_printf(APP_DBG_ERR, "app_pipe_create_plyr_pipe() failed !!");
  app_pipe_stop();
  app_pipe_check_to_setup(kVideoPlay);
  if (app_record_t* pb = app_record_get(APP_PB_VIDEO)) pb->gflags |= AFLAGS_READY;
  sPcbaStatus.nPipeMode = 3;
}

void HXC_PCBA_Setup_Photo_Play(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Setup_Photo_Play()");
  if (app_pipe_set_plyr_iavbuf() < 0) app_dbg_printf(APP_DBG_ERR, "app_pipe_create_plyr_pipe() failed !!");
  app_pipe_stop();
  app_pipe_check_to_setup(kPhotoPlay);
  sPcbaStatus.nPipeMode = 4;
}

// ---- handlers --------------------------------------------------------

void HXC_PCBA_On_Timer(void) {
  // Counted before the items react, so the first tick after a reset to 0 is seen as 1.
  ++sPcbaStatus.nPcbaTick;
  hxc_pcba_items_tick();
}

// Acts on the press alone. The current step decides the effect: power off, move on to the next
// item, or nothing for steps not listed.
void HXC_PCBA_On_Button_PwrSW(int released) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_On_Button_PwrSW(%d)", released);
  if (released != 0) return;
  pcba_status_t& s = sPcbaStatus;
  switch (s.nPcbaStep) {
    case 20:
    case 72:
    case 81:
    case 100:
    case 101: power_off(); return;
    case 1:
      // The format is still running until its completion message clears the flag, so the key is
      // refused rather than starting a test that may need the drive.
      if (s.bStorageBusy == 1) {
        app_dbg_printf(APP_DBG_FTEST, "storage formating...");
        return;
      }
      HXC_PCBA_TestLCDFinish();
      HXC_PCBA_Next_Item(PCBA_ITEM_NEXT);
      return;
    case 4:
      app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestZoomAFFinish()");
      HXC_PCBA_Gui_Action_Clean();
      skip_item(PCBA_ITEM_ZOOM_AF, nullptr);
      return;
    case 5:
    case 6:
      // A press before the count reaches 10, one second's worth of ticks, is ignored.
      if (s.nPcbaTick >= 10) skip_item(PCBA_ITEM_FLASH, nullptr);
      return;
    case 7:
      if (s.nPcbaTick < 10) return;
      // The second word of each button entry is its text slot. The names are hidden here because
      // the finish handler is not called on this path.
      for (uint32_t i = 0; i < s.nButtonCount; ++i) GUI_Hide_String(s.buttons[i][1]);
      skip_item(PCBA_ITEM_BUTTON, nullptr);
      return;
    case 13: skip_item(PCBA_ITEM_TV, "HXC_PCBA_TestTVFinish()"); return;
    case 15: skip_item(PCBA_ITEM_HDMI, "HXC_PCBA_TestHDMIFinish()"); return;
    case 18:
    case 19:
      skip_item(PCBA_ITEM_RTC, "HXC_PCBA_TestRTCFinish()");
      // Written after skip_item, since the next item's start has run by then and a count it set
      // would replace this one. The next tick makes it 55.
      s.nPcbaTick = 54;
      return;
    default: return;
  }
}

void HXC_PCBA_On_HDMI(int plugged) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_On_HDMI()");
  gsSysStatus.HDMIDevice = static_cast<uint8_t>(plugged != 0 ? 1 : 0);
  // Set for plugging and unplugging alike; the direction is found in gsSysStatus.HDMIDevice.
  sPcbaStatus.nHdmiEventTick = 1;
}

// Serves both jack messages, so the device is queried instead of being taken from the message.
// Device 1 is acted on only at the TV step (13), device 0 only at the HDMI step (15).
void HXC_PCBA_On_AVJack(void) {
  const int dev = HXC_Vout_Check_Device();
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_On_AVJack(%d)", dev);
  if (sPcbaStatus.nPcbaStep == 13 && dev == 1) {
    HXC_Vout_Set_Device(1);
    HXC_PCBA_TestTVHandle();
  } else if (sPcbaStatus.nPcbaStep == 15 && dev == 0) {
    HXC_Vout_Set_Device(0);
  }
}

void HXC_PCBA_On_Usb_Detect_Connect(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_On_Usb_Detect_Connect()");
  if (sPcbaStatus.nPcbaStep == 20) HXC_PCBA_TestUSBHandle();
}

void HXC_PCBA_On_Usb_Detect_Remove(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_On_Usb_Detect_Remove()");
  if (sPcbaStatus.nPcbaStep == 20) HXC_PCBA_TestUSBFinish();
}

void HXC_PCBA_On_Async_Opr_Finish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_On_Async_Opr_Finish()");
  pcba_status_t& s = sPcbaStatus;
  // At these steps the finished operation is the last thing awaited, so the board powers off
  // without touching the storage state.
  if (s.nPcbaStep == 100 || s.nPcbaStep == 101) {
    pwc_power_off();
    return;
  }
  HXC_Button_Disable(1);
  // Slots count from 1 and drives from 0: slot 3 gives n = 2 and the drive name C: built below.
  const int n = gsSysCardStatus.cur_slot - 1;
  if (app_param_get_default_drive() == n) {
    app_param_set_default_drive(-1);
    const char16_t drive[3] = {static_cast<char16_t>(u'A' + n), u':', 0};
    app_param_set_drive_info(drive);
    app_card_check_format(0x80);
  }
  s.bStorageBusy = 0;
  if (s.nPcbaStep == 1) HXC_PCBA_Gui_Main();
  HXC_Button_Disable(0);
}

void HXC_PCBA_On_Mode_Idle(void) { app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_On_Mode_Idle()"); }

void HXC_PCBA_On_Mode_Preview(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_On_Mode_Preview()");
  if (sPcbaStatus.nPipeMode == 1) {
    // This blocks the loop's own task, so ticks and keys are not handled for these two seconds.
    dly_tsk(2000);
    MENU_Exec(&menu_video_res, 1);
  } else if (sPcbaStatus.nPipeMode == 2) {
    MENU_Exec(&menu_photo_res, 1);
  }
  // Called for every pipe mode, after the resolution menu command, so the item reacts once the
  // preview's resolution has been requested.
  hxc_pcba_items_preview();
}

void HXC_PCBA_On_Mode_Play(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_On_Mode_Play()");
  hxc_pcba_items_play();
}

void HXC_PCBA_On_Message_EOS(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_On_Message_EOS()");
  hxc_pcba_items_eos();
}

}  // extern "C"
