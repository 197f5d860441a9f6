// The zoom keys on the kernel in virtual time: optical moves with the lens
// stand-in, the hand-over to and from digital zoom with an image-algorithm
// stand-in, the releases that do not stop a move the other way, the still
// capture's digital jump, and the focus mode at 10x digital.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/app/hxc/app_img.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/framework/hxc_sensor.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/mwcore/mw_registry.h"

namespace {

// ---- the lens ------------------------------------------------------------------
struct LensCall {
  char op;  // 'i' zoom in, 'o' zoom out, 's' stop
  uint32_t speed, steps;
};
std::vector<LensCall> g_lens;
uint32_t g_point = 100;
uint16_t g_lens_status = 0;

int lens_info(LENS_INFO* o) {
  std::memset(o, 0, sizeof *o);
  o->zoom_wide = 10;
  o->zoom_tele = 331;  // tele end 310
  o->zoom_speed_max = 200;
  return 0;
}
int lens_zoom(lens_zoom_status* o) {
  std::memset(o, 0, sizeof *o);
  o->point = g_point;
  o->status = g_lens_status;
  return 0;
}
int lens_in(uint32_t s, uint32_t n) {
  g_lens.push_back({'i', s, n});
  return 0;
}
int lens_out(uint32_t s, uint32_t n) {
  g_lens.push_back({'o', s, n});
  return 0;
}
int lens_stop() {
  g_lens.push_back({'s', 0, 0});
  return 0;
}

// ---- the digital zoom ------------------------------------------------------------
struct DzMove {
  uint8_t action;
  uint16_t speed;
  uint32_t distance;
};
std::vector<DzMove> g_moves;
std::vector<std::vector<uint32_t>> g_jumps;
uint32_t g_step = 0;
int g_stops = 0;
int ia_cmd(uint32_t code, mw_arg a, mw_arg p) {
  if (code == 0xc5001030) *mw_ptr<uint32_t>(p) = 745;
  if (code == 0xc5001031) {
    const HXC_ZOOM_MOVE* m = mw_ptr<const HXC_ZOOM_MOVE>(a);
    g_moves.push_back({m->action, m->speed, m->distance});
  }
  if (code == 0xc5001032) ++g_stops;
  if (code == 0xc5001033 && p != 0) {
    APP_DZOOM_STATUS* s = mw_ptr<APP_DZOOM_STATUS>(p);
    s->step = g_step;
    s->busy = 0;
  }
  if (code == 0xc5001034) {
    const uint32_t* r = mw_ptr<const uint32_t>(a);
    g_jumps.push_back({r[0], r[1], r[2]});
  }
  return 0;
}
int init() { return 0; }
const MW_MODULE kImgAlgo = {init, nullptr, nullptr, nullptr, nullptr, ia_cmd, nullptr};

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }
uint8_t g_pref[PREF_USER_SIZE];

void setup() {
  mw_registry_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &kImgAlgo, &id), 0);
  static LENS_OPS ops;
  std::memset(&ops, 0, sizeof ops);
  ops.get_info = lens_info;
  ops.get_zoom_status = lens_zoom;
  ops.zoom_in = lens_in;
  ops.zoom_out = lens_out;
  ops.zoom_stop = lens_stop;
  ASSERT_EQ(lens_register(&ops), 0);
  std::memset(g_pref, 0, sizeof g_pref);
  app_record_reset();
  app_sys_status_init(g_pref);
  hxc_pref_set(0x6c, 1);  // digital zoom available
  hxc_pref_set(pref_video_res, 2);
  ASSERT_EQ(app_msg_init(), 0);
  app_init_timer_service();
  app_set_cur_index(APP_REC);
  g_lens.clear();
  g_moves.clear();
  g_jumps.clear();
  g_point = 100;
  g_step = 0;
  g_stops = 0;
  g_lens_status = 0;
  sZoomOptical.action = sZoomDigital.action = HXC_ZOOM_STOPPED;
  HXC_Zoom_Init();
}

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  g_log.clear();
  printk_set_output(capture);
  const sim::RunResult r = rig.run_task([&] {
    app_dbg_set_mask(0xffffffffu);
    body();
    HXC_OZoom_Stop();
    printk_flush();
  });
  printk_set_output(nullptr);
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
}

constexpr uint32_t kTele = HMSG_KEY_DOWN + 0x0f, kWide = HMSG_KEY_DOWN + 0x10;
constexpr uint32_t kTeleUp = HMSG_KEY_UP + 0x0f, kWideUp = HMSG_KEY_UP + 0x10;

// A tele press moves the lens to the tele end at twice its top speed; the
// release stops it and the bar hides on the 1 s class.
TEST(ZoomKeys, TelePressMovesTheLensAndReleaseStopsIt) {
  run([] {
    setup();
    EXPECT_EQ(oz_min_step, 10);
    EXPECT_EQ(oz_max_step, 310);
    EXPECT_EQ(oz_max_speed, 400);
    EXPECT_EQ(HXC_OZoom_OnMessage(kTele), 0);
    ASSERT_EQ(g_lens.size(), 1u);
    EXPECT_EQ(g_lens[0].op, 'i');
    EXPECT_EQ(g_lens[0].speed, 400u);
    EXPECT_EQ(g_lens[0].steps, 310u - 100u);
    EXPECT_EQ(HXC_Zoom_IsOnZoom(), 1);
    EXPECT_EQ(app_timer_count(4), 2) << "tele timer and bar refresh";
    EXPECT_EQ(HXC_OZoom_OnMessage(kWideUp), 0);  // the other key's release: nothing
    EXPECT_EQ(g_lens.size(), 1u);
    EXPECT_EQ(HXC_OZoom_OnMessage(kTeleUp), 0);
    ASSERT_EQ(g_lens.size(), 2u);
    EXPECT_EQ(g_lens[1].op, 's');
    EXPECT_EQ(HXC_Zoom_IsOnZoom(), 0);
    EXPECT_EQ(app_timer_count(4), 1) << "the bar refresh, until the hide";
    EXPECT_EQ(app_timer_count(1), 1) << "the bar hide";
    HXC_Zoom_Timer_OSDHide(1);
    EXPECT_EQ(app_timer_count(4), 0);
    EXPECT_EQ(app_timer_count(1), 0);
    EXPECT_EQ(HXC_OZoom_OnMessage(0xf0000020u), -1);
  });
  EXPECT_NE(g_log.find("HXC_OZoom_OnMessage() don't handle this message!"), std::string::npos);
}

