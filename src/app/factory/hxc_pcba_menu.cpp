// The factory test menu: its state, entry table, screen, loop, list keys,
// the preview and waiting helpers of the entries, and the simple entries
// (see hxc_pcba_menu.h). The lens entries are hxc_pcba_menu_lens.cpp, the
// microphone entries hxc_pcba_menu_mic.cpp.
#include "src/app/factory/hxc_pcba_menu.h"

#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "src/app/calib/calib_capture.h"
#include "src/app/factory/hxc_pcba_cali.h"
#include "src/app/factory/hxc_pcba_mode.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/input/touch.h"
#include "src/app/screens/app_charge.h"
#include "src/app/screens/app_menu_item.h"
#include "src/app/screens/app_setting.h"
#include "src/app/screens/hxc_touchcali.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/drivers/hal_call.h"
#include "src/fio/fs/file_text.h"
#include "src/img/manager/app_img.h"
#include "src/img/params/calib_af.h"
#include "src/mwcore/mw_slot.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"
#include "src/ui/menu.h"

namespace {

// Slot 0 holds the title, which shifts the list by one: entry i is drawn in slot i + 1.
constexpr uint32_t kTitleSlot = 0;
constexpr uint32_t kColourText = 0x31, kColourItem = 0x94, kColourCurrent = 0xe8, kColourTitle = 0x2e;
constexpr uint32_t kFrameObj = 0x89;
constexpr int kGyroClass = 3;
// Timer class 3 fires each 250 ms and arrives as HMSG_TIMER + 3, which the gyro loop tests for.
constexpr uint32_t kGyroPeriodMs = 250;
constexpr int kBeep = 4;
// The message that tells the entries that the video preview is up.
constexpr uint32_t kPreviewWord = 0xba000001u;
constexpr const char* kLensDump = "A:\\LensCaliData.csv";

void beep() { HXC_Audio_Play_File(kBeep, 0); }
void colours(uint32_t slot, uint32_t bg) { GUI_Set_Color(GUI_TEXT_LINE_OBJ0 + slot, kColourText, bg); }

// The table's handlers take no argument, so the lens check gets its distance through these
// wrappers: 1 for macro, 0 for infinity.
void lens_macro() { HXC_PCBA_Menu_DoLensVerify(1); }
void lens_infinity() { HXC_PCBA_Menu_DoLensVerify(0); }
// Keeps the unused numbers of the list selectable. The screen is already cleared when it is
// called, and the list comes back with the next up or down key.
void placeholder() {}

// Back to the list from an entry's own loop.
void back_to_list() {
  // Also unregisters the timers, which ends the cyclic timer of the gyro test.
  HXC_PCBA_Menu_Init();
  GUI_Hide(kFrameObj);
}

}  // namespace

