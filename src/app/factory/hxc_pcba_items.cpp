// The tests of the PCBA mode: what each shows, what the operator does,
// what it checks and how it ends (see hxc_pcba_mode.h).
#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "src/app/factory/hxc_pcba_cali.h"
#include "src/app/factory/hxc_pcba_mode.h"
#include "src/app/framework/app_dmf_cmd.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/image/hxc_ip.h"
#include "src/app/input/hxc_button.h"
#include "src/app/pback/app_pback.h"
#include "src/app/record/app_func.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/record/app_video.h"
#include "src/app/screens/hxc_touchcali.h"
#include "src/app/usb/app_msc.h"
#include "src/base/app_log.h"
#include "src/devices/lens.h"
#include "src/drivers/rtc.h"
#include "src/fio/scardmgr.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"

namespace {

// Database kind passed to the app_dmf calls below. The recording, its playback and its deletion
// must name the same kind, or last_movie would find a file the record test did not make.
constexpr uint32_t kDcfMovies = 2;
// The storage test passes strictly above this size: 35 MiB is still NG, 36 is OK.
constexpr uint32_t kStorageMinMib = 35;
// Backgrounds of a key's text line as its state goes 0, 1, 2: not pressed yet, held down, pressed
// and released.
constexpr uint32_t kColourUntested = 0x94, kColourPressed = 2, kColourDone = 0xe8;
// Word positions within a row of sPcbaStatus.buttons, in the field order of pcba_button_t. The
// kBtnName word holds a row number of sPcbaTestButton instead of a pointer, so button_name has to
// turn it back into text.
constexpr uint32_t kBtnEnable = 0, kBtnSlot = 1, kBtnX = 2, kBtnY = 3, kBtnName = 4, kBtnState = 5, kBtnKey = 6;

pcba_status_t& st() { return sPcbaStatus; }
void step(int32_t n) { sPcbaStatus.nPcbaStep = n; }
void tick0() { sPcbaStatus.nPcbaTick = 0; }
void action(const char* text, uint32_t line) { HXC_PCBA_Gui_Action(text, line); }

void next_item() { HXC_PCBA_Next_Item(PCBA_ITEM_NEXT); }

// The working button entries: names live in the build's table, the state
// in the copy.
const char* button_name(uint32_t i) {
  // The range check and the null check both end in "", so a stale row number or the table's end
  // record still gives a string that can be printed and compared.
  const uint32_t at = sPcbaStatus.buttons[i][kBtnName];
  return at < PCBA_BUTTON_RECORDS && sPcbaTestButton[at].name != nullptr ? sPcbaTestButton[at].name : "";
}

// Backs the pointer HXC_PCBA_Buttons returns. The next call refills it, so a caller that needs an
// older state must copy it.
pcba_button_t g_view[PCBA_BUTTONS_MAX];

// Draws entry i of the working copy with the given background. The colour belongs to the text line
// of the entry's slot, so two entries must not share a slot.
void show_button(uint32_t i, uint32_t bg) {
  const uint32_t* b = sPcbaStatus.buttons[i];
  GUI_Set_Color(GUI_TEXT_LINE_OBJ0 + b[kBtnSlot], 0x31, bg);
  GUI_Show_String(b[kBtnSlot], b[kBtnX], b[kBtnY], button_name(i));
}

// The last movie of the database (the one just recorded) into the state's
// file name: 0, or -1 with "File error..." on line 0.
int last_movie() {
  // Cleared first so that the test for an empty name below can't be satisfied by the name of an
  // earlier movie.
  memset(st().file, 0, sizeof st().file);
  // The size is given in elements of the name array, not in bytes. A call that succeeds but leaves
  // the name empty counts as no movie.
  if (app_dmf_get_last_file(kDcfMovies, st().file, sizeof st().file / sizeof st().file[0]) < 0 || st().file[0] == 0) {
    action("File error...", 0);
    return -1;
  }
  return 0;
}

// The step at which the test movie was opened: the player tells its play
// mode again once the movie plays, which must not open it a second time.
int32_t g_opened_step = -1;

// The test movie is opened by name in the video player (the movie
// playback screen's own open plays the screen's current file, which it
// only knows once it runs itself, and leaves for the record screen when it
// has none). It plays with the GUI's layers 1 and 2 hidden.
void play_started() {
  // Noted before the play command goes out: hxc_pcba_items_play compares it with the current step
  // and ignores a repeated play mode event, which would otherwise open the movie again.
  g_opened_step = sPcbaStatus.nPcbaStep;
  GUI_Layer_Hide(1);
  GUI_Layer_Hide(2);
  action("playing...", 0);
  app_pback_cmd(0x136, 0x100);
}

// The end of a movie's playback: keys on, the player stopped, the texts
// back and the video preview up again.
void play_ended(bool preview) {
  // Forgets the opened step, so that a later pass through the same step can open its movie again.
  g_opened_step = -1;
  HXC_Button_Disable(0);
  app_pback_cmd(0x130, 1);
  // With preview set, the screen is wiped and the video preview started; its event then drives
  // hxc_pcba_items_preview, which ends the play and TV tests. The HDMI test passes false because
  // it still has to wait for the cable to be pulled.
  if (preview) GUI_Clear_All();
  GUI_Layer_Show(1);
  GUI_Layer_Show(2);
  HXC_PCBA_Gui_Slots(0, 3, 1);
  if (preview) HXC_PCBA_Setup_Video_Preview();
}

// Turns the state's clock words (second, minute, hour, day, month, year) into a TM. Months count
// from 1 in the words and from 0 in TM, so July goes from 7 to 6; the year is kept whole, 2008
// staying 2008. HXC_PCBA_TestRTCHandle reads the clock back with the same conventions, and the two
// must change together.
void tm_of(const uint32_t t[6], TM* tm) {
  *tm = TM{};
  tm->tm_sec = static_cast<int32_t>(t[0]);
  tm->tm_min = static_cast<int32_t>(t[1]);
  tm->tm_hour = static_cast<int32_t>(t[2]);
  tm->tm_mday = static_cast<int32_t>(t[3]);
  tm->tm_mon = static_cast<int32_t>(t[4]) - 1;
  tm->tm_year = static_cast<int32_t>(t[5]);
}

// Sets the clock to midnight of the given day and keeps the same six words in rtc_ref, against
// which HXC_PCBA_TestRTCHandle measures the time that has passed.
void rtc_reference(uint32_t year, uint32_t month, uint32_t day) {
  uint32_t* r = st().rtc_ref;
  r[0] = r[1] = r[2] = 0;
  r[3] = day;
  r[4] = month;
  r[5] = year;
  TM tm{};
  tm_of(r, &tm);
  sys_set_time(&tm);
  app_dbg_printf(APP_DBG_FTEST, "Curr time(%d, %d, %d, %d, %d, %d)", static_cast<int>(r[5]), static_cast<int>(r[4]),
                 static_cast<int>(r[3]), static_cast<int>(r[2]), static_cast<int>(r[1]), static_cast<int>(r[0]));
}

// ---- the steps' tick reactions ----

void lcd_tick() {
  // Read once, so that tick0 further down doesn't alter the tests of this pass.
  const uint32_t t = st().nPcbaTick;
  // Multiples of 10 are tested before multiples of 5, which leaves 5, 15, 25 and so on for
  // switching the LEDs off: they change over at each fifth tick.
  if (t % 10 == 0) {
    HXC_Led_Set_Mode(1);
    HXC_Led_SetSelf(1);
  } else if (t % 5 == 0) {
    HXC_Led_Set_Mode(0);
    HXC_Led_SetSelf(0);
  }
  // The longest period has to be tested first, since 45 is also a multiple of 15. One round shows
  // the logo at tick 15, black at 30 and white at 45, where the counter starts again. The text
  // slots are switched off with black and come back with the logo, so white is shown without them
  // too.
  if (t % 45 == 0) {
    HXC_PCBA_Gui_JPG("pcba_white.jpg");
    tick0();
  } else if (t % 30 == 0) {
    HXC_PCBA_Gui_JPG("pcba_black.jpg");
    HXC_PCBA_Gui_Slots(0, 6, 0);
  } else if (t % 15 == 0) {
    HXC_PCBA_Gui_JPG("pcba_logo.jpg");
    HXC_PCBA_Gui_Slots(0, 6, 1);
  }
}

void flash_charge_tick() {
  // Runs at any step while the strobe item is enabled, so the charge can progress behind the
  // earlier tests. The strobe is asked at each fifth tick.
  if (sPcbaTestItem[PCBA_ITEM_FLASH].enable != 1 || st().nPcbaTick % 5 != 0) return;
  if (st().bFlashCharging == 1) {
    // Once ready, the flag is cleared and the charger stopped; until then the charge request is
    // repeated. The flag is what HXC_PCBA_TestFlashHandle waits for.
    if (HXC_Flash_Is_Ready(20) == 1) {
      st().bFlashCharging = 0;
      HXC_Flash_Set_Charge(0);
    } else {
      HXC_Flash_Set_Charge(1);
    }
  }
  // Step 5 is the strobe test waiting for its charge. The handler returns without moving the step
  // while charging or storage work goes on, so it is simply tried again five ticks later.
  if (st().nPcbaStep == 5) HXC_PCBA_TestFlashHandle();
}

// Counts the recording: ticks 10 to 50 show "Record : 01" to "Record : 05", and tick 60 ends it.
// Above 60 nothing happens, which is why HXC_PCBA_TestRecordStart parks the counter at 61 until
// the recorder reports that it runs.
void record_tick() {
  const uint32_t t = st().nPcbaTick;
  if (t % 10 != 0) return;
  if (t == 60) {
    // Moved to 9 before the recorder is told to stop, because the preview event that follows is
    // handled by step: at 9 it finishes the test, at 8 it would start a new recording.
    step(9);
    app_pipe_rec_apply_flags(0);
  } else if (t < 60) {
    snprintf(st().text, sizeof st().text, "Record : %02d", static_cast<int>(t / 10));
    action(st().text, 0);
  }
}

void hdmi_tick() {
  pcba_status_t& s = st();
  // Zero means no cable event is pending. A non-zero value is counted up and acted on when it
  // reaches 6: armed with 1, that is the fifth tick. The connection state is read only then, after
  // the delay.
  if (s.nHdmiEventTick == 0) return;
  if (++s.nHdmiEventTick < 6) return;
  s.nHdmiEventTick = 0;
  // Plugged in while step 15 waits for the cable: the output is switched first, with a pause on
  // both sides, and then the movie is started.
  if (s.nPcbaStep == 15 && gsSysStatus.HDMIDevice == 1) {
    dly_tsk(200);
    HXC_Vout_Set_Device(3);
    dly_tsk(200);
    // Pulled out while step 17 waits for it, and an output other than 0 still selected: the
    // display goes back to device 0 before the next item draws anything.
    HXC_PCBA_TestHDMIHandle();
  } else if (s.nPcbaStep == 17 && gsSysStatus.HDMIDevice == 0 && gsSysStatus.vout_disp_mode != 0) {
    HXC_Vout_Set_Device(0);
    dly_tsk(200);
    HXC_PCBA_TestHDMIFinish();
  }
}

void end_tick() {
  if (st().nPcbaTick % 3 != 0) return;
  // Static, so the LED's state outlives the call; it flips at each third tick.
  static uint32_t led;
  led = led == 0 ? 1 : 0;
  HXC_Led_Set(led);
}

}  // namespace

