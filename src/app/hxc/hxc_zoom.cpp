// The device layer's zoom calls (see hxc_zoom.h).
#include "src/app/hxc/hxc_zoom.h"

#include "kernel.h"
#include "src/app/hxc/app_img.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_timer.h"
#include "src/app/input/hxc_button.h"
#include "src/app/hxc/hxc_focus.h"
#include "src/app/hxc/hxc_power.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/framework/hxc_sensor.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/devices/lens.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_registry.h"

// Turns zoom key messages into lens and digital-zoom moves and keeps the on-screen bar in step
// with them. In HXC_OZoom_OnMessage a press picks the stage, fills its move record, hands it over
// and registers class 4 timers; the release stops the move and arms the timer that hides the bar.
// HXC_Zoom_Init has to come first, because the end tests, distances and bar arithmetic read the
// ranges it stores here. The dividing line must be computed before the bar height, since a line of
// 0 selects the optical-only scale. This state is plain globals without locking, so callers have
// to share one task.
uint16_t dz_total_steps, oz_min_step, oz_max_step, oz_max_speed;
uint16_t nZoom_Bar_Height, nZoom_Line_Height;
HXC_ZOOM_MOVE sZoomOptical = {HXC_ZOOM_STOPPED, 400, 0};
HXC_ZOOM_MOVE sZoomDigital = {HXC_ZOOM_STOPPED, 1, 1};

namespace {

// Only the pointer is kept, so the caller's hook table must stay alive for as long as the bar can
// be drawn.
const hxc_zoom_hooks_t* g_hooks = nullptr;

// The zoom bar as the screens draw it.
void bar(int show, uint32_t h, uint32_t l) {
  if (g_hooks != nullptr && g_hooks->bar != nullptr) g_hooks->bar(show, h, l);
}
void bar_update(int update, uint32_t h, uint32_t l) {
  if (g_hooks != nullptr && g_hooks->bar_update != nullptr) g_hooks->bar_update(update, h, l);
}

constexpr uint32_t kPrefDzoomAvail = 0x6cu;
constexpr uint32_t kCurveKnee = 412;  // last step of the first law
constexpr uint32_t kCurveBase = 245;  // the second law's exponent offset
constexpr uint32_t kCurveRatio = 66165;

// The information records of the five curves of the factor law (steps,
// maximum factor in 16.16); the 745-step 120x curve is the one registered.
constexpr HXC_DZOOM_INFO kCurves[5] = {
    {485, 0x50000}, {485, 0xa0000}, {673, 0x100000}, {745, 0x640000}, {745, 0x780000}};
constexpr int kRegisteredCurve = 4;

// Reached through kCurve, not called directly here; a null out gives -1 and writes nothing.
int curve_info(HXC_DZOOM_INFO* out) {
  if (!out) return -1;
  *out = kCurves[kRegisteredCurve];
  return 0;
}

// Lives at namespace scope so that the address registered in HXC_Zoom_Init stays valid for the
// whole run.
const HXC_DZOOM_CURVE kCurve = {curve_info, hxc_dzoom_factor};

}  // namespace