extern "C" {

pcba_menu_status_t sPcbaMenuStatus;

// The position in the table is the value of nCurItem and fixes the text slot, so the entries have
// to stay in the order of their numbers. The last record holds an end word in place of the name
// pointer: it must not be printed, and the loops below therefore stop at PCBA_MENU_ITEMS.
const pcba_menu_item_t sPcbaMenuItem[PCBA_MENU_ITEMS + 1] = {
    {"1.Mfg", 5, 30, HXC_PCBA_Menu_DoShowVer},
    {"2.TouchCali", 5, 50, HXC_TouchCali_Start},
    {"3.Show Mic", 5, 70, HXC_PCBA_Menu_DoShowMic},
    {"4.Dump Lens", 5, 90, HXC_PCBA_Menu_DoDumpLens},
    {"5.Macro test", 5, 110, lens_macro},
    {"6.Inf test", 5, 130, lens_infinity},
    {"7.Fire Flash", 5, 150, DoPcbaFireFlash},
    {"8.Clean LSC", 5, 170, HXC_PCBA_CaliLSClean},
    {"9.Lens verify", 5, 190, lens_infinity},
    {"10.Gyro test", 250, 30, HXC_PCBA_Menu_DoGyroTest},
    {"11.Motor Noise", 250, 50, HXC_PCBA_Menu_DoMotorNoise},
    {"12.Mic Test", 250, 70, HXC_PCBA_Menu_DoMicTest},
    {"13..AutoCap", 250, 90, HXC_PCBA_Menu_DoAutoCap},
    {"14.", 250, 110, placeholder},
    {"15.", 250, 130, placeholder},
    {"16.", 250, 150, placeholder},
    {"17.", 250, 170, placeholder},
    {"18.Lens life", 250, 190, HXC_PCBA_Menu_DoLensLife},
    {reinterpret_cast<const char*>(static_cast<uintptr_t>(PCBA_MENU_END_WORD)), 1, 0, nullptr},
};

void hxc_pcba_menu_reset(void) { memset(&sPcbaMenuStatus, 0, sizeof sPcbaMenuStatus); }

void HXC_PCBA_Menu_Show(uint32_t slot, uint32_t x, uint32_t y, const char* text) {
  app_dbg_printf(APP_DBG_GUI, "HXC_PCBA_Menu_Show(%d, %s)", static_cast<int>(slot), text);
  GUI_Show_String(slot, x, y, text);
}

// Takes over the calling task: the loop has no exit. Messages are handled one at a time, and the
// screen is flushed after each, so a handler that returns soon needs no flush of its own.
void HXC_PCBA_Menu_Start(void) {
  const app_record_t* cur = GET_CURR_APP();
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_Start(), curapp=%d", cur != nullptr ? static_cast<int>(cur->id) : -1);
  HXC_PCBA_Menu_Init();
  for (;;) {
    uint32_t msg = 0;
    // A failed receive leaves no message to handle and is simply repeated.
    if (app_msg_receive(&msg) != 0) continue;
    app_dbg_printf(APP_DBG_FTEST, "msg = 0x%08X", static_cast<unsigned>(msg));
    HXC_PCBA_Menu_On_Message(msg);
    GUI_Flush();
  }
}

void HXC_PCBA_Menu_On_Message(uint32_t msg) {
  switch (msg) {
    case HMSG_KEY_DOWN + HXC_KEY_TELE:
    case HMSG_KEY_DOWN + HXC_KEY_DOWN: HXC_PCBA_Menu_BtnDown(); return;
    case HMSG_KEY_DOWN + HXC_KEY_WIDE:
    case HMSG_KEY_DOWN + HXC_KEY_UP: HXC_PCBA_Menu_BtnUp(); return;
    case HMSG_KEY_DOWN + HXC_KEY_RECORD:
    case HMSG_KEY_DOWN + HXC_KEY_SHUT2:
    case HMSG_KEY_DOWN + HXC_KEY_ENTER: HXC_PCBA_Menu_BtnEnter(); return;
    // Switching off takes two messages: the key starts it, and HMSG_ASYNC_OPR_FINISH then cuts the
    // power.
    case HMSG_KEY_DOWN + HXC_KEY_POWER: App_Charge_Set_PowerOff(); return;
    case HMSG_ASYNC_OPR_FINISH: pwc_power_off(); return;
    default: break;
  }
  // Timer messages carry their class in the offset, so HMSG_TIMER + 3 is dispatched as class 3.
  // Those beyond class 6 are ignored.
  if (msg >= HMSG_TIMER && msg <= HMSG_TIMER + 6) app_timer_dispatch(static_cast<int>(msg - HMSG_TIMER));
}

// Draws the list with no timer left running. The selected entry isn't touched, so coming back from
// a test shows the same line.
void HXC_PCBA_Menu_Init(void) {
  sPcbaMenuStatus.TotalTestMenuItemNum = PCBA_MENU_ITEMS;
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_Init(), TotalTestMenuItemNum = %d",
                 static_cast<int>(sPcbaMenuStatus.TotalTestMenuItemNum));
  app_timer_unregister_all();
  HXC_PCBA_Menu_DrawTestMenu();
}

// Draws the whole list in the normal colour and then the selected entry once more in its own,
// which removes the old highlight without having to remember it. It beeps at each call, so a move
// of the selection is heard.
void HXC_PCBA_Menu_DrawTestMenu(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_DrawTestMenu()");
  beep();
  GUI_Set_Color(GUI_TEXT_LINE_OBJ0 + kTitleSlot, kColourText, kColourTitle);
  HXC_PCBA_Menu_Show(kTitleSlot, 15, 1, "PCBA Menu");
  const int32_t n = sPcbaMenuStatus.TotalTestMenuItemNum;
  for (int32_t i = 0; i < n && i < static_cast<int32_t>(PCBA_MENU_ITEMS); ++i) {
    const pcba_menu_item_t& it = sPcbaMenuItem[i];
    colours(static_cast<uint32_t>(i) + 1, kColourItem);
    HXC_PCBA_Menu_Show(static_cast<uint32_t>(i) + 1, it.x, it.y, it.name);
  }
  const int32_t cur = sPcbaMenuStatus.nCurItem;
  // A selection outside the table leaves the list without a highlight.
  if (cur >= 0 && cur < n && cur < static_cast<int32_t>(PCBA_MENU_ITEMS)) {
    const pcba_menu_item_t& it = sPcbaMenuItem[cur];
    colours(static_cast<uint32_t>(cur) + 1, kColourCurrent);
    HXC_PCBA_Menu_Show(static_cast<uint32_t>(cur) + 1, it.x, it.y, it.name);
  }
}

