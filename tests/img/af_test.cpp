// Auto focus: its arithmetic, the lens parameter sets of lens types 12 and
// 14, the statistics reduction, and the searches in a closed loop on the
// DSP model's statistics with a lens whose optics are the simulated lens's
// (sim/board/lens_motor_model): continuous AF climbs to the contrast peak
// and monitors, a moved subject restarts it, still AF gives its zone
// result, and every still search ends, also when the lens stays busy.
#include "src/img/aaa/af_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sim/board/lens_motor_model.h"
#include "sim/core/machine.h"
#include "src/devices/lens_tables.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/af_log.h"
#include "src/img/aaa/af_stat.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"
#include "tests/sim/dsp/stats_rig.h"

namespace {

// ---- a lens with the simulated lens's optics, moving at once --------------------------------

struct FakeLens {
  int32_t focus = 1500, zoom = 900;
  double distance = 3.0;
  bool busy = false;  // never idle again
  int32_t end_stop = 4000;
  unsigned moves = 0;
  uint8_t id = 12;
  // The lens map's curves (0: none) and the zoom motor: its direction
  // (the zoom status: 0 idle, 1 out, 2 in), the speed asked for and the
  // speed it runs at, the speeds AF sent.
  uint8_t curves = 0;
  uint16_t zoom_status = 0, zoom_req = 0, zoom_speed = 0;
  std::vector<uint32_t> zoom_speeds_sent;
  // Statistics a frame late, as the DSP delivers them: a frame's focus
  // values are of the exposure of the frame before (the focus `seen`, at
  // the zoom of that exposure, `seen_zoom`).
  bool stat_lag = false;
  // A lens driver's timing: a move starts 3 ms after the frame's
  // statistics and runs at its speed; the focus is busy until it ends (and
  // refuses moves meanwhile). Virtual time in microseconds.
  bool timed = false;
  double now_us = 0, busy_until = 0;
  int32_t seen = 0, last = 0;
  int32_t seen_zoom = 0, last_zoom = 0;
} g_lens;

// The lens map's curves by subject distance: the in-focus positions rise
// from the far curve to the near one.
constexpr double kCurveDistance[] = {1e6, 8.0, 4.0, 2.0, 1.0, 0.5};

int32_t far_end() { return int32_t(std::lround(sim::LensMotorChip::focus_at(g_lens.zoom, 1e6))); }
int32_t near_end() {
  const int32_t n = int32_t(std::lround(sim::LensMotorChip::focus_at(g_lens.zoom, 0.03)));
  return std::min(n, far_end() + 900);
}
double peak() { return sim::LensMotorChip::focus_at(g_lens.zoom, g_lens.distance); }

int lens_info(LENS_INFO* o) {
  *o = LENS_INFO{};
  o->lens_id = g_lens.id;
  o->focus_speed_max = 900;
  o->zoom_speed_max = 900;
  o->focus_ustep = 1;
  o->zoom_tele = 2934;
  o->focus_upend = 2300;
  return 0;
}
// The lens's focal length at a zoom position (its table's nearest point
// below), from 4.1 mm at the wide end.
uint16_t focal_at(int32_t zoom) {
  return lens_focal_table[std::min<uint32_t>(LENS_ZOOM_POINTS - 1, uint32_t(zoom) * (LENS_ZOOM_POINTS - 1) / 2851)];
}
int lens_zoom(lens_zoom_status* o) {
  *o = lens_zoom_status{};
  o->point = uint32_t(g_lens.zoom);
  o->focal = g_lens.curves ? focal_at(g_lens.zoom) : 410;
  o->status = g_lens.zoom_status;
  o->req_speed = g_lens.zoom_req;
  o->speed = g_lens.zoom_speed;
  return 0;
}
int zoom_at(uint32_t speed, uint32_t) {
  g_lens.zoom_speeds_sent.push_back(speed);
  g_lens.zoom_speed = uint16_t(speed);
  return 0;
}
int lens_focus(lens_focus_status* o) {
  *o = lens_focus_status{};
  o->point = uint32_t(g_lens.focus);
  o->far_pt = uint32_t(far_end());
  o->near_pt = uint32_t(near_end());
  o->mid_pt = uint32_t((far_end() + near_end()) / 2);
  o->macro_pt = uint32_t(near_end() - 10);
  o->status = g_lens.busy || (g_lens.timed && g_lens.now_us < g_lens.busy_until) ? 1 : 0;
  return 0;
}
int move(int dir, uint32_t speed, uint32_t steps) {
  if (g_lens.busy) return -1;
  if (g_lens.timed) {
    if (g_lens.now_us < g_lens.busy_until || speed == 0) return -1;
    g_lens.busy_until = g_lens.now_us + 3000.0 + steps * 1e6 / speed;
  }
  ++g_lens.moves;
  g_lens.focus += dir * int32_t(steps);
  g_lens.focus = std::clamp(g_lens.focus, 0, g_lens.end_stop);
  return 0;
}
int lens_far(uint32_t speed, uint32_t steps) { return move(-1, speed, steps); }
int lens_near(uint32_t speed, uint32_t steps) { return move(1, speed, steps); }
int lens_calib(void* out) {
  static_cast<uint8_t*>(out)[0] = g_lens.curves;
  return 0;
}
// Curve c: the in-focus position of a subject at (c + 1) metres, or of the
// lens map's curve c when the lens has one.
int lens_lookup(uint32_t curve, uint32_t zoom, uint32_t* out) {
  const double d = g_lens.curves ? kCurveDistance[std::min<uint32_t>(curve, g_lens.curves - 1)] : double(curve + 1);
  *out = uint32_t(std::lround(sim::LensMotorChip::focus_at(double(zoom), d)));
  return 0;
}

uint16_t g_fps = 30;
int sensor_status_fn(sensor_status* o) {
  *o = sensor_status{};
  o->mode_fps = g_fps;
  o->shutter = 100;
  return 0;
}
int sensor_agc(sensor_agc_info* o) {
  *o = sensor_agc_info{};
  o->steps = 97;
  o->per_double = 16;
  return 0;
}

void install() {
  LENS_OPS lo{};
  lo.get_info = lens_info;
  lo.get_zoom_status = lens_zoom;
  lo.get_focus_status = lens_focus;
  lo.focus_far = lens_far;
  lo.focus_near = lens_near;
  lo.af_calib = lens_calib;
  lo.get_focus_pos = lens_lookup;
  lo.zoom_in = zoom_at;
  lo.zoom_out = zoom_at;
  ASSERT_EQ(lens_register(&lo), 0);
  SENSOR_OPS so{};
  so.get_status = sensor_status_fn;
  so.get_agc_info = sensor_agc;
  ASSERT_EQ(sensor_register(&so), 0);
}

// ---- the loop: the DSP model measures the lens's defocus, AF steps --------------------------

struct Loop {
  dsptest::StatRig rig;
  std::vector<uint8_t> cfa, rgb;
  uint8_t status[3] = {0, 0, 0}, request[3] = {0, 0, 0};

