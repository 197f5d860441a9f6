// The still exposure of a photograph: the still limits and composition
// (program modes, motion classes, flicker snap, strobe level) and the still
// AE (pre-capture, bracketing, flash decision, pre-flash), on a recording
// sensor of 128 shutter steps per EV at 30 frames a second.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/adj_zoom.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/ae_program.h"
#include "src/img/aaa/awb_algo.h"
#include "src/img/aaa/img_ae_lv.h"
#include "src/img/aaa/still_ae.h"
#include "src/img/aaa/still_limits.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"

namespace {

constexpr int32_t S = 128;
constexpr int32_t kBase = 0x800;  // base gain index (ISO 100)
// Shutter indices of the sensor: 1/120 s, 1/30 s.
constexpr int32_t kSh120 = 1268, kSh30 = 1012;

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}

int f_agc_info(sensor_agc_info* o) {
  *o = sensor_agc_info{97, 16, 96, 1, {}};
  return 0;
}
int f_set(uint32_t) { return 0; }
int f_set_shutter(uint32_t, uint32_t) { return 0; }
int f_shutter_info(sensor_shutter_info* o) {
  const uint16_t w[16] = {2048, 128, 1396, kSh120, 1234, 1140, 1106, kSh30, 978, 884, 0, 2, 850, 1362, 0, 0};
  std::memcpy(o->w, w, sizeof w);
  return 0;
}
int f_status(sensor_status* o) {
  *o = sensor_status{};
  o->mode_fps = 30;
  o->fps_code = 30;
  return 0;
}

// The gain index of an ISO with the sensor's default table: base gain at
// ISO 100, S rows per doubling.
int32_t gain_of_iso_pow2(int doublings_above_100) { return kBase - doublings_above_100 * S; }

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    img_store_reset();
    img_mode_reset();
    SENSOR_OPS s{};
    s.get_agc_info = f_agc_info;
    s.set_agc = f_set;
    s.set_shutter = f_set_shutter;
    s.get_shutter_info = f_shutter_info;
    s.get_status = f_status;
    ASSERT_EQ(sensor_register(&s), 0);
    ae_reset();
    ASSERT_EQ(ae_init(), 0);
    ae_still_set_motion_src(nullptr);
    ae_still_set_flash_timing_src(nullptr);
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

// The luma index of row k of the default luma-index curve: one EV per row,
// row 7 at 1/30 s and the base gain.
int32_t point(int k) { return kSh30 + kBase + (k - 7) * S; }

// The first program row of 1/120 s at the base gain.
uint32_t row_120_base() {
  for (uint32_t e = 0; e < ae_program.rows; ++e) {
    const ae_row r = ae_program_row(&ae_program, e);
    if (r.shutter == kSh120 && r.gain == kBase) return e;
  }
  return 0;
}

void set_program_mode(uint8_t pm) {
  img_store.aaa.ae_cfg[15] = static_cast<uint8_t>(pm + 1);
  ae_param_refresh();
}

// ---- Still limits ---------------------------------------------------------

TEST(StillLimits, ProgramModeZeroFixesShutterAndIrisAndClampsTheGain) {
  run([] {
    set_program_mode(0);
    EXPECT_EQ(ae_still_iris_mode(), 0);
    EXPECT_EQ(ae_still_gain_mode(), 1);  // fixed_iso 0
    EXPECT_EQ(ae_still_shutter_mode(), 0);
    ae_still_limits(0);
    const int32_t floor = ae_state.shutter_floor;
    // Column 1 of the default table: ISO 400 in row 0, the base gain in 17.
    EXPECT_EQ(ae_still_lim.still_gain_lo, gain_of_iso_pow2(2));
    EXPECT_EQ(ae_still_lim.still_gain_hi, kBase);
    struct Case {
      int32_t gain_wanted, gain;
    } const cases[] = {
        {kBase - 100, kBase - 100},          // inside the bounds
        {kBase - 600, gain_of_iso_pow2(2)},  // more gain than ISO 400: cut and lost
        {kBase + 300, kBase},                // less than the base gain: cut
    };
    for (const Case& c : cases) {
      int16_t row[4] = {};
      ae_info info{};
      const uint32_t L = static_cast<uint32_t>(floor + c.gain_wanted);
      ae_still_compose(L, row, &info, 100);
      EXPECT_EQ(row[1], floor) << c.gain_wanted;
      EXPECT_EQ(row[3], 0) << c.gain_wanted;
      EXPECT_EQ(row[2], c.gain) << c.gain_wanted;
      EXPECT_EQ(info.shutter_index, floor);
      EXPECT_EQ(info.flash, 0);
    }
  });
}

