// The exposure module driving the OV5653 driver on the sensor model: what
// the model logs it was written per frame, and the frames on which a new
// exposure and gain take effect.
#include <gtest/gtest.h>

#include <vector>

#include "kernel.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/ia2_exp.h"
#include "src/img/manager/img_store.h"
#include "tests/devices/sensor_rig.h"

namespace {

// Waits for the next frame start of the model; the number of frames so far.
size_t next_frame(const sim::Ov5653& s) {
  const uint64_t n = s.frame_count();
  while (s.frame_count() == n) dly_tsk(1);
  return static_cast<size_t>(s.frame_count());
}

// One statistics frame: queue (when given) and the two ticks, right after a
// frame start.
size_t exp_frame(const sim::Ov5653& s, const ia2_exp_req* r) {
  const size_t n = next_frame(s);
  if (r) ia2_exp_request(IA2_EXP_QUEUE, r);
  ia2_exp_request(IA2_EXP_TICK_BEFORE, nullptr);
  ia2_exp_request(IA2_EXP_TICK_AFTER, nullptr);
  return n;
}

bool is_gain(uint16_t reg) { return reg == 0x350a || reg == 0x350b; }
bool is_exposure(uint16_t reg) { return reg >= 0x3500 && reg <= 0x3502; }

// The frame (count of frame starts before it) in which each write landed.
struct Landing {
  size_t gain = 0, exposure = 0;
  unsigned gains = 0, exposures = 0;
};
Landing landing(const sim::Ov5653& s) {
  Landing l;
  for (const auto& w : s.writes()) {
    size_t f = 0;
    while (f < s.frames().size() && s.frames()[f].start_ns <= static_cast<uint64_t>(w.at) * 1000u) ++f;  // us to ns
    if (is_gain(w.reg)) {
      if (l.gains++ == 0) l.gain = f;
    }
    if (is_exposure(w.reg)) {
      if (l.exposures++ == 0) l.exposure = f;
    }
  }
  return l;
}

void start(sensorrig::Board& b) {
  ASSERT_EQ(sensor_driver_init(), 0);
  ASSERT_EQ(sensor_init(1), 0);  // 1080p at 30 frames a second
  ia2_exp = ia2_exp_t{};
  ia2_exp_reset();
  const ia2_exp_req base{1012, 96, 0, 1024};
  ia2_exp_request(IA2_EXP_APPLY, &base);
  for (int i = 0; i < 3; ++i) next_frame(*b.sensor);
  b.sensor->clear_log();
}

TEST(Ia2ExpOnOv5653, ExposureAndGainTakeEffectOnTheSameFrame) {
  sensorrig::run([](sensorrig::Board& b) {
    start(b);
    EXPECT_EQ(ia2_latency.lat_a, 1);  // as the driver reports the sensor
    EXPECT_EQ(ia2_latency.lat_s, 2);
    const ia2_exp_req r{1140, 80, 0, 1024};  // 1/60 s and 6 dB of gain
    const size_t n0 = exp_frame(*b.sensor, &r);
    for (int i = 0; i < 5; ++i) exp_frame(*b.sensor, nullptr);
    const Landing l = landing(*b.sensor);
    EXPECT_EQ(l.exposure, n0);  // the shutter first
    EXPECT_EQ(l.gain, n0 + 1);  // the gain a frame later
    const auto& f = b.sensor->frames();
    size_t fe = 0, fg = 0;
    for (size_t i = n0; i < f.size(); ++i) {
      if (fe == 0 && f[i].exposure16 != f[n0 - 1].exposure16) fe = i;
      if (fg == 0 && f[i].gain_code != f[n0 - 1].gain_code) fg = i;
    }
    ASSERT_NE(fe, 0u);
    EXPECT_EQ(fe, fg);  // both on one frame
  });
}

TEST(Ia2ExpOnOv5653, GainFirstWithTheLongerGainLatencyAndASecondRequestWaits) {
  sensorrig::run([](sensorrig::Board& b) {
    start(b);
    ia2_latency.lat_a = 2;  // A 2, S 1, I 1, D 1
    ia2_latency.lat_s = 1;
    const ia2_exp_req first{1140, 80, 0, 2048}, second{1268, 64, 0, 1024};
    const size_t n0 = exp_frame(*b.sensor, &first);
    const size_t n1 = exp_frame(*b.sensor, &second);  // inside the first's window
    // Up to here: the first request's gain at its first tick, its shutter
    // and digital gain one frame later; nothing of the second.
    Landing l = landing(*b.sensor);
    EXPECT_EQ(l.gain, n0);
    EXPECT_EQ(l.exposure, n1);
    EXPECT_EQ(l.gains, 2u);
    EXPECT_EQ(l.exposures, 3u);
    EXPECT_EQ(b.sensor->reg(0x350b), 0x0f);  // AGC 80: 2x
    EXPECT_EQ(img_store.gain.gain, 2048);
    b.sensor->clear_log();
    // The second follows once the window is over, in the same order.
    const size_t n2 = exp_frame(*b.sensor, nullptr);
    const size_t n3 = exp_frame(*b.sensor, nullptr);
    exp_frame(*b.sensor, nullptr);
    l = landing(*b.sensor);
    EXPECT_EQ(l.gain, n2);
    EXPECT_EQ(l.exposure, n3);
    EXPECT_EQ(b.sensor->reg(0x350b), 0x1f);  // AGC 64: 4x
    EXPECT_EQ(img_store.gain.gain, 1024);
    ia2_exp_req cur{};
    ia2_exp_get(0, &cur);
    EXPECT_EQ(cur.shutter, 1268);
  });
}

}  // namespace
