// The digital-zoom module frame by frame: moves at each speed, the rest
// after arrival and the stabiliser's resume, jumps (beyond the table, to
// the current step, with a pan), waits that give up, top fields, the table
// registration's limits, and the window it sends each frame.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/base/printk.h"
#include "src/devices/eis.h"
#include "src/devices/sensor.h"
#include "src/img/dzoom/img_dzoom.h"
#include "src/img/manager/img_algo.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}

// The windows the module sends to the sensor-image component.
std::vector<dz_window_t> g_windows;
std::vector<uint32_t> g_calls;  // sensor-image codes and sensor driver commands, in order
int sensor_cmd(uint32_t code, mw_arg, mw_arg p2) {
  if (code == IS2_SET_ZOOM_FACTOR && p2 != 0) g_windows.push_back(*mw_ptr<const dz_window_t>(p2));
  if (code != IS2_SET_ZOOM_FACTOR) g_calls.push_back(code);
  return 0;
}
int ok() { return 0; }
const MW_MODULE kSensor = {ok, nullptr, nullptr, nullptr, nullptr, sensor_cmd, nullptr};

// A stabiliser that is on; its calls are kept.
std::vector<std::pair<uint32_t, uintptr_t>> g_eis;
uint32_t g_eis_factor = 0x10000;  // 1x: no stabiliser zoom
int eis_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  (void)p2;
  g_eis.emplace_back(code, p1);
  if (code == EIS_CMD_GET_STATUS && p1 != 0) {
    eis_status* s = mw_ptr<eis_status>(p1);
    *s = eis_status{};
    s->enabled = 1;
    s->factor = g_eis_factor;
  }
  return code == EIS_CMD_GET_OFFSETS ? -1 : 0;
}
const MW_MODULE kEis = {ok, nullptr, nullptr, nullptr, nullptr, eis_cmd, nullptr};
bool resumed() {
  for (const auto& c : g_eis)
    if (c.first == EIS_CMD_FREEZE && c.second == 0) return true;
  return false;
}

// Frames: the field flag and the wait (no time passes).
int g_field = 0;
int g_waits = 0;
int g_field_calls = 0, g_top_at = -1;  // the call that answers a top field (-1: none)
int field() { return g_field_calls++ == g_top_at ? 2 : g_field; }
int wait_frames(uint32_t, int32_t) {
  ++g_waits;
  return 0;
}
const img_dzoom_frame_ops kFrames = {field, wait_frames};

// A 200-step table: 1x + step / 16; information adjustable.
uint32_t g_info[2] = {200, 0xd7000};
int info(void* out) {
  std::memcpy(out, g_info, sizeof g_info);
  return 0;
}
uint32_t factor(uint32_t step) { return 0x10000u + step * 0x1000u; }
const dzoom_table_t kTable = {info, factor};

// A sensor with two HR-zoom levels: level 0 the whole sensor binned 2,
// level 1 its middle quarter unbinned (2x); its level switch commands are
// kept with the sensor-image codes.
int hrz_cmd(uint32_t code, uintptr_t a1, uintptr_t a2) {
  if (code == 0x00080001u) {
    (void)a1;
    hrz_info_t* h = reinterpret_cast<hrz_info_t*>(a2);
    *h = hrz_info_t{};
    h->valid[0] = h->valid[1] = 1;
    h->window_id[1] = 7;
    h->geometry[0] = hrz_geo_t{0, 0, 960, 540, 0, 2};
    h->geometry[1] = hrz_geo_t{480, 270, 960, 540, 0, 1};
    return 0;
  }
  g_calls.push_back(code);
  return 0;
}

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  g_windows.clear();
  g_eis.clear();
  g_eis_factor = 0x10000;
  g_field = 0;
  g_waits = 0;
  g_field_calls = 0;
  g_top_at = -1;
  g_calls.clear();
  g_info[0] = 200;
  g_info[1] = 0xd7000;
  mw_registry_reset();
  img_dzoom_reset();
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kSensor, &id), 0);
    img_algo_ctx.eis = &kEis;
    img_dzoom_set_frame_ops(&kFrames);
    ASSERT_EQ(img_dzoom_init(), 0);
    ASSERT_EQ(img_dzoom_func(MW_IA_DZ_REG_TABLE, mw_arg_of(&kTable), 0), 0);
    // The first level's window: 1920 x 1080 unbinned.
    dzoom_ctx.hrz.geometry[0] = hrz_geo_t{0, 0, 1920, 1080, 0, 1};
    log_take();
    body();
    img_algo_ctx.eis = nullptr;
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

