// The device layer's touch auto-focus window and double-touch detector on
// the application timers, and the focus reads at focus lock (one focus
// value, the push to the flash distance only in a dark scene), with a
// sensor image manager, an image-algorithm manager and a lens of the
// test's own, in virtual time.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_motor.h"
#include "src/app/framework/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/mwcore/mw_registry.h"

namespace {

using Cfg = std::array<uint16_t, 14>;

// ---- the sensor image manager: the statistics tile configuration ------------
Cfg g_cfg;                  // what a read gives
std::vector<Cfg> g_writes;  // what the window command took
int sensor_cmd(uint32_t code, mw_arg, mw_arg p) {
  uint8_t* b = mw_ptr<uint8_t>(p);
  if (code == 0xb600108b)
    for (unsigned i = 0; i < 14; ++i) b[2 * i] = uint8_t(g_cfg[i]), b[2 * i + 1] = uint8_t(g_cfg[i] >> 8);
  if (code == 0xb600108a) {
    Cfg c{};
    for (unsigned i = 0; i < 14; ++i) c[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
    g_writes.push_back(c);
  }
  return 0;
}

// ---- the image-algorithm manager: focus statistics and AE information -------
uint16_t g_fv1[40];
int16_t g_ae_level;
int ia_cmd(uint32_t code, mw_arg a, mw_arg p) {
  if (code == 0xc50010b4) {
    // Columns, rows, the tile count, then the FV1 array and five more.
    uint8_t* b = mw_ptr<uint8_t>(a);
    std::memset(b, 0, 6 + 2 * 40 * 6);
    b[0] = 8, b[2] = 5, b[4] = 40;
    for (unsigned i = 0; i < 40; ++i) b[6 + 2 * i] = uint8_t(g_fv1[i]), b[7 + 2 * i] = uint8_t(g_fv1[i] >> 8);
    for (unsigned i = 40; i < 240; ++i) b[6 + 2 * i] = 0xff, b[7 + 2 * i] = 0x7f;  // the other arrays
  }
  if (code == 0xc500105a && a == 1) {
    uint8_t* b = mw_ptr<uint8_t>(p);
    std::memset(b, 0, 22);
    b[6] = uint8_t(g_ae_level), b[7] = uint8_t(uint16_t(g_ae_level) >> 8);
  }
  return 0;
}

int init() { return 0; }
const MW_MODULE kSensor = {init, nullptr, nullptr, nullptr, nullptr, sensor_cmd, nullptr};
const MW_MODULE kImgAlgo = {init, nullptr, nullptr, nullptr, nullptr, ia_cmd, nullptr};

// ---- the lens: idle, the focus moves recorded ---------------------------------
std::vector<int32_t> g_focus_moves;  // + near, - far
int lens_zoom(lens_zoom_status* o) {
  std::memset(o, 0, sizeof *o);
  o->point = 1426;
  return 0;
}
int lens_focus(lens_focus_status* o) {
  std::memset(o, 0, sizeof *o);
  o->point = 400;
  o->far_pt = 400;
  return 0;
}
int lens_near(uint32_t, uint32_t n) {
  g_focus_moves.push_back(int32_t(n));
  return 0;
}
int lens_far(uint32_t, uint32_t n) {
  g_focus_moves.push_back(-int32_t(n));
  return 0;
}

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }
uint8_t g_pref[PREF_USER_SIZE];

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return uint32_t(t.ltime);
}

