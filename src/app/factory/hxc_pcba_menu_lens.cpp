// The factory test menu's lens entries: the focus check at macro and at
// infinity with its contrast focus search and judge, and the lens
// endurance run (see hxc_pcba_menu.h).
#include <stdio.h>

#include "kernel.h"
#include "src/app/factory/hxc_pcba_menu.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/hxc/hxc_motor.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/image/hxc_ip.h"
#include "src/app/input/touch.h"
#include "src/app/screens/app_charge.h"
#include "src/app/screens/app_menu_item.h"
#include "src/base/app_log.h"
#include "src/base/byteorder.h"
#include "src/base/key_codes.h"
#include "src/devices/lens.h"
#include "src/drivers/hal_call.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/manager/app_img.h"
#include "src/mwcore/mw_slot.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"
#include "src/ui/menu.h"

namespace {

// The class number comes back added to HMSG_TIMER in the message word, so each loop recognises its
// own tick by comparing with HMSG_TIMER plus its class.
constexpr int kJudgeClass = 2, kLifeClass = 4;
constexpr uint32_t kJudgePeriodMs = 500, kLifePeriodMs = 100;
constexpr uint32_t kFrameObj = 0x89;
constexpr uint32_t kColourText = 0x31, kColourPass = 0x94, kColourFail = 0xe8, kColourFrame = 0xff;
constexpr uint32_t kPreviewWord = 0xba000001u;
constexpr uint32_t kScanSettleMs = 67;
constexpr uint32_t kLifeZoomSteps = 600, kLifeFocusSteps = 300;
// The focus values of the statistics record: from byte 86, one per tile.
constexpr unsigned kFocusValues = IMG_AF_STAT_ARRAY(1);

void show(uint32_t slot, uint32_t x, uint32_t y, const char* text) { HXC_PCBA_Menu_Show(slot, x, y, text); }
void beep() { HXC_Audio_Play_File(4, 0); }

lens_focus_status focus_status() {
  lens_focus_status f{};
  lens_get_focus_status(&f);
  return f;
}

// The record starts zeroed, so if the call fills nothing in, the tile count is 0 and the value is
// 0, which fails against every limit.
uint32_t read_focus_value() {
  uint8_t rec[IMG_AF_STAT_BYTES] = {};
  app_img_get_af_stat(mw_arg_of(rec));
  return hxc_pcba_menu_focus_value(rec);
}

void log_focus(const lens_focus_status& f) {
  app_dbg_printf(APP_DBG_INFO, "focus_pt=%d, inf_pt=%d, near_pt=%d", static_cast<int>(f.point),
                 static_cast<int>(f.far_pt), static_cast<int>(f.near_pt));
}

const char* lens_label(int mode, int position) {
  if (mode == 1) return position == PCBA_MENU_TELE ? "Lens MARCO (Tele)" : "Lens MARCO (Wide)";
  return position == PCBA_MENU_TELE ? "Lens INF (Tele)" : "Lens INF (Wide)";
}

// Blocks until the motors are idle, so a caller can start a focus scan straight after it. The
// direction travels in the shared sZoomOptical, which must be set before the move is started.
void zoom_to(uint8_t direction, const char* log) {
  app_dbg_printf(APP_DBG_FTEST, "%s", log);
  sZoomOptical.action = direction;
  HXC_OZoom_GetCurrDistance();
  app_lens_move(&sZoomOptical);
  HXC_Motor_Wait_Idle();
}

}  // namespace

