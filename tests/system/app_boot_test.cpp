// The camcorder from power-on through the boot splash to its first
// application, as a person sees and drives it: the kernel log, the splash
// picture from the ROMFS, then the record preview (no cable) or, with the
// cable in and the power switch off, the charge application; keys and
// taps reaching the current screen; the power switch and the auto power-off
// ending the run with the power-off lines; the charge application's LEDs
// and its three ways out (charger removed, charge complete, switched on).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "sim/board/power_board.h"
#include "sim/harness/camcorder.h"
#include "sim/harness/sim_input.h"

namespace {

// The millisecond value of the first "cur_time = N, <label>" log line.
long cur_time(const std::string& t, const std::string& label) {
  const std::size_t at = t.find(", " + label);
  if (at == std::string::npos) return -1;
  const std::size_t start = t.rfind("cur_time = ", at);
  return start == std::string::npos ? -1 : std::atol(t.c_str() + start + 11);
}

// Positions of the texts in the transcript, each after the one before;
// npos for the first one missing.
std::size_t in_order(const std::string& t, std::initializer_list<const char*> texts) {
  std::size_t at = 0;
  for (const char* x : texts) {
    at = t.find(x, at);
    if (at == std::string::npos) return at;
  }
  return at;
}

TEST(AppBoot, PowerOnShowsTheSplashThenThePreview) {
  harness::Camcorder cam;
  // The timed start is the second: the first start creates the calibration
  // store's sites (empty on a blank chip), which a camcorder has from the
  // factory on.
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("DemoApp load calib done", 30 * sim::kSec)) << cam.transcript();
  cam.power_cut();
  cam.clear_transcript();
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("DemoApp load calib done", 30 * sim::kSec)) << cam.transcript();
  const std::string& t = cam.transcript();
  EXPECT_NE(in_order(t, {"Kernel command line:", "Host control manager ready", "App_Init()", "HXC_Preference_Init()",
                         "App_Change_Mode(1)", "App_Boot_Start()", "App_Boot_On_Message(C0000001)",
                         "App_Boot_PowerOn_Screen()", "app_pback_open(Z:\\power_on_generic.jpg)",
                         "App_Boot_Timer_ShowScreen(1), nBootSplashTime=29", "App_Boot_Stop()", "App_Rec_Start()",
                         "App_Init_Post()", "App_Init_MW_Button()", "App_Init_Post end"}),
            std::string::npos)
      << t;
  // The still player is ready at once: the splash 1.1 s after the start-up
  // (the eleventh 100 ms tick) and the panel programming's 100 tries of 1 ms
  // (the DSP has no microcode here: never acknowledged), shown for 3 s; the
  // start-up's second half waits behind the record screen's start, which
  // starts the sensor in its video mode (its resets, register writes and
  // 66 ms for the first frames: some 160 ms).
  const long init_end = cur_time(t, "App_init end"), splash = cur_time(t, "boot to power-on screen"),
             post = cur_time(t, "App_Init_Post end");
  ASSERT_GT(init_end, 0) << t;
  EXPECT_NEAR(splash - init_end, 1100 + 200, 60) << t;
  EXPECT_NEAR(post - splash, 3000 + 160, 60) << t;
  EXPECT_EQ(t.find("App_Charge_Start()"), std::string::npos);
}

TEST(AppBoot, KeysReachTheCurrentScreen) {
  harness::Camcorder cam;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("DemoApp load calib done", 30 * sim::kSec)) << cam.transcript();
  const std::size_t from = cam.transcript().size();
  ASSERT_TRUE(harness::sim_key(cam, 0x11, 300));  // RECORD
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Message(F0000811)", 2 * sim::kSec, from)) << cam.transcript().substr(from);
  EXPECT_NE(cam.transcript().find("App_Rec_On_Message(F0000011)", from), std::string::npos);
  ASSERT_TRUE(harness::sim_key(cam, 0x0a, 0));  // UP, from the remote: remapped raw 0
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Message(F000080A)", 2 * sim::kSec, from)) << cam.transcript().substr(from);
}

