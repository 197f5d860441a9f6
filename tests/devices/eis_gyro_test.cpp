// The gyro stabiliser's per-frame arithmetic: rate conversion with its dead
// zone and one-pixel cut, the averaging window over the sample ring, the
// leaky integration with and without the enhanced switch, the outputs, and
// the line delay that follows the sensor's shutter; each against values
// worked out here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/devices/eis.h"
#include "src/devices/eis_gyro.h"
#include "src/devices/gyro.h"
#include "src/devices/sensor.h"
#include "src/init/board.h"
#include "tests/devices/sensor_rig.h"

namespace {

// Gains under which a rate converts to itself: gain 1 of 256 (x 1), a
// frame scale of 256 (a frame-rate word of 1000), gain 2 of 1, divisor 1.
struct Params {
  uint32_t gain2 = 1;
  eis_gain_block gains{256, 1, 1, 1, 1};
  eis_offset_block offsets{0, 0, 0, 0};
  uint8_t timing[8] = {0, 0, 0, 0, 0xe8, 0x03, 0xe8, 0x03};  // 1000 and 1000
  void install() {
    eis_gyro_params.gain2 = &gain2;
    eis_gyro_params.gains = &gains;
    eis_gyro_params.offsets = &offsets;
    eis_gyro_params.timing = timing;
    eis_ctx.params = &eis_gyro_params;
  }
};

TEST(EisGyro, RatesConvertWithTheDeadZoneAndTheOnePixelCut) {
  eis_gyro_reset();
  Params p;
  // shift = ((|v| x 512 >> 8) x 256 >> 8) x 3 / 2 = 3 |v|; the angular
  // velocity (|v| x 2) x 5 / 2 = 5 |v| on x, x 7 / 2 = 7 |v| on y.
  p.gain2 = 3;
  p.gains = eis_gain_block{512, 2, 2, 5, 7};
  p.offsets = eis_offset_block{0, 0, 50, 60};
  p.install();
  eis_ctx.frame_scale = 256;
  struct Row {
    int32_t rate;
    uint32_t axis;
    int32_t shift;  // eis_gyro_to_shift
    int32_t alone;  // eis_rate_to_pixels
    int32_t velocity;
  };
  const Row kRows[] = {
      {100, 0, 300, 300, 500},    {-100, 0, -300, -300, -500},
      {85, 0, 0, 255, 0},         {86, 0, 258, 258, 430},
      {49, 0, 0, 0, 0},           {50, 0, 0, 150, 0},
      {-86, 1, -258, -258, -602}, {59, 1, 0, 0, 0},
      {60, 1, 0, 180, 0},         {2000000, 0, 6000000, 6000000, 10000000},
  };
  for (const Row& r : kRows) {
    int32_t avg[2] = {0, 0}, latest[2] = {0, 0};
    avg[r.axis] = r.rate;
    latest[r.axis] = r.rate;
    eis_ctx.ang_vel[0] = eis_ctx.ang_vel[1] = 12345;
    eis_gyro_to_shift(avg, latest, 1);
    EXPECT_EQ(eis_ctx.trans_in[r.axis], r.shift) << r.rate;
    EXPECT_EQ(eis_ctx.rate_in[r.axis], r.shift) << r.rate;
    EXPECT_EQ(eis_ctx.ang_vel[r.axis], r.velocity) << r.rate;
    EXPECT_EQ(eis_rate_to_pixels(r.axis, r.rate), r.alone) << r.rate;
  }
  // Not the first sub-step: the angular velocities keep their values.
  const int32_t avg[2] = {100, 100}, latest[2] = {0, 0};
  eis_ctx.ang_vel[0] = eis_ctx.ang_vel[1] = 7;
  eis_gyro_to_shift(avg, latest, 0);
  EXPECT_EQ(eis_ctx.trans_in[0], 300);
  EXPECT_EQ(eis_ctx.rate_in[0], 0);
  EXPECT_EQ(eis_ctx.ang_vel[0], 7);
  EXPECT_EQ(eis_rate_to_pixels(2, 100), 0);
  // Strengths of 100 or more are stored as 99.
  eis_set_mc_strength(150, 20);
  EXPECT_EQ(eis_ctx.mc_strength_x, 99);
  EXPECT_EQ(eis_ctx.mc_strength_y, 20);
  eis_set_rsc_strength(99, 100);
  EXPECT_EQ(eis_ctx.rsc_strength_x, 99);
  EXPECT_EQ(eis_ctx.rsc_strength_y, 99);
}

// A context with rings of the test's own, outside any rig (only sub-steps
// after the first, which read nothing of the sensor).
struct Rings {
  int32_t hist[4][16] = {};
  void install() {
    eis_ctx.history_len = 16;
    for (unsigned a = 0; a < 2; ++a) {
      eis_ctx.trans[a] = eis_history{hist[a], hist[a], hist[a]};
      eis_ctx.rsc[a] = eis_history{hist[2 + a], hist[2 + a], hist[2 + a]};
    }
    eis_ctx.initialised = 1;
  }
};

TEST(EisGyro, TheAveragingWindowIsPlacedOnTheRing) {
  constexpr uint32_t kSize = 100;
  static uint16_t x[kSize], y[kSize];
  for (uint32_t i = 0; i < kSize; ++i) {
    x[i] = static_cast<uint16_t>(i + 1);
    y[i] = static_cast<uint16_t>((i + 1) * (i + 1));
  }
  eis_ring ring[4] = {{x, kSize, 0, 0}, {y, kSize, 0, 0}, {x, kSize, 0, 0}, {y, kSize, 0, 0}};
  struct Row {
    const char* name;
    int32_t start, end;
    int8_t adj, offset;
    uint8_t clip, slide, max;
    std::vector<uint32_t> window;  // the entries averaged
  };
  auto span = [](uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t i = from; i != (to + 1) % kSize; i = (i + 1) % kSize) v.push_back(i);
    return v;
  };
  const Row kRows[] = {
      {"adj_start_wraps_below_0", 2, 10, -5, 0, 0, 0, 0, span(97, 10)},
      {"start_offset_when_adj_is_0", 10, 20, 0, -3, 0, 0, 0, span(7, 20)},
      {"adj_start_wraps_past_the_end", 98, 9, 5, 0, 0, 0, 0, span(3, 9)},
      {"end_before_start", 95, 2, 0, 0, 0, 0, 0, span(95, 2)},
      {"clipped_and_slid_to_end_at_the_end", 50, 3, 0, 0, 1, 1, 8, span(96, 3)},
      {"clipped_from_the_start", 50, 60, 0, 0, 1, 0, 4, span(50, 53)},
      {"clip_to_nothing_counts_one", 5, 9, 0, 0, 1, 0, 0, span(5, 5)},
      {"short_window_not_clipped", 5, 9, 0, 0, 1, 1, 8, span(5, 9)},
  };
  for (const Row& r : kRows) {
    eis_gyro_reset();
    Params p;
    p.install();
    Rings h;
    h.install();
    eis_ctx.frame_scale = 256;
    eis_ctx.gyro.x_chan = 0;
    eis_ctx.gyro.y_chan = 1;
    eis_ctx.adj_start = r.adj;
    eis_ctx.start_offset = r.offset;
    eis_ctx.clip = r.clip;
    eis_ctx.slide_start = r.slide;
    eis_ctx.max_samples = r.max;
    int64_t sx = 0, sy = 0;
    for (uint32_t i : r.window) {
      sx += x[i] * 256;
      sy += y[i] * 256;
    }
    const int64_t n = static_cast<int64_t>(r.window.size());
    int32_t vel[2];
    eis_process_frame(vel, ring, r.start, r.end, 2, nullptr);
    EXPECT_EQ(eis_ctx.trans_in[0], sx / n) << r.name;
    EXPECT_EQ(eis_ctx.trans_in[1], sy / n) << r.name;
    EXPECT_EQ(eis_ctx.rate_in[0], x[r.end] * 256) << r.name;
    EXPECT_EQ(eis_ctx.rate_in[1], y[r.end] * 256) << r.name;
  }
}