void run(uint32_t video_res, const std::function<void()>& body) {
  harness::KernelRig rig;
  g_log.clear();
  printk_set_output(capture);
  const sim::RunResult r = rig.run_task([&] {
    app_dbg_set_mask(0xffffffffu);
    mw_registry_reset();
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kSensor, &id), 0);
    ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &kImgAlgo, &id), 0);
    static LENS_OPS ops;
    std::memset(&ops, 0, sizeof ops);
    ops.get_zoom_status = lens_zoom;
    ops.get_focus_status = lens_focus;
    ops.focus_near = lens_near;
    ops.focus_far = lens_far;
    ASSERT_EQ(lens_register(&ops), 0);
    std::memset(g_pref, 0, sizeof g_pref);
    app_record_reset();
    app_sys_status_init(g_pref);
    hxc_pref_set(pref_video_res, video_res);
    ASSERT_EQ(app_msg_init(), 0);
    app_init_timer_service();
    HXC_TouchZoomReset();
    for (unsigned i = 0; i < 14; ++i) g_cfg[i] = uint16_t(1000 + i);
    g_writes.clear();
    g_focus_moves.clear();
    body();
    app_timer_unregister_all();
    printk_flush();
  });
  printk_set_output(nullptr);
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
}

// The main loop for ms of virtual time: the 100 ms ticks reach the handlers.
void loop_ms(uint32_t ms) {
  const uint32_t end = now_ms() + ms;
  while (now_ms() < end) {
    uint32_t w = 0;
    if (app_msg_receive_timeout(&w, 20) == 0 && w == HMSG_TIMER + 4) app_timer_dispatch(4);
  }
}

// The window a touch at (x, y) places: origin around the frame-scale point,
// 128 x 204 tiles in both pairs, 4 in the last four values; the manager's
// columns, rows and the two values between kept.
Cfg touch_window(uint16_t cx, uint16_t cy) {
  return Cfg{uint16_t(cx - 64), uint16_t(cy - 102), 128, 204, 1004, 1005, 128, 204, 1008, 1009, 4, 4, 4, 4};
}

TEST(HxcTouchZoom, TheWindowFollowsTheTouchOnEitherPictureWidth) {
  struct Case {
    uint32_t video_res, x, y;
    uint16_t cx, cy;
  };
  // Up to resolution 14 the 240-pixel picture is centred on the panel.
  const Case cases[] = {
      {10, 240, 120, 2048, 2048}, {10, 132, 12, 204, 204}, {20, 240, 120, 2048, 2048}, {20, 15, 228, 128, 3891}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.video_res << " (" << c.x << ", " << c.y << ")");
    run(c.video_res, [&] {
      HXC_TouchZoomSetAFWindow(1, c.x, c.y);
      ASSERT_EQ(g_writes.size(), 1u);
      EXPECT_EQ(g_writes[0], touch_window(c.cx, c.cy));
      HXC_TouchZoomSetAFWindow(0, 0, 0);
      ASSERT_EQ(g_writes.size(), 2u);
      const Cfg reset{256, 10, 448, 816, 1004, 1005, 448, 816, 1008, 1009, 8, 8, 8, 8};
      EXPECT_EQ(g_writes[1], reset);
    });
  }
}

TEST(HxcTouchZoom, ASecondTouchNearTheFirstWithinTheTicksPlacesTheWindow) {
  run(10, [] {
    HXC_TouchZoomCheckArea(200, 100);
    EXPECT_EQ(HXC_TouchZoomState()->phase, 1);
    loop_ms(1000);
    HXC_TouchZoomCheckArea(300, 120);  // 100 pixels across, 20 down
    EXPECT_EQ(HXC_TouchZoomState()->phase, 2);
    ASSERT_EQ(g_writes.size(), 1u);
    EXPECT_EQ(g_writes[0], touch_window(uint16_t((300 - 120) * 4096 / 240), 2048));
    EXPECT_EQ(app_timer_count(4), 0) << "the detector's timer is gone";
  });
}

