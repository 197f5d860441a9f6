// The flash timing library: the timer-mode flash times and PWM entries,
// the main-flash time in PWM drive, the strobe on GPIO 54 timed by the
// sensor-sync timer (edges from the board's pin log, in virtual time), and
// a sensor-sync timer that does not run down ending the wait with an error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "sim/hal/hal_host.h"
#include "sim/soc/gpio.h"
#include "sim/soc/stepper.h"
#include "src/base/mem_map.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/ssg.h"
#include "src/mw/recorder/photo/rec_flash.h"
#include "src/base/byteorder.h"
#include "src/devices/sensor.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"

namespace {

void run(const std::function<void(harness::KernelRig&)>& body) {
  harness::KernelRig rig;
  rig.gpio().set_clock(&rig.machine().clock());
  auto& stepper = rig.machine().add_device<sim::StepperController>(sim::StepperController::kBase,
                                                                   sim::StepperController::kBlockSize, rig.vics());
  sim::connect_strobe(stepper, rig.gpio(), rig.machine().clock());
  const sim::RunResult r = rig.run_task([&] {
    ASSERT_TRUE(hal_host::place_default(*sim::Machine::current())) << hal_host::default_image_path();
    mem_map_init();
    hal_call_reset();
    hal_load();
    flash_reset();
    body(rig);
  });
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
}

}  // namespace

TEST(Flash, TimerModeTimesHalveEveryEightSteps) {
  const struct {
    uint32_t index, us;
  } kRows[] = {{0, 2000}, {1, 1835}, {2, 1682}, {3, 1543}, {8, 1000},
               {16, 500}, {24, 250}, {32, 125}, {88, 1},   {95, 1}};
  for (const auto& r : kRows) EXPECT_EQ(flash_timer_time_us(r.index), r.us) << r.index;
  run([](harness::KernelRig&) {
    EXPECT_EQ(flash_set_main_index(95), 0);
    EXPECT_EQ(flash_timer_programmed_us(), 1u);
    EXPECT_EQ(flash_set_main_index(8), 0);
    EXPECT_EQ(flash_timer_programmed_us(), 1000u);
    EXPECT_EQ(flash_set_main_index(96), -1);
    flash_cfg c{};
    flash_get_cfg(&c);
    EXPECT_EQ(c.main_index, 8u) << "a refused index keeps the last one";
  });
}

TEST(Flash, PwmEntriesAndTheMainFlashTimeInPwmDrive) {
  const flash_pwm_entry* e0 = flash_pwm_entry_of(0);
  ASSERT_NE(e0, nullptr);
  EXPECT_EQ(e0->divider, 512u);
  EXPECT_EQ(e0->steps, 64u);
  EXPECT_EQ(e0->high, 0xffffffffu);
  EXPECT_EQ(e0->low, 0xfffffffeu);
  const flash_pwm_entry* e95 = flash_pwm_entry_of(95);  // group 2, last entry
  EXPECT_EQ(e95->divider, 128u);
  EXPECT_EQ(e95->steps, 34u);
  EXPECT_EQ(flash_pwm_entry_of(63)->steps, 33u);  // group 1 keeps 33
  EXPECT_EQ(flash_pwm_duration(0), 26880u);
  EXPECT_EQ(flash_pwm_duration(255), 106u);
  EXPECT_EQ(flash_pwm_entry_of(256), nullptr);
  run([](harness::KernelRig&) {
    // PWM drive: the drive mode word of the configuration is 1.
    flash_cfg c{};
    flash_get_cfg(&c);
    EXPECT_EQ(c.drive_mode, 0u);
    EXPECT_EQ(flash_set_main_time_us(0), 0) << "timer drive programs the timer with 0";
    EXPECT_EQ(flash_timer_programmed_us(), 0u);
  });
}

