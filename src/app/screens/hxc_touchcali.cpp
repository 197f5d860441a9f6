// The touch calibration screens (see hxc_touchcali.h).
#include "src/app/screens/hxc_touchcali.h"

#include <stdio.h>

#include "src/app/screens/app_charge.h"
#include "src/app/framework/app_msg.h"
#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/input/touch.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/drivers/hal_call.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"

namespace {

constexpr int32_t kDefault[4] = {123, -11, 65, -13};
constexpr int32_t kLtCentre = 1024, kRbCentre = 3072, kWindow = 299;
constexpr uint32_t kFirstSamples = 5, kTimeoutSamples = 20, kCentreLimit = 24, kCentrePass = 4;
constexpr uint32_t kLineTitle = 0, kLine2 = 4, kLine1 = 5, kLinePos = 6;
constexpr uint32_t kTimerClass = 4;

TouchCaliState g_s;
uint32_t g_led;

void write_coef(const int32_t c[4]) {
  for (uint32_t i = 0; i < 4; ++i) hxc_pref_set(PREF_TOUCH_CALI + 4 * i, static_cast<uint32_t>(c[i]));
}

bool in_window(int32_t v, int32_t centre) { return v >= centre - kWindow && v <= centre + kWindow; }

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

void colours(uint32_t line, uint32_t fg, uint32_t bg) { GUI_Set_Color(GUI_TEXT_LINE_OBJ0 + line, fg, bg); }

// Takes a raw reading into the corner's sums when it lies in the window.
bool sample_corner(int32_t centre, int32_t* sx, int32_t* sy) {
  if (g_s.samples <= kFirstSamples) return false;
  uint16_t x = 0, y = 0;
  HXC_Touch_GetPosition(&x, &y);
  if (!in_window(x, centre) || !in_window(y, centre)) return false;
  *sx += x;
  *sy += y;
  ++g_s.accepted;
  return true;
}

void touch_tick() {
  uint16_t a = 0, b = 0, c = 0, d = 0;
  HXC_Touch_Process(&a, &b, &c, &d);
  ++g_s.samples;
}

void lines(const char* title, const char* l1, const char* l2, uint32_t bg) {
  if (title != nullptr) GUI_Show_String(kLineTitle, 25, 5, title);
  colours(kLine1, 49, bg);
  colours(kLine2, 49, bg);
  GUI_Show_String(kLine1, 5, 180, l1);
  GUI_Show_String(kLine2, 5, 210, l2);
}

}  // namespace