  Loop() {
    rig.exposure.seconds = 1.0 / 60;
    rig.r.d.stats().attach_focus([] {
      if (!g_lens.stat_lag) return std::fabs(g_lens.focus - peak()) / sim::LensMotorChip::depth_at(g_lens.zoom);
      return std::fabs(g_lens.seen - sim::LensMotorChip::focus_at(g_lens.seen_zoom, g_lens.distance)) /
             sim::LensMotorChip::depth_at(g_lens.seen_zoom);
    });
    install();
    af_reset();
    af_init();
    af_stat.cols = 8;
    af_stat.rows = 5;
    // Every mode on, the still search among them.
    af_request_rec r{};
    af_request_get(&r);
    r.enables = AF_EN_CAF | AF_EN_STILL | AF_EN_TRACK;
    af_request_set(&r);
  }
  ~Loop() {
    lens_clear();
    sensor_clear();
    af_reset();
  }
  void frame() {
    if (g_lens.stat_lag) {
      g_lens.seen = g_lens.last;
      g_lens.last = g_lens.focus;
      g_lens.seen_zoom = g_lens.last_zoom;
      g_lens.last_zoom = g_lens.zoom;
    }
    ASSERT_TRUE(rig.r.run_periods(1));
    cfa.assign(rig.cfa(), rig.cfa() + AF_STAT_PRIMARY_BYTES);
    rgb.assign(rig.rgb(), rig.rgb() + AF_STAT_SECONDARY_BYTES);
    af_set_stat_buffers(cfa.data(), rgb.data());
    af_frame(status, request);
  }
  // Frames until continuous AF monitors (state 6) or the limit.
  unsigned until_monitor(unsigned limit) {
    for (unsigned i = 0; i < limit; ++i) {
      frame();
      if (::testing::Test::HasFatalFailure()) return limit;
      if (af_ctrl.mode == AF_MODE_CAF && af_ctrl.state == 6) return i;
    }
    return limit;
  }
};

void video_mode() {
  img_mode_reset();
  img_set_curr_mode(IMG_MODE_AAA_EVERY_FRAME);
  img_set_next_mode(IMG_MODE_AAA_EVERY_FRAME);
}

// ---- arithmetic -----------------------------------------------------------------------------

TEST(AfArithmetic, TargetsRoundToTheFocusUnit) {
  af_reset();
  af_lens.focus_unit = 8;
  const struct {
    int32_t in, out;
  } cases[] = {{1000, 1000}, {1003, 1000}, {1004, 1008}, {1007, 1008}, {-3, 0}, {-5, -8}};
  for (const auto& c : cases) EXPECT_EQ(af_round_unit(c.in), c.out) << c.in;
}

TEST(AfArithmetic, SpeedRuleTakesOneFrameForShortMoves) {
  af_reset();
  af_lens.focus_pos = 1000;
  af_lens.steps_per_frame = 20;
  af_lens.speed_default = 600;
  af_sensor.frame_class = 30;
  EXPECT_EQ(af_speed_rule(1010), 300);
  EXPECT_EQ(af_speed_rule(990), 300);
  EXPECT_EQ(af_speed_rule(1020), 600);
  EXPECT_EQ(af_speed_rule(900), 600);
}

TEST(AfArithmetic, FrameClassesBySensorRate) {
  const struct {
    uint16_t fps, cls;
  } cases[] = {{60, 60}, {50, 60}, {30, 30}, {25, 30}, {15, 15}, {12, 15}, {240, 15}, {200, 15}, {24, 30}};
  for (const auto& c : cases) EXPECT_EQ(af_frame_class(c.fps), c.cls) << c.fps;
}

TEST(AfArithmetic, HighRatesNeverSettle) {
  sim::Machine machine;  // the console the firmware prints on
  install();
  af_reset();
  af_init();
  for (uint16_t fps : {240, 200}) {
    g_fps = fps;
    af_sensor.fps = 0;
    af_update_inputs();
    EXPECT_EQ(af_sensor.frame_class, 15);
    EXPECT_EQ(af_search.settle_frames, 0) << fps;
  }
  g_fps = 30;
  lens_clear();
  sensor_clear();
  af_reset();
}

// The ring with its neighbours of the peak: the sub-step correction.
TEST(AfArithmetic, PeakOffsetBetweenRingSamples) {
  sim::Machine machine;  // the console the firmware prints on
  af_reset();
  af_search.ring_size = 16;
  const struct {
    uint32_t before, at, after;
    int32_t offset;
  } cases[] = {{900, 1000, 1000, 4}, {1000, 1000, 900, -4}, {900, 1000, 900, 0}};
  for (const auto& c : cases) {
    std::memset(&af_ring, 0, sizeof af_ring);
    af_search.step = 8;
    af_search.peak_slot = 5;
    const uint32_t v[3] = {c.before, c.at, c.after};
    for (unsigned i = 0; i < 3; ++i) {
      af_ring.slot[4 + i].valid = 1;
      af_ring.slot[4 + i].ch[AF_CH_EB_C] = v[i];
    }
    EXPECT_EQ(af_peak_offset(), c.offset) << c.before << " " << c.after;
  }
}

TEST(AfStats, AllZeroTilesGiveNoFocusValueWithoutDividingByZero) {
  sim::Machine machine;  // the console the firmware prints on
  af_reset();
  std::vector<uint8_t> p(AF_STAT_PRIMARY_BYTES, 0), s(AF_STAT_SECONDARY_BYTES, 0);
  af_stat.tile_count = 40;
  af_stat.scale = 1;
  af_stat.fv = 1234;
  for (uint8_t sel : {3, 1}) {
    af_reduce_stats(p.data(), s.data(), 0, sel);
    EXPECT_EQ(af_stat.fv, 0u);
    EXPECT_EQ(af_stat.fv_per_bt, 0u);
    EXPECT_EQ(af_stat.bt, 0u);
  }
  af_reduce_stats_still(p.data(), s.data(), 0);
  EXPECT_EQ(af_stat.fv, 0u);
}

// With weight set 1 every weighted tile is a centre tile: both groups alike.
TEST(AfStats, WeightSetOneGivesTheSameCentreAndWhole) {
  sim::Machine machine;  // the console the firmware prints on
  af_reset();
  std::vector<uint8_t> p(AF_STAT_PRIMARY_BYTES, 0), s(AF_STAT_SECONDARY_BYTES, 0);
  p[38] = 64;
  p[40] = 64;
  for (unsigned i = 0; i < 40; ++i) {
    const uint16_t v[3] = {uint16_t(2000 + i), uint16_t(900 + 7 * i), uint16_t(700 + 5 * i)};
    for (unsigned k = 0; k < 3; ++k) dsp::put_le16(&p[AF_PRIMARY_FOCUS + 6 * i + 2 * k], v[k]);
  }
  af_stat.tile_count = 40;
  af_stat.scale = 1;
  af_stat.shift_a = af_stat.shift_b = af_stat.shift_c = af_stat.shift_d = 3;
  af_reduce_stats(p.data(), s.data(), 1, 3);
  const uint32_t centre = af_stat.fv;
  af_reduce_stats(p.data(), s.data(), 1, 1);
  EXPECT_GT(centre, 0u);
  EXPECT_EQ(af_stat.fv, centre);
  EXPECT_EQ(af_stat.ch[AF_CH_EB_C], af_stat.ch[AF_CH_EB_W]);
}

// ---- lens parameter sets --------------------------------------------------------------------

void lens_set(uint8_t id) {
  install();
  g_lens.id = id;
  af_reset();
  af_init();
  g_lens.id = 12;
}

TEST(AfLensSets, IdentifiersWindowsAndHooks) {
  sim::Machine machine;  // the console the firmware prints on
  const struct {
    uint8_t id;
    uint32_t set_id;
    uint16_t window;
    uint32_t range_min;
  } cases[] = {{12, 0x3211201c, 8, 12}, {14, 0x32112016, 8, 12}, {3, 0x50000001, 8, 24}};
  for (const auto& c : cases) {
    lens_set(c.id);
    EXPECT_EQ(af_param.set_id, c.set_id) << int(c.id);
    EXPECT_EQ(af_stat.window_count, c.window);
    EXPECT_EQ(af_param.range_min, c.range_min);
    EXPECT_EQ(af_stat.map_off, c.id == 3 ? 0 : 180);
  }
  lens_set(0x81);
  EXPECT_EQ(af_mode_ops.caf, &af_mode_none);
  lens_clear();
  sensor_clear();
}

struct RangeCase {
  uint8_t lens, mode, range_mode;
  int32_t zoom, offset;
  uint16_t req;
  int32_t hi, lo;  // against the copies: hi 2000, lo 1000, mid 1500, ext 1900
};

TEST(AfLensSets, RangeHooksByRangeMode) {
  sim::Machine machine;  // the console the firmware prints on
  // Curve c of the fake lens map: the in-focus position at (c + 1) m.
  const int32_t f4_2000 = int32_t(std::lround(sim::LensMotorChip::focus_at(2000, 5)));
  const RangeCase cases[] = {
      {14, AF_MODE_CAF, 2, 1000, 0, 0, 1000, 995},       {14, AF_MODE_CAF, 1, 1000, 0, 0, 1900, 995},
      {14, AF_MODE_STILL, 0, 1000, 0, 0, 2000, 968},     {14, AF_MODE_CAF, 3, 1000, 0, 0, 2000, 1900},
      {12, AF_MODE_STILL, 2, 2000, 0, 25, f4_2000, 968}, {12, AF_MODE_STILL, 2, 2000, 0, 0xff, f4_2000, 968},
      {12, AF_MODE_CAF, 0, 2679, -10, 0, 2000, 985},     {12, AF_MODE_CAF, 0, 2680, -10, 0, 2000, 968},
      {12, AF_MODE_CAF, 3, 2500, 0, 0, 1500, 1500},      {12, AF_MODE_STILL, 3, 1000, 0, 0, 2000, 1468},
  };
  for (const auto& c : cases) {
    lens_set(c.lens);
    af_ctrl.mode = c.mode;
    af_ctrl.req_shadow = c.req;
    af_lens.zoom_pos = c.zoom;
    af_lens.range_lo_offset = c.offset;
    af_lens.range_hi_copy = 2000;
    af_lens.range_lo_copy = 1000;
    af_lens.mid_copy = 1500;
    af_lens.ext_copy = 1900;
    af_lens_ops.range(c.range_mode);
    EXPECT_EQ(af_lens.range_hi, c.hi) << int(c.lens) << " mode " << int(c.mode) << " rm " << int(c.range_mode);
    EXPECT_EQ(af_lens.range_lo, c.lo) << int(c.lens) << " mode " << int(c.mode) << " rm " << int(c.range_mode);
  }
  // Lens 14, mode 3 with the further end at the upper end: the middle.
  lens_set(14);
  af_ctrl.mode = AF_MODE_CAF;
  af_lens.range_hi_copy = af_lens.ext_copy = 2000;
  af_lens.mid_copy = 1500;
  af_lens_ops.range(3);
  EXPECT_EQ(af_lens.range_lo, 1500);
  EXPECT_EQ(af_ctrl.track_curve_lo, 18);
  EXPECT_EQ(af_ctrl.track_curve_hi, 14);
  lens_clear();
  sensor_clear();
}

TEST(AfLensSets, TuningOffsetComesThroughTheSetter) {
  sim::Machine machine;  // the console the firmware prints on
  lens_set(12);
  af_core_tune_set(4, -10);
  af_core_tune_set(3, 99);  // not this setter's
  EXPECT_EQ(af_lens.range_lo_offset, -10);
  lens_clear();
  sensor_clear();
}

struct PolicyCase {
  uint8_t lens, state;
  uint16_t cls;
  int32_t zoom, noise;
  uint32_t sc, pd;
  int32_t step;
  uint8_t filter_sel;
};

TEST(AfLensSets, ContinuousPolicySteps) {
  sim::Machine machine;  // the console the firmware prints on
  const PolicyCase cases[] = {
      // lens 12, class 60, far zoom, sc 3: the small-step floor by noise
      // (20 belongs to the lower band)
      {12, 2, 60, 3000, 19, 3, 0, 8, 1},
      {12, 2, 60, 3000, 20, 3, 0, 8, 1},
      {12, 2, 60, 3000, 21, 3, 0, 15, 1},
      {12, 2, 60, 3000, 0, 3, 0, 1, 1},
      // lens 14, class 30, fine search: the step by the peak drop
      {14, 4, 30, 1000, 0, 0, 1, 1, 3},
      {14, 4, 30, 1000, 0, 0, 0, 2, 3},
      {14, 4, 30, 1000, 0, 0, 3, 2, 3},
      // lens 14, band 4: all weighted tiles in the coarse search at class
      // 60 only
      {14, 2, 60, 2700, 0, 0, 0, 1, 1},
      {14, 2, 30, 2700, 0, 0, 0, 2, 3},
  };
  for (const auto& c : cases) {
    lens_set(c.lens);
    af_ctrl.state = c.state;
    af_sensor.frame_class = c.cls;
    af_lens.zoom_pos = c.zoom;
    af_stat.noise_lo = c.noise;
    af_stat.filter_sel = 3;
    af_search.m_step_change = c.sc;
    af_search.m_peak_drop = c.pd;
    af_search.fv_rise_pct = 0;
    af_lens.policy_lo = af_lens.policy_hi = af_lens.focus_pos = 1000;
    af_lens_ops.caf_policy();
    EXPECT_EQ(af_search.step, c.step) << int(c.lens) << " state " << int(c.state) << " n " << c.noise << " pd " << c.pd;
    EXPECT_EQ(af_stat.filter_sel, c.filter_sel) << int(c.lens) << " zoom " << c.zoom << " class " << c.cls;
  }
  lens_clear();
  sensor_clear();
}

// ---- continuous AF in the loop --------------------------------------------------------------

struct LoopCase {
  int32_t zoom;
  double distance;
  bool from_above;
};

class AfLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(AfLoop, ContinuousAfStopsAtTheContrastPeakAndMonitors) {
  const LoopCase c = GetParam();
  g_lens = FakeLens{};
  g_lens.zoom = c.zoom;
  g_lens.distance = c.distance;
  g_lens.focus = c.from_above ? near_end() - 3 : far_end() + 1;
  video_mode();
  Loop loop;
  const unsigned n = loop.until_monitor(600);
  ASSERT_LT(n, 600u) << "no monitor; state " << int(af_ctrl.state) << " at " << g_lens.focus;
  const double tolerance = 2 + sim::LensMotorChip::depth_at(c.zoom) / 2;
  EXPECT_NEAR(g_lens.focus, peak(), tolerance) << "zoom " << c.zoom << " distance " << c.distance;
  // It stays there while nothing changes.
  for (int i = 0; i < 60; ++i) loop.frame();
  EXPECT_EQ(af_ctrl.state, 6);
  EXPECT_NEAR(g_lens.focus, peak(), tolerance);
}

INSTANTIATE_TEST_SUITE_P(ZoomsDistancesSides, AfLoop,
                         ::testing::Values(LoopCase{900, 3.0, false}, LoopCase{900, 3.0, true},
                                           LoopCase{900, 0.3, false}, LoopCase{900, 0.3, true},
                                           LoopCase{2000, 3.0, false}, LoopCase{2000, 3.0, true},
                                           LoopCase{2000, 1.0, false}, LoopCase{2000, 1.0, true}));

// An end stop short of the range's end: the moves past it are refused, and
// the search turns there instead of asking for them again.
TEST(AfLoopScene, ALensThatRefusesMovesStillFindsThePeak) {
  g_lens = FakeLens{};
  g_lens.zoom = 2000;
  g_lens.focus = near_end() - 300;
  g_lens.end_stop = g_lens.focus;
  video_mode();
  Loop loop;
  ASSERT_LT(loop.until_monitor(900), 900u) << "state " << int(af_ctrl.state) << " at " << g_lens.focus;
  EXPECT_NEAR(g_lens.focus, peak(), 2 + sim::LensMotorChip::depth_at(2000) / 2);
}

TEST(AfLoopScene, AMovedSubjectRestartsTheSearch) {
  g_lens = FakeLens{};
  g_lens.zoom = 2000;
  g_lens.focus = far_end() + 1;
  video_mode();
  Loop loop;
  ASSERT_LT(loop.until_monitor(600), 600u);
  g_lens.distance = 1.0;
  bool searched = false;
  for (int i = 0; i < 600; ++i) {
    loop.frame();
    if (af_ctrl.state == 8 || af_ctrl.state == 2) searched = true;
    if (searched && af_ctrl.state == 6) break;
  }
  EXPECT_TRUE(searched);
  EXPECT_EQ(af_ctrl.state, 6);
  EXPECT_NEAR(g_lens.focus, peak(), 2 + sim::LensMotorChip::depth_at(2000) / 2);
}

// A luma jump of exactly the monitor's limit: the monitor keeps watching,
// the wobble starts again.
TEST(AfLoopScene, ALumaJumpOfTheLimitRestartsTheWobbleNotTheMonitor) {
  g_lens = FakeLens{};
  video_mode();
  Loop loop;
  ASSERT_LT(loop.until_monitor(600), 600u);
  const uint16_t limit = af_param.luma_limit_monitor;
  // The monitor decides on the frame its spacing runs out.
  af_search.frame_wait_count = af_search.wait_after_move;
  af_sensor.luma_prev = 100;
  af_sensor.luma = uint16_t(100 + limit);
  af_ctrl.state_next = 6;
  uint8_t rq[3] = {0, 0, 0};
  af_caf_step(rq);
  EXPECT_NE(af_ctrl.state_next, 7);
  af_search.frame_wait_count = af_search.wait_after_move;
  af_sensor.luma = uint16_t(100 + limit + 1);
  af_ctrl.state_next = 6;
  af_caf_step(rq);
  EXPECT_EQ(af_ctrl.state_next, 7);
  // The wobble: the same jump makes it try again from where it started.
  af_ctrl.state_next = 11;
  af_search.wobble_count = 0;
  af_sensor.luma = uint16_t(100 + limit);
  af_sensor.gain_step = af_sensor.gain_step_prev;
  af_caf_step(rq);
  EXPECT_EQ(af_ctrl.state_next, 10);
}

// ---- still AF in the loop -------------------------------------------------------------------

void still_mode() {
  img_set_curr_mode(IMG_MODE_STILL_PREVIEW);
  img_set_next_mode(IMG_MODE_CAPTURE_PREVIEW2);
}

// Frames until the AF byte is 0 again after the still search started.
unsigned until_still_done(Loop& loop, unsigned limit) {
  bool started = false;
  for (unsigned i = 0; i < limit; ++i) {
    loop.frame();
    if (::testing::Test::HasFatalFailure()) return limit;
    if (loop.status[2] == 1) started = true;
    if (started && loop.status[2] == 0) return i;
  }
  return limit;
}

TEST(AfStill, HalfPressSearchEndsWithTheZoneResult) {
  g_lens = FakeLens{};
  g_lens.zoom = 2000;
  g_lens.distance = 1.0;
  g_lens.focus = far_end() + 2;
  video_mode();
  Loop loop;
  loop.frame();
  still_mode();
  const unsigned n = until_still_done(loop, 300);
  ASSERT_LT(n, 300u);
  EXPECT_EQ(af_search.still_frame_limit, 60);  // 2000 ms at 30 frames a second
  // The search went through the zone result (4) to its end (15).
  EXPECT_EQ(af_ctrl.state_prev, 4);
  af_zone_block z{};
  af_zone_result_get(&z);
  EXPECT_EQ(z.zone_count, 18);
  EXPECT_NEAR(g_lens.focus, peak(), 2 + sim::LensMotorChip::depth_at(2000));
}

// A search that runs past its frame limit times out (state 7) when the
// time limit is 1800 ms or more; with 1000 ms it has none and ends by its
// zone result.
TEST(AfStill, OnlyALongTimeLimitTimesTheSearchOut) {
  for (uint16_t limit_ms : {2000, 1000}) {
    g_lens = FakeLens{};
    g_lens.zoom = 2000;
    g_lens.distance = 1.0;
    g_lens.focus = far_end() + 2;
    video_mode();
    Loop loop;
    af_request_rec r{};
    af_request_get(&r);
    r.still_time_limit = limit_ms;
    af_request_set(&r);
    loop.frame();
    still_mode();
    bool started = false, timed_out = false;
    for (int i = 0; i < 300; ++i) {
      loop.frame();
      if (loop.status[2] == 1) started = true;
      if (af_ctrl.state == 7) timed_out = true;
      if (started && loop.status[2] == 0) break;
      // Every frame counts as a hundred: the search is past any limit.
      if (started) af_search.frame_count += 100;
    }
    EXPECT_EQ(loop.status[2], 0) << limit_ms;
    EXPECT_EQ(af_search.still_frame_limit, limit_ms * 30 / 1000) << limit_ms;
    EXPECT_EQ(timed_out, limit_ms == 2000) << limit_ms;
  }
}

TEST(AfStill, WaitsForTheExposureWithItsByteSet) {
  g_lens = FakeLens{};
  video_mode();
  Loop loop;
  loop.frame();
  still_mode();
  loop.status[0] = 1;  // AE still running
  for (int i = 0; i < 10; ++i) {
    loop.status[0] = 1;
    loop.frame();
  }
  EXPECT_EQ(af_ctrl.mode, AF_MODE_STILL);
  EXPECT_EQ(af_ctrl.state, 0);
  EXPECT_EQ(loop.status[2], 1);
  EXPECT_EQ(g_lens.moves, 0u);
  loop.status[0] = 0;
  EXPECT_LT(until_still_done(loop, 300), 300u);
}

TEST(AfStill, NoRangeGoesStraightToTheZoneResult) {
  g_lens = FakeLens{};
  video_mode();
  Loop loop;
  loop.frame();
  still_mode();
  loop.frame();
  EXPECT_EQ(af_ctrl.mode, AF_MODE_STILL);
  // A range hook that leaves no range, and the start state again.
  af_ctrl.state_next = 0;
  af_lens_ops.range = [](uint8_t) { af_lens.range_hi = af_lens.range_lo = 1200; };
  loop.frame();
  EXPECT_EQ(af_ctrl.state_next, 4);
  loop.frame();
  EXPECT_EQ(af_ctrl.state_next, AF_STATE_IDLE);
  // The lens stands at the range's one position, not at an earlier
  // search's peak.
  EXPECT_EQ(g_lens.focus, 1200);
}

// A half press while continuous AF monitors the focus it found: the zone
// result comes at once where the lens stands, without a search.
TEST(AfStill, AHalfPressWhileContinuousAfMonitorsKeepsItsFocus) {
  g_lens = FakeLens{};
  g_lens.zoom = 2000;
  g_lens.focus = far_end() + 1;
  video_mode();
  Loop loop;
  ASSERT_LT(loop.until_monitor(600), 600u);
  loop.frame();
  ASSERT_EQ(af_ctrl.state, 6);
  const int32_t focus = g_lens.focus;
  const unsigned moves = g_lens.moves;
  still_mode();
  const unsigned n = until_still_done(loop, 300);
  EXPECT_LE(n, 3u);
  EXPECT_EQ(af_ctrl.state_prev, 4);  // through the zone result
  EXPECT_EQ(g_lens.focus, focus);
  EXPECT_EQ(g_lens.moves, moves);
  // Back to video, and a moved subject: the search runs again.
  video_mode();
  for (int i = 0; i < 5; ++i) loop.frame();
  g_lens.distance = 0.5;
  still_mode();
  ASSERT_LT(until_still_done(loop, 300), 300u);
  EXPECT_GT(g_lens.moves, moves);
  EXPECT_NEAR(g_lens.focus, peak(), 2 + sim::LensMotorChip::depth_at(2000));
}

// The request is the manager's 44-byte AF configuration (its commands
// 0xc500104f and 0xc5001050): the fields in their order, little-endian,
// whatever wrote them.
TEST(AfRequest, TheManagersAfConfigurationIsTheRequest) {
  af_reset();
  uint8_t rec[44] = {};
  const uint16_t words[8] = {3, 1, 7, 0xbee0, 2, 1, 5, 1500};
  rec[0] = 0x07;
  for (unsigned i = 0; i < 8; ++i) {
    rec[4 + 2 * i] = uint8_t(words[i]);
    rec[5 + 2 * i] = uint8_t(words[i] >> 8);
  }
  rec[40] = 0x21;  // the adjust version
  rec[43] = 0x5a;
  ASSERT_EQ(img_algo_func(MW_IA_SET_ADJ_CFG, mw_arg_of(rec), 0), 0);
  af_request_rec r{};
  af_request_get(&r);
  EXPECT_EQ(r.enables, 7u);
  EXPECT_EQ(r.hook0_arg_video, 3);
  EXPECT_EQ(r.window_video, 1);
  EXPECT_EQ(r.req_word, 7);
  EXPECT_EQ(r.debug_magic, 0xbee0);
  EXPECT_EQ(r.hook0_arg_still, 2);
  EXPECT_EQ(r.zone_set_still, 1);
  EXPECT_EQ(r.param_still, 5);
  EXPECT_EQ(r.still_time_limit, 1500);
  EXPECT_EQ(r.reserved[23], 0x5a);
  // A request set is what the manager reads back.
  r.still_time_limit = 1000;
  r.enables = AF_EN_CAF;
  af_request_set(&r);
  uint8_t back[44] = {};
  ASSERT_EQ(img_algo_func(MW_IA_GET_ADJ_CFG, mw_arg_of(back), 0), 0);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[18] | back[19] << 8, 1000);
  EXPECT_EQ(back[10] | back[11] << 8, 0xbee0);
  EXPECT_EQ(back[43], 0x5a);
  // The adjust version is the last word's low byte, kept through the set.
  uint32_t version[4] = {};
  ASSERT_EQ(img_algo_func(MW_IA_GET_ADJ_VERSION, mw_arg_of(version), 0), 0);
  EXPECT_EQ(version[2], 0x21u);
}