// One integration step of the reference: 99 % of the last value plus the
// strength's share of the input, a decay of 1/32 beyond half the limit and
// 1/64 within it, the limit.
int32_t reference_step(int32_t last, int32_t input, int32_t strength, int32_t limit) {
  int32_t t = 99 * last / 100 + strength * input / 100;
  t -= std::abs(t) > limit / 2 ? t >> 5 : t >> 6;
  return t > limit ? limit : t < -limit ? -limit : t;
}

struct Integration {
  int32_t limit;
  uint8_t enhance;
  const char* name;
};

class EisGyroIntegration : public ::testing::TestWithParam<Integration> {};

// A steady rate through the whole frame step on the camcorder's sensor and
// gyro: the translation output follows the reference frame by frame, and
// only accumulates with the enhanced switch on.
TEST_P(EisGyroIntegration, FollowsTheReference) {
  const Integration c = GetParam();
  sensorrig::run([c](sensorrig::Board&) {
    gn_HW_Version = 1;
    ASSERT_EQ(sensor_driver_init(), 0);
    ASSERT_EQ(sensor_init(1), 0);
    ASSERT_EQ(gyro_driver_init(), 0);
    eis_reset();
    eis_ctrl.adc_sampling_rate = 2;
    eis_image_params.history_count = 8;
    eis_image_params.mc_strength_x = 50;
    eis_image_params.mc_strength_y = 50;
    eis_image_params.rsc_strength_x = 40;
    eis_image_params.rsc_strength_y = 30;
    Params p;
    ASSERT_EQ(_eis_algo_init(), 0);
    p.install();
    ASSERT_EQ(_eis_algo_init(), 0);  // again: the tuning and frame scale only
    ASSERT_EQ(eis_ctx.history_len, 16u);
    ASSERT_EQ(eis_ctx.frame_scale, 256u);
    eis_limits.trans_limit_x = eis_limits.trans_limit_y = c.limit;
    eis_limits.rate_limit_x = eis_limits.rate_limit_y = 350;
    eis_cfg.gyro_allowed = c.enhance;
    // The gyro's x axis is on channel 1 on this board (reversed), y on 0.
    static uint16_t samples[4][64];
    for (auto& ch : samples)
      for (auto& s : ch) s = 4;  // 4 x 256 = 1024 every sample
    eis_ring ring[4];
    for (unsigned i = 0; i < 4; ++i) ring[i] = eis_ring{samples[i], 64, 0, 0};
    gyro_info g{};
    ASSERT_EQ(gyro_get_handler(&g), 0);
    ASSERT_EQ(g.x_chan, 1);
    ASSERT_EQ(g.x_sign, -1);
    sensor_frame_timing timing{};
    ASSERT_EQ(sensor_get_frame_timing(&timing), 0);
    ASSERT_GT(timing.frame_length, 0u);
    int32_t t = 0;
    for (int frame = 0; frame < 12; ++frame) {
      int32_t vel[2] = {0, 0};
      eis_process_frame(vel, ring, 10, 40, 1, nullptr);
      t = reference_step(c.enhance ? t : 0, 1024, 50, c.limit);
      ASSERT_EQ(eis_limits.trans_x, -t * 256) << c.name << " frame " << frame;
      ASSERT_EQ(eis_limits.trans_y, t * 256) << c.name << " frame " << frame;
      // The rolling-shutter share: strength x input / 100 within its limit.
      const int32_t rx = 350, ry = 30 * 1024 / 100;  // 409 is beyond the limit, 307 within
      EXPECT_EQ(eis_limits.rsc_x, -rx * 256 / static_cast<int32_t>(timing.frame_length));
      EXPECT_EQ(eis_limits.rsc_y, ry * 256 / static_cast<int32_t>(timing.frame_length));
      EXPECT_EQ(vel[0], 1024);
      // A later sub-step of the same frame starts from the same value.
      eis_process_frame(vel, ring, 10, 40, 2, nullptr);
      ASSERT_EQ(eis_limits.trans_y, t * 256) << c.name << " frame " << frame;
    }
    if (c.enhance && c.limit < 2000) {
      EXPECT_EQ(t, c.limit);
    }
    if (!c.enhance) {
      EXPECT_EQ(t, 512 - (512 >> 6));
    }
    // Clearing the history starts the accumulation again.
    eis_reset_history();
    eis_process_frame(nullptr, ring, 10, 40, 1, nullptr);
    EXPECT_EQ(eis_limits.trans_y, reference_step(0, 1024, 50, c.limit) * 256);
  });
}