extern "C" {

// A mode other than 1 counts as infinity, as in lens_label. The caller compares strictly: at macro
// wide 2800 fails and 2801 passes.
uint32_t hxc_pcba_menu_focus_limit(int mode, int position) {
  if (mode == 1) return position == PCBA_MENU_TELE ? 2500u : 2800u;
  return position == PCBA_MENU_TELE ? 1400u : 1300u;
}

uint32_t hxc_pcba_menu_focus_value(const uint8_t* rec) {
  // The cast keeps the product unsigned: two 16-bit counts can reach 65535 x 65535, which fits 32
  // unsigned bits but not a signed int.
  const uint32_t tiles = static_cast<uint32_t>(load_le16(rec)) * load_le16(rec + 2);
  if (tiles == 0) return 0;
  // The record holds IMG_AF_STAT_TILES values a statistic.
  const uint32_t n = tiles < IMG_AF_STAT_TILES ? tiles : IMG_AF_STAT_TILES;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += load_le16(rec + kFocusValues + 2 * i);
  // Integer division drops the fraction: 4 x 2 tiles whose values add up to 12007 give 12007 / 8 =
  // 1500.
  return sum / tiles;
}

void HXC_PCBA_Menu_ZoomIn(void) { zoom_to(HXC_ZOOM_TELE, "HXC_PCBA_Menu_ZoomIn()"); }
void HXC_PCBA_Menu_ZoomOut(void) { zoom_to(HXC_ZOOM_WIDE, "HXC_PCBA_Menu_ZoomOut()"); }

// Moves far by half_range, then walks near in steps, reading the contrast after each, and finally
// travels back far to the best reading. With (400, 100, 10) and near_pt at 200 or more it takes 20
// readings, at 10 to 200 from the far end; if the best came at 130, the way back is 200 - 130 =
// 70. The moves are relative and each is waited for, so nothing else may drive the focus
// meanwhile.
void HXC_PCBA_Menu_FindBestFocusStep(uint32_t speed, uint32_t half_range, uint32_t step) {
  app_dbg_printf(APP_DBG_INFO, "HXC_PCBA_Menu_FindBestFocusStep (%d, %d, %d)", static_cast<int>(speed),
                 static_cast<int>(half_range), static_cast<int>(step));
  const lens_focus_status f = focus_status();
  log_focus(f);
  const uint32_t sp = static_cast<uint16_t>(speed);
  lens_focus_far(sp, half_range);
  HXC_Motor_Wait_Idle();
  // The walk is centred on the starting point unless near_pt, read before the far move, is
  // smaller. With near_pt at 0 the loop does not run and the branch for no reading takes the focus
  // back.
  uint32_t range = 2 * half_range;
  if (f.near_pt < range) range = f.near_pt;
  uint32_t best = 0, best_pos = 0;
  // The near travel since the far move, and where the best reading was
  // taken on it (each reading comes after its step).
  uint32_t moved = 0, best_at = 0;
  char line[32];
  // A step of 0 would never end the scan: it takes one reading.
  for (uint32_t pos = 0; pos < range; pos += step) {
    snprintf(line, sizeof line, "Scan AF (%d)", static_cast<int>(pos));
    show(2, 40, 40, line);
    GUI_Flush();
    lens_focus_near(sp, step);
    HXC_Motor_Wait_Idle();
    moved += step;
    dly_tsk(kScanSettleMs);
    const uint32_t value = read_focus_value();
    snprintf(line, sizeof line, "%d", static_cast<int>(value));
    show(3, 200, 100, line);
    GUI_Flush();
    // The first reading is taken even when it is 0, so best_at names a real position after any
    // walk. Later ones must be strictly greater, so among equal readings the first, farthest one
    // wins.
    if (value > best || moved == step) {
      if (value > best) best = value;
      // Used for the log only: it is the count before the step, so it lies one step short of
      // best_at.
      best_pos = pos;
      best_at = moved;
    }
    if (step == 0) break;
  }
  app_dbg_printf(APP_DBG_INFO, "best focus %d at %d", static_cast<int>(best), static_cast<int>(best_pos));
  // Back to where the best reading was taken: the travel since it, far.
  // Without a reading the focus goes back where the scan began.
  if (moved == 0) {
    if (half_range != 0) {
      lens_focus_near(sp, half_range);
      HXC_Motor_Wait_Idle();
    }
    return;
  }
  // Cannot go below zero, as best_at is a former value of moved. It is 0 when the last reading was
  // the best, and no move is made then.
  const uint32_t back = moved - best_at;
  if (back != 0) {
    lens_focus_far(sp, back);
    HXC_Motor_Wait_Idle();
  }
}

// With rescan 0 the automatic controls get about six seconds to settle before the scan; otherwise
// it starts at once from the current focus. Both ways leave the controls off, so the focus stays
// where the last scan put it.
void HXC_PCBA_Menu_AutoFocus(int rescan, int mode) {
  char line[48];
  if (rescan == 0) {
    for (int n = 6; n >= 1; --n) {
      snprintf(line, sizeof line, "Wait AF converge (%d)", n);
      show(2, 40, 40, line);
      GUI_Flush();
      dly_tsk(1000);
    }
  }
  // The auto focus is among the controls switched off here; left on, it could move the lens
  // between a step and its reading and spoil the travel count.
  HXC_IP_Set3AControl(0, 0, 0, 0);
  show(2, 40, 40, "Start AF...");
  GUI_Flush();
  lens_focus_status f = focus_status();
  log_focus(f);
  const bool lines = rescan == 0 && mode == 0;
  if (lines) {
    snprintf(line, sizeof line, "focus_pt=%d, inf=%d", static_cast<int>(f.point), static_cast<int>(f.far_pt));
    show(4, 40, 160, line);
    GUI_Flush();
  }
  // Each pass starts from the best position of the one before, with a smaller range and step.
  // Where near_pt does not cut a range, the first branch takes 20 + 6 + 6 = 32 readings and the
  // rescan 40 + 5 + 10 = 55.
  if (rescan == 0) {
    HXC_PCBA_Menu_FindBestFocusStep(400, 100, 10);
    HXC_PCBA_Menu_FindBestFocusStep(200, 6, 2);
    HXC_PCBA_Menu_FindBestFocusStep(100, 3, 1);
  } else {
    HXC_PCBA_Menu_FindBestFocusStep(1200, 200, 10);
    HXC_PCBA_Menu_FindBestFocusStep(400, 10, 4);
    HXC_PCBA_Menu_FindBestFocusStep(100, 5, 1);
  }
  show(2, 40, 40, "*Record to ZoomIn/Out");
  if (lines) {
    f = focus_status();
    snprintf(line, sizeof line, "F focus_pt=%d, inf=%d", static_cast<int>(f.point), static_cast<int>(f.far_pt));
    show(5, 40, 200, line);
    // The cast keeps the sign of a small difference: far_pt 100 and point 103 show -3.
    snprintf(line, sizeof line, "diff = %d", static_cast<int>(static_cast<int16_t>(f.far_pt - f.point)));
    show(6, 320, 80, line);
  }
  GUI_Flush();
}

// Runs on a timer message received by the loop of DoLensVerify, so no judgement is made during a
// scan, which uses text slot 3 for its own readings. It leaves the flush to that loop.
void HXC_PCBA_Menu_DoLensVerify_Timer(int mode, int position) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_PCBA_Menu_DoLensVerify_Timer()");
  const uint16_t x[1] = {160}, y[1] = {80}, w[1] = {160}, h[1] = {80};
  GUI_Set_Position(kFrameObj, x, y);
  GUI_Set_Size(kFrameObj, w, h);
  GUI_Show(kFrameObj);
  const uint32_t value = read_focus_value();
  const bool pass = value > hxc_pcba_menu_focus_limit(mode, position);
  const uint32_t c = pass ? kColourPass : kColourFail;
  GUI_Set_Color(GUI_TEXT_LINE_OBJ0 + 3, kColourText, c);
  GUI_Set_Color(kFrameObj, c, kColourFrame);
  char line[16];
  snprintf(line, sizeof line, "%d", static_cast<int>(value));
  show(3, 200, 100, line);
  app_dbg_printf(APP_DBG_FTEST, "focus value %d: %s", static_cast<int>(value), pass ? "pass" : "fail");
}