// At the optical tele end the press goes on digitally: 745 - step steps;
// with the dividing line at 0 (slow motion) it only logs.
TEST(ZoomKeys, AtTheOpticalEndTeleGoesDigitalUnlessThereIsNoDigitalZoom) {
  run([] {
    setup();
    g_point = 310;
    g_step = 45;
    HXC_OZoom_OnMessage(kTele);
    EXPECT_TRUE(g_lens.empty());
    ASSERT_EQ(g_moves.size(), 1u);
    EXPECT_EQ(g_moves[0].action, 0);
    EXPECT_EQ(g_moves[0].speed, 1);
    EXPECT_EQ(g_moves[0].distance, 700u);
    // Wide released while the digital zoom moves tele: it goes on.
    HXC_OZoom_OnMessage(kWideUp);
    HXC_DZoom_OnMessage(kWideUp);
    EXPECT_EQ(g_stops, 0);
    EXPECT_EQ(sZoomDigital.action, 0);
    HXC_OZoom_OnMessage(kTeleUp);
    EXPECT_EQ(sZoomDigital.action, HXC_ZOOM_STOPPED);
    EXPECT_GE(g_stops, 1);
    // Slow motion: no digital zoom, nothing moves.
    g_moves.clear();
    g_lens.clear();
    hxc_pref_set(pref_video_res, HXC_Sensor_Get_Slow_Motion_Resolution());
    HXC_OZoom_OnMessage(kTele);
    EXPECT_EQ(nZoom_Line_Height, 0);
    EXPECT_TRUE(g_moves.empty());
    EXPECT_TRUE(g_lens.empty());
    EXPECT_EQ(HXC_Zoom_IsOnZoom(), 0);
  });
  EXPECT_NE(g_log.find("nZoom_Line_Height=0, no d-zoom..."), std::string::npos);
}

// Zooming wide digitally back to step 0 at the optical end hands over to
// the lens while the wide key is held.
TEST(ZoomKeys, TheWideTimerHandsOverFromDigitalToOptical) {
  run([] {
    setup();
    g_point = 310;
    g_step = 30;
    HXC_OZoom_OnMessage(kWide);
    ASSERT_EQ(g_moves.size(), 1u);
    EXPECT_EQ(g_moves[0].action, 1);
    EXPECT_EQ(g_moves[0].distance, 30u);
    g_step = 0;  // the digital zoom reached its wide end; the key is held (switch 16 low)
    HXC_OZoom_Timer_Wide(1);
    EXPECT_EQ(sZoomDigital.action, HXC_ZOOM_STOPPED);
    ASSERT_EQ(g_lens.size(), 1u);
    EXPECT_EQ(g_lens[0].op, 'o');
    EXPECT_EQ(g_lens[0].steps, 310u);
    EXPECT_EQ(sZoomOptical.action, HXC_ZOOM_WIDE);
  });
  EXPECT_NE(g_log.find("resume to optical zoom"), std::string::npos);
}

// The still capture's jump: 100 steps on, and back after the capture; none
// within 100 steps of the end, and then nothing back.
TEST(ZoomKeys, CaptureJumpsHundredStepsUnlessNearTheEnd) {
  run([] {
    setup();
    g_step = 100;
    HXC_DZoom_Capture_Hack(1);
    ASSERT_EQ(g_jumps.size(), 1u);
    EXPECT_EQ(g_jumps[0], (std::vector<uint32_t>{200, 0xb00, 0}));
    g_step = 200;
    HXC_DZoom_Capture_Hack(0);
    ASSERT_EQ(g_jumps.size(), 2u);
    EXPECT_EQ(g_jumps[1], (std::vector<uint32_t>{100, 0, 0}));
    g_jumps.clear();
    g_step = 645;  // 100 from the end
    HXC_DZoom_Capture_Hack(1);
    EXPECT_EQ(hxc_zoom_capture_jump(), 0u);
    HXC_DZoom_Capture_Hack(0);
    EXPECT_TRUE(g_jumps.empty());
  });
}

// The bar at digital step 486 or more switches focus to infinity.
TEST(ZoomKeys, TenTimesDigitalFocusesAtInfinity) {
  run([] {
    setup();
    g_point = 310;
    g_step = 485;
    HXC_Zoom_OSD_UpdateZoomBarInfo(nullptr, nullptr);
    printk_flush();
    EXPECT_NE(g_log.find("HXC_Set_FocusMode(4)"), std::string::npos);
    g_step = 486;
    HXC_Zoom_OSD_UpdateZoomBarInfo(nullptr, nullptr);
    printk_flush();
    EXPECT_NE(g_log.find("HXC_Set_FocusMode(5)"), std::string::npos);
  });
}

}  // namespace