extern "C" {

const TouchCaliState* HXC_TouchCali_State(void) { return &g_s; }

void hxc_touchcali_reset(void) {
  g_s = TouchCaliState{};
  g_led = 0;
}

int HXC_PCBA_Gui_JPG(const char* name) {
  char16_t path[64] = {u'Z', u':', u'\\'};
  uint32_t i = 0;
  for (; name != nullptr && name[i] != 0 && 3 + i + 1 < 64; ++i) path[3 + i] = static_cast<char16_t>(name[i]);
  path[3 + i] = 0;
  return app_pback_open(path);
}

void HXC_TouchCali_Show_LT_JPG(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_PCBA_TestFLCDStart()");
  HXC_PCBA_Gui_JPG("TouchCalibration_LT.jpg");
}

void HXC_TouchCali_Show_RB_JPG(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_PCBA_TestFLCDStart()");
  HXC_PCBA_Gui_JPG("TouchCalibration_RB.jpg");
}

void HXC_TouchCali_Show_Center_JPG(void) { HXC_PCBA_Gui_JPG("TouchCalibration_Center.jpg"); }

void HXC_TouchCali_Start(void) {
  const app_record_t* cur = GET_CURR_APP();
  app_dbg_printf(APP_DBG_FUNC, "HXC_TouchCali_Start(), curapp=%d", cur ? static_cast<int>(cur->id) : -1);
  // The sequence's touch ticks run the touch layer's processing: the
  // screen behind (whose callbacks it would call) takes no taps now.
  HXC_Touch_SetCallbackPress(nullptr);
  HXC_Touch_SetCallbackDrag(nullptr);
  HXC_TouchCali_Show_LT();
  for (;;) {
    uint32_t msg = 0;
    if (app_msg_receive(&msg) != 0) continue;
    HXC_TouchCali_On_Message(msg);
    GUI_Flush();
  }
}

void HXC_TouchCali_On_Message(uint32_t msg) {
  switch (msg) {
    case HMSG_TOUCH_PEN:
      switch (g_s.target) {
        case 0: HXC_TouchCali_Sample_LT(); break;
        case 1: HXC_TouchCali_Sample_RB(); break;
        case 2: HXC_TouchCali_Check_Center(); break;
        default: HXC_TouchCali_Idle(); break;
      }
      return;
    case HMSG_TIMER + kTimerClass: HXC_TouchCali_On_Timer(); return;
    case HMSG_KEY_DOWN + HXC_KEY_POWER: HXC_TouchCali_On_Button_PwrSW(0); return;
    case HMSG_KEY_UP + HXC_KEY_POWER: app_dbg_printf(APP_DBG_FUNC, "HXC_TouchCali_On_Button_PwrSW(%d)", 1); return;
    case HMSG_ASYNC_OPR_FINISH: pwc_power_off(); return;
    default: return;
  }
}

void HXC_TouchCali_Show_LT(void) {
  HXC_Audio_Set_Volume(40);
  HXC_Audio_Play_File(4, 0);
  app_timer_unregister_all();
  HXC_Touch_Enable(1);
  GUI_Clear_All();
  GUI_Flush();
  app_timer_cyclic_start(kTimerClass, app_timer_period(kTimerClass));
  g_s.ticks = 0;
  colours(0, 49, 232);
  colours(1, 49, 2);
  for (uint32_t n = 2; n <= 5; ++n) colours(n, 49, 148);
  GUI_Show_String(kLineTitle, 25, 5, "Touch Panel Calibration(LT)");
  g_s.target = g_s.phase = 0;
  HXC_TouchCali_Show_LT_JPG();
  g_s.samples = g_s.accepted = 0;
  g_s.lt_x = g_s.lt_y = g_s.rb_x = g_s.rb_y = 0;
  g_s.kx = 117, g_s.ox = 0, g_s.ky = 58, g_s.oy = 0;
  write_coef(kDefault);
}

void HXC_TouchCali_Sample_LT(void) {
  touch_tick();
  sample_corner(kLtCentre, &g_s.lt_x, &g_s.lt_y);
  if (g_s.accepted == TOUCHCALI_READINGS) {
    g_s.lt_x /= TOUCHCALI_READINGS;
    g_s.lt_y /= TOUCHCALI_READINGS;
    g_s.target = 1;
    HXC_TouchCali_Show_RB_JPG();
    g_s.samples = g_s.accepted = 0;
    g_s.phase = 4;
  } else if (g_s.samples > kTimeoutSamples) {
    g_s.phase = 1;
  }
}

void HXC_TouchCali_Sample_RB(void) {
  touch_tick();
  sample_corner(kRbCentre, &g_s.rb_x, &g_s.rb_y);
  if (g_s.accepted == TOUCHCALI_READINGS) {
    g_s.rb_x /= TOUCHCALI_READINGS;
    g_s.rb_y /= TOUCHCALI_READINGS;
    g_s.target = 2;
    HXC_TouchCali_Show_Center_JPG();
    g_s.samples = g_s.accepted = 0;
    g_s.phase = 5;
    const int32_t dx = g_s.rb_x - g_s.lt_x, dy = g_s.rb_y - g_s.lt_y;  // never 0: the windows are disjoint
    g_s.kx = 240000 / dx;
    g_s.ox = (TOUCHCALI_LT_X * g_s.rb_x - TOUCHCALI_RB_X * g_s.lt_x) / dx;
    g_s.ky = 120000 / dy;
    g_s.oy = (TOUCHCALI_LT_Y * g_s.rb_y - TOUCHCALI_RB_Y * g_s.lt_y) / dy;
    HXC_TouchCali_Store();
  } else if (g_s.samples > kTimeoutSamples) {
    g_s.phase = 2;
  }
}

void HXC_TouchCali_Check_Center(void) {
  touch_tick();
  if (g_s.samples <= kFirstSamples) return;
  uint16_t x = 0, y = 0;
  HXC_Touch_GetCurrPosition(&x, &y);
  const int32_t dx = 240 - static_cast<int32_t>(x), dy = 120 - static_cast<int32_t>(y);
  if (iabs(dx) > static_cast<int32_t>(kCentreLimit) || iabs(dy) > static_cast<int32_t>(kCentreLimit)) return;
  g_s.center_dx += dx;
  g_s.center_dy += dy;
  if (++g_s.accepted < TOUCHCALI_READINGS) return;
  g_s.center_dx /= static_cast<int32_t>(TOUCHCALI_READINGS);
  g_s.center_dy /= static_cast<int32_t>(TOUCHCALI_READINGS);
  g_s.target = 3;
  g_s.samples = 0;
  const int32_t lim = static_cast<int32_t>(kCentrePass);
  if (g_s.center_dx >= -lim && g_s.center_dx <= lim && g_s.center_dy >= -lim && g_s.center_dy <= lim) {
    g_s.phase = 6;
    HXC_TouchCali_Save();
  } else {
    g_s.phase = 3;
  }
}

void HXC_TouchCali_Idle(void) { touch_tick(); }

void HXC_TouchCali_On_Timer(void) {
  ++g_s.ticks;
  if (g_s.ticks % 3 == 0) {
    g_led = g_led ? 0 : 1;
    HXC_Led_Set(g_led);
  }
  if (g_s.ticks % 10 != 1) return;
  uint16_t x = 0, y = 0;
  if (g_s.phase == 3 || g_s.phase == 6)
    HXC_Touch_GetCurrPosition(&x, &y);
  else
    HXC_Touch_GetPosition(&x, &y);
  char pos[32], l1[40], l2[40];
  snprintf(pos, sizeof pos, "Pos=(%d, %d)", x, y);
  colours(kLinePos, 49, 148);
  GUI_Show_String(kLinePos, 5, 150, pos);
  switch (g_s.phase) {
    case 0: lines("Touch Panel Calibration(LT)", "", "", 148); break;
    case 1:
    case 2: lines(nullptr, "Check Pressed region!", "Press rec key to redo!", 232); break;
    case 3: lines("Check Error", "Calibration ERROR!", "Press rec key to redo!", 232); break;
    case 4:
      snprintf(l1, sizeof l1, "LT Cal=(%d, %d)", static_cast<int>(g_s.lt_x), static_cast<int>(g_s.lt_y));
      lines("Touch Panel Calibration(RB)", l1, "", 148);
      break;
    case 5:
      snprintf(l1, sizeof l1, "LT Cal=(%d, %d)", static_cast<int>(g_s.lt_x), static_cast<int>(g_s.lt_y));
      snprintf(l2, sizeof l2, "RB Cal=(%d, %d)", static_cast<int>(g_s.rb_x), static_cast<int>(g_s.rb_y));
      lines("Touch Panel Check(Center)", l1, l2, 148);
      break;
    default:
      snprintf(l1, sizeof l1, "LT Coef=(%d, %d)", static_cast<int>(g_s.kx), static_cast<int>(g_s.ox));
      snprintf(l2, sizeof l2, "RB Coef=(%d, %d)", static_cast<int>(g_s.ky), static_cast<int>(g_s.oy));
      lines("Touch Panel Complete", l1, l2, 148);
      break;
  }
}

void HXC_TouchCali_On_Button_PwrSW(int value) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_TouchCali_On_Button_PwrSW(%d)", value);
  if (value == 0) App_Charge_Set_PowerOff();
}

void HXC_TouchCali_Store(void) {
  const int32_t c[4] = {g_s.kx, g_s.ox, g_s.ky, g_s.oy};
  write_coef(c);
}

void HXC_TouchCali_Save(void) {
  HXC_TouchCali_Store();
  HXC_Preference_Save_Curr();
}

void HXC_TouchCali_Get_Coef(int32_t out[4]) {
  for (uint32_t i = 0; i < 4; ++i) out[i] = static_cast<int32_t>(hxc_pref_get(PREF_TOUCH_CALI + 4 * i));
}

void HXC_TouchCali_Check_Pref(void) { touch_cal_check(); }

}  // extern "C"
