// The YUV image device: initialisation, a mode through the device layer's
// hooks, the signal monitor's calls and the device information.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/drivers/video/vin.h"
#include "src/iav/iav_task.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/yuvimg.h"
#include "tests/mw/mw_rig.h"
#include "tests/mw/mw_test_util.h"

namespace {

std::vector<std::pair<uint32_t, uint32_t>> g_monitor;  // {code, parameter code or 0}
std::vector<std::pair<uint32_t, uint32_t>> g_init;
// What hook_init returns. It outlives a test, so each test sets it before a mode is initialised.
int g_init_result;

int mon_init() { return 0; }
// Only a set-parameter call is taken to carry a YUVMON_PARAM; for other codes the argument is not
// dereferenced and 0 is recorded.
int mon_cmd(uint32_t code, mw_arg, mw_arg p) {
  const auto* r = mw_ptr<const YUVMON_PARAM>(p);
  g_monitor.push_back({code, code == YUVMON_SET_PARAM && r ? r->code : 0});
  return 0;
}
const MW_MODULE kMonitor = {mon_init, nullptr, nullptr, nullptr, nullptr, mon_cmd, nullptr};

// Records the call before returning the chosen result, so a failing initialisation leaves a trace
// too.
int hook_init(mw_arg mode, mw_arg param, mw_arg) {
  g_init.push_back({uint32_t(mode), uint32_t(param)});
  return g_init_result;
}
// Fills in only the entry of mode 3, so the buffer must have room for at least four entries.
int hook_modes(mw_arg buffer, mw_arg, mw_arg) {
  auto* t = mw_ptr<uint8_t>(buffer);
  uint8_t* e = t + 3 * YUVIMG_ENTRY_BYTES;  // mode 3
  e[0] = 2, e[2] = 0x11, e[3] = 0x22;
  // Halfwords are stored low byte first: 0x34, 0x12 is read as 0x1234, and 0xd0, 0x02 below as
  // 0x02d0 = 720.
  e[4] = 0x34, e[5] = 0x12;
  e[14] = 0xd0, e[15] = 0x02;  // 720
  e[16] = 0xe0, e[17] = 0x01;  // 480
  e[18] = 0x5a, e[19] = 0x00;
  e[20] = 0x10, e[21] = 0x01;
  return 0;
}

void setup_hooks() {
  // Hooks are found by their index in the table, so 21 and 22 must match what the device layer
  // calls; the others stay null.
  mw_arg table[MW_HOOK_WORDS] = {};
  table[21] = reinterpret_cast<mw_arg>(&hook_init);
  table[22] = reinterpret_cast<mw_arg>(&hook_modes);
  ASSERT_EQ(mw_hooks_set(table), 0);
}

TEST(YuvImage, AModeGoesThroughTheDeviceLayerAndItsGeometryToTheVideoInput) {
  mwrig::run([] {
    mwtest::reset_core();
    yuvimg_reset();
    g_monitor.clear();
    g_init.clear();
    g_init_result = 0;
    ASSERT_EQ(yuvimg_init(), 0);
    EXPECT_EQ(yuvimg_state()->mode, uint32_t(YUVIMG_NONE));
    EXPECT_EQ(yuvimg_state()->monitor, uint32_t(YUVIMG_NONE));
    EXPECT_EQ(yuvimg_state()->active, 1);
    // A second initialisation is no error: it returns 0 and only logs a message.
    EXPECT_EQ(yuvimg_init(), 0);
    EXPECT_NE(mwtest::log_take().find("TSRA_YUVIMG: Already initialized"), std::string::npos);
    setup_hooks();
    // A monitor attached before the mode: invalidated, told the mode, validated.
    int id = -1;
    ASSERT_EQ(mw_monitor_register(&kMonitor, &id), 0);
    ASSERT_EQ(yuvimg_cmd(YUVIMG_CMD_ATTACH, 0, mw_arg(id)), 0);
    using P = std::pair<uint32_t, uint32_t>;
    // The comparison covers the order as well: the parameters must arrive between the invalidate
    // and the validate, the mode before the input.
    EXPECT_EQ(g_monitor, (std::vector<P>{{YUVMON_INVALIDATE, 0},
                                         {YUVMON_SET_PARAM, YUVMON_PARAM_MODE},
                                         {YUVMON_SET_PARAM, YUVMON_PARAM_INPUT},
                                         {YUVMON_VALIDATE, 0}}));
    g_monitor.clear();
    // The record holds a mode and a parameter. 100 comes off the mode: 103 reaches the hook as 3,
    // and 105 in the next test is stored as 5.
    const uint32_t rec[2] = {103, 7};
    iav_set_dsp_mode(0);  // encode mode: the monitor is validated again
    ASSERT_EQ(yuvimg_cmd(YUVIMG_CMD_INIT_MODE, 0, mw_arg_of(rec)), 0);
    EXPECT_EQ(g_init, (std::vector<P>{{3, 7}}));
    uint32_t v = 0;
    ASSERT_EQ(yuvimg_cmd(YUVIMG_CMD_GET_MODE, 0, mw_arg_of(&v)), 0);
    EXPECT_EQ(v, 3u);
    ASSERT_EQ(yuvimg_cmd(YUVIMG_CMD_GET_PARAM, 0, mw_arg_of(&v)), 0);
    EXPECT_EQ(v, 7u);
    // These two values come from bytes 18 to 21 of the entry that hook_modes filled in: 0x005a and
    // 0x0110.
    EXPECT_EQ(vin_get_param(0), 0x5au);
    EXPECT_EQ(vin_get_param(1), 0x110u);
    EXPECT_EQ(iav_yuv_input_mode(), 2);
    EXPECT_EQ(g_monitor, (std::vector<P>{{YUVMON_INVALIDATE, 0},
                                         {YUVMON_SET_PARAM, YUVMON_PARAM_MODE},
                                         {YUVMON_SET_PARAM, YUVMON_PARAM_INPUT},
                                         {YUVMON_VALIDATE, 0}}));
    YUVIMG_INFO info;
    ASSERT_EQ(yuvimg_cmd(YUVIMG_CMD_GET_INFO, 0, mw_arg_of(&info)), 0);
    EXPECT_EQ(info.dsp_mode, 2);
    EXPECT_EQ(info.b2, 0x11);
    EXPECT_EQ(info.b3, 0x22);
    EXPECT_EQ(info.w4, 0x1234);
    // The entry has a single width and height, and every size in the information must repeat it.
    for (auto& s : info.size) {
      EXPECT_EQ(s[0], 720);
      EXPECT_EQ(s[1], 480);
    }
    // Monitor off: invalidated and no mode.
    g_monitor.clear();
    ASSERT_EQ(yuvimg_cmd(YUVIMG_CMD_MONITOR, 0, 0), 0);
    EXPECT_EQ(g_monitor, (std::vector<P>{{YUVMON_INVALIDATE, 0}}));
    EXPECT_EQ(yuvimg_state()->mode, uint32_t(YUVIMG_NONE));
  });
}

TEST(YuvImage, FailuresAreReportedAndTheModeIsStoredAnyway) {
  mwrig::run([] {
    mwtest::reset_core();
    yuvimg_reset();
    // Makes hook_init fail, so that the command returns -1 while the mode is still stored.
    g_init_result = -1;
    ASSERT_EQ(yuvimg_init(), 0);
    setup_hooks();
    const uint32_t rec[2] = {105, 1};
    EXPECT_EQ(yuvimg_cmd(YUVIMG_CMD_INIT_MODE, 0, mw_arg_of(rec)), -1);
    EXPECT_EQ(yuvimg_state()->mode, 5u);
    EXPECT_EQ(yuvimg_cmd(0xb6009999, 0, 0), -1);
    // The log prints this parameter in decimal, so 0x42 appears as 66 below, whereas the unknown
    // command appears in hex.
    EXPECT_EQ(yuvimg_module.set(0, 0x42, 0), -1);
    // Taken once and kept, because taking the log empties it and three messages are looked for.
    const std::string log = mwtest::log_take();
    EXPECT_NE(log.find("TSRA_YUVIMG: yuv_init_device() fail"), std::string::npos);
    EXPECT_NE(log.find("TSRA_YUVIMG: unknown command B6009999"), std::string::npos);
    EXPECT_NE(log.find("TSRA_YUVIMG didn't have parameter 66"), std::string::npos);
  });
}

}  // namespace
