// The display module's output configuration: the output-mode policy and
// the output-mode command, the devices' stops and the LCD's
// post-configuration, and the 3D modes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/dsp/vout.h"

#include "src/devices/lcd_dev.h"
#include "src/drivers/video/vout.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/system/display.h"
#include "tests/ui/gfx_rig.h"

namespace {

using namespace gfxrig;

D1_CHANNEL record_of(uint32_t ch) {
  D1_CHANNEL rec{};
  EXPECT_EQ(QMV_display_cmd(D1_CMD_GET_CHANNEL, ch, mw_arg_of(&rec)), 0);
  return rec;
}

// A recorder standing in for the movie recorder: its video-input mode.
uint32_t g_vin_mode;
int rec_cmd(uint32_t code, mw_arg, mw_arg) { return code == MW_REC_GET_VIN_MODE ? int(g_vin_mode) : -1; }
int rec_zero() { return 0; }
int rec_zero_set(mw_arg, mw_arg, mw_arg) { return 0; }
int rec_status(void*) { return 0; }
const MW_MODULE kRecorder = {rec_zero, rec_zero, rec_zero, rec_zero_set, rec_zero_set, rec_cmd, rec_status};

void register_recorder() {
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &kRecorder, &id), 0);
}

// The output's control word: bit 25 the path selector, bit 26 the mode
// selector (frame lock), bits 27/28 the digital/analog paths.
bool ctrl_bit(uint32_t ch, unsigned bit) { return (*vout_get_control(ch) >> bit) & 1u; }

// The DSP's digital output option of a channel (the last command).
uint32_t dsp_option(uint32_t ch) {
  const auto& b = model().vout().channel(ch).dout;
  return uint32_t(b[8] | b[9] << 8 | b[10] << 16 | uint32_t(b[11]) << 24);
}

// The policy: with the DSP encoding, mode 2 only where the recorder's
// video-input mode runs at the output mode's rate (never on TV device 1 in
// modes 7 and 8); policy 1 keeps mode 1, policy 3 gives mode 3; the path
// selector follows mode 2.
TEST(DisplayOutput, ThePolicyGivesModeTwoOnlyWhereTheInputRunsAtTheOutputsRate) {
  run([] {
    register_recorder();
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 1, D1_LAYER_OSD), 0);
    struct Case {
      uint32_t policy, vin, device, mode, out_mode;
    } cases[] = {
        {2, 0x64, 2, 3, 2}, {2, 0x6d, 2, 0, 2}, {2, 0x64, 2, 1, 1}, {2, 0x66, 2, 1, 2}, {2, 0x6e, 2, 3, 1},
        {2, 0x74, 2, 8, 2}, {2, 0x7c, 2, 9, 2}, {2, 0x74, 1, 8, 1}, {2, 0x76, 2, 7, 2}, {2, 0x7e, 1, 7, 1},
        {2, 0x10, 2, 3, 1}, {1, 0x64, 2, 3, 1}, {3, 0x10, 2, 5, 3}, {0, 0x66, 2, 1, 2}, {5, 0x66, 2, 1, 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE("policy " + std::to_string(c.policy) + " input " + std::to_string(c.vin) + " device " +
                   std::to_string(c.device) + " mode " + std::to_string(c.mode));
      g_vin_mode = c.vin;
      ASSERT_EQ(QMV_display_cmd(D1_CMD_STOP_DEVICE, 1, 0), 0);
      ASSERT_EQ(QMV_display_cmd(D1_CMD_POLICY, c.policy, 0), 0);
      D1_KEY k{c.device, c.mode, c.mode == 5 ? 0x403u : 0x1009u, 0};
      ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&k)), 0);
      EXPECT_EQ(record_of(1).out_mode, c.out_mode);
      EXPECT_EQ(ctrl_bit(1, 25), c.out_mode == 2) << "the path selector";
    }
  });
}

int g_ev4, g_ev5;
int on_before(const D1_EVENT*) { return ++g_ev4, 0; }
int on_after(const D1_EVENT*) { return ++g_ev5, 0; }