// A half press while the lens still moves: the capture waits from the
// request on, and the search runs once the lens is idle.
TEST(AfStill, ARequestWhileTheLensMovesHoldsTheCapture) {
  g_lens = FakeLens{};
  g_lens.zoom = 2000;
  g_lens.focus = far_end() + 2;
  video_mode();
  Loop loop;
  loop.frame();
  g_lens.busy = true;
  still_mode();
  loop.frame();
  EXPECT_EQ(af_ctrl.mode, AF_MODE_STILL);
  EXPECT_EQ(loop.status[2], 1);
  loop.frame();
  EXPECT_EQ(loop.status[2], 1);
  g_lens.busy = false;
  ASSERT_LT(until_still_done(loop, 300), 300u);
  EXPECT_GT(g_lens.moves, 0u);
}

TEST(AfStill, ALensThatStaysBusyStillEndsTheSearch) {
  g_lens = FakeLens{};
  g_lens.zoom = 2000;
  g_lens.focus = far_end() + 2;
  video_mode();
  Loop loop;
  loop.frame();
  still_mode();
  loop.frame();
  loop.frame();
  ASSERT_EQ(loop.status[2], 1);
  g_lens.busy = true;
  const unsigned n = until_still_done(loop, 400);
  EXPECT_LT(n, 400u);
  EXPECT_EQ(af_ctrl.state, AF_STATE_IDLE);
}

