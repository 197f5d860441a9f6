// The camcorder from power-on through the boot splash to its first
// application, as a person sees and drives it: the kernel log, the splash
// picture from the ROMFS, then the record preview (no cable) or, with the
// cable in and the power switch off, the charge application; keys and
// taps reaching the current screen; the power switch and the auto power-off
// ending the run with the power-off lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
  // (the DSP has no microcode here: never acknowledged), shown for 3 s.
  const long init_end = cur_time(t, "App_init end"), splash = cur_time(t, "boot to power-on screen"),
             post = cur_time(t, "App_Init_Post end");
  ASSERT_GT(init_end, 0) << t;
  EXPECT_NEAR(splash - init_end, 1100 + 200, 60) << t;
  EXPECT_NEAR(post - splash, 3000, 60) << t;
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

}  // namespace