TEST(HxcTouchZoom, AFarSecondTouchOrALateOneStartsAgain) {
  run(10, [] {
    HXC_TouchZoomCheckArea(140, 100);
    HXC_TouchZoomCheckArea(270, 100);  // 130 pixels away: a new first touch
    EXPECT_EQ(HXC_TouchZoomState()->phase, 1);
    EXPECT_EQ(HXC_TouchZoomState()->x, 270);
    EXPECT_TRUE(g_writes.empty());
    loop_ms(1700);  // past 15 ticks
    EXPECT_EQ(HXC_TouchZoomState()->phase, 0);
    EXPECT_EQ(HXC_TouchZoomState()->x, 480);
    HXC_TouchZoomCheckArea(280, 110);
    EXPECT_EQ(HXC_TouchZoomState()->phase, 1) << "a first touch again, not a double touch";
    EXPECT_TRUE(g_writes.empty());
  });
}

// A touch outside the live view in x or in y is refused and logged; one
// inside it is clamped into the area the window fits in.
TEST(HxcTouchZoom, ATouchOutsideThePictureEitherWayIsRefusedAndOneInsideClamped) {
  struct Case {
    uint32_t pref;  // video resolution: up to 14 a 240-pixel picture in the middle
    uint32_t x, y;
    bool taken;
    uint16_t cx, cy;
  };
  const Case cases[] = {
      {10, 100, 100, false, 0, 0},    {10, 200, 250, false, 0, 0},    {10, 100, 250, false, 0, 0},
      {10, 200, 1, false, 0, 0},      {10, 360, 100, false, 0, 0},    {10, 122, 2, true, 132, 12},
      {10, 359, 239, true, 348, 228}, {15, 1, 100, false, 0, 0},      {15, 479, 240, false, 0, 0},
      {15, 2, 100, true, 15, 100},    {15, 479, 239, true, 465, 228},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pref " << c.pref << " at " << c.x << "," << c.y);
    run(c.pref, [&] {
      HXC_TouchZoomCheckArea(c.x, c.y);
      printk_flush();
      EXPECT_EQ(g_log.find("HXC_TouchZoomCheckArea invalid touch data") != std::string::npos, !c.taken);
      EXPECT_EQ(HXC_TouchZoomState()->phase, c.taken ? 1 : 0);
      if (c.taken) {
        EXPECT_EQ(HXC_TouchZoomState()->x, c.cx);
        EXPECT_EQ(HXC_TouchZoomState()->y, c.cy);
      }
    });
  }
}

TEST(HxcMotorFocus, MtfReadGivesTheTilesFocusValue) {
  run(10, [] {
    for (unsigned i = 0; i < 40; ++i) g_fv1[i] = uint16_t(100 + 7 * i);
    EXPECT_EQ(HXC_Motor_MTF_Read(0), 100);
    EXPECT_EQ(HXC_Motor_MTF_Read(12), 184);
    EXPECT_EQ(HXC_Motor_MTF_Read(39), 373);
    printk_flush();
    EXPECT_NE(g_log.find("HXC_Motor_MTF_Read(373)"), std::string::npos);
  });
}

TEST(HxcMotorFocus, TheFlashPushAtFocusLockOnlyInADarkScene) {
  struct Case {
    uint32_t flash_pref;
    uint32_t sum;
    int16_t ae;
    bool pushed;
  };
  const Case cases[] = {
      {2, 18900, 80, true},  {2, 18901, 0, false}, {2, 100, 81, false}, {0, 19500, 22, true},
      {0, 19501, 22, false}, {1, 0, 23, false},    {1, 0, -5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flash " << c.flash_pref << " sum " << c.sum << " ae " << c.ae);
    run(10, [&] {
      hxc_pref_set(pref_flash, c.flash_pref);
      for (unsigned i = 0; i < 40; ++i) g_fv1[i] = uint16_t(c.sum / 40 + (i < c.sum % 40 ? 1 : 0));
      g_ae_level = c.ae;
      HXC_Motor_Push_To_Flash_Pos_If_Dark();
      if (c.pushed) {
        ASSERT_EQ(g_focus_moves.size(), 1u);
        EXPECT_EQ(g_focus_moves[0], 11) << "to 2 m at zoom 1426";
      } else {
        EXPECT_TRUE(g_focus_moves.empty());
      }
    });
  }
}

}  // namespace