// The strobe in timer drive: GPIO 54 is high for the programmed flash time
// (1000 us for index 8, 125 us for index 32), measured on the pin log.
TEST(Flash, TimerDriveStrobeIsHighForTheFlashTime) {
  for (uint32_t index : {8u, 32u}) {
    SCOPED_TRACE(index);
    std::vector<sim::GpioBanks::LogEntry> log;
    int fired = -9;
    run([&](harness::KernelRig& rig) {
      rig.gpio().watch(FLASH_GPIO, "strobe");
      ASSERT_EQ(flash_set_main_index(index), 0);
      fired = flash_fire_main();
      log = rig.gpio().log();
    });
    EXPECT_EQ(fired, 0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].level);
    EXPECT_FALSE(log[1].level);
    const double high = static_cast<double>(log[1].time - log[0].time);
    EXPECT_NEAR(high, flash_timer_time_us(index), 5.0) << "microseconds high";
  }
}

// The strobe in PWM drive: the entry's pattern on the pattern generator,
// GPIO 54 in its hardware function, high for the entry's duration (its
// leading one bits, two periods of the divided 24 MHz clock each), then
// held low; the main-flash time finds the first divider that reaches it.
TEST(Flash, PwmDriveStrobeIsHighForThePatternsTime) {
  struct Row {
    const char* name;
    uint32_t main_index;  // or the main-flash time below
    uint32_t time_us;
    double high_us;
    int result;  // flash_set_main_time_us's frequency
  };
  const Row kRows[] = {
      {"entry 0", 0, 0, 2688.0, 0},     // 63 ones x 2 x 512 / 24 MHz
      {"entry 64", 64, 0, 672.0, 0},    // 63 ones at divider 128
      {"entry 255", 255, 0, 10.67, 0},  // 32 ones at divider 4: 34 steps
      // Dividers 1-64 give more than 64 steps; 128 gives 48 (82 ns a step
      // in the search, 83.3 on the pin).
      {"time 500", 0, 500, 512.0, 187500},
      {"time 20", 0, 20, 20.33, 6000000},  // divider 4: 61 steps
  };
  for (const Row& k : kRows) {
    SCOPED_TRACE(k.name);
    std::vector<sim::GpioBanks::LogEntry> log;
    int set = -9, fired = -9;
    bool hw = false;
    run([&](harness::KernelRig& rig) {
      rig.gpio().watch(FLASH_GPIO, "strobe");
      ASSERT_EQ(flash_set_drive_mode(1), 0);
      set = k.time_us != 0 ? flash_set_main_time_us(k.time_us) : flash_set_main_index(k.main_index);
      fired = flash_fire_main();
      dly_tsk(10);
      hw = (rig.gpio().bank(1).afsel() >> (FLASH_GPIO - 32) & 1u) != 0;
      log = rig.gpio().log();
    });
    EXPECT_EQ(set, k.result);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(hw) << "GPIO 54 carries its hardware function";
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].level);
    EXPECT_FALSE(log[1].level);
    EXPECT_NEAR(static_cast<double>(log[1].time - log[0].time), k.high_us, 1.0) << "microseconds high";
    if (k.time_us == 0) {
      EXPECT_NEAR(k.high_us * 10.0, flash_pwm_duration(k.main_index), 10.0);
    }
  }
  // No divider reaches 0 us; nothing fires from a pattern never set up.
  run([](harness::KernelRig& rig) {
    rig.gpio().watch(FLASH_GPIO, "strobe");
    ASSERT_EQ(flash_set_drive_mode(1), 0);
    EXPECT_EQ(flash_set_main_time_us(0), -1);
    EXPECT_EQ(flash_fire_main(), 0);
    dly_tsk(10);
    EXPECT_TRUE(rig.gpio().log().empty());
  });
}

// A sensor-sync timer that does not run down (reload 0 stops it): the wait
// ends with an error in bounded time, and the strobe does not stay on.
TEST(Flash, StoppedSyncTimerEndsTheWaitWithAnError) {
  int r = 0;
  uint64_t waited = 0;
  run([&](harness::KernelRig& rig) {
    ASSERT_EQ(flash_set_main_index(8), 0);
    ssg_set_timing(1, 66000, 0);
    ssg_enable(1);
    const uint64_t t0 = rig.machine().clock().now();
    r = flash_wait_ssg_timer();
    waited = rig.machine().clock().now() - t0;
    ssg_disable(1);
  });
  EXPECT_EQ(r, -1);
  EXPECT_LT(waited, 100000u) << "bounded (microseconds)";
}

