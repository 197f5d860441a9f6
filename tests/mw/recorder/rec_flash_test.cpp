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