extern "C" {

// The keys in the order the operator has to press them. HXC_PCBA_TestButtonHandle indexes this
// table with the key's number, so the record at position n must carry key_index n, and each needs
// a slot of its own. The record with enable 0 ends the table, and HXC_PCBA_TestButtonStart stops
// copying there.
const pcba_button_t sPcbaTestButton[PCBA_BUTTON_RECORDS] = {
    {1, 5, 5, 75, "Cover", 0, 0},         {1, 6, 5, 105, "LcdMr", 0, 1},      {1, 7, 5, 135, "Tele", 0, 2},
    {1, 8, 5, 165, "Wide", 0, 3},         {1, 9, 5, 195, "Sh1", 0, 4},        {1, 10, 115, 75, "Sh2", 0, 5},
    {1, 11, 115, 105, "Record", 0, 6},    {1, 12, 115, 135, "Youtube", 0, 7}, {1, 13, 115, 165, "Play", 0, 8},
    {1, 14, 115, 195, "PreRecord", 0, 9}, {1, 15, 225, 75, "Pause", 0, 10},   {0, 0, 0, 0, nullptr, 0, 0},
};

// Builds a pcba_button_t view of the working copy, with row numbers resolved to names. All
// PCBA_BUTTONS_MAX rows are filled, those past nButtonCount included, so a reader goes by the
// enable field.
const pcba_button_t* HXC_PCBA_Buttons(void) {
  for (uint32_t i = 0; i < PCBA_BUTTONS_MAX; ++i) {
    const uint32_t* b = sPcbaStatus.buttons[i];
    g_view[i] = {b[kBtnEnable], b[kBtnSlot], b[kBtnX], b[kBtnY], button_name(i), b[kBtnState], b[kBtnKey]};
  }
  return g_view;
}

void hxc_pcba_items_tick(void) {
  // The charge, cable and fast-LCD handlers come first and may change the step; the switch below
  // reads it afterwards and so reacts to the new one.
  flash_charge_tick();
  hdmi_tick();
  if (st().bFastLcdLoop == 1) HXC_PCBA_TestFLCDHandle();
  switch (st().nPcbaStep) {
    case 1: lcd_tick(); return;
    case 8: record_tick(); return;
    case 18:
    case 19: HXC_PCBA_TestRTCHandle(); return;
    case 100: end_tick(); return;
    default: return;
  }
}

// Called when a preview is up. A test that starts a preview returns to the loop, and the step it
// left behind selects here what happens next: zoom at 3, recording at 8, and the ends of the
// record, play and TV tests at 9, 11 and 14.
void hxc_pcba_items_preview(void) {
  switch (st().nPcbaStep) {
    case 3:
      HXC_IP_Set3AControl(1, 1, 0, 1);
      hxc_pcba_beep(300);
      HXC_PCBA_TestZoomAFHandle();
      return;
    case 8: HXC_PCBA_TestRecordHandle(); return;
    case 9: HXC_PCBA_TestRecordFinish(); return;
    case 11: HXC_PCBA_TestPlayFinish(); return;
    case 14: HXC_PCBA_TestTVFinish(); return;
    case 27:
      action("delete...", 0);
      // The fast-LCD loop removes the movie it has just played. With no movie found it goes on to
      // step 28 all the same, so the loop doesn't stop here.
      if (last_movie() == 0) app_dmf_delete_file(kDcfMovies, st().file);
      step(28);
      tick0();
      return;
    default: return;
  }
}

// The counterpart of hxc_pcba_items_preview for the play mode: the setup call returns first, and
// the movie is opened here once the mode is up.
void hxc_pcba_items_play(void) {
  switch (st().nPcbaStep) {
    case 0: next_item(); return;
    case 7: HXC_PCBA_Gui_JPG("pcba_logo.jpg"); return;
    case 11:
    case 14:
    case 16: {
      if (g_opened_step == st().nPcbaStep) return;
      // The HDMI test waits 4000 before opening the movie, the play and TV tests 500.
      dly_tsk(st().nPcbaStep == 16 ? 4000 : 500);
      if (last_movie() != 0) return;
      app_pback_open(st().file, 2);
      play_started();
      return;
    }
    case 25:
      if (last_movie() != 0) return;
      app_pback_open(st().file, 2);
      // The fast-LCD loop doesn't use play_started: step 26 lets five ticks pass before
      // HXC_PCBA_TestFLCDHandle sends the same play command.
      step(26);
      tick0();
      return;
    case 29: HXC_PCBA_TestFLCDFinish(); return;
    default: return;
  }
}

// The end of the movie. Steps 11, 14 and 27 bring the preview back and go on from its event; step
// 16 moves to 17, where hdmi_tick waits for the cable to be removed.
void hxc_pcba_items_eos(void) {
  switch (st().nPcbaStep) {
    case 11:
    case 14:
    case 27: play_ended(true); return;
    case 16:
      play_ended(false);
      action("Remove HDMI cable", 0);
      step(17);
      return;
    default: return;
  }
}

int hxc_pcba_items_main_key(uint32_t index) {
  static const struct {
    uint32_t key, item;
  } kKeys[] = {{9, PCBA_ITEM_FLCD}, {8, PCBA_ITEM_CALI_LENS}, {6, PCBA_ITEM_CALI_DPC}, {10, PCBA_ITEM_CALI_WB}};
  for (const auto& k : kKeys) {
    if (k.key != index) continue;
    // An item without a start function still uses up the key, and the main screen stays as it was.
    if (sPcbaTestItem[k.item].start == nullptr) {
      app_dbg_printf(APP_DBG_FTEST, "item %d is not in this build", static_cast<int>(k.item));
      return 1;
    }
    // The main screen is closed and the charge abandoned before the jump; with bFlashCharging left
    // at 1, flash_charge_tick could switch the charger on again during a calibration.
    HXC_PCBA_TestLCDFinish();
    st().bFlashCharging = 0;
    HXC_Flash_Set_Charge(0);
    HXC_PCBA_Next_Item(k.item);
    return 1;
  }
  return 0;
}

// ---- item 0: the LCD and LEDs, the main screen ----

void HXC_PCBA_TestLCDStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestLCDStart()");
  HXC_PCBA_Gui_JPG("pcba_logo.jpg");
  hxc_pcba_beep(300);
  HXC_PCBA_Gui_Item("LCD/Led Test:");
  HXC_PCBA_Gui_Main();
  step(1);
}