int g_motion_x = 0;
int eis_state(int16_t* x, int16_t* y, uint16_t* sx, uint16_t* sy) {
  *x = static_cast<int16_t>(g_motion_x);
  *y = 0;
  *sx = *sy = 128;
  return 0;
}

TEST(StillLimits, MotionClassesFollowColumnsOneAndFive) {
  run([] {
    ae_still_cfg.still_motion = 1;
    EXPECT_EQ(ae_still_gain_mode(), 4);
    const ae_still_motion_src src{eis_state, nullptr, nullptr};
    ae_still_set_motion_src(&src);
    ae_still_limits(0);
    // Motion table column 1: 800, 600, 400, 300 ...; column 5: 800 in rows
    // 0-4, 600 in row 5, 400 in row 6.
    struct Case {
      int motion;  // stabiliser x at scale 128
      int row;
      int32_t gain;
    } const cases[] = {
        {0, 0, gain_of_iso_pow2(3)},    // column 1, ISO 800
        {0, 2, gain_of_iso_pow2(2)},    // column 1, ISO 400
        {0, 6, kBase},                  // column 1, ISO 100
        {400, 2, gain_of_iso_pow2(3)},  // column 5, ISO 800
        {400, 6, gain_of_iso_pow2(2)},  // column 5, ISO 400
        {400, 10, kBase},               // column 5, ISO 100
    };
    for (const Case& c : cases) {
      g_motion_x = c.motion;
      EXPECT_EQ(ae_still_gain_limit(4, static_cast<uint32_t>(point(c.row))), c.gain) << c.motion << " " << c.row;
    }
    // Between two rows the gain ramps over the luma index: column 2 of the
    // scene table, ISO 3200 in row 1 and 1600 in row 2, 28 steps of hold.
    const int32_t a = point(1) + 14, b = point(2) - 14;
    const int32_t y0 = gain_of_iso_pow2(5), y1 = gain_of_iso_pow2(4);
    for (int32_t x : {a, a + 1, a + 37, b - 1}) {
      const int32_t want = y0 + (y1 - y0) * (x - a) / (b - a);
      EXPECT_EQ(ae_still_gain_limit(2, static_cast<uint32_t>(x)), want) << x;
    }
  });
}

TEST(StillLimits, FlickerSnapAtSixtyHertz) {
  run([] {
    ASSERT_EQ(ae_state.flicker_mode, 1);
    ASSERT_EQ(ae_still_cfg.still_flicker_steps, 4);
    struct Case {
      int32_t shutter, gain, want_shutter, want_gain;
    } const cases[] = {
        {kSh120 - 60, kBase - 200, kSh120, kBase - 260},  // 60 steps longer than 1/120 s: 1/120 s exactly
        {kSh120 - 307, kBase - 200, kSh120 - 2 * S, kBase - 200 - (kSh120 - 2 * S - (kSh120 - 307))},  // 2.4 EV: 4/120
        {kSh120 + 5, kBase - 200, kSh120 + 5, kBase - 200},  // shorter than 1/120 s: kept
        // At the base gain the exposure is shortened by a whole EV instead.
        {kSh120 - 60, kBase + 100, kSh120 + S, kBase + 100 - 60 - S},
    };
    for (const Case& c : cases) {
      int16_t row[4] = {0, static_cast<int16_t>(c.shutter), static_cast<int16_t>(c.gain), 0};
      ae_still_flicker_snap(row);
      EXPECT_EQ(row[1], c.want_shutter) << c.shutter;
      EXPECT_EQ(row[2], c.want_gain) << c.shutter;
    }
  });
}