// The pre-flash result record the image pipeline reads back: set and read
// whole, NULL refused, cleared at power-on.
TEST(Flash, PreflashResultRecordIsKeptWhole) {
  run([](harness::KernelRig&) {
    preflash_result out{};
    out.result = 9;
    ASSERT_EQ(preflash_get_result(&out), 0);
    EXPECT_EQ(out.result, 0u);
    const preflash_result in{2, 0, 1, 0x1234, 1, 0, {7, 6}};
    EXPECT_EQ(preflash_set_result(&in), 0);
    ASSERT_EQ(preflash_get_result(&out), 0);
    EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
    EXPECT_EQ(preflash_set_result(nullptr), -1);
    EXPECT_EQ(preflash_get_result(nullptr), -1);
  });
}

// ---- The pre-flash sequence ---------------------------------------------------

namespace {

struct PreflashSensor {
  uint16_t fps = 30, fps2 = 30, aspect = 0x100;
} g_pf;

int pf_status(sensor_status* o) {
  *o = sensor_status{};
  o->mode_fps = g_pf.fps;
  o->fps_code = g_pf.fps2;
  return 0;
}
int pf_mode_info(uint32_t, sensor_mode_info* o) {
  *o = sensor_mode_info{};
  o->aspect = g_pf.aspect;
  return 0;
}

// A sensor of the frame rate and aspect, the image-algorithm manager, a
// flash calibration of the count and wait limits, the image mode the
// pre-flash mode.
void preflash_setup(uint16_t count_limit, uint16_t wait_limit) {
  SENSOR_OPS s{};
  s.get_status = pf_status;
  s.get_mode_info = pf_mode_info;
  ASSERT_EQ(sensor_register(&s), 0);
  int id = -1;
  mw_module_register_cell(MW_CELL_IMG_ALGO, &img_algo_module, &id);
  img_store_reset();
  img_mode_reset();
  uint8_t* cal = img_store.aaa_param + AAA_OFF_FLASH_CAL;
  store_le16(cal + FLASH_CAL_COUNT_LIMIT, count_limit);
  store_le16(cal + FLASH_CAL_WAIT_LIMIT, wait_limit);
  store_le16(cal + FLASH_CAL_MAIN_INDEX, 8);  // 1000 us in timer drive
  uint8_t stage = 9;
  preflash_step(&stage);  // outside the pre-flash mode: start over
  ASSERT_EQ(stage, 0);
  img_mode.curr_mode = IMG_MODE_PREFLASH;
}

uint32_t rises(const std::vector<sim::GpioBanks::LogEntry>& log) {
  uint32_t n = 0;
  for (const auto& e : log) n += e.level ? 1 : 0;
  return n;
}

}  // namespace

TEST(Preflash, FireDelayByFrameRate) {
  struct Row {
    uint16_t fps;
    uint16_t delay_ms;
  } const kRows[] = {{25, 38}, {50, 18}, {60, 15}, {30, 31}};
  for (const Row& k : kRows) {
    SCOPED_TRACE(k.fps);
    run([&](harness::KernelRig& rig) {
      g_pf = PreflashSensor{};
      g_pf.fps = g_pf.fps2 = k.fps;
      rig.gpio().watch(FLASH_GPIO, "strobe");
      preflash_setup(0, 0);
      uint8_t stage = 0;
      preflash_step(&stage);
      EXPECT_EQ(stage, 3);
      EXPECT_EQ(preflash_work_state()->fire_delay_ms, k.delay_ms);
      SYSTIM t0{};
      get_tim(&t0);
      preflash_step(&stage);
      const auto log = rig.gpio().log();
      ASSERT_EQ(rises(log), 1u);
      // The strobe rises the fire delay after the step began.
      const double waited_ms = static_cast<double>(log[0].time) / 1000.0 - static_cast<double>(t0.ltime);
      EXPECT_GE(waited_ms, k.delay_ms);
      EXPECT_LE(waited_ms, k.delay_ms + 2.0);
    });
  }
}