TEST(AppBoot, CableInAndPowerSwitchOffGoesToTheChargeApplication) {
  harness::Camcorder cam;
  cam.set_dc_in(true);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("DemoApp load calib done", 30 * sim::kSec)) << cam.transcript();
  const std::size_t from = cam.transcript().size();
  ASSERT_TRUE(harness::sim_key(cam, 0x16, 60000));  // the power switch to off
  ASSERT_TRUE(cam.wait_for("App_Charge_Charging_Start()", 3 * sim::kSec, from)) << cam.transcript().substr(from);
  const std::string t = cam.transcript().substr(from);
  EXPECT_NE(in_order(t, {"old_status(2), new_status(3)", "Handler_Timer_PowerKeyDelay() -> power off!!!",
                         "App_Change_Mode(2)", "App_Rec_Stop()", "App_Charge_Start()"}),
            std::string::npos)
      << t;
  EXPECT_EQ(cam.run_for(5 * sim::kSec), sim::RunResult::TimeLimit) << "charging: the power stays on";
  EXPECT_EQ(cam.transcript().find("======= Power Off ======="), std::string::npos);
}

TEST(AppBoot, PowerSwitchOffEndsTheRunWithThePowerOff) {
  harness::Camcorder cam;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("DemoApp load calib done", 30 * sim::kSec)) << cam.transcript();
  const std::size_t from = cam.transcript().size();
  ASSERT_TRUE(harness::sim_key(cam, 0x16, 60000));
  // The charge application on battery: its orderly power-off (the switch
  // waited for up to 5 s, the lens parked, the drives written back by the
  // asynchronous shutdown), then the power is cut.
  EXPECT_EQ(cam.run_for(10 * sim::kSec), sim::RunResult::PoweredOff) << cam.transcript().substr(from);
  EXPECT_NE(in_order(cam.transcript().substr(from),
                     {"Handler_Timer_PowerKeyDelay() -> power off!!!", "App_Charge_Set_PowerOff()",
                      "APP_async_cmd(APP_ASYNC_SHUTDOWN, 0, 0)",
                      "=========================\r\n======= Power Off =======\r\n========================="}),
            std::string::npos)
      << cam.transcript().substr(from);
}

TEST(AppBoot, AutoPowerOffAfterThreeMinutesWithoutAKey) {
  harness::Camcorder cam;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("DemoApp load calib done", 30 * sim::kSec)) << cam.transcript();
  const long start = cur_time(cam.transcript(), "handler 2");
  // A key a minute in puts the countdown back to 180 s.
  cam.run_for(60 * sim::kSec);
  ASSERT_TRUE(harness::sim_key(cam, 0x12, 100));
  const std::size_t from = cam.transcript().size();
  EXPECT_EQ(cam.run_for(150 * sim::kSec), sim::RunResult::TimeLimit) << "not yet";
  EXPECT_EQ(cam.run_for(60 * sim::kSec), sim::RunResult::PoweredOff) << cam.transcript().substr(from);
  const std::string t = cam.transcript().substr(from);
  EXPECT_NE(in_order(t, {"auto power-off start", "App_Charge_Start()", "======= Power Off ======="}), std::string::npos)
      << t;
  EXPECT_GT(start, 0);
}

// The cable in, the power switch off: the charge application up, its LEDs
// blinking.
void start_charging(harness::Camcorder& cam, uint32_t switch_off_ms) {
  cam.set_dc_in(true);
  EXPECT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_TRUE(cam.wait_for("DemoApp load calib done", 30 * sim::kSec)) << cam.transcript();
  const std::size_t from = cam.transcript().size();
  EXPECT_TRUE(harness::sim_key(cam, 0x16, switch_off_ms));  // the power switch to off
  EXPECT_TRUE(cam.wait_for("App_Charge_Charging_Start()", 3 * sim::kSec, from)) << cam.transcript().substr(from);
}