INSTANTIATE_TEST_SUITE_P(Eis, EisGyroIntegration,
                         ::testing::Values(Integration{100000, 0, "switch_off"}, Integration{100000, 1, "accumulating"},
                                           Integration{1500, 1, "accumulating_to_the_limit"},
                                           Integration{1500, 0, "switch_off_beyond_half_the_limit"}),
                         [](const ::testing::TestParamInfo<Integration>& i) { return std::string(i.param.name); });

TEST(EisGyro, TheLineDelayFollowsTheShutter) {
  sensorrig::run([](sensorrig::Board&) {
    gn_HW_Version = 1;
    ASSERT_EQ(sensor_driver_init(), 0);
    ASSERT_EQ(sensor_init(1), 0);
    ASSERT_EQ(gyro_driver_init(), 0);
    eis_reset();
    eis_ctrl.adc_sampling_rate = 2;
    Params p;
    ASSERT_EQ(_eis_algo_init(), 0);
    p.install();
    sensor_shutter_info si{};
    ASSERT_EQ(sensor_get_shutter_info(&si), 0);
    ASSERT_EQ(si.w[1], 128u);  // indices per halving: a window of 2^7
    EXPECT_EQ(eis_ctx.window_log2, 7);
    sensor_frame_timing timing{};
    ASSERT_EQ(sensor_get_frame_timing(&timing), 0);
    eis_set_frame_delay(5, 0x200);
    const uint8_t first = static_cast<uint8_t>(5 + (timing.info.cap_y + 2u) * timing.row_time_ns / 1000000u);
    ASSERT_EQ(eis_ctx.delay_buf[0], first);
    static uint16_t samples[4][32];
    eis_ring ring[4];
    for (unsigned i = 0; i < 4; ++i) ring[i] = eis_ring{samples[i], 32, 0, 0};
    auto delay_of = [](uint32_t index) {
      sensor_shutter_entry e{};
      EXPECT_EQ(sensor_get_info5(index, &e), 0);
      return static_cast<uint16_t>((e.time >> 9) / 1000);
    };
    struct Step {
      uint32_t shutter;
      uint16_t line_delay;
    };
    const uint16_t at_30 = delay_of(1012);
    ASSERT_GT(at_30, 8u);
    const Step kSteps[] = {
        {1012, at_30},                                           // worked out from the exposure time
        {1012 + 256, static_cast<uint16_t>(at_30 >> 2)},         // two halvings shorter
        {1012 + 128, static_cast<uint16_t>((at_30 >> 2) << 1)},  // one halving longer again
        {1145, delay_of(1145)},                                  // not a whole halving: worked out again
    };
    for (const Step& s : kSteps) {
      ASSERT_EQ(sensor_set_shutter(0, s.shutter), 0);
      uint16_t out = 0xffff;
      eis_process_frame(nullptr, ring, 0, 10, 1, &out);
      EXPECT_EQ(out, s.line_delay) << s.shutter;
      EXPECT_EQ(eis_ctx.start_offset, static_cast<int8_t>(static_cast<int8_t>(first - s.line_delay / 2) / 2))
          << s.shutter;
    }
    // The same shutter again: nothing is worked out.
    uint16_t out = 0xffff;
    eis_process_frame(nullptr, ring, 0, 10, 1, &out);
    EXPECT_EQ(out, 0xffff);
  });
}

