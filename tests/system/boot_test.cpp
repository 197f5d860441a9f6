// The camcorder boots as a user sees it on the console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/harness/camcorder.h"

namespace {

// Positions of each expected text in the transcript, in order; fails on the
// first one missing or out of order.
void expect_in_order(const std::string& t, const std::vector<std::string>& texts) {
  std::size_t pos = 0;
  for (const auto& want : texts) {
    const std::size_t at = t.find(want, pos);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: \"" << want << "\"\n--- console ---\n" << t;
    pos = at + want.size();
  }
}

TEST(Boot, DefaultCommandLinePrintsTheStartUpInOrder) {
  harness::Camcorder cam;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("Host control manager ready\r\n", 20 * sim::kSec)) << cam.transcript();
  const std::string& t = cam.transcript();
  expect_in_order(t, {
                         "HAL (",
                         "chip name: ",
                         "build id: ",
                         "PrKERNELv4",
                         "Branch: (trunk, )\r\n",
                         "Built: ",
                         "Kernel command line: demoapp=advthm demoapp=disp_dual lcd=a030dn01\r\n",
                         "Memory Usage:\r\n",
                         "fios/dma:           0xc0000000 - 0xc007ffff [0x00080000]\r\n",
                         "total memory: 0x08000000\r\n",
                         "cache id trademark: 0x41\r\n",
                         "Host control manager ready\r\n",
                     });
}

// Which start-up steps run, seen from the tasks that exist afterwards.
struct SwitchCase {
  const char* name;
  const char* cmdline;
  bool host_ctrl;  // "Host Control Manager"
  bool msgmgr;     // "MW Message Manager"
};

class StartupSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(StartupSwitches, DisableValuesSwitchOffTheirSteps) {
  const SwitchCase& c = GetParam();
  harness::CamcorderOptions o;
  o.cmdline = c.cmdline;
  harness::Camcorder cam(o);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  // Start-up ends with main_task's exit; give it ample virtual time, and
  // the application's first storage work (its write test on each drive,
  // whose close waits for the drive's write behind) time to end, so that
  // no task is left in the middle of a call when the camcorder goes.
  cam.run_for(6 * sim::kSec);
  const std::string tasks = cam.machine().report();
  EXPECT_EQ(tasks.find("Host Control Manager") != std::string::npos, c.host_ctrl) << tasks;
  EXPECT_EQ(tasks.find("MW Message Manager") != std::string::npos, c.msgmgr) << tasks;
  EXPECT_EQ(cam.transcript().find("Host control manager ready") != std::string::npos, c.host_ctrl);
  EXPECT_NE(cam.transcript().find(std::string("Kernel command line: ") + c.cmdline + "\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Boot, StartupSwitches,
                         ::testing::Values(SwitchCase{"none", "lcd=a030dn01", true, true},
                                           SwitchCase{"iav_off_stops_mw_and_app", "iav=disable", false, false},
                                           SwitchCase{"mw_off_keeps_app", "mw=disable", true, false},
                                           SwitchCase{"app_off", "app=disable", false, true},
                                           SwitchCase{"several", "usb=disable audio=disable app=disable", false, true},
                                           SwitchCase{"not_exactly_disable",
                                                      "iav=disabled app=Disable mw=disable_ usb=", true, true},
                                           SwitchCase{"value_list", "app=on,disable", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Boot, MissingHalHaltsWithItsMessage) {
  harness::CamcorderOptions o;
  o.hal_present = false;
  harness::Camcorder cam(o);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_EQ(cam.run_for(5 * sim::kSec), sim::RunResult::Halted);
  expect_in_order(cam.transcript(), {"HAL is not present in system!\r\n", "K_PANICS!("});
}

}  // namespace

namespace {

// Power cut in the middle of running, then power on again: the kernel image
// starts from its file, as after a real power cut, and boots the same way.
TEST(Boot, PowerCutAndBootAgain) {
  harness::Camcorder cam;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("Host control manager ready\r\n", 20 * sim::kSec)) << cam.transcript();
  // Up to the ready line: what the tasks print right after it depends on
  // where the wait stopped.
  const std::string ready = "Host control manager ready\r\n";
  const std::string first = cam.transcript().substr(0, cam.transcript().find(ready) + ready.size());
  cam.run_for(500 * sim::kMs);
  cam.power_cut();
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("Host control manager ready\r\n", 20 * sim::kSec)) << cam.transcript();
  EXPECT_EQ(cam.transcript().substr(0, first.size()), first);
}

}  // namespace
