// The frame-rate monitors on the kernel: the VDSP monitor's grid (late,
// dropped, biased, early, a rate change, the restart mode, the counter's
// wrap) and the A/V sync monitor's start, checks and corrections, both fed
// a scripted DSP time base; their commands and parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/audio/enc/ain_sync.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/frmon.h"
#include "src/mw/system/mw_monitor.h"
#include "tests/mw/mw_rig.h"
#include "tests/mw/mw_test_util.h"

namespace {

constexpr double kClock = 12288000.0;
constexpr double kPeriod = 6006.0 / 180000.0 * kClock;  // ticks of a 29.97 Hz frame

// The scripted DSP: each VDSP comes after dt ticks with the encoded
// frames given; when the script ends the waits block.
struct Step {
  double dt;  // in periods
  uint32_t frames;
};
struct Script {
  std::vector<Step> steps;
  size_t next = 0;
  double tick = 0;
  uint32_t frames = 0;
} g_script;

uint32_t fake_tick() { return static_cast<uint32_t>(static_cast<uint64_t>(g_script.tick)); }
int fake_wait(int32_t) {
  do dly_tsk(1);
  while (g_script.next >= g_script.steps.size());
  const Step& s = g_script.steps[g_script.next];
  g_script.tick += s.dt * kPeriod;
  g_script.frames = s.frames;
  g_script.next += 1;
  return 0;
}
uint32_t fake_frames() { return g_script.frames; }
uint32_t fake_ms() { return static_cast<uint32_t>(g_script.tick / 12288.0); }
const frmon_timebase kFake = {fake_tick, fake_wait, fake_frames, fake_ms};

// The audio input's corrections.
std::vector<std::string> g_audio;
uint32_t g_pending = 0;
uint32_t a_rate() { return 48000; }
void a_drop(uint32_t n) { g_audio.push_back("drop " + std::to_string(n)); }
void a_pending(uint32_t* out) { *out = g_pending; }
void a_add(uint32_t n) { g_audio.push_back("add " + std::to_string(n)); }
int a_register(const ain_sync_notifier*) { return 0; }
const ain_sync_ops_t kAudio = {a_rate, a_drop, a_pending, a_add, a_register};

std::vector<uint32_t> g_events;
void on_event(uint32_t e) { g_events.push_back(e); }
mon_callback g_cb = {on_event, 1};

// Runs the script to its end (the monitor task consumes it).
void play(std::vector<Step> steps) {
  g_script.steps = std::move(steps);
  g_script.next = 0;
  for (int i = 0; i < 100000 && g_script.next < g_script.steps.size(); ++i) dly_tsk(1);
  dly_tsk(5);
  ASSERT_EQ(g_script.next, g_script.steps.size());
}

std::vector<Step> steady(int n, double dt = 1.0) { return std::vector<Step>(static_cast<size_t>(n), Step{dt, 0}); }

// A registered, created, enabled and validated monitor: its handle.
uint32_t start(const MW_MODULE* table) {
  int id = -1;
  EXPECT_EQ(mw_monitor_register(table, &id), 0);
  uint32_t h = 0xdead;
  EXPECT_EQ(mw_module_cmd(MON_CMD_CREATE, static_cast<mw_arg>(id), mw_arg_of(&h)), 0);
  EXPECT_EQ(h, static_cast<uint32_t>(id));
  EXPECT_EQ(mw_module_cmd(MON_CMD_REGISTER_CB, h, mw_arg_of(&g_cb)), 0);
  EXPECT_EQ(mw_module_cmd(MON_CMD_ENABLE, h, 0), 0);
  // The recorder's frame-rate record: 29.97 Hz.
  const uint32_t fr[3] = {0, 6006, 180000};
  EXPECT_EQ(mw_module_cmd(FRMON_CMD_FRAME_RATE, h, mw_arg_of(fr)), 0);
  return h;
}

void fresh() {
  g_script = Script{};
  g_script.tick = 1000.0;
  g_events.clear();
  g_cb.enabled = 1;
  g_audio.clear();
  g_pending = 0;
  frmon_set_timebase(&kFake);
  frmon_set_audio_ops(&kAudio);
}

int count(const std::string& log, const std::string& what) {
  int n = 0;
  for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
  return n;
}

struct VdspCase {
  const char* name;
  uint32_t vin_mode;  // 0xff: none told
  uint32_t multiplier;
  double first_tick;  // where the counter stands at the start
  std::vector<Step> steps;
  int dropped, late, biased, early;  // lines
  std::vector<uint32_t> events;
  const char* line;  // a line the log holds, or nullptr
};

std::vector<Step> cat(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(VdspMonitor, TheGridOfTheVideoInterrupts) {
  const std::vector<VdspCase> cases = {
      {"Steady", 0xff, 1, 1000, steady(120), 0, 0, 0, 0, {}, nullptr},
      // 250 % of a period after the grid's last point, at the defaults: one
      // dropped frame and a late line of 1.5 periods (50.0 ms).
      {"Late250", 0xff, 1, 1000, cat(steady(10), {{2.5, 0}}), 1, 1, 0, 0, {2}, "ticks late, which is 50.05"},
      // 101.5 % after a steady run is inside the late threshold.
      {"Late101", 0xff, 1, 1000, cat(steady(10), {{1.015, 0}, {1, 0}, {1, 0}}), 0, 0, 0, 0, {}, nullptr},
      // Intervals a little long that keep the expected grid behind: the
      // late one came only 0.5 % after the one before it.
      {"Biased",
       0xff,
       1,
       1000,
       cat(steady(3), {{1.5, 0}, {1.499, 0}, {1.005, 0}}),
       1,
       0,
       1,
       0,
       {2},
       "Latest VDSP was BIASED for 205"},
      // Intervals of 0.9 periods: the grid runs ahead of the interrupts
      // until they come more than two periods early.
      {"Early",
       0xff,
       1,
       1000,
       cat(steady(3), steady(32, 0.9)),
       0,
       0,
       0,
       1,
       {3},
       "Frames arrived earlier than expected, theoretic frate: 29.970030frm/sec."},
      // Video-input mode 11: every VDSP restarts the grid.
      {"Mode11", 11, 1, 1000, cat(steady(5), {{3.5, 0}, {0.2, 0}, {1, 0}}), 0, 0, 0, 0, {}, nullptr},
      // A new multiplier: the old period stays while the intervals match it
      // better, the new one from the first interval that matches it.
      {"RateChange", 0xff, 2, 1000, cat(steady(8), steady(6, 2.0)), 0, 0, 0, 0, {}, nullptr},
      // Multiplier 0 (the recorder's encode option byte before it is set)
      // is one VDSP a frame.
      {"MultiplierZero", 0xff, 0, 1000, steady(12), 0, 0, 0, 0, {}, nullptr},
      // The 32-bit counter wraps in the middle of the run.
      {"Wrap", 0xff, 1, 4294967295.0 - 5.5 * kPeriod, steady(12), 0, 0, 0, 0, {}, nullptr},
  };
  for (const VdspCase& c : cases) {
    SCOPED_TRACE(c.name);
    mwrig::run([&] {
      fresh();
      g_script.tick = c.first_tick;
      const uint32_t h = start(&frmon_vdsp_module);
      if (c.vin_mode != 0xff) mw_module_cmd(FRMON_CMD_VIN_MODE, h, c.vin_mode);
      ASSERT_EQ(mw_module_cmd(MON_CMD_VALIDATE, h, 0), 0);
      std::vector<Step> steps = c.steps;
      if (c.multiplier != 1) {
        play(steady(1));
        mw_module_cmd(FRMON_CMD_MULTIPLIER, h, c.multiplier);
      }
      play(steps);
      const std::string log = mwtest::log_take();
      EXPECT_EQ(count(log, "TSRA_FRMON_VDSP: Dropped 1 frame(s) in "), c.dropped) << log;
      EXPECT_EQ(count(log, "ticks late, which is"), c.late) << log;
      EXPECT_EQ(count(log, "was BIASED for"), c.biased) << log;
      EXPECT_EQ(count(log, "ticks early, which is"), c.early) << log;
      EXPECT_EQ(g_events, c.events);
      if (c.line) {
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
      }
    });
  }
}

TEST(VdspMonitor, ReportsItsValidationAfterTheDelayAndCommandsAndParameters) {
  mwrig::run([] {
    fresh();
    const uint32_t h = start(&frmon_vdsp_module);
    // A second instance is refused.
    uint32_t h2 = 0;
    EXPECT_EQ(mw_module_cmd(MON_CMD_CREATE, h, mw_arg_of(&h2)), -1);
    EXPECT_NE(mwtest::log_take().find("TSRA frmon vdsp has too many instances"), std::string::npos);
    // Enabled but not valid: the task takes no VDSP.
    play({});
    g_script.steps = steady(3);
    dly_tsk(100);
    EXPECT_EQ(g_script.next, 0u);
    ASSERT_EQ(mw_module_cmd(MON_CMD_VALIDATE, h, 0), 0);
    play(steady(100));  // 3.3 s
    std::string log = mwtest::log_take();
    EXPECT_EQ(count(log, "FRMON_VDSP: "), 1) << log;
    EXPECT_NE(log.find("FRMON_VDSP: 3003ms past validating Vdsp monitor."), std::string::npos) << log;
    // Parameters: read back, the late tolerance recomputes the threshold.
    const mw_arg tol[2] = {FRMON_PARAM_TOLERANCE, 300};
    EXPECT_EQ(mw_module_cmd(MON_CMD_SET_PARAM, h, mw_arg_of(tol)), 0);
    uint32_t v = 0;
    mw_arg get[2] = {FRMON_PARAM_TOLERANCE, mw_arg_of(&v)};
    EXPECT_EQ(mw_module_cmd(MON_CMD_GET_PARAM, h, mw_arg_of(get)), 0);
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(frmon_vdsp()->late_thr, static_cast<uint32_t>(300 * kPeriod / 100.0));
    EXPECT_EQ(frmon_vdsp()->bias_thr, static_cast<uint32_t>(101 * kPeriod / 100.0));
    get[0] = FRMON_PARAM_WAIT;
    EXPECT_EQ(mw_module_cmd(MON_CMD_GET_PARAM, h, mw_arg_of(get)), 0);
    EXPECT_EQ(v, 1000u);
    // 300 %: a VDSP 250 % after the grid's point is inside.
    play({{2.5, 0}, {1, 0}});
    EXPECT_EQ(count(mwtest::log_take(), "Dropped"), 0);
    const mw_arg unknown[2] = {0xb1002004, 1};
    EXPECT_EQ(mw_module_cmd(MON_CMD_SET_PARAM, h, mw_arg_of(unknown)), -1);
    get[0] = FRMON_PARAM_VALIDATION;  // set only
    EXPECT_EQ(mw_module_cmd(MON_CMD_GET_PARAM, h, mw_arg_of(get)), -1);
    EXPECT_EQ(mw_module_cmd(0xb1001015, h, 0), -1);
    log = mwtest::log_take();
    EXPECT_NE(log.find("TSRA_FRMON_VDSP didn't have parameter 0xb1002004"), std::string::npos) << log;
    EXPECT_NE(log.find("TSRA_FRMON_VDSP didn't have parameter " + std::to_string(int(FRMON_PARAM_VALIDATION))),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("TSRA_FRMON_VDSP: unknown monitor command b1001015"), std::string::npos) << log;
    // The callback slot disabled: nothing is called.
    EXPECT_EQ(mw_module_cmd(MON_CMD_CB_OFF, h, 0), 0);
    const mw_arg back[2] = {FRMON_PARAM_TOLERANCE, 200};
    mw_module_cmd(MON_CMD_SET_PARAM, h, mw_arg_of(back));
    g_events.clear();
    play({{2.5, 0}});
    EXPECT_EQ(count(mwtest::log_take(), "Dropped"), 1);
    EXPECT_TRUE(g_events.empty());
    // The frame-rate record: 59.94 Hz (halved 29.97).
    const uint32_t fr[3] = {1, 6006, 180000};
    EXPECT_EQ(mw_module_cmd(FRMON_CMD_FRAME_RATE, h, mw_arg_of(fr)), 0);
    EXPECT_DOUBLE_EQ(frmon_vdsp()->period, kPeriod / 2);
    EXPECT_EQ(mw_module_cmd(MON_CMD_INVALIDATE, h, 0), 0);
  });
}

struct AvCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> audio;
  std::vector<uint32_t> events;
  uint8_t phase;
};

// Frames 1..n at one a period, from frame f0.
std::vector<Step> frames(uint32_t f0, uint32_t n, double dt = 1.0, uint32_t per = 1) {
  std::vector<Step> s;
  for (uint32_t i = 1; i <= n; ++i) s.push_back({dt, f0 + i * per});
  return s;
}

TEST(AvSyncMonitor, StartsAfterFifteenFramesAndCorrectsTheAudioEachCheckInterval) {
  // 120 frames a check interval (4 s at 29.97 Hz); 150 ms = 1,843,200
  // ticks = 4.5 periods.
  const std::vector<AvCase> cases = {
      // Not more than 15 frames after the validation: no start.
      {"NoStart", frames(0, 15), {}, {}, 3},
      {"Steady", cat(frames(0, 16), frames(16, 300)), {}, {}, 1},
      // Video 4 periods behind the time (133 ms): inside the tolerance.
      {"InsideTolerance", cat(frames(0, 16), cat({{5, 17}}, frames(17, 130))), {}, {}, 1},
      // 10 frames missing (334 ms): the audio drops 16,016 samples at the
      // check and the new reference holds from then on.
      {"VideoLate", cat(frames(0, 16), cat({{11, 17}}, frames(17, 250))), {"drop 16016"}, {5}, 1},
      // 10 frames too many: the audio adds as many.
      {"VideoEarly", cat(frames(0, 16), cat(frames(16, 10, 0.0), frames(26, 130))), {"add 16016"}, {5}, 1},
      // The drift comes after a check: it waits for the next one.
      {"OnlyEachInterval", cat(frames(0, 16), cat(frames(16, 119), cat({{11, 136}}, frames(136, 50)))), {}, {}, 1},
  };
  for (const AvCase& c : cases) {
    SCOPED_TRACE(c.name);
    mwrig::run([&] {
      fresh();
      const uint32_t h = start(&frmon_avsync_module);
      ASSERT_EQ(mw_module_cmd(MON_CMD_VALIDATE, h, 0), 0);
      EXPECT_EQ(frmon_avsync()->interval_frames, 119u);
      EXPECT_EQ(frmon_avsync()->tolerance_ticks, 1843200u);
      EXPECT_EQ(frmon_avsync()->audio_threshold, 3000u);
      play({{1, 0}});
      play(c.steps);
      EXPECT_EQ(g_audio, c.audio);
      EXPECT_EQ(g_events, c.events);
      EXPECT_EQ(frmon_avsync()->phase, c.phase);
      const std::string log = mwtest::log_take();
      if (!c.audio.empty() && c.audio[0].rfind("drop", 0) == 0) {
        EXPECT_NE(log.find("TSRA_FRMON_AVSYNC: Audio / Video OFFSYNC (Video is late),"), std::string::npos) << log;
        EXPECT_NE(log.find("TSRA_FRMON_AVSYNC: Audio drops 16016 samples."), std::string::npos) << log;
      }
      if (!c.audio.empty() && c.audio[0].rfind("add", 0) == 0) {
        EXPECT_NE(log.find("TSRA_FRMON_AVSYNC: Audio / Video OFFSYNC (Video is early),"), std::string::npos) << log;
        EXPECT_NE(log.find("TSRA_FRMON_AVSYNC: Audio upsamples 16016 samples."), std::string::npos) << log;
      }
      if (c.audio.empty()) {
        EXPECT_EQ(log.find("OFFSYNC"), std::string::npos) << log;
      }
    });
  }
}

TEST(AvSyncMonitor, TheStopReportsTheRecording) {
  mwrig::run([] {
    fresh();
    const uint32_t h = start(&frmon_avsync_module);
    EXPECT_EQ(mw_module_cmd(FRMON_CMD_SAMPLE_RATE, h, 32000), 0);
    ASSERT_EQ(mw_module_cmd(MON_CMD_VALIDATE, h, 0), 0);
    play({{1, 0}});
    play(cat(frames(0, 20), cat({{11, 21}}, frames(21, 130))));
    ASSERT_EQ(g_audio, (std::vector<std::string>{"drop 10677"}));
    ASSERT_EQ(mw_module_cmd(MON_CMD_INVALIDATE, h, 0), 0);
    const std::string log = mwtest::log_take();
    EXPECT_NE(log.find("TSRA_FRMON_AVSYNC: Stop recording. encoding frate: 29.970030frm/sec"), std::string::npos)
        << log;
    // From frame 16 (the start) to 151: 135 frames in 145 periods.
    EXPECT_NE(log.find("total encoded frm: 135frm, expected encoded frm: 145.000000frm"), std::string::npos) << log;
    EXPECT_NE(log.find("dropped audio smp: 10677, upsample audio smp: 0, smp freq: 32000smp/sec"), std::string::npos)
        << log;
    EXPECT_EQ(frmon_avsync()->phase, 0);
    // Parameters and the unknown ones.
    uint32_t v = 0;
    mw_arg get[2] = {FRMON_PARAM_INTERVAL, mw_arg_of(&v)};
    EXPECT_EQ(mw_module_cmd(MON_CMD_GET_PARAM, h, mw_arg_of(get)), 0);
    EXPECT_EQ(v, 4000u);
    const mw_arg set[2] = {FRMON_PARAM_TOLERANCE, 300};
    EXPECT_EQ(mw_module_cmd(MON_CMD_SET_PARAM, h, mw_arg_of(set)), 0);
    get[0] = FRMON_PARAM_TOLERANCE;
    EXPECT_EQ(mw_module_cmd(MON_CMD_GET_PARAM, h, mw_arg_of(get)), 0);
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(mw_module_cmd(FRMON_CMD_VIN_MODE, h, 11), -1);
    EXPECT_NE(mwtest::log_take().find("TSRA_FRMON_AVSYNC: unknown monitor command b1001019"), std::string::npos);
    // The validation with a frame offset {a, b}: a x rate / b.
    const uint32_t ab[2] = {1, 180};
    ASSERT_EQ(mw_module_cmd(MON_CMD_VALIDATE, h, mw_arg_of(ab)), 0);
    EXPECT_EQ(frmon_avsync()->frame_offset, 1000u);
    EXPECT_EQ(frmon_avsync()->tolerance_ticks, 3686400u);
  });
}

}  // namespace