TEST(StillLimits, GainBoundsNeverBelowTheBaseGain) {
  run([] {
    // A scene whose ISO column asks for less than the base gain.
    for (auto& r : ae_still_scene.table) r[1] = 50;
    ae_still_gain_limits();
    EXPECT_EQ(ae_still_lim.still_gain_lo, kBase);
    EXPECT_EQ(ae_still_lim.still_gain_hi, kBase);
    for (auto& r : ae_still_scene.table) r[1] = 25;
    ae_still_gain_limits();
    EXPECT_LE(ae_still_lim.still_gain_lo, kBase);
    EXPECT_LE(ae_still_lim.still_gain_hi, kBase);
  });
}

TEST(StillLimits, StillAtTheHighIsoThresholdGetsNoiseIndexZero) {
  run([] {
    store_le32(img_store.still_high_iso + 4, 800);
    struct Case {
      uint16_t iso, nf;
    } const cases[] = {{800, 0}, {1600, 1024}, {400, 77}};
    for (const Case& c : cases) {
      ae_info info{};
      info.iso = c.iso;
      info.nf_index = 77;
      ae_still_finalize(&info, 1);
      EXPECT_EQ(info.nf_index, c.nf) << c.iso;
    }
  });
}

int g_level_min = 64;
int flash_timing(uint8_t* r) {
  std::memset(r, 0, 16);
  store_le16(r + 4, 150);  // flash level
  store_le16(r + 6, 64);   // per EV
  store_le16(r + 8, 400);  // max
  store_le16(r + 10, static_cast<uint16_t>(g_level_min));
  return 0;
}

TEST(StillLimits, StrobeLevelFollowsTheLevelPerEv) {
  run([] {
    set_program_mode(2);  // gain fixed at the base gain, the iris by the table
    ae_cur_setup.iris_double = 1;
    ae_cur_setup.iris_range = 10;
    ae_cur_setup.iris_full_open = 100;
    ae_cur_setup.iris_smallest = 300;
    for (auto& r : ae_still_scene.table) r[0] = 0;  // full open everywhere
    ae_still_set_flash_timing_src(flash_timing);
    ae_flash_timing_t ft{};
    ae_still_flash_timing(&ft);
    ae_still_limits(1);
    const int32_t hi = ae_still_lim.still_shutter_hi;
    ASSERT_EQ(hi, 756);  // the flash shutter bounds
    const uint32_t L = static_cast<uint32_t>(point(10));
    auto level = [&](int16_t gain, int16_t iris, ae_info* info) {
      const int16_t row[4] = {0, kSh30, gain, iris};
      ae_strobe_compose(ft.flash_level, row, info, 100, L, &ft);
      return static_cast<int>(info->flash);
    };
    ae_info a{}, b{}, c{};
    const int la = level(kBase, 100, &a);
    // The frame shutter beyond the flash bound comes back as flash light.
    EXPECT_EQ(la, 150 + (kSh30 - hi) * 64 / S);
    EXPECT_EQ(level(kBase, 100 + S, &b), la + 64);  // the table opens the iris one EV: less flash
    EXPECT_EQ(level(kBase - S, 100, &c), la - 64);  // the table takes one EV of gain away: more flash
    // Below the strobe's lowest level the rest goes back to the shutter.
    g_level_min = la;
    ae_still_flash_timing(&ft);
    ae_info d{};
    EXPECT_EQ(level(kBase - S, 100, &d), la);
    EXPECT_EQ(d.shutter_index, hi - 64 * S / 64);
  });
}

TEST(StillLimits, PreflashFrameShutterAtThirtyFps) {
  run([] {
    struct Case {
      int32_t shutter, gain, want_shutter, want_gain;
    } const cases[] = {
        {kSh30 + 192, kBase - 300, kSh30, kBase - 108},        // 1.5 EV shorter: 1/30 s, less gain
        {kSh30 + 192, kBase - 50, kSh30, kBase},               // the gain stops at the base gain
        {kSh30 + 384, kBase - 300, kSh30 + 384, kBase - 300},  // 3 EV shorter: kept
    };
    for (const Case& c : cases) {
      int16_t row[4] = {0, static_cast<int16_t>(c.shutter), static_cast<int16_t>(c.gain), 0};
      ae_info info{};
      ae_preflash_frame_shutter(row, &info);
      EXPECT_EQ(row[1], c.want_shutter) << c.shutter;
      EXPECT_EQ(row[2], c.want_gain) << c.shutter;
      EXPECT_EQ(info.shutter_index, c.want_shutter);
      EXPECT_EQ(info.kind, 0);  // a video exposure
    }
  });
}

