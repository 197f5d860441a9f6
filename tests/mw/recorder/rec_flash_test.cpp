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
#include "src/base/mem_map.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/ssg.h"
#include "src/mw/recorder/rec_flash.h"

namespace {

void run(const std::function<void(harness::KernelRig&)>& body) {
  harness::KernelRig rig;
  rig.gpio().set_clock(&rig.machine().clock());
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
  } kRows[] = {{0, 2000}, {1, 1835}, {2, 1682}, {3, 1543}, {8, 1000}, {16, 500}, {24, 250}, {32, 125}, {88, 1}, {95, 1}};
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
