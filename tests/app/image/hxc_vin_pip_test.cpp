// The video-input settings, the sensor's video index, the picture-in-
// picture windows and the pool statistics, on the kernel with a display
// module and a player of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/playback/hxc_pip.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/framework/hxc_sensor.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/display.h"

namespace {

std::vector<D1_SCENE> g_scenes;
int g_player_cmds = 0;
int disp_cmd(uint32_t code, mw_arg a, mw_arg) {
  // The argument is an address in the sender's memory, so the scene is copied here and can be
  // examined after the call that sent it has returned.
  if (code == D1_CMD_SET_SINGLE) g_scenes.push_back(*mw_ptr<const D1_SCENE>(a));
  return 0;
}
// Counts the command and refuses it, so a test can show that no player command was sent at all.
int plyr_cmd(uint32_t, mw_arg, mw_arg) {
  ++g_player_cmds;
  return -1;
}
int init() { return 0; }
const MW_MODULE kDisplay = {init, nullptr, nullptr, nullptr, nullptr, disp_cmd, nullptr};
const MW_MODULE kPlayer = {init, nullptr, nullptr, nullptr, nullptr, plyr_cmd, nullptr};

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }
uint8_t g_pref[PREF_USER_SIZE];

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  g_log.clear();
  printk_set_output(capture);
  const sim::RunResult r = rig.run_task([&] {
    mw_registry_reset();
    int id = -1;
    mw_module_register_cell(MW_CELL_DISPLAY, &kDisplay, &id);
    mw_module_register_cell(MW_CELL_PLAYER, &kPlayer, &id);
    std::memset(g_pref, 0, sizeof g_pref);
    app_sys_status_init(g_pref);
    // The tests look for trace lines in the log, so all the mask bits are set.
    app_dbg_set_mask(0xffffffffu);
    body();
    printk_flush();
  });
  printk_set_output(nullptr);
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
}

TEST(VinSettings, DualStreamsOnlyFor1080iAndResolutions1To8) {
  run([] {
    // 3 comes before 2 so that the second pass shows the setting going back from 1 to 0.
    for (uint32_t res : {3u, 2u}) {
      hxc_pref_set(pref_video_res, res);
      HXC_Vin_Set_Dual_Streams();
      EXPECT_EQ(hxc_pref_get(pref_dual_stream), res == 3 ? 1u : 0u) << res;
    }
    // 0 and 9 lie just outside the supported range, 1 and 8 are its ends.
    for (uint32_t res : {0u, 1u, 8u, 9u}) {
      HXC_Vin_Check_Dual_Streams(res);
      EXPECT_EQ(gsSysStatus.dual_stream_ok, res >= 1 && res <= 8 ? 1 : 0) << res;
    }
    // Index 2 survives the way to a resolution and back; a resolution that is not known gives
    // index 0.
    EXPECT_EQ(HXC_Sensor_Get_Video_Index(HXC_Sensor_Get_Video_Resolution(2)), 2u);
    EXPECT_EQ(HXC_Sensor_Get_Video_Index(99), 0u);
  });
  EXPECT_NE(g_log.find("HXC_Vin_Set_Dual_Streams() = true"), std::string::npos);
  EXPECT_NE(g_log.find("HXC_Vin_Check_Dual_Streams() = not supported"), std::string::npos);
}

TEST(Pip, WindowsGoToTheirScenesAndTheSwitchWaitsForPipEnable) {
  run([] {
    // Starts at 1 so that the 0 expected below must come from the initialisation.
    gsSysStatus.pip_enable = 1;
    HXC_Pip_Init_Display_Window();
    EXPECT_EQ(gsSysStatus.pip_enable, 0);
    // Stops here on a wrong count, since the checks below index into the list.
    ASSERT_EQ(g_scenes.size(), HXC_PIP_WINDOWS);
    const D1_SCENE& sd = g_scenes[0];
    EXPECT_EQ(sd.key.device, 0xfeu);
    EXPECT_EQ(sd.key.mode, 5u);
    EXPECT_EQ(sd.key.fourth, 0xfeu);
    EXPECT_EQ(sd.type, 1u);
    EXPECT_EQ(sd.win.x, 480);
    EXPECT_EQ(sd.win.height, 120);
    const D1_SCENE& lcd = g_scenes[14];
    EXPECT_EQ(lcd.key.device, 0u);
    EXPECT_EQ(lcd.key.mode, 34u);
    EXPECT_EQ(lcd.win.x, 640);
    EXPECT_EQ(lcd.win.width, 240);
    EXPECT_EQ(g_scenes.back().key.mode, 41u);
    g_player_cmds = 0;
    HXC_Pip_Enable();  // pip_enable 0: nothing
    HXC_Pip_Disable();
    EXPECT_EQ(g_player_cmds, 0);
  });
}

// Pool 1 (the heap) exists on the rig, pool 2 does not: one failure.
TEST(PoolStats, AFailedReferenceLowersTheResult) {
  int r = 1;
  run([&] { r = mpl_stats_print(); });
  EXPECT_EQ(r, -1);
  EXPECT_NE(g_log.find("HEAP    : Total remain   ="), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("ref_mpl(NON_HEAP) failed"), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("rval = -1"), std::string::npos) << g_log;
}

}  // namespace