extern "C" {

void hxc_zoom_set_hooks(const hxc_zoom_hooks_t* hooks) { g_hooks = hooks; }

// Step 0 gives 2^32 / 65536 = 0x10000, which is 1.0. Step 412 gives 2^32 / 13212, about 4.96, and
// step 413 continues with 168 products at about 4.98, so the two laws meet almost without a jump.
// The first law cannot run on much further: its divisor is down to 4 at step 516 and would wrap
// below zero after that.
uint32_t hxc_dzoom_factor(uint32_t s) {
  if (s <= kCurveKnee) return uint32_t((uint64_t(1) << 32) / (65536u - 127u * s));
  uint32_t f = 0x10000u;
  // The product is widened to 64 bits and truncated on each pass, so a closed-form power would
  // give slightly different factors. Step 745 takes 500 passes.
  for (uint32_t i = 0; i < s - kCurveBase; ++i) f = uint32_t((uint64_t(f) * kCurveRatio) >> 16);
  return f;
}

const HXC_DZOOM_INFO* hxc_dzoom_curve_info(int n) { return n >= 0 && n < 5 ? &kCurves[n] : nullptr; }

void HXC_Zoom_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Zoom_Init()");
  app_dbg_disable(APP_DBG_ZOOM);
  QMV_img_algo_cmd(IMG_ALGO_DZ_REG_TABLE, mw_arg_of(&kCurve), 0);
  LENS_INFO li{};
  // If the lens cannot be read, the optical range keeps its earlier values.
  if (lens_get_info(&li) == 0) {
    oz_min_step = uint16_t(li.zoom_wide);
    // The usable end lies 21 points before the lens's own tele end, for example 321 becomes 300. A
    // tele end of 21 or less gives 0 instead of wrapping around in 16 bits.
    oz_max_step = uint16_t(li.zoom_tele > 21 ? li.zoom_tele - 21 : 0);
  }
  HXC_Zoom_Update_MaxSpeed(0);
  HXC_DZOOM_INFO info{};  // the module writes both words
  // The step count is taken from the module after the curve has been registered, and stays as it
  // was if the command fails.
  if (QMV_img_algo_cmd(IMG_ALGO_DZ_GET_INFO, 0, mw_arg_of(&info)) >= 0) dz_total_steps = uint16_t(info.total_steps);
  app_dbg_printf(APP_DBG_FUNC, "oz_max_step=%d, oz_min_step=%d, dz_total_steps=%d, speed=%d", oz_max_step, oz_min_step,
                 dz_total_steps, sZoomOptical.speed);
}

// Optical points are divided by 1.5 to share one scale with digital steps. With a range of 0 to
// 300 and 745 digital steps, point 150 and step 0 give 100 * 99 / 945, so 10; point 300 and step
// 745 give 99. With a dividing line of 0 the optical range fills the whole bar, and point 150
// gives 49.
uint32_t hxc_zoom_bar(uint32_t p, uint32_t d) {
  const double range = double(oz_max_step) - double(oz_min_step);
  const double op = (double(p) - double(oz_min_step)) / 1.5;
  double bar;
  if (nZoom_Line_Height == 0)
    bar = range > 0 ? (op * 99.0) / (range / 1.5) : 0.0;
  else
    bar = ((op + double(d)) * 99.0) / (range / 1.5 + double(dz_total_steps));
  // A point below oz_min_step makes the value negative, and converting a negative double to
  // unsigned is undefined, hence the clamp before the cast.
  if (bar < 0) bar = 0;
  return uint32_t(bar);
}

void HXC_Zoom_OSD_UpdateDividePosition(void) {
  uint32_t line;
  // The record application counts as restricted even when the preference allows digital zoom; the
  // slow-motion resolution then decides.
  const bool restricted = hxc_pref_get(kPrefDzoomAvail) == 0 || app_get_cur_index() == APP_REC;
  if (restricted && hxc_pref_get(pref_video_res) == HXC_Sensor_Get_Slow_Motion_Resolution()) {
    line = 0;
  } else {
    const double range = double(oz_max_step) - double(oz_min_step);
    const double den = range / 1.5 + double(dz_total_steps);
    // The line marks where the optical part of the bar ends: a range of 300 with 745 digital steps
    // gives 19800 / 945, so 20. The test on den also protects hxc_zoom_bar, which divides by the
    // same sum only when the line is not 0.
    line = den > 0 ? uint32_t((range * 99.0 / 1.5) / den) : 0;
  }
  nZoom_Line_Height = uint16_t(line);
  app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_OSD_UpdateDividePosition(GUI_ZOOM_DIVIDE_LINE positopn=%d)",
                 static_cast<int>(188 - nZoom_Line_Height));
}

// Besides computing the heights this sets the focus mode, so each refresh, show or hide of the bar
// does so too. While the lens resets or cannot be read, both the focus mode and the last bar
// height are left alone, and that old height is what the caller receives. The line height is only
// passed on, not recomputed.
void HXC_Zoom_OSD_UpdateZoomBarInfo(uint32_t* nHeight, uint32_t* nLineHeight) {
  lens_zoom_status z{};
  APP_DZOOM_STATUS dz{};
  const bool have_zoom = lens_get_zoom_status(&z) == 0;
  app_vin_get_dzoom_status(&dz);
  if (have_zoom && z.status == 3) {
    app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_OSD_UpdateZoomBarInfo() : optical zoom is on reset!!");
  } else if (have_zoom) {
    nZoom_Bar_Height = uint16_t(hxc_zoom_bar(z.point, dz.step));
    app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_OSD_UpdateZoomBarInfo() : ZoomBar(%d), dz.curr_step(%d), oz.zp_value(%d)",
                   nZoom_Bar_Height, static_cast<int>(dz.step), static_cast<int>(z.point));
    HXC_Set_FocusMode(dz.step >= 486 ? 5 : 4);  // infinity from 10x digital
  }
  if (nHeight) *nHeight = nZoom_Bar_Height;
  if (nLineHeight) *nLineHeight = nZoom_Line_Height;
}