// The output-mode command: a new mode (or the same one forced) reprograms
// the channel between events 4 and 5: the frame lock is the mode selector,
// the DSP takes option 0 or 1, mode 2 sets the path selector; the same
// mode unforced changes nothing; a mode outside 1-3 is refused. The
// policy's command applies the policy to channel 0.
TEST(DisplayOutput, TheOutputModeReprogramsTheChannelBetweenItsEvents) {
  run([] {
    register_recorder();
    g_vin_mode = 0x66;
    D1_LISTENER l0{}, l1{};
    for (D1_LISTENER* l : {&l0, &l1}) {
      l->fn1 = on_before;
      l->fn2 = on_after;
      l->en_5 = 1;
      ASSERT_EQ(QMV_display_cmd(D1_CMD_LISTEN, mw_arg_of(l), 0), 0);
    }
    l0.en_4 = 1;
    l1.id = 1;
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 1, D1_LAYER_OSD), 0);
    D1_KEY k{2, 1, 0x1009, 0};
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&k)), 0);
    ASSERT_EQ(record_of(1).out_mode, 1u);
    struct Case {
      uint32_t mode, force;
      int result, events;  // the 4-5 brackets
      uint32_t out_mode, option;
      bool lock, path;
    } cases[] = {
        {2, 0, 0, 1, 2, 1, true, true},  {2, 0, 0, 0, 2, 1, true, true},   {2, 1, 0, 1, 2, 1, true, true},
        {3, 0, 0, 1, 3, 1, true, false}, {1, 0, 0, 1, 1, 0, false, false}, {4, 0, -1, 0, 1, 0, false, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE("mode " + std::to_string(c.mode) + " force " + std::to_string(c.force));
      g_ev4 = g_ev5 = 0;
      const uint32_t w[2] = {c.mode, c.force};
      EXPECT_EQ(QMV_display_cmd(D1_CMD_OUTPUT_MODE, 1, mw_arg_of(w)), c.result);
      settle();
      EXPECT_EQ(g_ev4, c.events);
      EXPECT_EQ(g_ev5, 2 * c.events) << "event 5 for id 0 and for id 1";
      EXPECT_EQ(record_of(1).out_mode, c.out_mode);
      EXPECT_EQ(dsp_option(1), c.option);
      EXPECT_EQ(ctrl_bit(1, 26), c.lock) << "the mode selector";
      EXPECT_EQ(ctrl_bit(1, 25), c.path) << "the path selector";
    }
    // The policy on channel 0 (an output of mode 1, the input's rate).
    D1_KEY lcd{2, 1, 0x1009, 0};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 0, D1_LAYER_OSD), 0);
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 0, mw_arg_of(&lcd)), 0);
    ASSERT_EQ(record_of(0).out_mode, 1u);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_POLICY, 2, 0), 0);
    EXPECT_EQ(record_of(0).out_mode, 2u);
    EXPECT_EQ(QMV_display_cmd(D1_CMD_DEV_ASPECT, 0, 0x403), -1) << "output mode 2 keeps its aspect ratio";
    ASSERT_EQ(QMV_display_cmd(D1_CMD_POLICY, 1, 0), 0);
    EXPECT_EQ(record_of(0).out_mode, 1u);
    for (D1_LISTENER* l : {&l0, &l1}) ASSERT_EQ(QMV_display_cmd(D1_CMD_UNLISTEN, mw_arg_of(l), 0), 0);
  });
}

// A test panel's mode and post-configuration operations: the calls.
struct PanelCall {
  uint32_t slot, mode, code;
};
std::vector<PanelCall> g_panel;
int g_post_result;
int panel_mode(LCD_DEV*, uint32_t mode, uint32_t code) {
  g_panel.push_back({2, mode, code});
  return 0;
}
int panel_post(uint32_t, uint32_t mode, uint32_t code) {
  g_panel.push_back({12, mode, code});
  return g_post_result;
}