// ---- the zone result's threshold -----------------------------------------------------------

TEST(AfStill, AZoneJustBelowTheThresholdIsNotInFocus) {
  g_lens = FakeLens{};
  video_mode();
  Loop loop;
  loop.frame();
  // Zone set 2, zone 1: four tiles (columns 2-3 of rows 2-3); tiles of
  // 64 x 64, shift 3 at byte 68 of the second filter copy.
  std::vector<uint8_t> p(AF_STAT_PRIMARY_BYTES, 0), s(AF_STAT_SECONDARY_BYTES, 0);
  p[38] = 64;
  p[40] = 64;
  dsp::put_le16(&af_stat.filter[1][68], 3);
  const uint32_t th = 50;
  // value = (sum << 3) * 2 / (64 * 64 * 4 + 1) >= th  <=>  sum >= th * (area * 4 + 1) / 16
  const uint32_t need = (th * (64 * 64 * 4 + 1) + 15) / 16;
  for (uint32_t total : {need - 1, need}) {
    const unsigned tiles[4] = {9, 10, 17, 18};
    for (unsigned k = 0; k < 4; ++k)
      dsp::put_le16(&p[AF_PRIMARY_FOCUS + 6 * tiles[k] + 4], uint16_t(total / 4 + (k < total % 4 ? 1 : 0)));
    af_set_stat_buffers(p.data(), s.data());
    af_request_rec r{};
    af_request_get(&r);
    r.zone_set_still = 2;
    af_request_set(&r);
    still_mode();
    loop.status[2] = 0;
    af_ctrl.mode = AF_MODE_STILL;
    af_stat.zone_set = 2;
    af_ctrl.state_next = 4;
    af_search.fv_max = 0;
    af_lens_ops.still_policy = [] {};
    af_search.af_th = th;
    uint8_t st[3] = {0, 0, 1}, rq[3] = {0, 0, 0};
    af_stat.primary = p.data();
    af_run_mode(st, rq);
    EXPECT_EQ(af_zone_result.zone[0].in_focus, total >= need ? 1 : 0) << total;
    EXPECT_EQ(af_zone_result.zone_count, 3);
  }
}