void HXC_PCBA_Menu_BtnUp(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_BtnUp()");
  pcba_menu_status_t& s = sPcbaMenuStatus;
  // Wraps around: up from the first entry goes to the last. BtnDown does the reverse.
  s.nCurItem = s.nCurItem == 0 ? s.TotalTestMenuItemNum - 1 : s.nCurItem - 1;
  HXC_PCBA_Menu_DrawTestMenu();
}

void HXC_PCBA_Menu_BtnDown(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_BtnDown()");
  pcba_menu_status_t& s = sPcbaMenuStatus;
  s.nCurItem = s.nCurItem >= s.TotalTestMenuItemNum - 1 ? 0 : s.nCurItem + 1;
  HXC_PCBA_Menu_DrawTestMenu();
}

void HXC_PCBA_Menu_CleanOSD(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_CleanOSD()");
  HXC_PCBA_Menu_Show(kTitleSlot, 15, 1, "");
  // An empty string in the same slot and place takes the entry's text away.
  for (uint32_t i = 0; i < PCBA_MENU_ITEMS; ++i) HXC_PCBA_Menu_Show(i + 1, sPcbaMenuItem[i].x, sPcbaMenuItem[i].y, "");
}

// Clears the list and runs the selected entry. A handler may stay in a loop of its own for a long
// time, so the cleared screen has to be flushed before the call and can't wait for the flush in
// HXC_PCBA_Menu_Start.
void HXC_PCBA_Menu_BtnEnter(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_BtnEnter()");
  beep();
  HXC_PCBA_Menu_CleanOSD();
  GUI_Flush();
  const int32_t cur = sPcbaMenuStatus.nCurItem;
  // Checked after the screen has been cleared, so a selection outside the table leaves it empty.
  if (cur < 0 || cur >= static_cast<int32_t>(PCBA_MENU_ITEMS)) return;
  if (sPcbaMenuItem[cur].handler != nullptr) sPcbaMenuItem[cur].handler();
}

void HXC_PCBA_Menu_Setup_Video_Preview(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_Setup_Video_Preview()");
  hxc_pcba_video_preview_pipe();
}

// Blocks until the given word arrives, with no time limit. Other messages are logged and dropped,
// keys and timers included, so start timers after this call, as the gyro test does.
void HXC_PCBA_Menu_Waiting_Message(uint32_t word) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_Waiting_Message(wait_msg=%08X)", static_cast<unsigned>(word));
  for (;;) {
    uint32_t msg = 0;
    if (app_msg_receive(&msg) != 0) continue;
    if (msg == word) return;
    app_dbg_printf(APP_DBG_FTEST, "msg = 0x%08X", static_cast<unsigned>(msg));
  }
}

// ---- simple entries ----------------------------------------------------

void HXC_PCBA_Menu_DoShowVer(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_DoShowVer()");
  HXC_Version_Show_PartNumber();
}

// Shows the stored microphone gains. It reuses slots 0 and 1, those of the title and the first
// entry, which the next drawing of the list sets back.
void HXC_PCBA_Menu_DoShowMic(void) {
  char line[40];
  snprintf(line, sizeof line, "Left Gain = %d", static_cast<int>(hxc_pref_get(pref_pcba_cali_mic_left_gain)));
  HXC_PCBA_Menu_Show(0, 16, 30, line);
  snprintf(line, sizeof line, "Right Gain = %d", static_cast<int>(hxc_pref_get(pref_pcba_cali_mic_right_gain)));
  HXC_PCBA_Menu_Show(1, 16, 50, line);
}

void HXC_PCBA_Menu_DoDumpLens(void) {
  app_dbg_printf(APP_DBG_INFO, "before delete %s\n", kLensDump);
  // The old dump is removed first. If the open then fails, no earlier file is left that could be
  // taken for the new one.
  FILEdelete(kLensDump);
  app_dbg_printf(APP_DBG_INFO, "after delete %s\n", kLensDump);
  FF_FILE* f = FILEopen(kLensDump, "w");
  if (f == nullptr) {
    app_dbg_printf(APP_DBG_INFO, "open output file fail\n");
    HXC_PCBA_Menu_Show(0, 16, 30, "Open Err!");
    return;
  }
  // One value to a line in the order of the map, so the line number less one is the entry's index.
  for (int16_t v : calib_lens_map) FILEprintf(f, "%d\n", static_cast<int>(v));
  FILEclose(f);
  HXC_PCBA_Menu_Show(0, 16, 30, "Save Complete!");
}