// The LCD takes its mode, then its post-configuration with the mode and
// the aspect code (a failing one is reported); moving a channel to another
// device stops the old one's output path (the LCD's digital, the TV's
// analog path); a stop leaves no device.
TEST(DisplayOutput, DevicesStopTheirOwnPathsAndTheLcdIsPostConfigured) {
  run([] {
    LCD_DEV panel{};
    std::snprintf(panel.name, sizeof panel.name, "test panel");
    panel.op[1].ab = panel_mode;
    panel.op[11].ix = panel_post;
    ASSERT_EQ(lcd_dev_register(1, &panel), 0);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 1, D1_LAYER_OSD), 0);
    struct Case {
      int post;
      bool fatal;
    } posts[] = {{0, false}, {-1, true}};
    for (const Case& p : posts) {
      g_panel.clear();
      g_post_result = p.post;
      ASSERT_EQ(QMV_display_cmd(D1_CMD_STOP_DEVICE, 1, 0), 0);
      take();
      D1_KEY lcd{0, 0x24, 0x1009, 0};
      ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&lcd)), 0);
      ASSERT_EQ(g_panel.size(), 2u);
      EXPECT_EQ(g_panel[0].slot, 2u);
      EXPECT_EQ(g_panel[1].slot, 12u) << "after the mode";
      EXPECT_EQ(g_panel[1].mode, 0x24u);
      EXPECT_EQ(g_panel[1].code, 0x1009u);
      settle();
      EXPECT_EQ(take().find("Fatal error: lcd_config_dev fail") != std::string::npos, p.fatal);
    }
    struct Move {
      D1_KEY from, to;
      unsigned path_bit;  // the old device's path
    } moves[] = {{{0, 0x24, 0x1009, 0}, {1, 2, 0x403, 0}, 27}, {{1, 2, 0x403, 0}, {2, 1, 0x1009, 0}, 28}};
    for (const Move& m : moves) {
      SCOPED_TRACE("device " + std::to_string(m.from.device) + " to " + std::to_string(m.to.device));
      ASSERT_EQ(QMV_display_cmd(D1_CMD_STOP_DEVICE, 1, 0), 0);
      ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&m.from)), 0);
      vout_path_enable(1, m.path_bit - 27, 1);
      ASSERT_TRUE(ctrl_bit(1, m.path_bit));
      ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&m.to)), 0);
      EXPECT_FALSE(ctrl_bit(1, m.path_bit)) << "the old device's path stopped";
      EXPECT_EQ(record_of(1).key.device, m.to.device);
    }
    ASSERT_EQ(QMV_display_cmd(D1_CMD_STOP_DEVICE, 1, 0), 0);
    EXPECT_EQ(record_of(1).key.device, uint32_t(D1_DEVICE_NONE));
    lcd_dev_clear(1);
  });
}