// ---- zoom tracking in the loop -------------------------------------------------------------

// The zoom motor runs at the speed it was last given, one frame at a time,
// from wide to tele.
struct ZoomRun {
  double worst = 0;        // the largest defocus seen, in the lens's tolerances
  double worst_steps = 0;  // and in focus steps
  unsigned frames = 0;
  unsigned busy = 0;  // frames that found the focus still moving
};
// The tolerance of the focus at a zoom position: a depth of field, and the
// dither's swing about it (its amount up and down).
double tolerance_at(int32_t zoom) {
  return sim::LensMotorChip::depth_at(zoom) + 2.0 * focal_at(zoom) / (zoom < 2400 ? 205 : 410);
}
ZoomRun zoom_to_tele(Loop& loop, uint16_t speed, int32_t tele) {
  ZoomRun r;
  g_lens.stat_lag = true;
  g_lens.seen = g_lens.last = g_lens.focus;
  g_lens.seen_zoom = g_lens.last_zoom = g_lens.zoom;
  g_lens.zoom_status = 2;
  g_lens.zoom_req = g_lens.zoom_speed = speed;
  while (g_lens.zoom < tele && r.frames < 2000) {
    if (g_lens.timed && g_lens.now_us < g_lens.busy_until) ++r.busy;
    loop.frame();
    g_lens.now_us += 1e6 / 30;
    if (::testing::Test::HasFatalFailure()) return r;
    g_lens.zoom = std::min<int32_t>(tele, g_lens.zoom + g_lens.zoom_speed / 30);
    ++r.frames;
    // The first frames start the tracking.
    if (r.frames > 2) {
      r.worst = std::max(r.worst, std::fabs(g_lens.focus - peak()) / tolerance_at(g_lens.zoom));
      r.worst_steps = std::max(r.worst_steps, std::fabs(g_lens.focus - peak()));
    }
  }
  g_lens.zoom_status = 0;
  return r;
}