// Prepares the preview and the lens, focuses once at wide, then serves keys and judge ticks until
// Playback returns to the list.
void HXC_PCBA_Menu_DoLensVerify(int mode) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_DoLensVerify()");
  HXC_Led_Set_Mode(4);
  HXC_Led_SetSelf(1);
  HXC_Touch_Enable(0);
  show(1, 170, 1, "Lens Test...");
  show(2, 40, 40, "*Record to ZoomIn/Out");
  show(3, 50, 80, "");
  GUI_Flush();
  HXC_PCBA_Menu_Setup_Video_Preview();
  HXC_PCBA_Menu_Waiting_Message(kPreviewWord);
  dly_tsk(1000);
  beep();
  MENU_Exec(&menu_video_res, 0);
  // The menu index runs opposite to mode: macro (1) executes item 0 and infinity item 1.
  MENU_Exec(&menu_macro, mode == 1 ? 0 : 1);
  int position = PCBA_MENU_WIDE;
  show(1, 100, 1, lens_label(mode, position));
  GUI_Flush();
  HXC_IP_Set3AControl(1, 1, 1, 1);
  HXC_OZoom_Reset();
  HXC_Motor_Wait_Idle();
  LENS_INFO info{};
  lens_get_info(&info);
  app_dbg_printf(APP_DBG_INFO, "zoom_total_step=%d, zpi=%d, focus_total_step=%d, fpi=%d",
                 static_cast<int>(info.zoom_range), static_cast<int>(info.zoom_pi), static_cast<int>(info.focus_range),
                 static_cast<int>(info.focus_pi));
  // Ticks may arrive from here on, but they are acted on only in the loop below, after the first
  // focus search.
  app_timer_cyclic_start(kJudgeClass, kJudgePeriodMs);
  HXC_PCBA_Menu_ZoomOut();
  HXC_PCBA_Menu_AutoFocus(0, mode);
  for (;;) {
    uint32_t msg = 0;
    if (app_msg_receive(&msg) != 0) continue;
    // Timer messages are kept out of the log, which they would otherwise fill twice a second.
    if ((msg & 0xff000000u) != HMSG_TIMER) app_dbg_printf(APP_DBG_FTEST, "msg = 0x%08X", static_cast<unsigned>(msg));
    if (msg == HMSG_KEY_DOWN + HXC_KEY_POWER) {
      App_Charge_Set_PowerOff();
      pwc_power_off();
    } else if (msg == HMSG_KEY_DOWN + HXC_KEY_RECORD) {
      // The previous search left the controls off; they must be on again for the countdown in
      // AutoFocus to let them settle at the new zoom position.
      HXC_IP_Set3AControl(1, 1, 1, 1);
      position = position == PCBA_MENU_WIDE ? PCBA_MENU_TELE : PCBA_MENU_WIDE;
      show(1, 100, 1, lens_label(mode, position));
      show(2, 40, 40, "Move Lens...");
      GUI_Flush();
      if (position == PCBA_MENU_TELE)
        HXC_PCBA_Menu_ZoomIn();
      else
        HXC_PCBA_Menu_ZoomOut();
      HXC_PCBA_Menu_AutoFocus(0, mode);
    } else if (msg == HMSG_KEY_DOWN + HXC_KEY_SHUT1) {
      // Searches again at the same zoom position with the controls still off, starting from the
      // focus the last search left.
      HXC_PCBA_Menu_AutoFocus(1, mode);
    } else if (msg == HMSG_KEY_DOWN + HXC_KEY_PLAYBACK) {
      HXC_PCBA_Menu_Init();
      GUI_Hide(kFrameObj);
      GUI_Flush();
      return;
    } else if (msg == HMSG_TIMER + kJudgeClass) {
      HXC_PCBA_Menu_DoLensVerify_Timer(mode, position);
    }
    GUI_Flush();
  }
}