// The 3D modes: the type by input and output mode (illegal modes refused
// without change); a device that cannot show the type is configured in 2D
// with its warning, the LCD takes row-interleaved 3D (mode flag 0x8000),
// and its flip under rotation 3 is by lines (2).
TEST(DisplayOutput, ThreeDTypesReachOnlyTheDevicesThatShowThem) {
  run([] {
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 0, D1_LAYER_OSD), 0);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 1, D1_LAYER_OSD), 0);
    struct Case {
      uint32_t ch, in, out;
      int type;
      D1_KEY key;
      uint32_t mode_after;
      const char* line;
    } cases[] = {
        {1, 0, 3, 3, {2, 3, 0x1009, 0}, 3, "WARN: HDMI doesn't support 3D side by side mode. Force to use 2D mode."},
        {1,
         0,
         4,
         4,
         {2, 1, 0x1009, 0},
         1,
         "WARN: Currently, HDMI support 3D side by side mode only. Force to use 2D mode."},
        {1, 0, 5, 5, {1, 2, 0x403, 0}, 2, "WARN: Device id 1 doesn't support 3D mode. Force to use 2D mode."},
        {0,
         0,
         3,
         3,
         {0, 0x24, 0x1009, 0},
         0x24,
         "WARN: Currently, LCD support 3D row-interleaved mode only. Force to use 2D mode."},
        {0, 2, 4, 4, {0, 0x24, 0x1009, 0}, 0x8024, ""},
        {0, 1, 4, 0, {0, 0x24, 0x1009, 0}, 0x24, ""},
        {0, 8, 0, -1, {0, 0x24, 0x1009, 0}, 0x24, "d1_set_3d_mode: illegal input mode 8"},
        {0, 0, 6, -1, {0, 0x24, 0x1009, 0}, 0x24, "d1_set_3d_mode: illegal output mode 6"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.in) + "/" + std::to_string(c.out));
      ASSERT_EQ(QMV_display_cmd(D1_CMD_STOP_DEVICE, c.ch, 0), 0);
      take();
      const uint32_t modes[2] = {c.in, c.out};
      EXPECT_EQ(QMV_display_cmd(D1_CMD_3D_MODE, c.ch, mw_arg_of(modes)), c.type);
      ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, c.ch, mw_arg_of(&c.key)), 0);
      EXPECT_EQ(record_of(c.ch).key.mode, c.mode_after);
      if (*c.line) {
        EXPECT_TRUE(has(c.line)) << take();
      }
    }
    const uint32_t row[2] = {2, 4};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_3D_MODE, 0, mw_arg_of(row)), 4);
    EXPECT_EQ(record_of(0).key.mode, 0x8024u) << "configured again in 3D";
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ROTATION, 0, 3), 0);
    settle();
    settle();
    EXPECT_EQ(model().vout().channel(0).osd[8], 2) << "row-interleaved pictures flip by lines";
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ROTATION, 0, 0), 0);
    const uint32_t flat[2] = {0, 0};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_3D_MODE, 0, mw_arg_of(flat)), 0);
    EXPECT_EQ(record_of(0).key.mode, 0x24u) << "configured again in 2D";
  });
}

// The order of the events of a change: "2:ch" before, "3/id:ch" after.
std::vector<std::string> g_order;
int order_before(const D1_EVENT* e) { return g_order.push_back("2:" + std::to_string(e->channel)), 0; }
int order_after0(const D1_EVENT* e) { return g_order.push_back("3/0:" + std::to_string(e->channel)), 0; }
int order_after1(const D1_EVENT* e) { return g_order.push_back("3/1:" + std::to_string(e->channel)), 0; }

// A TV-system switch of two showing channels changes both together: both
// are told before either is set up, and told after once both are.
TEST(DisplayOutput, ATvSystemSwitchChangesBothOutputsTogether) {
  run([] {
    for (uint32_t ch : {0u, 1u}) ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, ch, D1_LAYER_OSD), 0);
    D1_KEY k0{1, 2, 0x403, 0}, k1{1, 5, 0x403, 0};
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 0, mw_arg_of(&k0)), 0);
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&k1)), 0);
    D1_LISTENER l0{}, l1{};
    l0.fn1 = order_before;
    l0.en_2 = 1;
    l0.fn2 = order_after0;
    l0.en_3 = 1;
    l1.fn2 = order_after1;
    l1.en_3 = 1;
    l1.id = 1;
    ASSERT_EQ(QMV_display_cmd(D1_CMD_LISTEN, mw_arg_of(&l0), 0), 0);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_LISTEN, mw_arg_of(&l1), 0), 0);
    g_order.clear();
    int32_t out[2] = {7, 7};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_TV_SYSTEM, 0, mw_arg_of(out)), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(g_order, (std::vector<std::string>{"2:0", "2:1", "3/0:0", "3/0:1", "3/1:0", "3/1:1"}));
    EXPECT_EQ(record_of(0).key.mode, 4u);
    EXPECT_EQ(record_of(1).key.mode, 6u);
    for (D1_LISTENER* l : {&l0, &l1}) ASSERT_EQ(QMV_display_cmd(D1_CMD_UNLISTEN, mw_arg_of(l), 0), 0);
  });
}

}  // namespace