// The stabiliser's strength commands reach the gyro path in gyro mode.
TEST(EisGyro, TheStrengthCommandsSetTheGyroPath) {
  sensorrig::run([](sensorrig::Board&) {
    gn_HW_Version = 1;
    ASSERT_EQ(gyro_driver_init(), 0);
    eis_reset();
    ASSERT_EQ(eis_init(), 0);
    ASSERT_EQ(eis_ctrl.stabilizer_type, EIS_MODE_GYRO);
    ASSERT_EQ(eis_cmd(0x1100b, 150, 20), 0);
    EXPECT_EQ(eis_ctx.mc_strength_x, 99);
    EXPECT_EQ(eis_ctx.mc_strength_y, 20);
    ASSERT_EQ(eis_cmd(0x1100d, 7, 120), 0);
    EXPECT_EQ(eis_ctrl.rsc_str[0], 7);
    EXPECT_EQ(eis_ctrl.rsc_str[1], 120);
    EXPECT_EQ(eis_ctx.rsc_strength_x, 7);
    EXPECT_EQ(eis_ctx.rsc_strength_y, 99);
    EXPECT_EQ(eis_dis_setup[2], 0);  // the DSP stabiliser's record is not touched
  });
}

TEST(EisGyro, WithoutMemoryTheContextStaysUninitialised) {
  sensorrig::run([](sensorrig::Board&) {
    gn_HW_Version = 1;
    ASSERT_EQ(gyro_driver_init(), 0);
    eis_reset();
    eis_image_params.history_count = 1u << 28;  // rings of 2 GiB each
    EXPECT_EQ(_eis_algo_init(), -1);
    EXPECT_EQ(eis_ctx.initialised, 0);
    EXPECT_EQ(sensorrig::log_count("ERROR: TSRA_EIS can't create memory (_eis_algo_init)!!!"), 1);
    static uint16_t samples[4][8];
    eis_ring ring[4];
    for (unsigned i = 0; i < 4; ++i) ring[i] = eis_ring{samples[i], 8, 0, 0};
    eis_process_frame(nullptr, ring, 0, 3, 1, nullptr);  // nothing to work with: nothing done
    eis_image_params.history_count = 4;
    EXPECT_EQ(_eis_algo_init(), 0);
    EXPECT_EQ(eis_ctx.initialised, 1);
  });
}

}  // namespace