void frame() { img_dzoom_func(MW_IA_DZ_PROCESS, 0, 0); }
int move(uint8_t dir, uint16_t speed, uint32_t steps) {
  const dzoom_move_t m{dir, speed, steps};
  return img_dzoom_func(MW_IA_DZ_MOVE, mw_arg_of(&m), 0);
}

TEST(Dzoom, TenStepsAtSpeedFive) {
  run([] {
    ASSERT_EQ(move(0, 5, 10), 0);
    EXPECT_EQ(dzoom_ctx.state, uint32_t(DZ_MOVING));
    for (uint32_t f = 1; f <= 10; ++f) {
      frame();
      EXPECT_EQ(dzoom_ctx.step, f);
      ASSERT_FALSE(g_windows.empty());
      EXPECT_EQ(g_windows.back().zoom_x, factor(f));  // the window follows each step
    }
    for (int f = 0; f < 3; ++f) {
      frame();
      EXPECT_EQ(dzoom_ctx.state, uint32_t(DZ_MOVING)) << f;
    }
    frame();
    EXPECT_EQ(dzoom_ctx.state, uint32_t(DZ_IDLE));  // 4 frames after arrival
    for (int f = 0; f < 2; ++f) {
      frame();
      EXPECT_FALSE(resumed()) << f;
    }
    frame();
    EXPECT_TRUE(resumed());  // 3 frames after the rest
    dzoom_status_t st{};
    ASSERT_EQ(img_dzoom_func(MW_IA_DZ_GET_STATUS, 0, mw_arg_of(&st)), 0);
    EXPECT_EQ(st.step, 10);
    EXPECT_EQ(st.zoomed, 1);
    EXPECT_EQ(st.moving, 0);
    EXPECT_EQ(st.factor, factor(10));
  });
}

TEST(Dzoom, SpeedsAndEnds) {
  run([] {
    struct Case {
      uint8_t dir;
      uint16_t speed;
      uint32_t steps, from, after_one, target;
      std::string log;
    };
    const Case kCases[] = {
        {0, 0, 20, 0, 5, 20, ""},    // speed 0 acts as 1: five steps a frame
        {0, 9, 20, 0, 1, 20, ""},    // speed 9 acts as 5: one step a frame
        {0, 3, 500, 0, 3, 199, ""},  // beyond the table: the last step
        {1, 5, 3, 0, 0, 0, "Only shifting.\r\n"},
        {1, 2, 50, 30, 26, 0, ""},  // zooming out, four steps a frame
    };
    for (const Case& c : kCases) {
      dzoom_ctx.step = c.from;
      dzoom_ctx.state = DZ_IDLE;
      ASSERT_EQ(move(c.dir, c.speed, c.steps), 0);
      EXPECT_EQ(dzoom_ctx.target_step, c.target) << c.speed;
      EXPECT_EQ(log_take(), c.log) << c.speed;
      frame();
      EXPECT_EQ(dzoom_ctx.step, c.after_one) << c.speed;
    }
    // A move of no steps changes nothing.
    dzoom_ctx.state = DZ_IDLE;
    const uint32_t before = dzoom_ctx.step;
    ASSERT_EQ(move(0, 5, 0), 0);
    EXPECT_EQ(dzoom_ctx.state, uint32_t(DZ_IDLE));
    EXPECT_EQ(dzoom_ctx.step, before);
  });
}