void HXC_PCBA_TestLCDHandle(void) { lcd_tick(); }

// Unlike the other finish functions it doesn't start the next item: hxc_pcba_items_main_key calls
// it and then picks the item itself.
void HXC_PCBA_TestLCDFinish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestLCDFinish()");
  HXC_Led_SetSelf(1);
  HXC_PCBA_Gui_Slots(0, 0, 1);
  for (uint32_t i = 1; i <= 4; ++i) action("", i);
  hxc_pcba_disable(PCBA_ITEM_LCD);
}

// ---- item 1: the internal storage ----

void HXC_PCBA_TestStorageStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestStorageStart()");
  step(2);
  hxc_pcba_beep(300);
  HXC_PCBA_Gui_Item("MLC Test:");
  HXC_PCBA_Gui_Action_Clean();
  scardmgr_status s{};
  // Zeroed, so a status call that fills in nothing gives 0 MB and with that an NG.
  scardmgr_get_status(0, &s);
  // Widened to 64 bits before multiplying: 8388608 sectors of 512 bytes are 2 to the power 32,
  // which would wrap to 0 in 32 bits. The shift by 20 gives MiB, here 4096.
  const uint32_t mib = static_cast<uint32_t>((static_cast<uint64_t>(s.total_sectors) * s.sector_size) >> 20);
  snprintf(st().text, sizeof st().text, "storage is %d MB", static_cast<int>(mib));
  action(st().text, 1);
  if (mib > kStorageMinMib) {
    action("Result OK", 2);
    // The text has to be flushed before the delay, because the task sleeps and the loop can't draw
    // until this returns.
    GUI_Flush();
    dly_tsk(2000);
  } else {
    action("Result NG", 2);
    GUI_Flush();
    dly_tsk(1000);
    for (int i = 0; i < 3; ++i) hxc_pcba_beep(1000);
  }
  HXC_PCBA_TestStorageFinish();
}

