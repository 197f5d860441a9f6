// The motor layer's lens tests (see hxc_motor_check.h).
#include "src/app/factory/hxc_motor_check.h"

#include <stdio.h>

#include "kernel.h"
#include "src/app/factory/hxc_pcba_menu.h"
#include "src/app/hxc/hxc_motor.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/image/hxc_ip.h"
#include "src/app/record/app_rec.h"
#include "src/app/screens/app_menu_item.h"
#include "src/base/app_log.h"
#include "src/base/byteorder.h"
#include "src/devices/lens.h"
#include "src/devices/lens_motor.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/manager/app_img.h"
#include "src/img/manager/img_algo.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_slot.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"
#include "src/ui/menu.h"

namespace {

// The lens-test statistics layout (fourteen values on the 4096 x 4096
// frame scale): 5 x 5 tiles of 736 x 682 from (208, 341).
constexpr uint16_t kLayout[14] = {208, 341, 736, 682, 5, 5, 736, 682, 1792, 0, 8, 8, 8, 8};
constexpr uint32_t kFrame = 4096;
constexpr uint32_t kBannerSlot = 10, kBannerX = 170, kBannerY = 1;
constexpr uint32_t kRectObj = 0x89;
constexpr uint32_t kColourRect = 0xe8, kColourRectLine = 0xff, kColourText = 0x31, kColourTextLine = 0x36;
constexpr uint32_t kPollMs = 34, kSettleMs = 67, kZoomSettleMs = 100;
constexpr uint32_t kCentre = 4;
constexpr uint32_t kHomingWaitMs = 40000;  // past the driver's own homing limit

struct Search {
  uint32_t speed, half_range, step;
};
constexpr Search kFirstSearch[3] = {{1200, 200, 10}, {400, 10, 4}, {100, 5, 1}};
constexpr Search kSecondSearch[3] = {{1200, 200, 10}, {400, 10, 4}, {100, 10, 1}};

void wait_idle() { HXC_Motor_Wait_Idle(); }

// The zoom sent home: the lens takes no move until its homing has ended,
// which from the tele end takes longer than the idle wait waits.
void wait_homed() {
  for (uint32_t t = 0; t < kHomingWaitMs; t += kPollMs) {
    const int state = lens_motor_state();
    if (state != LENS_STATE_STARTING && state != LENS_STATE_HOMING) break;
    dly_tsk(kPollMs);
  }
  wait_idle();
}

lens_focus_status focus_status() {
  lens_focus_status f{};
  lens_get_focus_status(&f);
  return f;
}

void banner(const char* text) {
  GUI_Show_String(kBannerSlot, kBannerX, kBannerY, text);
  GUI_Flush();
}

// The watched tiles' values of the newest focus statistics (the second
// filter's, whose values the factory menu's focus checks judge).
void read_tiles(uint16_t* out) {
  uint8_t rec[IMG_AF_STAT_BYTES] = {};
  app_img_get_af_stat(mw_arg_of(rec));
  for (uint32_t i = 0; i < HXC_LENS_TEST_TILES; ++i)
    out[i] = load_le16(rec + IMG_AF_STAT_ARRAY(1) + 2 * hxc_lens_test_tile[i]);
}

// Steps 1-7 of both tests: the screen, 3A off, the zoom home, the layout
// to the statistics and the rectangles (all five, or the centre's alone).
void set_up(const char* title, bool all_rects, hxc_lens_test_rects_t* r) {
  App_Rec_Stop();
  MENU_Exec(&menu_video_res, 1);
  banner(title);
  HXC_IP_Set3AControl(0, 0, 0, 0);
  HXC_OZoom_Reset();
  wait_homed();
  LENS_INFO li{};
  lens_get_info(&li);
  app_dbg_printf(APP_DBG_INFO, "zoom_total_step=%d, zpi=%d, focus_total_step=%d, fpi=%d",
                 static_cast<int>(li.zoom_range), static_cast<int>(li.zoom_pi), static_cast<int>(li.focus_range),
                 static_cast<int>(li.focus_pi));
  QMV_img_algo_cmd(MW_IA_SET_AAA_STAT_ENABLE, 1, 0);
  hxc_lens_test_rects(r);
  for (uint32_t i = 0; i < HXC_LENS_TEST_TILES; ++i)
    app_dbg_printf(APP_DBG_INFO, "rect%d_sx=%d, rect%d_sy=%d", static_cast<int>(i), r->x[i], static_cast<int>(i),
                   r->y[i]);
  app_dbg_printf(APP_DBG_INFO, "rect_dx=%d, rect_dy=%d", r->w, r->h);
  uint8_t rec[sizeof kLayout] = {};
  for (uint32_t i = 0; i < 14; ++i) store_le16(rec + 2 * i, kLayout[i]);
  QMV_sensor_img_cmd(IS2_SET_AF_TILE_CONFIG, 0, mw_arg_of(rec));
  QMV_sensor_img_cmd(IS2_GET_AF_TILE_CONFIG, 0, mw_arg_of(rec));
  dly_tsk(kPollMs);
  for (uint32_t i = 0; i < HXC_LENS_TEST_TILES; ++i) {
    const uint32_t obj = kRectObj + i;
    GUI_Set_Color(obj, kColourRect, kColourRectLine);
    const uint16_t x[1] = {r->x[i]}, y[1] = {r->y[i]}, w[1] = {r->w}, h[1] = {r->h};
    GUI_Set_Position(obj, x, y);
    GUI_Set_Size(obj, w, h);
    if (all_rects || i == kCentre) GUI_Show(obj);
  }
  for (uint32_t slot = 0; slot < HXC_LENS_TEST_TILES; ++slot)
    GUI_Set_Color(GUI_TEXT_LINE_OBJ0 + slot, kColourText, kColourTextLine);
  GUI_Flush();
}

void search(const Search (&s)[3]) {
  for (const Search& one : s) HXC_PCBA_Menu_FindBestFocusStep(one.speed, one.half_range, one.step);
}

// A watched tile's number: below the two top rectangles, above the others.
void show_number(const hxc_lens_test_rects_t& r, uint32_t i, int value, const char* format) {
  char text[16];
  snprintf(text, sizeof text, format, value);
  const int32_t y = i < 2 ? r.y[i] + 92 : r.y[i] - 28;
  GUI_Show_String(i, r.x[i], static_cast<uint32_t>(y < 0 ? 0 : y), text);
}

}  // namespace