// A subject between two of the lens map's curves stays in focus while the
// zoom runs from wide to tele: the focus follows the curves' place between
// them, dithering about it.
TEST(AfTrack, ZoomingKeepsTheFocusOnTheLensMap) {
  g_lens = FakeLens{};
  g_lens.curves = 6;
  g_lens.zoom = 900;
  g_lens.distance = 3.0;
  g_lens.focus = far_end() + 1;
  video_mode();
  Loop loop;
  ASSERT_LT(loop.until_monitor(600), 600u) << "state " << int(af_ctrl.state);
  af_lens.track_speed_limit = 0;
  const ZoomRun r = zoom_to_tele(loop, 300, 2650);
  ASSERT_LT(r.frames, 2000u);
  EXPECT_TRUE(af_ctrl.mode == AF_MODE_TRACK_A || af_ctrl.mode == AF_MODE_CAF) << int(af_ctrl.mode);
  EXPECT_LT(r.worst, 1.0) << "the focus left the lens map's place of the subject";
  EXPECT_NEAR(g_lens.focus, peak(), tolerance_at(g_lens.zoom));
  // Every speed sent was the one asked for.
  for (uint32_t v : g_lens.zoom_speeds_sent) EXPECT_EQ(v, 300u);
}

// With a lens driver's timing (a move starts a few milliseconds after the
// frame and the focus is busy until it ends), the tracking's moves end
// within their frame: no frame of the zoom finds the focus still moving and
// skips its step, and the focus keeps as close as with a lens that moves
// at once.
TEST(AfTrack, TrackingMovesEndWithinTheirFrame) {
  g_lens = FakeLens{};
  g_lens.curves = 6;
  g_lens.zoom = 900;
  g_lens.distance = 3.0;
  g_lens.focus = far_end() + 1;
  video_mode();
  Loop loop;
  ASSERT_LT(loop.until_monitor(600), 600u) << "state " << int(af_ctrl.state);
  af_lens.track_speed_limit = 0;
  g_lens.timed = true;
  const ZoomRun r = zoom_to_tele(loop, 600, 2650);
  ASSERT_LT(r.frames, 2000u);
  EXPECT_EQ(r.busy, 0u) << "of " << r.frames << " frames";
  EXPECT_LT(r.worst, 1.0) << "the focus left the lens map's place of the subject";
}