void HXC_PCBA_TestStorageHandle(void) { app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestStorageHandle()"); }

void HXC_PCBA_TestStorageFinish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestStorageFinish()");
  HXC_PCBA_Gui_Action_Clean();
  hxc_pcba_disable(PCBA_ITEM_STORAGE);
  next_item();
}

// ---- item 2: zoom and focus ----

void HXC_PCBA_TestZoomAFStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestZoomAFStart()");
  HXC_PCBA_Gui_Item("Zoom/AF Test:");
  HXC_PCBA_Gui_Action_Clean();
  GUI_Flush();
  HXC_PCBA_Setup_Photo_Preview();
  step(3);
}

// Moves the zoom in and out and then the focus near and far, waiting 2000 after each move so that
// it can be seen before the next begins. No result is read back; the loop is blocked throughout.
void HXC_PCBA_TestZoomAFHandle(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestZoomAFHandle()");
  action("Zoom Test...", 0);
  GUI_Flush();
  lens_zoom_in(300, 400);
  dly_tsk(2000);
  lens_zoom_out(300, 400);
  dly_tsk(2000);
  action("AF Test...", 0);
  GUI_Flush();
  lens_focus_near(500, 400);
  dly_tsk(2000);
  lens_focus_far(500, 400);
  dly_tsk(2000);
  action("Test Complete...", 0);
  action("*pwr to next...", 1);
  GUI_Flush();
  step(4);
}