extern "C" {

const uint8_t hxc_lens_test_tile[HXC_LENS_TEST_TILES] = {0, 4, 20, 24, 12};

uint16_t hxc_lens_test_screen_x(uint32_t v) { return static_cast<uint16_t>(2 * (v * 480 / 8192)); }
uint16_t hxc_lens_test_screen_y(uint32_t v) { return static_cast<uint16_t>(2 * (v * 240 / 8192)); }

void hxc_lens_test_rects(hxc_lens_test_rects_t* out) {
  const uint32_t x0 = kLayout[0], y0 = kLayout[1], w = kLayout[2], h = kLayout[3];
  const uint32_t xs[HXC_LENS_TEST_TILES] = {x0, kFrame - x0 - w, x0, kFrame - x0 - w, x0 + 2 * w};
  const uint32_t ys[HXC_LENS_TEST_TILES] = {y0, y0, kFrame - y0 - h, kFrame - y0 - h, y0 + 2 * h};
  for (uint32_t i = 0; i < HXC_LENS_TEST_TILES; ++i) {
    out->x[i] = hxc_lens_test_screen_x(xs[i]);
    out->y[i] = hxc_lens_test_screen_y(ys[i]);
  }
  out->w = hxc_lens_test_screen_x(w);
  out->h = hxc_lens_test_screen_y(h);
}

void hxc_lens_test_keep_best(hxc_lens_test_best_t* best, const uint16_t* values, int32_t p) {
  for (uint32_t i = 0; i < HXC_LENS_TEST_TILES; ++i) {
    if (values[i] <= best->value[i]) continue;
    best->value[i] = values[i];
    best->at[i] = p;
  }
}

void hxc_lens_test_relative(hxc_lens_test_best_t* best) {
  for (uint32_t i = 0; i < kCentre; ++i) best->at[i] -= best->at[kCentre];
  best->at[kCentre] = 0;
}

void HXC_Motor_CheckLens(uint32_t relative, uint16_t pre_zoom, uint16_t zoom_speed, uint16_t focus_speed,
                         uint16_t focus_step) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_Motor_CheckLens()");
  hxc_lens_test_rects_t r{};
  set_up("Lens Test...", true, &r);
  app_dbg_printf(APP_DBG_INFO, "zoom_pps=%d, pre_zoom=%d", zoom_speed, pre_zoom);
  lens_zoom_in(zoom_speed, pre_zoom);
  wait_idle();
  dly_tsk(kZoomSettleMs);
  search(kFirstSearch);
  lens_focus_status f = focus_status();
  app_dbg_printf(APP_DBG_INFO, "focus_pt=%d, inf_pt=%d, near_pt=%d", static_cast<int>(f.point),
                 static_cast<int>(f.far_pt), static_cast<int>(f.near_pt));
  const int32_t start = f.point <= 10 ? 0 : static_cast<int32_t>(f.point) - 10;
  int32_t end = static_cast<int32_t>(f.point) + 20;
  if (static_cast<int32_t>(f.near_pt) < end) end = static_cast<int32_t>(f.near_pt);
  lens_focus_far(100, 10);
  hxc_lens_test_best_t best{};
  // A step of 0 would never reach the end: it takes one reading.
  for (int32_t p = start; p < end; p += focus_step) {
    lens_focus_near(focus_speed, focus_step);
    wait_idle();
    dly_tsk(kSettleMs);
    uint16_t v[HXC_LENS_TEST_TILES];
    read_tiles(v);
    for (uint32_t i = 0; i < HXC_LENS_TEST_TILES; ++i) show_number(r, i, v[i], "%05d");
    GUI_Flush();
    hxc_lens_test_keep_best(&best, v, p);
    if (focus_step == 0) break;
  }
  f = focus_status();
  app_dbg_printf(APP_DBG_INFO, "focus_pt=%d, mid_pt=%d, inf_pt=%d, near_pt=%d", static_cast<int>(f.point),
                 static_cast<int>(f.mid_pt), static_cast<int>(f.far_pt), static_cast<int>(f.near_pt));
  if (relative == 1) hxc_lens_test_relative(&best);
  for (uint32_t i = 0; i < HXC_LENS_TEST_TILES; ++i) show_number(r, i, static_cast<int>(best.at[i]), "%d");
  GUI_Flush();
  app_dbg_printf(APP_DBG_INFO, "lens test best: %d %d %d %d %d", static_cast<int>(best.at[0]),
                 static_cast<int>(best.at[1]), static_cast<int>(best.at[2]), static_cast<int>(best.at[3]),
                 static_cast<int>(best.at[4]));
}

void HXC_Motor_CheckLens2(uint32_t, uint16_t pre_zoom, uint16_t zoom_speed) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_Motor_CheckLens2()");
  hxc_lens_test_rects_t r{};
  set_up("Lens Test2...", false, &r);
  app_dbg_printf(APP_DBG_INFO, "zoom_pps=%d, pre_zoom=%d", zoom_speed, pre_zoom);
  lens_zoom_status z{};
  lens_get_zoom_status(&z);
  search(kSecondSearch);
  char text[24];
  for (int n = 3; n >= 1; --n) {
    snprintf(text, sizeof text, "Wait(%d)", n);
    banner(text);
    dly_tsk(1000);
  }
  banner("Fine BP Complete");
  app_dbg_printf(APP_DBG_INFO, "!Capture!");
  banner("Complete");
}

}  // extern "C"