// Starts paused. Record toggles the run, and each tick that finds both motors idle starts the next
// of four moves.
void HXC_PCBA_Menu_DoLensLife(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_PCBA_Menu_DoLensLife()");
  HXC_Led_Set_Mode(4);
  HXC_Touch_Enable(0);
  show(1, 70, 20, "Lens life Test...");
  show(2, 70, 80, "record to start/pause...");
  HXC_PCBA_Menu_Setup_Video_Preview();
  HXC_PCBA_Menu_Waiting_Message(kPreviewWord);
  dly_tsk(1000);
  beep();
  MENU_Exec(&menu_video_res, 0);
  HXC_Zoom_Update_MaxSpeed(1);
  // The third control, the auto focus, is off so that it adds no focus moves of its own to the
  // cycle.
  HXC_IP_Set3AControl(1, 1, 0, 1);
  HXC_OZoom_Reset();
  HXC_Motor_Wait_Idle();
  app_timer_cyclic_start(kLifeClass, kLifePeriodMs);
  bool running = false;
  int phase = 0;
  for (;;) {
    uint32_t msg = 0;
    if (app_msg_receive(&msg) != 0) continue;
    if ((msg & 0xff000000u) != HMSG_TIMER) app_dbg_printf(APP_DBG_FTEST, "msg = 0x%08X", static_cast<unsigned>(msg));
    if (msg == HMSG_KEY_DOWN + HXC_KEY_RECORD) {
      // Pausing only holds back the next move: one under way finishes, and the phase is kept for
      // the resume.
      running = !running;
      show(2, 70, 80, running ? "record to pause..." : "record to start...");
    } else if (msg == HMSG_TIMER + kLifeClass && running) {
      const lens_focus_status f = focus_status();
      lens_zoom_status z{};
      lens_get_zoom_status(&z);
      // A tick with either motor busy is skipped, so a move lasts as many ticks as it needs and
      // two never overlap.
      if (f.status == 0 && z.status == 0) {
        // The moves pair up, 600 zoom steps in and out and 300 focus steps near and far, so a full
        // cycle asks for no net travel.
        switch (phase) {
          case 0: lens_zoom_in(oz_max_speed, kLifeZoomSteps); break;
          case 1: lens_zoom_out(oz_max_speed, kLifeZoomSteps); break;
          case 2: lens_focus_near(f.speed, kLifeFocusSteps); break;
          default: lens_focus_far(f.speed, kLifeFocusSteps); break;
        }
        app_dbg_printf(APP_DBG_FTEST, "lens life phase %d", phase);
        // Wraps after the fourth move: (3 + 1) & 3 = 0.
        phase = (phase + 1) & 3;
      }
    }
    GUI_Flush();
  }
}

}  // extern "C"