// Uses the dividing line as last computed but, unlike HXC_Zoom_OSD_UpdateZoomBarInfo, leaves the
// stored bar height and the focus mode untouched.
uint32_t hxc_zoom_position(void) {
  lens_zoom_status z{};
  APP_DZOOM_STATUS dz{};
  if (lens_get_zoom_status(&z) != 0 || z.status == 3) return 0;
  app_vin_get_dzoom_status(&dz);
  return hxc_zoom_bar(z.point, dz.step);
}

void HXC_Zoom_OSD_Update(int bUpdate) {
  app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_OSD_Update(%d)", bUpdate);
  uint32_t h = 0, l = 0;
  HXC_Zoom_OSD_UpdateZoomBarInfo(&h, &l);
  bar_update(bUpdate, h, l);
}

uint32_t HXC_DZoom_Get_Position(void) { return 1; }

int HXC_Zoom_IsOnFocus(void) {
  lens_focus_status f{};
  // A failed status read counts as not focusing.
  if (lens_get_focus_status(&f) != 0) return 0;
  return f.status != 0 && f.status != 4 ? 1 : 0;
}

// Answers from the two move records, not from the devices, so it can say 0 while the digital zoom
// is still running down.
int HXC_Zoom_IsOnZoom(void) {
  const int on = sZoomOptical.action != HXC_ZOOM_STOPPED || sZoomDigital.action != HXC_ZOOM_STOPPED ? 1 : 0;
  app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_IsOnZoom() = %d", on);
  return on;
}

}  // extern "C"

// ---- the key moves ----------------------------------------------------------