// The charge LEDs (93 and 92) sampled every 250 ms for a while: how often
// they changed, and whether they were ever on.
struct Blink {
  int changes = 0;
  bool lit = false;
};
Blink watch_leds(harness::Camcorder& cam, sim::Time span) {
  Blink b;
  bool last = cam.power_board().led_on(board::PowerBoard::kLed93);
  for (sim::Time t = 0; t < span; t += 250 * sim::kMs) {
    cam.run_for(250 * sim::kMs);
    const bool on = cam.power_board().led_on(board::PowerBoard::kLed93);
    EXPECT_EQ(on, cam.power_board().led_on(board::PowerBoard::kLed92)) << "the two charge LEDs go together";
    b.changes += on != last;
    b.lit |= on;
    last = on;
  }
  return b;
}

// For its first 5 s the charge application blinks the LEDs every 500 ms;
// then it watches the charger and the switches. Its ways out: the charger
// removed (off after six 100 ms ticks without it), the charge complete
// (LEDs off, off 300 ticks later), the power switch turned on and off again
// (the camera's preview).
TEST(AppBoot, TheChargeApplicationBlinksItsLedsAndEndsAsThePowerBoardSays) {
  struct Case {
    const char* name;
    uint32_t switch_off_ms;  // how long the switch stays off at first
    std::function<void(harness::Camcorder&)> act;
    const char* ends_with;
    bool powered_off;
  };
  const Case cases[] = {
      {"charger removed", 600000, [](harness::Camcorder& c) { c.set_dc_in(false); },
       "charge_not_adapter_counter > 5, power off", true},
      {"charge complete", 600000,
       [](harness::Camcorder& c) {
         c.power_board().set_charge_complete(true);
         const Blink after = watch_leds(c, 2 * sim::kSec);
         EXPECT_FALSE(after.lit) << "charge complete: the LEDs are off";
       },
       "charge full counter = 300, power off", true},
      {"switched on and off", 8000,
       [](harness::Camcorder& c) {
         // The switch comes back on 8 s after it went off, then goes off again.
         EXPECT_TRUE(c.wait_for("nPwrSWCounter = 1", 5 * sim::kSec)) << c.transcript();
         EXPECT_TRUE(harness::sim_key(c, 0x16, 600000));
       },
       "App_Rec_Start()", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    harness::Camcorder cam;
    start_charging(cam, k.switch_off_ms);
    const std::size_t from = cam.transcript().size();
    const Blink first = watch_leds(cam, 5 * sim::kSec);
    EXPECT_GE(first.changes, 8) << "about ten 500 ms phases in the first 5 s";
    EXPECT_TRUE(first.lit);
    EXPECT_TRUE(cam.wait_for("Stop to App_Charge_FakeLed_Handler", 1 * sim::kSec, from))
        << cam.transcript().substr(from);
    k.act(cam);
    const sim::RunResult r = cam.run_for(45 * sim::kSec);
    const std::string t = cam.transcript().substr(from);
    EXPECT_NE(t.find(k.ends_with), std::string::npos) << t;
    if (k.powered_off) {
      EXPECT_EQ(r, sim::RunResult::PoweredOff) << t;
      EXPECT_NE(in_order(t, {k.ends_with, "App_Charge_Set_PowerOff()", "APP_async_cmd(APP_ASYNC_SHUTDOWN, 0, 0)",
                             "======= Power Off ======="}),
                std::string::npos)
          << t;
    } else {
      EXPECT_EQ(r, sim::RunResult::TimeLimit) << t;
      EXPECT_NE(in_order(t, {"App_Charge_Charging_Finish()", "App_Rec_Start()"}), std::string::npos) << t;
      EXPECT_EQ(t.find("======= Power Off ======="), std::string::npos);
    }
  }
}

}  // namespace