void HXC_PCBA_TestZoomAFFinish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestZoomAFFinish()");
  HXC_PCBA_Gui_Action_Clean();
  hxc_pcba_disable(PCBA_ITEM_ZOOM_AF);
  next_item();
}

// ---- item 3: the strobe ----

void HXC_PCBA_TestFlashStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestFlashStart(charge=%d)", static_cast<int>(st().bFlashCharging));
  step(5);
  hxc_pcba_beep(300);
  HXC_PCBA_Gui_Item("Strobe Test:");
  action("wait charge ready...", 0);
  action("", 1);
  tick0();
  hxc_pref_set(pref_flash, 1);
  HXC_Preference_Save_Curr();
  HXC_Flash_Open();
  if (st().bFlashCharging == 0) HXC_PCBA_TestFlashHandle();
}

void HXC_PCBA_TestFlashHandle(void) {
  if (st().bStorageBusy != 0 || st().bFlashCharging != 0) return;
  step(6);
  action("*Shutter to fire", 0);
}

// Starts the still capture and returns with the step still at 6. The test is completed by
// HXC_PCBA_On_Recorder_Muxer_Idle.
void HXC_PCBA_TestFlashFinish(void) {
  action("wait...", 0);
  GUI_Flush();
  app_dbg_printf(APP_DBG_INFO, "!Capture!");
  App_Func_Set_Photo_Config(0);
  App_Func_Set_Photo_Quality();
  app_rec_set_capture_flag(1);
  App_Func_Set_Capture_Mode();
  app_pipe_rec_capture(0x10000);
}

void HXC_PCBA_On_Recorder_Muxer_Idle(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_On_Recorder_Muxer_Idle()");
  // The muxer also goes idle in other tests; the strobe is fired for step 6 alone.
  if (st().nPcbaStep != 6) return;
  // The control call with 0 comes before the pulse and the one with 1 after it; the pulse itself
  // lasts 300.
  HXC_Flash_Fire_Ctrl(0);
  HXC_Flash_Fire(1);
  dly_tsk(300);
  HXC_Flash_Fire(0);
  HXC_Flash_Fire_Ctrl(1);
  hxc_pcba_disable(PCBA_ITEM_FLASH);
  next_item();
}

// ---- item 4: the keys ----

void HXC_PCBA_TestButtonStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestButtonStart()");
  hxc_pcba_beep(0);
  HXC_PCBA_Gui_Item("Button Test:");
  HXC_PCBA_Gui_Action_Clean();
  GUI_Flush();
  pcba_status_t& s = st();
  memset(s.buttons, 0, sizeof s.buttons);
  s.nButtonCount = 0;
  for (uint32_t i = 0; i < PCBA_BUTTON_RECORDS && s.nButtonCount < PCBA_BUTTONS_MAX; ++i) {
    const pcba_button_t& b = sPcbaTestButton[i];
    // Stops at the first record that isn't enabled rather than skipping it, so a record disabled
    // in the middle would drop those after it too.
    if (b.enable != 1) break;
    uint32_t* w = s.buttons[s.nButtonCount++];
    w[kBtnEnable] = b.enable;
    w[kBtnSlot] = b.slot;
    w[kBtnX] = b.x;
    w[kBtnY] = b.y;
    w[kBtnName] = static_cast<uint32_t>(i);  // the name is the table's
    w[kBtnState] = 0;
    w[kBtnKey] = b.key_index;
  }
  for (uint32_t i = 0; i < s.nButtonCount; ++i) {
    const uint32_t* w = s.buttons[i];
    app_dbg_printf(APP_DBG_FTEST, "sPcbaTestButton[%d] : %d, %d, %d, %d, %s, %d, %d", static_cast<int>(i),
                   static_cast<int>(w[kBtnEnable]), static_cast<int>(w[kBtnSlot]), static_cast<int>(w[kBtnX]),
                   static_cast<int>(w[kBtnY]), button_name(i), static_cast<int>(w[kBtnState]),
                   static_cast<int>(w[kBtnKey]));
    show_button(i, kColourUntested);
  }
  // From step 7 on, HXC_PCBA_TestButtonHandle takes keys as test input instead of commands.
  step(7);
  tick0();
  HXC_PCBA_Setup_Photo_Play();
}