// ---- Exposure indices ---------------------------------------------------------

TEST(AeIndices, TimeValueOfAShutterAndBack) {
  run([] {
    struct Case {
      uint32_t shutter, tv;
    } const cases[] = {{884, 4096}, {kSh30, 5120}, {1140, 6144}, {kSh120, 7168}, {948, 4608}};
    for (const Case& c : cases) {
      EXPECT_EQ(img_get_tv_value(c.shutter), c.tv) << c.shutter;
      EXPECT_EQ(img_get_sht_index(c.tv), c.shutter) << c.tv;
    }
    // Tv 4 and below: 1/15 s.
    EXPECT_EQ(img_get_sht_index(1000), 884u);
    log_take();
    EXPECT_EQ(img_get_tv_value(2049), 0u);
    EXPECT_NE(log_take().find("--- Error in img_get_tv_value ---"), std::string::npos);
    EXPECT_EQ(img_get_sht_index(40000), 2048u);
    EXPECT_NE(log_take().find("--- Error in img_get_sht_index ---"), std::string::npos);
  });
}

TEST(AeIndices, FrameShutterClampMovesTheLongExposureIntoGain) {
  run([] {
    struct Case {
      uint8_t flicker_mode;
      int16_t shutter, gain, want_shutter, want_gain;
    } const cases[] = {
        {1, 884, kBase - 100, kSh30, kBase - 228},  // 1/15 s at 60 Hz: one frame, an EV more gain
        {1, 1100, kBase, 1100, kBase},              // shorter than a frame: kept
        {2, 884, kBase, 978, kBase - 94},           // 50 Hz: 1/25 s
        {2, 1000, kBase, 1000, kBase},
    };
    for (const Case& c : cases) {
      ae_state.flicker_mode = c.flicker_mode;
      int16_t row[4] = {0, c.shutter, c.gain, 0};
      ae_clamp_frame_shutter(row);
      EXPECT_EQ(row[1], c.want_shutter) << int(c.flicker_mode) << " " << c.shutter;
      EXPECT_EQ(row[2], c.want_gain) << int(c.flicker_mode) << " " << c.shutter;
    }
  });
}

TEST(AeIndices, IsoToGainAndAgcEv) {
  run([] {
    EXPECT_EQ(ae_iso_to_gain(0, 100), kBase);
    EXPECT_EQ(ae_iso_to_gain(1, 400), gain_of_iso_pow2(2));
    EXPECT_EQ(ae_iso_to_gain(0, 0xfffe), kBase);
    EXPECT_EQ(ae_iso_to_gain(1, 0xfffe), kBase + ae_state.still_gain_offset);
    EXPECT_EQ(ae_iso_to_agc_ev(1, 400), 2048);
    EXPECT_EQ(ae_iso_to_agc_ev(0, 100), 0);
  });
}

TEST(AeIndices, ExposureSumAndItsStepsBelowTheTop) {
  run([] {
    ae_state.entry[1] = kSh30;
    ae_state.entry[2] = kBase;
    ae_state.entry[3] = 0;
    uint16_t e = 0, lv_no = 0;
    ae_get_exposure_sum(&e, &lv_no);
    EXPECT_EQ(e, kSh30 + kBase);
    // ev_top = base + 3 S + 1/240 s: six EV above 1/30 s at the base gain.
    EXPECT_EQ(ae_state.ev_top, uint32_t(kBase + 3 * S + 1396));
    EXPECT_EQ(lv_no, 6);
  });
}