// A zoom faster than the focus motor can follow is slowed when the lens
// asks for it (in whole frame classes), and the focus keeps closer to the
// subject than in the same zoom at full speed.
TEST(AfTrack, AZoomTheFocusCannotFollowIsSlowed) {
  double worst[2] = {0, 0};
  for (uint8_t limit : {0, 1}) {
    g_lens = FakeLens{};
    g_lens.curves = 6;
    g_lens.zoom = 900;
    g_lens.distance = 0.7;
    g_lens.focus = far_end() + 1;
    video_mode();
    Loop loop;
    ASSERT_LT(loop.until_monitor(900), 900u) << "state " << int(af_ctrl.state);
    af_lens.track_speed_limit = limit;
    const uint16_t fast = 900;
    const ZoomRun r = zoom_to_tele(loop, fast, 2800);
    ASSERT_LT(r.frames, 2000u);
    worst[limit] = r.worst_steps;
    if (limit == 0) {
      EXPECT_TRUE(g_lens.zoom_speeds_sent.empty());
      continue;
    }
    ASSERT_FALSE(g_lens.zoom_speeds_sent.empty()) << "the zoom was never slowed";
    EXPECT_LT(*std::min_element(g_lens.zoom_speeds_sent.begin(), g_lens.zoom_speeds_sent.end()), fast);
    for (uint32_t v : g_lens.zoom_speeds_sent) EXPECT_EQ(v % 30, 0u) << v;
  }
  // At full speed the focus falls behind where the lens map is steepest
  // (by more than the tele end's depth of field); slowed, it keeps within
  // the tracking's own bound of the target.
  EXPECT_GT(worst[0], sim::LensMotorChip::depth_at(2800)) << "the full-speed zoom did not outrun the focus";
  EXPECT_LT(worst[1], worst[0] / 2);
  EXPECT_LT(worst[1], sim::LensMotorChip::depth_at(2800) / 2);
}