// The same control sequence as the strobe test, held for 1000. The delay blocks the menu, so the
// message appears afterwards.
void DoPcbaFireFlash(void) {
  app_dbg_printf(APP_DBG_FTEST, "DoPcbaFireFlash");
  HXC_Flash_Fire_Ctrl(0);
  HXC_Flash_Fire(1);
  dly_tsk(1000);
  HXC_Flash_Fire_Ctrl(1);
  HXC_PCBA_Menu_Show(0, 16, 30, "Fire Complete!");
}

// Shows the gyro's x and y live until the playback key returns to the list. It runs its own
// message loop, so the keys of the menu don't work here and the power key has to be handled again.
void HXC_PCBA_Menu_DoGyroTest(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_DoGyroTest()");
  HXC_Touch_Enable(0);
  HXC_PCBA_Menu_Show(1, 170, 1, "Gyro Test...");
  HXC_PCBA_Menu_Show(2, 120, 80, "x = 0");
  HXC_PCBA_Menu_Show(3, 120, 120, "y = 0");
  GUI_Flush();
  HXC_PCBA_Menu_Setup_Video_Preview();
  // The menus and the timer below come after the preview is up and has had 1000 to settle.
  HXC_PCBA_Menu_Waiting_Message(kPreviewWord);
  dly_tsk(1000);
  MENU_Exec(&menu_video_res, 1);
  // Runs the video size and stabilization menu items before the first reading is asked for.
  MENU_Exec(&menu_stabilization, 0);
  app_timer_cyclic_start(kGyroClass, kGyroPeriodMs);
  beep();
  for (;;) {
    uint32_t msg = 0;
    if (app_msg_receive(&msg) != 0) continue;
    // Timer messages come four times a second and are left out of the log, which the readings
    // already fill.
    if ((msg & 0xff000000u) != HMSG_TIMER) app_dbg_printf(APP_DBG_FTEST, "msg = 0x%08X", static_cast<unsigned>(msg));
    if (msg == HMSG_KEY_DOWN + HXC_KEY_POWER) {
      App_Charge_Set_PowerOff();
      pwc_power_off();
    } else if (msg == HMSG_KEY_DOWN + HXC_KEY_PLAYBACK) {
      // Stops the timer through HXC_PCBA_Menu_Init. The flush is needed here because the return
      // skips the one at the end of this loop.
      back_to_list();
      GUI_Flush();
      return;
    } else if (msg == HMSG_TIMER + kGyroClass) {
      uint8_t rec[16] = {};
      app_img_get_gyro(mw_arg_of(rec));
      // The readings are signed 16-bit values, low byte first: x in bytes 4 and 5, y in 6 and 7.
      // The cast to int16_t restores the sign: bytes 0xF0, 0xFF give 0xFFF0, shown as -16.
      const int x = static_cast<int16_t>(static_cast<uint16_t>(rec[4] | (rec[5] << 8)));
      const int y = static_cast<int16_t>(static_cast<uint16_t>(rec[6] | (rec[7] << 8)));
      char line[24];
      snprintf(line, sizeof line, "x = %d", x);
      HXC_PCBA_Menu_Show(2, 120, 80, line);
      snprintf(line, sizeof line, "y = %d", y);
      HXC_PCBA_Menu_Show(3, 120, 120, line);
      app_dbg_printf(APP_DBG_FTEST, "x=%d, y=%d", x, y);
    }
    GUI_Flush();
  }
}

// Brings the preview up, lets it run for 1000 and beeps, then takes one picture without a key
// press.
void HXC_PCBA_Menu_DoAutoCap(void) {
  HXC_PCBA_Menu_Setup_Video_Preview();
  HXC_PCBA_Menu_Waiting_Message(kPreviewWord);
  dly_tsk(1000);
  beep();
  // A still capture that writes its photo and its raw picture's hook
  // releases it at once.
  calib_set_capture_mode(1);
  // The raw picture is fetched unless the change to capture returned -1.
  if (calib_preview_to_capture(CALIB_DUMP_FILE, nullptr) != -1) calib_capture_raw();
}

}  // extern "C"