TEST(StillLimits, FixedShutterAndTheCapWithoutAMechanicalShutter) {
  run([] {
    ae_still_lim.still_shutter_hi = 1500;
    int16_t row[4] = {0, 1200, 1800, 0};
    log_take();
    ae_still_fixed_shutter(1300, row);
    EXPECT_EQ(row[1], 1300);
    EXPECT_EQ(row[2], 1700);  // the exposure kept
    EXPECT_NE(log_take().find("---- Setting mode : Fixed Shutter"), std::string::npos);
    ae_still_fixed_shutter(1600, row);
    EXPECT_EQ(row[1], 1500);  // not above the still bound
    EXPECT_EQ(row[2], 1500);
    // No lens reports a mechanical shutter: the bounds stop at 1/200 s.
    ae_still_lim.still_shutter_lo = 512;
    ae_still_lim.still_shutter_hi = 1920;
    ae_still_shutter_cap();
    EXPECT_EQ(ae_still_lim.still_shutter_hi, 1362);
    EXPECT_EQ(ae_still_lim.still_shutter_lo, 512);
    ae_still_lim.still_shutter_lo = 1400;
    ae_still_shutter_cap();
    EXPECT_EQ(ae_still_lim.still_shutter_lo, 1362);
  });
}

// ---- Segment curves ---------------------------------------------------------

TEST(AdjZoomCurve, RisingFallingAndEmptyCurves) {
  adj_curve c{};
  c.value[0] = 10;
  c.hold[0] = 20;
  c.ramp[0] = 40;
  for (int i = 1; i < ADJ_CURVE_SEGMENTS; ++i) c.value[i] = 90;
  // Rising from 100: 10 up to 120, then to 90 at 160.
  EXPECT_EQ(adj_zoom_curve(50, 100, 300, &c), 10);
  EXPECT_EQ(adj_zoom_curve(119, 100, 300, &c), 10);
  EXPECT_EQ(adj_zoom_curve(130, 100, 300, &c), 10 + 80 * 10 / 40);
  EXPECT_EQ(adj_zoom_curve(500, 100, 300, &c), 90);
  // Falling from 300 toward 100: 10 down to 280, then to 90 at 240; steps
  // below the end are the end.
  EXPECT_EQ(adj_zoom_curve(290, 300, 100, &c), 10);
  EXPECT_EQ(adj_zoom_curve(250, 300, 100, &c), 10 + 80 * 30 / 40);
  EXPECT_EQ(adj_zoom_curve(40, 300, 100, &c), adj_zoom_curve(100, 300, 100, &c));
  // All holds and ramps 0: the final value above the start.
  adj_curve z{};
  z.value[0] = 5;
  z.value[ADJ_CURVE_SEGMENTS - 1] = 77;
  EXPECT_EQ(adj_zoom_curve(1, 0, 100, &z), 77);
  EXPECT_EQ(adj_zoom_curve(0, 0, 100, &z), 5);
}

// ---- Still AE -----------------------------------------------------------------

void capture_coming(uint16_t mode6_param) {
  img_mode.curr_mode = IMG_MODE_STILL_PREVIEW;
  img_mode.next_mode = IMG_MODE_CAPTURE_PREVIEW2;
  img_mode.mode6_param = mode6_param;
}

TEST(StillAe, LumaAtTheTargetNeedsOnePrecaptureFrame) {
  run([] {
    capture_coming(0);
    uint8_t skip = 0;
    EXPECT_EQ(ae_still_run(180, 180, 100, &skip, 1), 1);
    EXPECT_EQ(skip, 2);
    EXPECT_EQ(ae_still.pre_ae_count, 1);
    EXPECT_NE(log_take().find("---- pre_ae_count = 1 -----"), std::string::npos);
    EXPECT_EQ(ae_still_run(180, 180, 100, &skip, 1), 0);
    EXPECT_EQ(skip, 0);
    EXPECT_EQ(ae_still.pre_ae_count, 0);
    EXPECT_EQ(ae_still.passes, 1);
    EXPECT_EQ(img_store.still.ae_changed, 1);
    EXPECT_EQ(img_store.still.ae[0].kind, 2);
  });
}

// Through the per-frame AE step: the still-busy flag stays set over the
// pre-capture frame and the frames it skips, and clears with the still
// exposure.
TEST(StillAe, PerFrameStepKeepsTheStillBusyUntilTheStillExposure) {
  run([] {
    ae_tiles.cols = 12;
    ae_tiles.rows = 8;
    for (auto& l : ae_tiles.luma) l = 180 * 16;
    uint8_t vb0 = 0, sb = 0;
    ae_run_frame(&vb0, &sb);  // preview: the camera mode seen
    capture_coming(0);
    sb = 2;  // as the last photograph left it
    std::vector<int> busy;
    for (int f = 0; f < 5; ++f) {
      uint8_t vb = 0;
      ae_run_frame(&vb, &sb);
      busy.push_back(sb);
    }
    EXPECT_EQ(busy, (std::vector<int>{1, 1, 1, 0, 0}));
    EXPECT_EQ(img_store.still.ae_changed, 1);
    EXPECT_EQ(ae_still.passes, 1);
  });
}