namespace {

// An enter press hides the bar at once.
constexpr uint32_t kMsgBarHide = HMSG_KEY_DOWN + HXC_KEY_ENTER, kMsgBarRefresh = 0xf6000007u;
constexpr int kSwitchWide = 16;
constexpr uint32_t kCaptureJump = 100;
constexpr uint32_t kInfinityStep = 486;
constexpr int kStopPolls = 10;
constexpr uint32_t kAppFlagZoomBar = 0x200u;
uint32_t g_capture_jump;
uint32_t g_tele_end;

// The record starts zeroed, so if the call fills in nothing the result reads as step 0 and not
// busy.
APP_DZOOM_STATUS dzoom_status() {
  APP_DZOOM_STATUS dz{};
  app_vin_get_dzoom_status(&dz);
  return dz;
}

lens_zoom_status zoom_pos() {
  lens_zoom_status z{};
  lens_get_zoom_status(&z);
  return z;
}

bool in_rec() { return app_get_cur_index() == APP_REC; }

// AF on in the 3A control record.
void af_on() {
  // The whole record is read, changed and written back, so the other 3A settings survive.
  img_aaa_ctrl c{};
  app_img_get_aaa_ctrl(mw_arg_of(&c));
  c.af = 1;
  app_img_set_aaa_ctrl(mw_arg_of(&c));
}

// Sends the stop even when the digital record already says stopped, whereas HXC_DZoom_Stop skips
// the command and the pause in that case.
void dzoom_stop_now() {
  app_dbg_printf(APP_DBG_FUNC, "HXC_DZoom_Stop()");
  sZoomDigital.action = HXC_ZOOM_STOPPED;
  app_vin_stop_dzoom();
  dly_tsk(67);
  app_timer_register(1, HXC_Zoom_Timer_OSDHide);
}

// Waits for the digital zoom to stop: 17 ms polls, at most 10. 0, -1 when
// it still runs.
int wait_dzoom_stop(const char* line) {
  // The status is read before each delay, so an idle zoom returns without waiting. A stuck one
  // gives up on the eleventh busy reading, after about 170 ms.
  for (int polls = 0; dzoom_status().busy != 0; ++polls) {
    if (polls >= kStopPolls) {
      app_dbg_printf(APP_DBG_ERR, "Something wrong in the dzoom stop, abort");
      return -1;
    }
    app_dbg_printf(APP_DBG_ZOOM, "%s", line);
    dly_tsk(17);
  }
  return 0;
}

// The step is an absolute target, not an offset.
void dzoom_jump(uint32_t step, uint32_t mode) {
  const uint32_t rec[3] = {step, mode, 0};
  QMV_img_algo_cmd(IMG_ALGO_DZ_JUMP_STEP, mw_arg_of(rec), 0);
}

// The dividing line comes first because the bar height is scaled by whether that line is 0.
void bar_show() {
  HXC_Zoom_OSD_UpdateDividePosition();
  uint32_t h = 0, l = 0;
  HXC_Zoom_OSD_UpdateZoomBarInfo(&h, &l);
  bar(1, h, l);
}

void bar_hide() {
  uint32_t h = 0, l = 0;
  HXC_Zoom_OSD_UpdateZoomBarInfo(&h, &l);
  bar(0, h, l);
}

// The lens move of the optical record toward dir's end.
void optical_move(uint8_t dir) {
  // The action has to be set before the distance is computed, as it decides which end the distance
  // is measured to.
  sZoomOptical.action = dir;
  sZoomOptical.speed = oz_max_speed;
  HXC_OZoom_GetCurrDistance();
  app_lens_move(&sZoomOptical);
}

// Optical tele (dir 0) or wide (1) start.
void optical_start(uint8_t dir) {
  const APP_DZOOM_STATUS dz = dzoom_status();
  const lens_zoom_status z = zoom_pos();
  af_on();
  // The lens is still resetting: the press is dropped with both records untouched, so a later
  // press can start normally.
  if (z.status == 3) {
    app_dbg_printf(APP_DBG_DEVINIT, "oz_status.zm_action_sts=%d", z.status);
    return;
  }
  // Tele goes to the digital stage once the lens is at its end; wide has to take back any digital
  // steps before the lens may move. With oz_max_step 300, tele at point 120 moves the lens and at
  // point 300 the digital zoom, while wide at digital step 50 starts digitally.
  const bool at_end = dir == HXC_ZOOM_TELE ? z.point >= oz_max_step : dz.step != 0;
  app_timer_handler_t timer = dir == HXC_ZOOM_TELE ? HXC_OZoom_Timer_Tele : HXC_OZoom_Timer_Wide;
  if (at_end) {
    // A line of 0 means no digital stage at this resolution, so nothing is started.
    if (nZoom_Line_Height == 0) {
      app_dbg_printf(APP_DBG_ERR, "nZoom_Line_Height=0, no d-zoom...");
      return;
    }
    // HXC_DZoom_Act shows the bar and sets up its refresh itself; only the timer for this
    // direction is left to register.
    HXC_DZoom_Act(dir, 0);
    app_timer_register(4, timer);
    return;
  }
  optical_move(dir);
  bar_show();
  app_timer_register(4, timer);
  app_timer_register(4, HXC_Zoom_Timer_OSDUpdate);
  // Drops a hide still pending from an earlier stop, which would otherwise remove the bar in the
  // middle of this move.
  app_timer_unregister(1, HXC_Zoom_Timer_OSDHide);
}

bool either(uint8_t action) { return sZoomOptical.action == action || sZoomDigital.action == action; }

// The key handlers' bracket: the 3A record read, the keys held.
struct KeysHeld {
  // HXC_Button_Disable stores a flag and does not count, so these brackets must not be nested: the
  // inner one would release the keys for the outer. The destructor covers every return path of the
  // handlers.
  KeysHeld() {
    img_aaa_ctrl c{};
    app_img_get_aaa_ctrl(mw_arg_of(&c));
    HXC_Button_Disable(1);
  }
  ~KeysHeld() { HXC_Button_Disable(0); }
};

}  // namespace

extern "C" {

void HXC_Zoom_Update_MaxSpeed(int x) {
  LENS_INFO li{};
  lens_get_info(&li);
  const uint16_t v = li.zoom_speed_max;
  // A lens maximum of 400 gives 800 for x 0 and 400 otherwise. The value takes effect with the
  // next optical_move, not on a move already under way.
  oz_max_speed = x == 0 ? uint16_t(2u * v) : v;
  app_dbg_printf(APP_DBG_FUNC, "oz_max_speed = %d", oz_max_speed);
}

void HXC_OZoom_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_OZoom_Init()");
  const uint32_t targets[3] = {0, 0, 0};
  lens_init(targets);
  sZoomOptical.action = sZoomDigital.action = HXC_ZOOM_STOPPED;
}