TEST(Dzoom, TopFieldsDoNothing) {
  run([] {
    ASSERT_EQ(move(0, 5, 10), 0);
    for (int f = 0; f < 6; ++f) {
      g_field = f % 2 == 0 ? 2 : 1;
      frame();
    }
    EXPECT_EQ(dzoom_ctx.step, 3u);  // every second frame a top field
  });
}

TEST(Dzoom, Jumps) {
  run([] {
    const dzoom_jump_t beyond{300, 0, 0};
    ASSERT_EQ(img_dzoom_func(MW_IA_DZ_JUMP_STEP, mw_arg_of(&beyond), 0), 0);
    EXPECT_EQ(log_take(), "Incorrect target jump step 300 > max step 199\r\n");
    EXPECT_EQ(dzoom_ctx.state, uint32_t(DZ_JUMPING));
    frame();
    EXPECT_EQ(dzoom_ctx.state, uint32_t(DZ_IDLE));
    EXPECT_EQ(dzoom_ctx.step, 199u);
    EXPECT_EQ(g_windows.back().zoom_x, factor(199));
    // To the same step and pan: nothing happens.
    const dzoom_jump_t same{199, 0, 0};
    ASSERT_EQ(img_dzoom_func(MW_IA_DZ_JUMP_STEP, mw_arg_of(&same), 0), 0);
    EXPECT_EQ(log_take(), "cur step 199 == target jump step 199\r\n");
    EXPECT_EQ(dzoom_ctx.state, uint32_t(DZ_IDLE));
    // A jump with a pan to the edge stays inside the window: at step 16
    // (2x) half the width is visible, so the pan stops at a quarter of it.
    const dzoom_jump_t pan{16, 0x10000, -0x10000};
    ASSERT_EQ(img_dzoom_func(MW_IA_DZ_JUMP_STEP, mw_arg_of(&pan), 0), 0);
    frame();
    EXPECT_EQ(g_windows.back().pan_x, int32_t(480 << 16));
    EXPECT_EQ(g_windows.back().pan_y, -int32_t(270 << 16));
    // Jumping: another jump is refused, status fails after ten frames.
    ASSERT_EQ(img_dzoom_func(MW_IA_DZ_JUMP_STEP, mw_arg_of(&beyond), 0), 0);
    log_take();
    EXPECT_EQ(img_dzoom_func(MW_IA_DZ_JUMP_STEP, mw_arg_of(&same), 0), -1);
    EXPECT_EQ(log_take(), "is in DZ_JUMPING state. Cannot jump\r\n");
    g_waits = 0;
    dzoom_status_t st{};
    EXPECT_EQ(img_dzoom_func(MW_IA_DZ_GET_STATUS, 0, mw_arg_of(&st)), -1);
    EXPECT_EQ(g_waits, 10);
    EXPECT_EQ(log_take(), "img_dzoom_get_status() Cannot wait dzoom state 4 leave JUMPING after 10 VSYNC.\r\n");
    // A move during a jump is refused.
    EXPECT_EQ(move(0, 5, 5), 0);
    EXPECT_EQ(log_take(), "Cannot move dzoom during dzoom_jump\r\n");
  });
}