// The tracking's start places the focus between the lens map's curves at
// the zoom position where the zoom stood when the focus was found, not at
// the zoom status's, which is ahead of the motor by the chunk issued: there
// the curves lie higher and the focus looks farther than infinity. A focus
// below the far curve stands on it: a fraction of 0, never more than 1.
TEST(AfTrack, TheStartPlacesTheFocusWhereTheZoomStood) {
  g_lens = FakeLens{};
  g_lens.curves = 6;
  g_lens.zoom = 1500;
  video_mode();
  Loop loop;
  loop.frame();
  ASSERT_EQ(af_lens.curve_count, 6);
  af_lens.zoom_speed = af_lens.zoom_speed_req = 900;
  af_lens.track_speed_limit = 0;
  const int32_t stood = 1500, ahead = 1620;
  ASSERT_LT(af_lens.focus_pos, af_lens_focus_lookup(0, ahead));
  struct Case {
    int32_t focus;  // against the curves where the zoom stood
    int8_t lo;
    uint32_t num;
  } cases[] = {{af_lens_focus_lookup(2, stood), 2, 0}, {af_lens_focus_lookup(0, stood) - 15, 0, 0}};
  for (const Case& c : cases) {
    af_lens.zoom_rest = stood;
    af_lens.zoom_pos = ahead;
    af_lens.focus_pos = c.focus;
    af_track_start(2);
    EXPECT_EQ(af_lens.curve_lo, c.lo) << c.focus;
    EXPECT_EQ(af_lens.track_num, c.num) << c.focus;
    EXPECT_LE(af_lens.track_num, af_lens.track_den) << c.focus;
  }
}

// The dither's amount is the zoom status's focal-length word over 205 below
// position 2400 and over 410 above; at exactly 2400 the last amount stays.
TEST(AfTrack, TheDitherAmountByZoomPosition) {
  g_lens = FakeLens{};
  const struct {
    int32_t zoom;
    int16_t amount;
  } cases[] = {{2399, 410 / 205}, {2400, 7}, {2401, 410 / 410}};
  for (const auto& c : cases) {
    af_lens.zs = lens_zoom_status{};
    af_lens.zs.focal = 410;
    af_lens.zoom_pos = c.zoom;
    af_lens.zoom_dir = 0;
    af_lens.dither_state = 1;
    af_lens.dither_amount = 7;
    EXPECT_EQ(af_track_correction(0), c.amount) << c.zoom;
    EXPECT_EQ(af_lens.dither_amount, c.amount) << c.zoom;
    EXPECT_EQ(af_track_correction(0), -c.amount) << c.zoom;
  }
  // Zooming out: no dither.
  af_lens.zoom_dir = 1;
  af_lens.dither_state = 1;
  EXPECT_EQ(af_track_correction(1), 0);
  af_reset();
}

// ---- the focus sweep ------------------------------------------------------------------------

// The sweep (mode 10) steps the focus one position at a time with a frame's
// pause between positions, and turns at the ends of the range.
TEST(AfSweep, TheSweepWalksTheRangeAndTurnsAtItsEnds) {
  g_lens = FakeLens{};
  g_lens.zoom = 2000;
  video_mode();
  Loop loop;
  loop.frame();
  // An image mode that asks for no mode of its own: the sweep stays.
  img_set_curr_mode(IMG_MODE_CAPTURE);
  img_set_next_mode(IMG_MODE_CAPTURE);
  af_ctrl.mode = af_ctrl.mode_req = AF_MODE_SWEEP;
  const int32_t hi = near_end();
  g_lens.focus = hi - 3;
  af_lens.focus_dir = 1;
  af_search.sweep_wait = 0;
  std::vector<int32_t> seen;
  for (int i = 0; i < 16; ++i) {
    loop.frame();
    seen.push_back(g_lens.focus - hi);
  }
  EXPECT_EQ(af_ctrl.mode, AF_MODE_SWEEP);
  // Up by one every other frame; the step that reaches the near end turns
  // the sweep, which goes back down from there.
  EXPECT_EQ(seen, (std::vector<int32_t>{-2, -2, -1, -1, 0, 0, -1, -1, -2, -2, -3, -3, -4, -4, -5, -5}));
  // And at the far end.
  const int32_t lo = far_end();
  g_lens.focus = lo + 2;
  af_lens.focus_dir = -1;
  seen.clear();
  for (int i = 0; i < 8; ++i) {
    loop.frame();
    seen.push_back(g_lens.focus - lo);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 1, 0, 0, 1, 1, 2, 2}));
}

// ---- the log ------------------------------------------------------------------------------

TEST(AfLog, AWideValueStillEndsItsLine) {
  uint32_t r[16];
  for (unsigned i = 0; i < 16; ++i) r[i] = i;
  char line[AF_LOG_LINE];
  const uint32_t n = af_log_format(r, line);
  EXPECT_EQ(n, 105u);
  EXPECT_EQ(line[n - 1], '\n');
  for (unsigned i = 0; i < 16; ++i) r[i] = 0x7fffffff;
  const uint32_t w = af_log_format(r, line);
  EXPECT_LE(w, uint32_t(AF_LOG_LINE - 1));
  EXPECT_EQ(line[w - 1], '\n');
  EXPECT_EQ(std::memchr(line, '\n', w - 1), nullptr);
}

}  // namespace