// With oz_max_step 300 and the lens at 250, tele has 50 to go and wide 250. The lens can stand
// beyond oz_max_step, which is short of its real end; the tele distance is then 0 rather than a
// wrapped value.
void HXC_OZoom_GetCurrDistance(void) {
  const lens_zoom_status z = zoom_pos();
  const uint32_t end = uint32_t(oz_max_step);
  if (sZoomOptical.action == HXC_ZOOM_WIDE)
    sZoomOptical.distance = z.point;
  else
    sZoomOptical.distance = end > z.point ? end - z.point : 0;
  app_dbg_printf(APP_DBG_FUNC, "distance(%d)", static_cast<int>(sZoomOptical.distance));
}

// At step 200 of 745 tele has 545 steps left and wide 200. The action must already be set, since
// anything but tele is measured down to step 0.
void HXC_DZoom_GetCurrDistance(void) {
  const APP_DZOOM_STATUS dz = dzoom_status();
  if (sZoomDigital.action == HXC_ZOOM_TELE)
    sZoomDigital.distance = dz_total_steps > dz.step ? dz_total_steps - dz.step : 0;
  else
    sZoomDigital.distance = dz.step;
  app_dbg_printf(APP_DBG_FUNC, "sZoomDigital.distance = %d", static_cast<int>(sZoomDigital.distance));
}

void HXC_DZoom_Act(int dir, int fast) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_DZoom_Act(%d, %d)", dir, fast);
  // The lock is tested before the record is touched, so a refused move leaves the previous action
  // in place.
  if (gsSysStatus.dzoom_lock == 1) {
    app_dbg_printf(APP_DBG_INFO, "DZoom lock now...");
    return;
  }
  sZoomDigital.action = uint8_t(dir);
  sZoomDigital.speed = fast == 1 ? 3 : 1;
  HXC_DZoom_GetCurrDistance();
  // The module reads the record field by field: {u8 action, u16 speed, u32 distance}.
  QMV_img_algo_cmd(IMG_ALGO_DZ_MOVE, mw_arg_of(&sZoomDigital), 0);
  bar_show();
  app_timer_register(4, HXC_Zoom_Timer_OSDUpdate);
  app_timer_unregister(1, HXC_Zoom_Timer_OSDHide);
}

void HXC_DZoom_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_DZoom_Stop()");
  // Only a recorded move is stopped and waited for; the hide timer is armed either way.
  if (sZoomDigital.action != HXC_ZOOM_STOPPED) {
    sZoomDigital.action = HXC_ZOOM_STOPPED;
    app_vin_stop_dzoom();
    dly_tsk(67);
  }
  app_timer_register(1, HXC_Zoom_Timer_OSDHide);
}

void HXC_OZoom_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_OZoom_Stop()");
  // The digital stage goes first, while its record still tells whether it was moving. The refresh
  // timer is left running on purpose of the hide timer, which removes it, so the bar follows the
  // zoom until it disappears.
  HXC_DZoom_Stop();
  app_timer_register(1, HXC_Zoom_Timer_OSDHide);
  sZoomOptical.action = HXC_ZOOM_STOPPED;
  lens_zoom_stop();
  app_timer_unregister(4, HXC_OZoom_Timer_Tele);
  app_timer_unregister(4, HXC_OZoom_Timer_Wide);
}