// The stabiliser's zoom factor narrows the window at every step, the wide
// end too (its margin crops the picture), and a jump to the step the zoom
// rests at takes a changed factor; an unchanged one changes nothing.
TEST(Dzoom, TheStabilisersFactorNarrowsTheWindow) {
  run([] {
    struct Case {
      uint32_t step, eis_factor;
      bool sent;  // a window follows the jump
    };
    const Case kCases[] = {
        {0, 0x11c71, true},   // 10 % margin at the wide end: 1 / 0.9
        {0, 0x11c71, false},  // the same factor again: nothing
        {0, 0x10000, true},   // the margin gone: the whole window
        {16, 0x10000, true},  // 2x
        {16, 0x11c71, true},  // 2x of the narrowed window
    };
    for (const Case& c : kCases) {
      g_eis_factor = c.eis_factor;
      g_windows.clear();
      const dzoom_jump_t j{c.step, 0, 0};
      ASSERT_EQ(img_dzoom_func(MW_IA_DZ_JUMP_STEP, mw_arg_of(&j), 0), 0);
      frame();
      log_take();
      if (!c.sent) {
        EXPECT_TRUE(g_windows.empty()) << c.step;
        continue;
      }
      ASSERT_EQ(g_windows.size(), 1u) << c.step;
      const uint32_t zf = uint32_t((uint64_t(factor(c.step)) * c.eis_factor) >> 16);
      EXPECT_EQ(g_windows.back().zoom_x, zf) << c.step;
      EXPECT_EQ(g_windows.back().zoom_y, zf) << c.step;
    }
  });
}

TEST(Dzoom, AdvancedMovePanStopsAtTheMargin) {
  run([] {
    const dzoom_adv_move_t a{{0, 5, 16}, 0x20000, 0};
    ASSERT_EQ(img_dzoom_func(MW_IA_DZ_ADV_MOVE, mw_arg_of(&a), 0), 0);
    EXPECT_EQ(dzoom_ctx.target_pan_x, int32_t(480 << 16));
    for (int f = 0; f < 40; ++f) frame();
    EXPECT_EQ(dzoom_ctx.state, uint32_t(DZ_IDLE));
    EXPECT_LE(g_windows.back().pan_x, int32_t(480 << 16));
    dzoom_adv_status_t st{};
    ASSERT_EQ(img_dzoom_func(MW_IA_DZ_GET_ADV_STATUS, 0, mw_arg_of(&st)), 0);
    EXPECT_EQ(st.st.step, 16);
  });
}

TEST(Dzoom, Registration) {
  run([] {
    struct Case {
      uint32_t steps, max, want_steps, want_max;
      std::string log;
    };
    const Case kCases[] = {
        {200, 0x960000, 200, MAX_ZF_VIREO, "The registered dzoom table max_zf 150 > MAX_ZF_VIREO 120\r\n"},
        // Step 64 is 5x, above a 4x maximum: the table ends there.
        {200, 0x40000, 49, 0x40000, "The registered dzoom table's (zf>>16) 4 at step 49 > (max_zf>>16) 4\r\n"},
    };
    for (const Case& c : kCases) {
      g_info[0] = c.steps;
      g_info[1] = c.max;
      dzoom_ctx.step = 120;
      ASSERT_EQ(img_dzoom_func(MW_IA_DZ_REG_TABLE, mw_arg_of(&kTable), 0), 0);
      EXPECT_EQ(dzoom_ctx.total, c.want_steps);
      EXPECT_EQ(dzoom_ctx.max_zf, c.want_max);
      EXPECT_LE(dzoom_ctx.step, c.want_steps - 1);
      EXPECT_EQ(log_take(), c.log);
      uint32_t got[2] = {};
      ASSERT_EQ(img_dzoom_func(MW_IA_DZ_GET_INFO, mw_arg_of(got), 0), 0);
      EXPECT_EQ(got[0], c.want_steps);
    }
    // While moving: refused and unchanged.
    g_info[0] = 10;
    ASSERT_EQ(move(1, 5, 5), 0);
    ASSERT_EQ(img_dzoom_func(MW_IA_DZ_REG_TABLE, mw_arg_of(&kTable), 0), 0);
    EXPECT_EQ(log_take(), "Current state 3. Cannot register dzoom table\r\n");
    EXPECT_EQ(dzoom_ctx.total, 49u);
    EXPECT_EQ(img_dzoom_func(MW_IA_DZ_REG_TABLE, 0, 0), 0);
  });
}