// A bracketed still preview through the per-frame AE step, the camera mode
// as the video input has it: the still AE runs from the first frame, its
// one still exposure pass and the bracket.
TEST(StillAe, BracketedStillPreviewRunsTheStillExposureAndItsBracket) {
  run([] {
    ae_tiles.cols = 12;
    ae_tiles.rows = 8;
    for (auto& l : ae_tiles.luma) l = 180 * 16;
    uint8_t vb0 = 0, sb = 0;
    ae_run_frame(&vb0, &sb);  // preview: the camera mode seen
    capture_coming(1u << 3);
    const uint8_t list[6] = {3, static_cast<uint8_t>(-32), 0, 32, 0, 0};
    std::memcpy(img_store.aaa.bracket, list, sizeof list);
    ae_state.ev_index = row_120_base();
    sb = 0;
    std::vector<int> busy;
    for (int f = 0; f < 10 && (busy.empty() || sb != 0); ++f) {
      uint8_t vb = 0;
      ae_run_frame(&vb, &sb);
      busy.push_back(sb);
    }
    // The luma at the target: the still exposure runs at the first frame.
    EXPECT_EQ(busy, (std::vector<int>{0}));
    EXPECT_EQ(ae_still.passes, 1);
    const ae_info* st = img_store.still.ae;
    EXPECT_EQ(st[1].shutter_index - st[0].shutter_index, S);
    EXPECT_EQ(st[2].shutter_index - st[1].shutter_index, S);
  });
}

// A single photograph asked for through the image-algorithm manager's
// image-mode requests (still preview, then the capture preview the Image
// Algo Task enters): the camera mode stays the video input's, so the still
// AE runs its pre-capture frames for the scene two EV too bright, keeps the
// still busy over them and ends with the still exposure in the still
// record, two EV shorter than the preview's.
TEST(StillAe, SinglePhotoRequestedThroughTheManagerRunsItsPrecaptureFrames) {
  run([] {
    ae_tiles.cols = 12;
    ae_tiles.rows = 8;
    for (auto& l : ae_tiles.luma) l = 720 * 16;
    ae_state.ev_index = row_120_base();
    uint8_t vb0 = 0, sb = 0;
    ae_run_frame(&vb0, &sb);  // preview: the camera mode seen
    const uint8_t mode_before = img_algo_camera_mode();
    ASSERT_EQ(img_algo_func(MW_IA_SET_CAMERA_MODE, IMG_MODE_STILL_PREVIEW, 0), 0);
    img_mode_request6(IMG_MODE_CAPTURE_PREVIEW2, 0);  // the Image Algo Task's side of the mode-6 request
    EXPECT_EQ(img_algo_camera_mode(), mode_before);
    const int32_t preview_ev = static_cast<int32_t>(ae_state.ev_index);
    std::vector<int> busy;
    int max_pre = 0;
    for (int f = 0; f < 40 && (busy.empty() || sb != 0); ++f) {
      uint8_t vb = 0;
      ae_run_frame(&vb, &sb);
      busy.push_back(sb);
      max_pre = std::max(max_pre, static_cast<int>(ae_still.pre_ae_count));
    }
    ASSERT_FALSE(busy.empty());
    EXPECT_EQ(busy.front(), 1) << "the first frame is a pre-capture frame";
    EXPECT_EQ(busy.back(), 0);
    EXPECT_GE(max_pre, 2) << "two EV off: more than one pre-capture frame";
    EXPECT_EQ(ae_still.passes, 1);
    EXPECT_EQ(img_store.still.ae_changed, 1);
    const ae_info& st = img_store.still.ae[0];
    EXPECT_EQ(st.kind, 2);
    EXPECT_NEAR(st.ev_index - preview_ev, -2 * S, S / 4) << "the still exposure is two EV less than the preview's";
  });
}