int HXC_OZoom_OnMessage(uint32_t msg) {
  const KeysHeld held;
  // Recomputed on each message because optical_start reads the line to decide whether a digital
  // stage exists, and the resolution may have changed since the last move.
  HXC_Zoom_OSD_UpdateDividePosition();
  switch (msg) {
    case HMSG_KEY_DOWN + HXC_KEY_TELE:
      if (!in_rec()) break;
      // The opposite direction is stopped in both stages and given 50 ms before the new move
      // starts. The stop also clears the actions, so the test below lets the start through.
      if (either(HXC_ZOOM_WIDE)) {
        HXC_OZoom_Stop();
        dly_tsk(50);
      }
      // Repeated presses while tele already runs in either stage are ignored.
      if (!either(HXC_ZOOM_TELE)) optical_start(HXC_ZOOM_TELE);
      break;
    case HMSG_KEY_DOWN + HXC_KEY_WIDE:
      if (!in_rec()) break;
      if (either(HXC_ZOOM_TELE)) {
        HXC_OZoom_Stop();
        dly_tsk(50);
      }
      if (!either(HXC_ZOOM_WIDE)) optical_start(HXC_ZOOM_WIDE);
      break;
    case HMSG_KEY_UP + HXC_KEY_TELE:
      // A release stops only its own direction, so letting go of tele does not end a wide move.
      // Releases are not tied to the record application, so a move can be ended after leaving it.
      if (either(HXC_ZOOM_TELE)) HXC_OZoom_Stop();
      break;
    case HMSG_KEY_UP + HXC_KEY_WIDE:
      if (either(HXC_ZOOM_WIDE)) HXC_OZoom_Stop();
      break;
    case kMsgBarHide: HXC_Zoom_Timer_OSDHide(1); break;
    case kMsgBarRefresh: HXC_Zoom_Timer_OSDUpdate(1); break;
    default: app_dbg_printf(APP_DBG_INFO, "HXC_OZoom_OnMessage() don't handle this message!"); return -1;
  }
  return 0;
}

int HXC_DZoom_OnMessage(uint32_t msg) {
  const KeysHeld held;
  switch (msg) {
    case HMSG_KEY_DOWN + HXC_KEY_TELE:
    case HMSG_KEY_DOWN + HXC_KEY_WIDE: {
      if (!in_rec()) break;
      const uint8_t dir = msg == HMSG_KEY_DOWN + HXC_KEY_TELE ? HXC_ZOOM_TELE : HXC_ZOOM_WIDE;
      // 1 - dir is the opposite direction, as tele is 0 and wide is 1; the stopped value 2 never
      // matches.
      if (sZoomDigital.action == 1 - dir) {
        dzoom_stop_now();
        dly_tsk(50);
      }
      if (sZoomDigital.action == dir) break;
      af_on();
      HXC_DZoom_Act(dir, 0);
      break;
    }
    case HMSG_KEY_UP + HXC_KEY_TELE:
      // With the digital zoom already stopped this still sends the stop and arms the hide timer;
      // only a wide move is spared.
      if (sZoomDigital.action != HXC_ZOOM_WIDE) dzoom_stop_now();
      break;
    case HMSG_KEY_UP + HXC_KEY_WIDE:
      if (sZoomDigital.action != HXC_ZOOM_TELE) dzoom_stop_now();
      break;
    case kMsgBarHide: HXC_Zoom_Timer_OSDHide(1); break;
    case kMsgBarRefresh: HXC_Zoom_Timer_OSDUpdate(1); break;
    default: app_dbg_printf(APP_DBG_INFO, "HXC_DZoom_OnMessage() don't handle this message!"); return -1;
  }
  return 0;
}

int HXC_DZoom_CheckStop(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_DZoom_CheckStop()");
  const int r = wait_dzoom_stop("HXC_DZoom_CheckStop : while loop, dzoom still running");
  // Called without outputs just to refresh the stored bar height and the focus mode, even after a
  // timeout.
  HXC_Zoom_OSD_UpdateZoomBarInfo(nullptr, nullptr);
  return r;
}

void HXC_OZoom_Reset(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_OZoom_Reset()");
  // The digital zoom is sent home and waited for before the lens is initialised; a timeout there
  // does not hold the lens back.
  if (dzoom_status().step != 0) {
    dzoom_jump(0, 0);
    bar_hide();
    HXC_DZoom_CheckStop();
  }
  const uint32_t targets[3] = {0, 0, 0};
  lens_init(targets);
  bar_hide();
}

void HXC_DZoom_CheckHome(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_DZoom_CheckHome()");
  const uint32_t res = hxc_pref_get(pref_video_res);
  // The jump needs all of these: a step other than 0, a resolution value from 20 to 24, and
  // digital zoom not available. The wait below runs in every case.
  if (dzoom_status().step != 0 && res >= 20 && res <= 24 && hxc_pref_get(kPrefDzoomAvail) == 0) {
    app_dbg_printf(APP_DBG_ERR, "high frame rate don't support dzoom. Reset dzoom if dzoom is set");
    dzoom_jump(0, 0);
    bar_hide();
  }
  HXC_DZoom_CheckStop();
}