// Receives the keys of all steps. Outside step 7 a key is a command: offered to the calibrations
// first, then matched with the current step. At step 7 it raises its button's state, 1 on press
// and 2 on release, and the sequence is checked.
void HXC_PCBA_TestButtonHandle(void) {
  pcba_status_t& s = st();
  if (s.nPcbaStep != 7) {
    if (s.bStorageBusy == 1) {
      app_dbg_printf(APP_DBG_FTEST, "storage formating...");
      return;
    }
    // One key moves one step: the step it was pressed at decides.
    if (hxc_pcba_cali_key(s.nKeyIndex, static_cast<int>(s.bKeyReleased)) != 0) return;
    // Kept in a local because a handler called below may change the step; the same key would then
    // match a second line.
    const int32_t at = s.nPcbaStep;
    if (at == 1 && s.bKeyReleased == 0) hxc_pcba_items_main_key(s.nKeyIndex);
    if (at == 21 && s.bKeyReleased == 0 && s.nKeyIndex == 9) HXC_PCBA_TestFLCDHandle();
    // The strobe is fired on the release of Sh2 (index 5), whereas the other two commands act on
    // the press.
    if (at == 6 && s.bKeyReleased == 1 && s.nKeyIndex == 5) HXC_PCBA_TestFlashFinish();
    return;
  }
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestButtonHandle(%d, %d)", static_cast<int>(s.bKeyReleased),
                 static_cast<int>(s.nKeyIndex));
  // The key's button: a key index at or past the table's end record has
  // none (the table is never read past that record).
  int real = -1;
  if (s.nKeyIndex < PCBA_BUTTON_RECORDS - 1) {
    const uint32_t key = sPcbaTestButton[s.nKeyIndex].key_index;
    for (uint32_t i = 0; i < s.nButtonCount && real < 0; ++i)
      if (s.buttons[i][kBtnKey] == key) real = static_cast<int>(i);
  }
  if (real < 0) {
    app_dbg_printf(APP_DBG_FTEST, "real_index error");
    return;
  }
  app_dbg_printf(APP_DBG_FTEST, "real_index = %d", real);
  uint32_t* b = s.buttons[real];
  if (b[kBtnEnable] == 0) return;
  if (s.bKeyReleased == 0) {
    // A first press gives 1. Pressing a key that is already done gives 3, which puts it ahead of
    // its neighbour and fails the order check below; for the first button, which has no
    // predecessor, the release that follows restarts the test.
    ++b[kBtnState];
    if (b[kBtnState] == 1) {
      show_button(static_cast<uint32_t>(real), kColourPressed);
      hxc_pcba_beep(0);
    } else if (b[kBtnState] == 2) {
      show_button(static_cast<uint32_t>(real), kColourDone);
    }
  } else {
    // A release without a press, as from a key still held when the test began, isn't counted.
    if (b[kBtnState] == 0) return;
    ++b[kBtnState];
    if (b[kBtnState] >= 3) {
      HXC_PCBA_TestButtonStart();
      return;
    }
    if (b[kBtnState] == 2) show_button(static_cast<uint32_t>(real), kColourDone);
  }
  // The keys must be done in table order, so no button may be further than the one before it:
  // LcdMr pressed (1) while Cover is untouched (0) restarts the test. Sh2 is excepted, since it
  // may be pressed and released (2) while Sh1 is still held (1).
  for (uint32_t j = 1; j < s.nButtonCount; ++j) {
    if (s.buttons[j][kBtnState] > s.buttons[j - 1][kBtnState] && strcmp(button_name(j), "Sh2") != 0) {
      HXC_PCBA_TestButtonStart();
      return;
    }
  }
  // Called after each accepted key; it returns without effect until the last button is done.
  HXC_PCBA_TestButtonFinish();
}

// Ends the test once all buttons have reached state 2, and takes their text lines off the screen.
void HXC_PCBA_TestButtonFinish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestButtonFinish()");
  pcba_status_t& s = st();
  for (uint32_t i = 0; i < s.nButtonCount; ++i)
    if (s.buttons[i][kBtnState] < 2) return;
  for (uint32_t i = 0; i < s.nButtonCount; ++i) GUI_Hide_String(s.buttons[i][kBtnSlot]);
  hxc_pcba_disable(PCBA_ITEM_BUTTON);
  next_item();
}

// ---- item 5: a 6 s recording ----

void HXC_PCBA_TestRecordStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestRecordStart()");
  if (st().bFastLcdLoop == 0) {
    hxc_pcba_beep(0);
    HXC_PCBA_Gui_Action_Clean();
    HXC_PCBA_Gui_Item("Record Test:");
    action("Please wait...", 0);
    GUI_Flush();
    dly_tsk(300);
  } else {
    action("record...", 0);
    GUI_Flush();
  }
  HXC_PCBA_Setup_Video_Preview();
  step(8);
  // Above 60, so that record_tick neither counts nor stops until HXC_PCBA_On_Mode_Record sets the
  // counter to 0.
  st().nPcbaTick = 61;
}

void HXC_PCBA_TestRecordHandle(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestRecordHandle()");
  dly_tsk(300);
  // GOP, bitrate, stream mode and record configuration are set before the recorder starts.
  app_set_video_gop();
  app_set_video_bitrate();
  app_select_bitstream_mode();
  app_rec_set_record_config(0);
  app_pipe_rec_start(0);
}