TEST(StillAe, FarOffLumaRunsPrecaptureFramesUntilItSettles) {
  run([] {
    capture_coming(0);
    ae_state.ev_index = ae_program_first_row(&ae_program, kSh30);
    uint8_t skip = 0;
    // Two EV too bright: the exposure moves, a pre-capture frame each time.
    EXPECT_EQ(ae_still_run(180, 720, 100, &skip, 0), 1);
    EXPECT_EQ(ae_still_run(180, 720, 100, &skip, 0), 1);
    EXPECT_EQ(ae_still.pre_ae_count, 2);
    for (int i = 0; i < 6; ++i) ae_still_run(180, 720, 100, &skip, 0);
    // At most six, then the still exposure runs.
    EXPECT_EQ(ae_still.pre_ae_count, 0);
  });
}

TEST(StillAe, BracketingComposesThreeStillsOneEvApart) {
  run([] {
    capture_coming(1u << 3);
    const uint8_t list[6] = {3, static_cast<uint8_t>(-32), 0, 32, 0, 0};
    std::memcpy(img_store.aaa.bracket, list, sizeof list);
    ae_state.ev_index = row_120_base();
    ASSERT_NE(ae_state.ev_index, 0u);
    ASSERT_EQ(ae_still_exposure(180, 180, 100), 0);
    const ae_row pr = ae_program_row(&ae_program, ae_state.ev_index);
    const int32_t L = pr.shutter + pr.gain + pr.iris;
    EXPECT_EQ(ae_still.still_luma_idx, static_cast<uint32_t>(L));
    // still_entry is the program row of the 0 offset, uncomposed.
    EXPECT_EQ(ae_still.still_entry[1], pr.shutter);
    EXPECT_EQ(ae_still.still_entry[2], pr.gain);
    const ae_info* st = img_store.still.ae;
    // L - S has one EV more light than L, L + S one EV less.
    EXPECT_EQ(st[0].ev_index - st[1].ev_index, 1024);
    EXPECT_EQ(st[1].ev_index - st[2].ev_index, 1024);
    EXPECT_EQ(st[1].shutter_index - st[0].shutter_index, S);
    EXPECT_EQ(st[2].shutter_index - st[1].shutter_index, S);
    EXPECT_EQ(img_store.still.ae_changed, 1);
  });
}

TEST(StillAe, ForcedFlashGoesToThePreflashAfterOnePass) {
  run([] {
    capture_coming(0);
    img_store.aaa.ae_cfg[14] = 2;  // flash forced for stills
    ae_param_refresh();
    ASSERT_EQ(ae_still_exposure(180, 90, 100), 0);
    EXPECT_EQ(ae_still.passes, 1);
    EXPECT_EQ(img_store.still.ae[0].flash, 1);
    EXPECT_NE(log_take().find("---- enable pre_flash"), std::string::npos);
  });
}

TEST(StillAe, TargetZeroRunsNoPass) {
  run([] {
    capture_coming(0);
    ae_still.still_info[0].ev_index = 4321;
    ae_still.still_info[0].shutter_index = 999;
    ASSERT_EQ(ae_still_exposure(0, 100, 50), 0);
    EXPECT_EQ(ae_still.passes, 0);
    EXPECT_EQ(img_store.still.ae[0].ev_index, 4321);
    EXPECT_EQ(img_store.still.ae[0].shutter_index, 999);
  });
}

