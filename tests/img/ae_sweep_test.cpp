// The AE sweep of the sensor's characterisation (t ia2 -ae test n count):
// the gain and the shutter stepped one row per step, the frames skipped
// between steps, the end of each sweep.
#include <gtest/gtest.h>

#include "sim/harness/harness.h"
#include "src/img/aaa/ae_cmd.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/ae_program.h"
#include "src/img/manager/img_store.h"

namespace {

// The steps log: the firmware runs in a kernel rig.
template <typename F>
void in_rig(F body) {
  harness::KernelRig r;
  const sim::RunResult res = r.run_task([&] { body(); });
  EXPECT_EQ(res, sim::RunResult::Condition) << r.report();
}

constexpr uint16_t kSh60 = 1140, kShutters = 1500;

// A sensor of 128 steps per EV, 64 AGC steps per doubling and 10 AGC
// steps (20 gain rows); the split gives every gain row its own AGC index
// and digital gain.
void setup() {
  ae_cur_setup = ae_setup{};
  ae_cur_setup.S = 128;
  ae_cur_setup.gain_steps = 64;
  ae_cur_setup.gain_range = 10;
  ae_cur_setup.sh60 = kSh60;
  ae_cur_setup.shutter_count = kShutters;
  for (unsigned g = 0; g < AE_PROGRAM_ROWS; ++g) {
    ae_program.split.agc[g] = static_cast<uint8_t>(g % 251);
    ae_program.split.dgain[g] = static_cast<uint16_t>(1100 + g % 97);
  }
  ae_state.video_info = ae_info{};
  ae_state.video_info.iris_index = 7;
  img_store.video.ae_changed = 0;
}

void start(const char* n, const char* count) {
  char w0[] = "-ae", w1[] = "test";
  char* argv[] = {w0, w1, const_cast<char*>(n), const_cast<char*>(count)};
  ASSERT_EQ(ae_test_cmd(4, argv), 0);
}

uint16_t row_above(uint32_t above) { return static_cast<uint16_t>(AE_GAIN_BASE - above); }

TEST(AeSweep, GainSweepsFromTheirRowsAtOneSixtieth) {
  in_rig([] {
    struct Case {
      const char* mode;
      uint32_t first;  // gain rows above base at step 0
      uint32_t wrap;   // 0: ends after count x 128 steps
      bool unity;      // digital gain 1024
      uint8_t skip;
    } cases[] = {{"2", 0, 20, false, 5}, {"3", 0, 20, true, 5}, {"4", 0, 0, true, 3}, {"6", 256, 0, true, 3}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.mode);
      setup();
      start(c.mode, c.wrap ? "5" : "1");
      const unsigned steps = c.wrap ? 45 : 128;
      for (unsigned i = 0; i < steps; ++i) {
        img_store.video.ae_changed = 0;
        ASSERT_EQ(ae_sweep_step(), c.skip) << i;
        const uint32_t above = c.wrap ? i % c.wrap : c.first + i;
        const uint16_t g = row_above(above);
        const ae_info& v = img_store.video.ae;
        EXPECT_EQ(v.shutter_index, kSh60);
        EXPECT_EQ(v.agc_index, ae_program.split.agc[g]) << i;
        EXPECT_EQ(v.dgain, c.unity ? 1024 : ae_program.split.dgain[g]) << i;
        EXPECT_EQ(v.iris_index, 0);
        EXPECT_EQ(img_store.video.ae_changed, 1);
      }
      if (!c.wrap) {
        EXPECT_EQ(ae_sweep_step(), 0);  // past its rows
        EXPECT_EQ(ae_state.sweep_mode, 0);
      }
    }
  });
}

TEST(AeSweep, ShutterSweepsUpToTheSensorsCount) {
  in_rig([] {
    struct Case {
      const char* mode;
      uint32_t first;
      bool unity;
    } cases[] = {{"11", 0, false}, {"12", 0, false}, {"13", 0, true}, {"14", 128, true}, {"15", 256, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.mode);
      setup();
      start(c.mode, "0");
      for (uint32_t sh = c.first; sh <= kShutters; ++sh) {
        ASSERT_EQ(ae_sweep_step(), 3) << sh;
        const ae_info& v = img_store.video.ae;
        ASSERT_EQ(v.shutter_index, static_cast<int16_t>(sh));
        EXPECT_EQ(v.agc_index, ae_program.split.agc[AE_GAIN_BASE]);
        EXPECT_EQ(v.dgain, c.unity ? 1024 : ae_program.split.dgain[AE_GAIN_BASE]);
      }
      EXPECT_EQ(ae_sweep_step(), 0);
      EXPECT_EQ(ae_state.sweep_mode, 0);
    }
  });
}

// A mode below 2 stops the sweep: the exposure record is left alone; bad
// arguments change nothing.
TEST(AeSweep, ModeBelowTwoStopsAndBadArgumentsAreRefused) {
  in_rig([] {
    setup();
    start("4", "1");
    ASSERT_EQ(ae_sweep_step(), 3);
    start("1", "0");
    img_store.video.ae_changed = 0;
    const ae_info before = img_store.video.ae;
    EXPECT_EQ(ae_sweep_step(), 0);
    EXPECT_EQ(img_store.video.ae_changed, 0);
    EXPECT_EQ(img_store.video.ae.shutter_index, before.shutter_index);
    char w0[] = "-ae", w1[] = "test", a[] = "x4", b[] = "1", big[] = "256";
    char* bad1[] = {w0, w1, a, b};
    char* bad2[] = {w0, w1, big, b};
    char* bad3[] = {w0, w1, b};
    EXPECT_EQ(ae_test_cmd(4, bad1), -1);
    EXPECT_EQ(ae_test_cmd(4, bad2), -1);
    EXPECT_EQ(ae_test_cmd(3, bad3), -1);
    EXPECT_EQ(ae_state.sweep_mode, 1);
  });
}

}  // namespace