// Calls belong in pairs. The return does not clear g_capture_jump, so a second return without a
// new mode 1 call would go back another 100 steps. Either mode blocks the task for at least 200
// ms.
void HXC_DZoom_Capture_Hack(int mode) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_DZoom_Capture_Hack(%d)", mode);
  const uint32_t step = dzoom_status().step;
  if (mode == 1) {
    g_capture_jump = kCaptureJump;
    // With 745 steps, step 644 jumps to 744, but from 645 on there is no jump, and the stored 0
    // makes the return skip its own.
    if (uint32_t(dz_total_steps) <= step + kCaptureJump) {
      g_capture_jump = 0;
    } else {
      app_dbg_printf(APP_DBG_FUNC, "app_vin_set_dzoom_jump_step(%d, %d, %d)", static_cast<int>(step + kCaptureJump),
                     0xb00, 0);
      dzoom_jump(step + kCaptureJump, 0xb00);
    }
  } else if (g_capture_jump != 0) {
    dzoom_jump(step > g_capture_jump ? step - g_capture_jump : 0, 0);
    dly_tsk(100);
  }
  wait_dzoom_stop("check dzoom stop : while loop, dzoom still running");
  dly_tsk(200);
}

void HXC_Zoom_Timer_OSDUpdate(int event) {
  if (event == 2 || !in_rec()) return;
  const app_record_t* r = GET_CURR_APP();
  if (r->aflags & 0x2u) return;
  uint32_t h = 0, l = 0;
  HXC_Zoom_OSD_UpdateZoomBarInfo(&h, &l);
  // Only the drawing depends on the preference; the heights and the focus mode have been updated
  // by now.
  if (hxc_pref_get(pref_info) <= 1) bar_update(1, h, l);
}

void HXC_Zoom_Timer_OSDHide(int event) {
  if (event == 2) return;
  app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_Timer_OSDHide(nZoom_Bar_Height=%d)", nZoom_Bar_Height);
  app_record_t* r = GET_CURR_APP();
  if (r->aflags & kAppFlagZoomBar) {
    r->aflags &= ~kAppFlagZoomBar;
    r->gflags &= ~APP_GFLAG_ACTIVE;
  }
  // The bar goes one tick after the move stopped, wherever it stands.
  bar_hide();
  // The refresh timer ends here, and by unregistering itself the hide runs only once for each
  // stop.
  app_timer_unregister(4, HXC_Zoom_Timer_OSDUpdate);
  app_timer_unregister(1, HXC_Zoom_Timer_OSDHide);
}

void HXC_OZoom_Timer_Tele(int event) {
  if (event == 2) return;
  // The flag is cleared only while the digital step is 0, so it stays set through a digital move.
  // At the optical end with step 0 it is cleared and set again in the same call.
  if (dzoom_status().step == 0) g_tele_end = 0;
  if (zoom_pos().point == oz_max_step && g_tele_end == 0) g_tele_end = 1;
}

void HXC_OZoom_Timer_Wide(int event) {
  if (event == 2) return;
  HXC_Button_Disable(1);
  // Digital wide has come back to step 0 with the lens at its tele end: the point where the lens
  // can take over.
  if (zoom_pos().point == oz_max_step && dzoom_status().step == 0 && sZoomDigital.action != HXC_ZOOM_STOPPED) {
    app_dbg_printf(APP_DBG_FUNC, "resume to optical zoom");
    HXC_Zoom_OSD_UpdateZoomBarInfo(nullptr, nullptr);
    sZoomDigital.action = HXC_ZOOM_STOPPED;
    app_vin_stop_dzoom();
    dly_tsk(30);
    HXC_Zoom_OSD_UpdateZoomBarInfo(nullptr, nullptr);
    // An optical wide already recorded, or a nonzero status of the wide switch, ends the zoom
    // here; otherwise the lens continues toward wide.
    if (sZoomOptical.action == HXC_ZOOM_WIDE || HXC_Check_Button_Status(kSwitchWide) != 0)
      HXC_OZoom_Stop();
    else
      optical_move(HXC_ZOOM_WIDE);
  }
  HXC_Button_Disable(0);
}

uint32_t hxc_zoom_capture_jump(void) { return g_capture_jump; }
uint32_t hxc_zoom_tele_end(void) { return g_tele_end; }

}  // extern "C"