TEST(StillAe, PreflashStepMovesAtMostOneEvAndAppliesAtOnce) {
  run([] {
    img_mode.next_mode = IMG_MODE_PREFLASH;
    store_le16(img_store.aaa.preflash_info + 10, 2);  // firings to come
    ae_state.ev_index = ae_program_first_row(&ae_program, kSh30) + 400;
    struct Case {
      uint32_t luma;
      int32_t moved;
    } const cases[] = {{180 * 8, S}, {180 / 8, -S}, {180, 0}, {360, S}, {90, -S}};
    ae_tiles.cols = 12;
    ae_tiles.rows = 8;
    for (const Case& c : cases) {
      // The pre-flash takes the frame's luma from the statistics itself.
      for (auto& l : ae_tiles.luma) l = static_cast<uint16_t>(c.luma * 16);
      const int32_t before = static_cast<int32_t>(ae_state.ev_index);
      EXPECT_EQ(ae_still_run(180, c.luma, 100, nullptr, 1), 1);
      EXPECT_EQ(static_cast<int32_t>(ae_state.ev_index) - before, c.moved) << c.luma;
      EXPECT_EQ(img_store.aaa.last_exposure[0].shutter_index, ae_state.video_info.shutter_index);
      EXPECT_EQ(ae_still.preflash_target, 180u);  // flash_cal disabled
    }
    // No firing left: the flash still is composed with the flash level.
    store_le16(img_store.aaa.preflash_info + 10, 0);
    img_store.still.ae_changed = 0;
    EXPECT_EQ(ae_still_run(180, 180, 100, nullptr, 1), 0);
    EXPECT_EQ(img_store.still.ae_changed, 1);
    ae_flash_timing_t ft{};
    ae_still_flash_timing(&ft);
    EXPECT_GE(img_store.still.ae[0].flash, ft.level_min);
    EXPECT_LE(img_store.still.ae[0].flash, ft.level_max);
    EXPECT_EQ(ae_still.preflash_target, 0u);
  });
}

TEST(StillAe, FlashCalibrationCurveScalesThePreflashTarget) {
  run([] {
    img_mode.next_mode = IMG_MODE_PREFLASH;
    store_le16(img_store.aaa.preflash_info + 10, 1);
    uint8_t* cal = img_store.aaa_param + AAA_OFF_FLASH_CAL;
    store_le16(cal + FLASH_CAL_ENABLE, 1);
    // 60 Hz mains with a 30 fps sensor: the first curve; points 2 and 3.
    store_le16(cal + FLASH_CAL_CURVES + 2 * 2, 128);
    store_le16(cal + FLASH_CAL_CURVES + 2 * 3, 256);
    ae_state.video_info.ev_index = 2 * 1024 + 256;
    ae_still_run(180, 180, 100, nullptr, 1);
    const int32_t f = 128 + (256 - 128) * 256 / 1024;
    EXPECT_EQ(ae_still.preflash_target, static_cast<uint32_t>(180 * f / 128));
  });
}

TEST(StillAwb, OneComputationGivesBothPipesTheStillGains) {
  run([] {
    awb_state = awb_state_t{};
    awb_ctl = awb_ctl_t{};
    awb_ctl.debug = 1;
    for (uint16_t& u : awb_state.user_shift) u = 1024;
    awb_state.preset = awb_gain{1500, 1024, 900};
    awb_state.video = awb_gain{1100, 1024, 1000};
    // Locked: the preset as it is.
    awb_param = awb_param_t{};
    awb_param.lock_enable = 1;
    awb_param.lock = 1;
    uint8_t busy = 0;
    ASSERT_EQ(awb_still_run(&busy), 0);
    EXPECT_EQ(busy, 2);
    EXPECT_EQ(img_store.still.wb[0], 1500);
    EXPECT_EQ(img_store.still.wb[2], 900);
    EXPECT_EQ(img_store.video.wb[0], 1500);
    EXPECT_EQ(img_store.still.wb_changed, 1);
    EXPECT_EQ(img_store.video.wb_changed, 1);
    EXPECT_NE(log_take().find("-----Still_AWB : 1500,1024,900"), std::string::npos);
    // No white found (no statistics): the preset, biased by the image
    // adjust's AWB targets (R x 2, B x 1/2 above the last threshold).
    awb_param.lock_enable = 0;
    awb_param.method = AWB_METHOD_GRAY_WORLD;
    const uint8_t targets[6] = {128, 128, 128, 128, 0, 0};
    memcpy(img_store.aaa.aeawb_target, targets, 6);
    img_store.aaa.aeawb_target[4] = 255;
    img_store.aaa.aeawb_target[5] = 64;
    awb_state.video = awb_gain{1100, 1024, 1000};
    awb_still_run(&busy);
    EXPECT_EQ(img_store.still.wb[0], 1500 * 255 / 128);
    EXPECT_EQ(img_store.still.wb[1], 1024);
    EXPECT_EQ(img_store.still.wb[2], 900 * 64 / 128);
    EXPECT_EQ(awb_state.video.r, img_store.still.wb[0]);
  });
}

}  // namespace