TEST(Dzoom, Parameters) {
  run([] {
    EXPECT_EQ(img_dzoom_set_param(0, IA_PARAM_DZ_REF_STEP, 7), 0);
    uint32_t v = 0;
    EXPECT_EQ(img_dzoom_get_param(0, IA_PARAM_DZ_REF_STEP, mw_arg_of(&v)), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(img_dzoom_set_param(0, 0xc5002009, 1), -1);
    EXPECT_EQ(log_take(), "TSRA_DZOOM didn't have parameter -989847543\r\n");
    EXPECT_EQ(img_dzoom_func(MW_IA_DZ_SET_REPEAT_FRAME, 3, 2), 3);
    EXPECT_EQ(img_dzoom_func(MW_IA_DZ_GET_REPEAT_FRAME, 0, 0), 3);
    EXPECT_EQ(img_dzoom_set_param(0, IA_PARAM_DZ_REPEAT_ENABLE, 0), 0);
    EXPECT_EQ(img_dzoom_func(MW_IA_DZ_SET_REPEAT_FRAME, 3, 2), -1);
    EXPECT_EQ(img_dzoom_func(MW_IA_DZ_GET_REPEAT_FRAME, 0, 0), 0);
    EXPECT_EQ(img_dzoom_status(nullptr), -1);
    EXPECT_EQ(log_take(), "TSRA_DZOOM didn't implement status()\r\n");
  });
}

TEST(Dzoom, BinningChangeRunsItsStagesInOrder) {
  run([] {
    static SENSOR_OPS ops{};
    ops.cmd = hrz_cmd;
    sensor_register(&ops);
    ASSERT_EQ(img_dzoom_vin_changed(0, 0), 0);
    EXPECT_EQ(dzoom_ctx.hrz_active, 1);
    EXPECT_EQ(dzoom_ctx.level_ratio_x[1], 0x20000u);
    EXPECT_EQ(dzoom_ctx.level_range[1].first, 16);  // step 16 is 2x
    EXPECT_EQ(dzoom_ctx.level_range[0].count, 16);
    ASSERT_EQ(move(0, 5, 20), 0);
    // 15 frames to step 15, whose look-ahead (16) is the next level; that
    // frame's second field read is a top field: the change waits a frame.
    for (int f = 0; f < 14; ++f) frame();
    EXPECT_EQ(dzoom_ctx.step, 14u);
    g_top_at = g_field_calls + 1;
    frame();
    EXPECT_EQ(dzoom_ctx.step, 14u);
    EXPECT_EQ(log_take(), "Delay one field for HRZoom on Top field\r\n");
    EXPECT_EQ(dzoom_ctx.binning_pending, 0);
    g_calls.clear();
    frame();  // the level taken, stage 0
    EXPECT_EQ(dzoom_ctx.step, 15u);
    EXPECT_EQ(dzoom_ctx.level, 1);
    EXPECT_NE(dzoom_ctx.binning_pending, 0);
    frame();  // stage 1: the new window to the sensor-image component
    frame();  // stage 2: the sensor switches
    EXPECT_NE(dzoom_ctx.binning_pending, 0);
    frame();  // stage 3: done
    EXPECT_EQ(dzoom_ctx.binning_pending, 0);
    const std::vector<uint32_t> want = {0xb6001031u, 0xb6001034u, IS2_SET_CAP_GEO, 0x50001u, 0x50002u};
    std::vector<uint32_t> got;
    for (uint32_t c : g_calls)
      if (c == 0xb6001031u || c == 0xb6001034u || c == IS2_SET_CAP_GEO || c == 0x50001u || c == 0x50002u)
        got.push_back(c);
    EXPECT_EQ(got, want);
    // The window now carries only the DSP's share of the zoom.
    frame();
    EXPECT_EQ(g_windows.back().zoom_x, uint32_t((uint64_t(factor(dzoom_ctx.step)) << 16) / 0x20000u));
    sensor_clear();
  });
}

}  // namespace