TEST(Preflash, AspectDecidesWhereTheSequenceGoesAfterAFiring) {
  struct Row {
    uint16_t aspect;
    uint16_t count_limit;
    uint8_t stage_after, result;
  } const kRows[] = {
      {0x403, 1, 2, 1},  // fires again after the wait
      {0x403, 0, 4, 1},  // the last firing: the end
      {0x100, 1, 5, 0},
      {0x1009, 0, 5, 0},
  };
  for (const Row& k : kRows) {
    SCOPED_TRACE(k.aspect);
    run([&](harness::KernelRig&) {
      g_pf = PreflashSensor{};
      g_pf.aspect = k.aspect;
      preflash_setup(k.count_limit, 0);
      uint8_t stage = 0;
      preflash_step(&stage);
      preflash_step(&stage);
      EXPECT_EQ(stage, k.stage_after);
      preflash_result r{};
      ASSERT_EQ(preflash_get_result(&r), 0);
      EXPECT_EQ(r.result, k.result);
      EXPECT_EQ(r.stage, 2);  // fired
      EXPECT_EQ(r.counter[1], k.count_limit);
    });
  }
}

TEST(Preflash, SequenceFiresCountLimitPlusOneTimesThenEnds) {
  struct Row {
    uint16_t count_limit, wait_limit;
  } const kRows[] = {{0, 0}, {1, 0}, {2, 3}};
  for (const Row& k : kRows) {
    SCOPED_TRACE(k.count_limit);
    run([&](harness::KernelRig& rig) {
      g_pf = PreflashSensor{};
      rig.gpio().watch(FLASH_GPIO, "strobe");
      preflash_setup(k.count_limit, k.wait_limit);
      uint8_t stage = 0;
      std::vector<uint16_t> remaining;  // as the image pipeline reads it
      uint32_t frames = 0;
      for (; frames < 60 && stage != 4; ++frames) {
        preflash_step(&stage);
        remaining.push_back(load_le16(img_store.aaa.preflash_info + 10));
      }
      EXPECT_EQ(rises(rig.gpio().log()), k.count_limit + 1u) << "one strobe pulse per firing";
      ASSERT_FALSE(remaining.empty());
      EXPECT_EQ(remaining.front(), k.count_limit + 1u);
      EXPECT_EQ(remaining.back(), 0u);
      EXPECT_EQ(stage, 4);
      // Between firings: wait limit + 1 frames of stage 2 after the first.
      const uint32_t want = 1 + (k.count_limit + 1) * 2 + k.count_limit * (k.wait_limit + 1);
      EXPECT_EQ(frames, want);
      preflash_step(&stage);
      preflash_result r{};
      preflash_get_result(&r);
      EXPECT_EQ(r.stage, 1);  // done
    });
  }
}

// With the repeating aspect the result stays 1 for the frame allowance after
// the last firing (one frame less when the sensor's two rates differ).
TEST(Preflash, ResultHoldsForTheFrameAllowance) {
  struct Row {
    uint16_t fps2;
    std::vector<uint8_t> results;  // the stage-4 frames after the firing
  } const kRows[] = {{30, {1, 2, 2}}, {15, {2, 2}}};
  for (const Row& k : kRows) {
    SCOPED_TRACE(k.fps2);
    run([&](harness::KernelRig&) {
      g_pf = PreflashSensor{};
      g_pf.aspect = 0x403;
      g_pf.fps2 = k.fps2;
      preflash_setup(0, 0);
      uint8_t stage = 0;
      preflash_step(&stage);
      preflash_step(&stage);
      ASSERT_EQ(stage, 4);
      for (uint8_t want : k.results) {
        preflash_step(&stage);
        preflash_result r{};
        preflash_get_result(&r);
        EXPECT_EQ(r.result, want);
      }
    });
  }
}