void HXC_PCBA_On_Mode_Record(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_On_Mode_Record()");
  if (st().nPcbaStep != 8) return;
  action("Record :", 0);
  // The time is counted from the moment the recorder reports its mode, so its start-up doesn't
  // shorten the movie.
  tick0();
}

void HXC_PCBA_TestRecordFinish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestRecordFinish()");
  hxc_pcba_disable(PCBA_ITEM_RECORD);
  // In the fast-LCD loop the sequence doesn't go on to the next item: step 24 waits ten ticks and
  // then plays the movie.
  if (st().bFastLcdLoop == 0) {
    next_item();
    return;
  }
  step(24);
  tick0();
  action("playback...", 0);
}

// ---- item 6: the recording played back ----

void HXC_PCBA_TestPlayStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestPlayStart()");
  HXC_PCBA_Gui_Action_Clean();
  HXC_PCBA_Gui_Item("Play Test:");
  action("Connect TV Cable", 0);
  step(10);
  // Doesn't wait for the cable: the handler follows at once, and its step 11 replaces step 10.
  HXC_PCBA_TestPlayHandle();
}

void HXC_PCBA_TestPlayHandle(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestPlayHandle()");
  // The step is set before the play mode is requested, since hxc_pcba_items_play opens the movie
  // according to it.
  step(11);
  dly_tsk(500);
  HXC_PCBA_Gui_Item("Play Test:");
  action("Please wait...", 0);
  action("", 1);
  GUI_Flush();
  dly_tsk(100);
  HXC_PCBA_Setup_Video_Play();
}

void HXC_PCBA_TestPlayFinish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestPlayFinish()");
  hxc_pcba_disable(PCBA_ITEM_PLAY);
  next_item();
}

// ---- item 7: TV ----

void HXC_PCBA_TestTVStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestTVStart()");
  HXC_PCBA_Gui_Action_Clean();
  HXC_PCBA_Gui_Item("TV Test:");
  action("Connect TV Cable", 0);
  // Waits here; HXC_PCBA_TestTVHandle moves on to step 14, after which the movie runs as in the
  // play test.
  step(13);
}

void HXC_PCBA_TestTVHandle(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestTVHandle()");
  step(14);
  dly_tsk(500);
  HXC_PCBA_Gui_Item("TV Test:");
  action("Please wait...", 0);
  action("", 1);
  GUI_Flush();
  dly_tsk(100);
  HXC_PCBA_Setup_Video_Play();
}

void HXC_PCBA_TestTVFinish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestTVFinish()");
  hxc_pcba_disable(PCBA_ITEM_TV);
  next_item();
}

// ---- item 8: HDMI ----

void HXC_PCBA_TestHDMIStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestHDMIStart()");
  HXC_PCBA_Gui_Item("HDMI Test:");
  action("Connect HDMI Cable", 0);
  action("", 1);
  // hdmi_tick watches step 15 and calls the handler once the cable is in.
  step(15);
}

void HXC_PCBA_TestHDMIHandle(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestHDMIHandle()");
  dly_tsk(500);
  step(16);
  HXC_PCBA_Gui_Item("HDMI Test:");
  action("Please wait...", 0);
  action("", 1);
  HXC_PCBA_Setup_Video_Play();
}

void HXC_PCBA_TestHDMIFinish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestHDMIFinish()");
  hxc_pcba_disable(PCBA_ITEM_HDMI);
  next_item();
}

// ---- item 9: the clock ----

void HXC_PCBA_TestRTCStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestRTCStart()");
  HXC_PCBA_Gui_Item("RTC Test:");
  action("", 0);
  action("", 1);
  step(18);
  // First of two rounds: the clock must run five seconds from 2010-01-01, then again from
  // 2008-07-31. Two dates show that setting the clock takes effect and that it then runs.
  rtc_reference(2010, 1, 1);
  tick0();
}

// Called at each tick of steps 18 and 19. It reads the clock into rtc_now and compares it with the
// reference.
void HXC_PCBA_TestRTCHandle(void) {
  pcba_status_t& s = st();
  TM tm{};
  sys_get_time(&tm);
  uint32_t* n = s.rtc_now;
  n[0] = static_cast<uint32_t>(tm.tm_sec);
  n[1] = static_cast<uint32_t>(tm.tm_min);
  n[2] = static_cast<uint32_t>(tm.tm_hour);
  n[3] = static_cast<uint32_t>(tm.tm_mday);
  // Back to months from 1, the reverse of tm_of.
  n[4] = static_cast<uint32_t>(tm.tm_mon + 1);
  n[5] = static_cast<uint32_t>(tm.tm_year);
  app_dbg_printf(APP_DBG_FTEST, "Curr time(%d, %d, %d, %d, %d, %d)", static_cast<int>(n[5]), static_cast<int>(n[4]),
                 static_cast<int>(n[3]), static_cast<int>(n[2]), static_cast<int>(n[1]), static_cast<int>(n[0]));
  snprintf(s.text, sizeof s.text, "%04d-%02d-%02d=%02d:%02d:%02d", static_cast<int>(n[5]), static_cast<int>(n[4]),
           static_cast<int>(n[3]), static_cast<int>(n[2]), static_cast<int>(n[1]), static_cast<int>(n[0]));
  const uint32_t* r = s.rtc_ref;
  const bool same = n[5] == r[5] && n[4] == r[4] && n[3] == r[3] && n[2] == r[2] && n[1] == r[1];
  // The second has to be exactly the reference's plus 5. Both references start at second 0, so the
  // sum can't pass 59.
  if (same && n[0] == r[0] + 5) {
    if (s.nPcbaStep == 18) {
      action(s.text, 0);
      rtc_reference(2008, 7, 31);
      step(19);
      // The second round gets its full time before the error below.
      tick0();
    } else {
      action(s.text, 1);
      HXC_PCBA_TestRTCFinish();
    }
    return;
  }
  // Tested for equality, so the error is shown and sounded once when the counter passes 61. The
  // step isn't changed, and the operator goes on with the power key.
  if (s.nPcbaTick == 61) {
    action("RTC Error", 0);
    hxc_pcba_beep(500);
    hxc_pcba_beep(500);
    hxc_pcba_beep(300);
    action("*Power to next >>", 1);
  }
}

void HXC_PCBA_TestRTCFinish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestRTCFinish()");
  hxc_pcba_disable(PCBA_ITEM_RTC);
  next_item();
  // Written after next_item, so that it stands over whatever the next item's start left in the
  // counter.
  st().nPcbaTick = 54;
}

// ---- item 10: USB ----

void HXC_PCBA_TestUSBStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestUSBStart()");
  hxc_pcba_beep(0);
  // The movie of the record test is deleted before the storage is offered to a computer. An error
  // text from last_movie is replaced by the cable prompt below.
  if (last_movie() == 0) app_dmf_delete_file(kDcfMovies, st().file);
  dly_tsk(500);
  hxc_pcba_beep(0);
  HXC_PCBA_Gui_Item("USB Test:");
  action("connect USB cable", 0);
  action("", 1);
  step(20);
}

void HXC_PCBA_TestUSBHandle(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestUSBHandle()");
  // The LCD is switched off before mass storage starts; HXC_PCBA_TestUSBFinish switches it on
  // again before drawing.
  HXC_Vout_LCD_Power(0);
  App_Msc_Start();
}

void HXC_PCBA_TestUSBFinish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestUSBFinish()");
  HXC_Vout_LCD_Power(1);
  HXC_PCBA_Gui_Item("USB Test:");
  action("*Power to Finish", 0);
  action("", 1);
  step(101);
}

// ---- item 13: the fast-LCD loop ----

void HXC_PCBA_TestFLCDStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestFLCDStart()");
  HXC_PCBA_Gui_JPG("pcba_logo.jpg");
  hxc_pcba_beep(300);
  HXC_PCBA_Gui_Title("");
  HXC_PCBA_Gui_Item("Fast Lcd Test:");
  action("*PreRec to start...", 0);
  step(21);
  tick0();
}

// Entered in two ways. The PreRecord key at step 21 starts the loop: the LCD is initialised and
// bFastLcdLoop set. From then on hxc_pcba_items_tick calls it at each tick, and the steps run 22
// (black, white), 8 and 9 (record), 24 to 27 (play, delete), 28 and 29. The waits compare the
// counter for equality, which relies on that call per tick.
void HXC_PCBA_TestFLCDHandle(void) {
  pcba_status_t& s = st();
  if (s.bFastLcdLoop == 0) {
    if (s.nPcbaStep != 21) return;
    dly_tsk(10);
    HXC_Vout_LCD_Init();
    HXC_Vout_LCD_Set_Rotate(0);
    HXC_Vout_LCD_Power(1);
    dly_tsk(100);
    action("LCD check...", 0);
    step(22);
    s.bFastLcdLoop = 1;
    HXC_PCBA_Gui_JPG("pcba_black.jpg");
    tick0();
    return;
  }
  switch (s.nPcbaStep) {
    case 22:
      if (s.nPcbaTick == 30) HXC_PCBA_Gui_JPG("pcba_white.jpg");
      if (s.nPcbaTick == 60) {
        // With bFastLcdLoop set, the record item takes its short path and comes back at step 24.
        HXC_PCBA_Next_Item(PCBA_ITEM_RECORD);
        tick0();
      }
      return;
    case 24:
      if (s.nPcbaTick == 10) {
        step(25);
        tick0();
        HXC_PCBA_Setup_Video_Play();
      }
      return;
    case 26:
      if (s.nPcbaTick == 5) {
        step(27);
        app_pback_cmd(0x136, 0x100);
        tick0();
      }
      return;
    case 28:
      if (s.nPcbaTick == 15) {
        step(29);
        tick0();
        // The play mode event at step 29 calls HXC_PCBA_TestFLCDFinish.
        HXC_PCBA_Setup_Photo_Play();
      }
      return;
    default: return;
  }
}

void HXC_PCBA_TestFLCDFinish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_TestFLCDFinish()");
  // Cleared before the restart, so that the screen waits at step 21 for a new key press instead of
  // running on with the ticks.
  st().bFastLcdLoop = 0;
  HXC_PCBA_TestFLCDStart();
}

}  // extern "C"
