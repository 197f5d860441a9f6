// The display module's OSD buffers, colour tables, windows and layers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/dsp/vout.h"

#include "src/devices/lcd_dev.h"
#include "src/drivers/video/vout.h"
#include "src/drivers/video/vout_mode.h"
#include "src/iav/iav_vout.h"
#include "src/mw/system/display.h"
#include "src/mwcore/mw_registry.h"
#include "tests/ui/gfx_rig.h"

namespace {

using namespace gfxrig;

D1_OSD_BUF osd(uint32_t ch) {
  D1_OSD_BUF b{};
  EXPECT_EQ(QMV_display_cmd(D1_CMD_GET_OSD_BUF, ch, mw_arg_of(&b)), 0);
  return b;
}

TEST(Display, OsdPitchAndAllocationFollowTheWidthAndTheFormat) {
  run([] {
    struct Case {
      uint32_t ch, w, h, db, format, pitch, alloc;
    } cases[] = {
        {0, 700, 100, 0, 15, 1024, 1024 * 100},
        {1, 1280, 100, 0, 15, 1280, 1280 * 100},
        {0, 1000, 64, 1, 7, 1024, 4 * 1024 * 64},
    };
    for (const Case& c : cases) {
      MW_PARAM_REC r{0, D1_PARAM_DOUBLE_BUFFER, c.db};
      ASSERT_EQ(mw_module_call_set(mw_arg(mw_module_cells[MW_CELL_DISPLAY]), &r), 0);
      ASSERT_EQ(QMV_display_cmd(D1_CMD_OSD_FORMAT, c.ch, c.format), 0);
      D1_SIZE s{c.w, c.h};
      ASSERT_EQ(QMV_display_cmd(D1_CMD_SIZE_OSD, c.ch, mw_arg_of(&s)), 0);
      const D1_OSD_BUF b = osd(c.ch);
      EXPECT_EQ(b.pitch, c.pitch) << c.w;
      EXPECT_GE(b.alloc_size, c.alloc) << c.w;
      EXPECT_EQ(b.width, c.w);
      EXPECT_EQ(b.height, c.h);
    }
  });
}

TEST(Display, ColourTableEntriesAreYCbCrWithExpandedAlpha) {
  run([] {
    uint8_t rgb[768] = {}, alpha[256] = {};
    rgb[3] = rgb[4] = rgb[5] = 255;  // index 1 white
    alpha[1] = 15;
    alpha[2] = 7;
    const D1_CTAB_REQ one{rgb, alpha, 0x100};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_SET_CTAB, 0, mw_arg_of(&one)), 0);
    const D1_OSD_BUF b = osd(0);
    ASSERT_NE(b.ctab, nullptr);
    EXPECT_EQ(b.ctab[3], 235);
    EXPECT_EQ(b.ctab[4], 128);
    EXPECT_EQ(b.ctab[5], 128);
    EXPECT_EQ(b.ctab[0], 16) << "black";
    EXPECT_EQ(b.rgb, rgb);
    EXPECT_EQ(b.alpha, alpha);
  });
}

TEST(Display, SingleSceneWindowsAreNormalisedAndTheTableHoldsSixtyFour) {
  run([] {
    const D1_KEY lcd{0, 1, 0x403, 0};
    D1_SCENE s{lcd, 0, D1_WINDOW{101, 0, 318, 200}, 0};
    ASSERT_EQ(d1_set_single_scene(&s), 0);
    D1_WINDOW w{};
    D1_WINDOW_REQ req{0, &w};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_GET_WINDOW, 0, mw_arg_of(&req)), 0);
    EXPECT_EQ(w.x, 102);
    EXPECT_EQ(w.width, 320);
    for (uint32_t m = 100; m < 170; ++m) {
      D1_SCENE t{D1_KEY{2, m, 0x1009, 0}, 1, D1_WINDOW{0, 0, 64, 64}, 0};
      ASSERT_EQ(d1_set_single_scene(&t), 0);
    }
    // Clearing the LCD's entry gives its OSD window the whole active area.
    D1_SCENE_CLR c{lcd, 0, 0};
    ASSERT_EQ(d1_clr_single_scene(&c), 0);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_GET_WINDOW, 0, mw_arg_of(&req)), 0);
    EXPECT_EQ(w.x, 0);
    EXPECT_EQ(w.width, 960);
    take();
    D1_SCENE bad{lcd, 3, D1_WINDOW{}, 0};
    EXPECT_EQ(d1_set_single_scene(&bad), -1);
    EXPECT_TRUE(has("[ERR] d1_set_single_scene: Unsupport type 3"));
  });
}

TEST(Display, LayerRequestsOutsideTheirBitsAreRefused) {
  run([] {
    take();
    EXPECT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 0, 0x10), -1);
    EXPECT_TRUE(has("Enable display layer : does not support layer 16"));
    EXPECT_EQ(QMV_display_cmd(D1_CMD_DISABLE_LAYER, 0, 0), -1);
    EXPECT_TRUE(has("Disable display layer : no parameter"));
    EXPECT_EQ(d1_check_vout_state(0, D1_LAYER_OSD), 1);
    EXPECT_EQ(QMV_display_cmd(D1_CMD_DISABLE_LAYER, 0, D1_LAYER_OUTPUT), 0);
    EXPECT_EQ(d1_check_vout_state(0, D1_LAYER_OUTPUT), 0);
    EXPECT_EQ(QMV_display_cmd(D1_CMD_DISABLE_LAYER, 0, D1_LAYER_OUTPUT), 1);
    EXPECT_TRUE(has("Disable display layer : vout had been disabled"));
    EXPECT_EQ(d1_check_vout_state(0, 7), -1);
  });
}

}  // namespace

namespace {

int g_before, g_after, g_off_before, g_off_after;
int before_on(const D1_EVENT* e) { return e->channel == 0 ? ++g_before, 0 : 0; }
int after_on(const D1_EVENT* e) { return e->channel == 0 ? ++g_after, 0 : 0; }

TEST(Display, ListenersAreToldAroundALayerChange) {
  gfxrig::run([] {
    g_before = g_after = g_off_before = g_off_after = 0;
    D1_LISTENER l{};
    l.fn3 = before_on;  // events 6 and 8
    l.en_6 = 1;
    l.en_8 = 1;
    l.fn4 = after_on;  // events 7 and 9
    l.en_7 = 1;
    l.en_9 = 1;
    ASSERT_EQ(QMV_display_cmd(D1_CMD_LISTEN, mw_arg_of(&l), 0), 0);
    EXPECT_EQ(QMV_display_cmd(D1_CMD_LISTEN, mw_arg_of(&l), 0), -1) << "registered already";
    ASSERT_EQ(QMV_display_cmd(D1_CMD_DISABLE_LAYER, 0, D1_LAYER_OSD), 0);
    EXPECT_EQ(g_before, 1);
    EXPECT_EQ(g_after, 1);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 0, D1_LAYER_OSD), 0);
    EXPECT_EQ(g_before, 2);
    EXPECT_EQ(g_after, 2);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_UNLISTEN, mw_arg_of(&l), 0), 0);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_DISABLE_LAYER, 0, D1_LAYER_OSD), 0);
    EXPECT_EQ(g_before, 2) << "no longer told";
    const uint32_t modes[2] = {1, 2};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_3D_MODE, 1, mw_arg_of(modes)), 0);
    D1_CHANNEL rec{};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_GET_CHANNEL, 1, mw_arg_of(&rec)), 0);
    EXPECT_EQ(rec.in_3d, 1u);
    EXPECT_EQ(rec.out_3d, 2u);
  });
}

}  // namespace

namespace {

D1_KEY key_of(uint32_t ch) {
  D1_CHANNEL rec{};
  EXPECT_EQ(QMV_display_cmd(D1_CMD_GET_CHANNEL, ch, mw_arg_of(&rec)), 0);
  return rec.key;
}

// The TV-system switch takes every channel that shows something to the
// other system's mode of its pair; a mode without a pair is reported and
// kept; the results come channel 1 first. A stopped device leaves the
// channel without one.
TEST(Display, TvSystemSwitchTakesEachShownChannelToItsPairedMode) {
  gfxrig::run([] {
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 1, D1_LAYER_OSD), 0);
    struct Case {
      uint32_t from, mode0, mode1;
      int32_t result1, result0;
      uint32_t after0, after1;
      const char* line;
    } cases[] = {
        {0, 2, 5, 0, 0, 4, 6, "[Display]: Success to switch DISP_FCHAN from NTSC(0) to PAL(1) !"},
        {1, 4, 6, 0, 0, 2, 5, "[Display]: Success to switch DISP_DCHAN from PAL(1) to NTSC(0) !"},
        {0, 34, 10, -2, 0, 41, 10, "[Display ERR]: DISP_FCHAN mode 10 does not support switching from NTSC to PAL !"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      D1_KEY k0{1, c.mode0, 0x403, 0}, k1{1, c.mode1, 0x403, 0};
      ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 0, mw_arg_of(&k0)), 0);
      ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&k1)), 0);
      take();
      int32_t out[2] = {7, 7};
      EXPECT_EQ(QMV_display_cmd(D1_CMD_TV_SYSTEM, c.from, mw_arg_of(out)), 0);
      EXPECT_EQ(out[0], c.result1);
      EXPECT_EQ(out[1], c.result0);
      EXPECT_EQ(key_of(0).mode & 0x7fffu, c.after0);
      EXPECT_EQ(key_of(1).mode & 0x7fffu, c.after1);
      EXPECT_TRUE(has(c.line)) << take();
    }
    // Nothing shown: nothing switched.
    ASSERT_EQ(QMV_display_cmd(D1_CMD_STOP_DEVICE, 0, 0), 0);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_STOP_DEVICE, 1, 0), 0);
    EXPECT_EQ(key_of(1).device, D1_DEVICE_NONE);
    int32_t out[2] = {7, 7};
    take();
    EXPECT_EQ(QMV_display_cmd(D1_CMD_TV_SYSTEM, 0, mw_arg_of(out)), -1);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], -1);
    EXPECT_TRUE(has("[Display WARN]: No vout switch from NTSC to PAL successfully !"));
  });
}

D1_CHANNEL record_of(uint32_t ch) {
  D1_CHANNEL rec{};
  EXPECT_EQ(QMV_display_cmd(D1_CMD_GET_CHANNEL, ch, mw_arg_of(&rec)), 0);
  return rec;
}

// An LCD panel's mode operation standing in for the panel driver (this
// rig has no VOUT register block): the calls it got.
struct PanelCall {
  uint32_t mode, code;
};
std::vector<PanelCall> g_panel;
int panel_mode(LCD_DEV*, uint32_t mode, uint32_t code) {
  g_panel.push_back({mode, code});
  return 0;
}

// The device aspect ratio of the LCD: 16:9 and 4:3 go to the panel's mode
// operation with the channel's mode, and the pixel aspect follows; the
// current code changes nothing; codes other than 4:3 and 16:9 are kept but
// not sent (-1); configuring the same key with another code only changes
// the aspect ratio (1); output mode 2 refuses.
TEST(Display, DeviceAspectRatioReachesTheLcdPanel) {
  run([] {
    LCD_DEV panel{};
    std::snprintf(panel.name, sizeof panel.name, "test panel");
    panel.op[1].ab = panel_mode;
    ASSERT_EQ(lcd_dev_register(0, &panel), 0);
    g_panel.clear();
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 0, D1_LAYER_OSD), 0);
    D1_KEY k{0, 0x24, 0x1009, 0};
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 0, mw_arg_of(&k)), 0);
    ASSERT_EQ(g_panel.size(), 1u);
    D1_CHANNEL r = record_of(0);
    const double w = r.act_width, h = r.act_height;
    ASSERT_GT(w, 0);
    EXPECT_EQ(QMV_display_cmd(D1_CMD_DEV_ASPECT, 0, 0x403), 0);
    ASSERT_EQ(g_panel.size(), 2u);
    EXPECT_EQ(g_panel[1].mode, 0x24u);
    EXPECT_EQ(g_panel[1].code, 0x403u);
    r = record_of(0);
    EXPECT_EQ(r.key.aspect, 0x403u);
    EXPECT_NEAR(r.pixel_aspect, 4.0 * h / (3.0 * w), 1e-4);
    EXPECT_EQ(QMV_display_cmd(D1_CMD_DEV_ASPECT, 0, 0x403), 0) << "the current code";
    EXPECT_EQ(g_panel.size(), 2u);
    k.aspect = 0x1009;
    EXPECT_EQ(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 0, mw_arg_of(&k)), 1) << "the aspect ratio only";
    ASSERT_EQ(g_panel.size(), 3u);
    EXPECT_EQ(g_panel[2].code, 0x1009u);
    r = record_of(0);
    EXPECT_EQ(r.key.mode & 0x7fffu, 0x24u);
    EXPECT_NEAR(r.pixel_aspect, 16.0 * h / (9.0 * w), 1e-4);
    EXPECT_EQ(QMV_display_cmd(D1_CMD_DEV_ASPECT, 0, 0x910), -1) << "not a device code";
    EXPECT_EQ(record_of(0).key.aspect, 0x910u) << "kept";
    EXPECT_EQ(g_panel.size(), 3u) << "not sent";
    const uint32_t two[2] = {2, 0};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_OUTPUT_MODE, 0, mw_arg_of(two)), 0);
    EXPECT_EQ(QMV_display_cmd(D1_CMD_DEV_ASPECT, 0, 0x403), -1) << "output mode 2";
    lcd_dev_clear(0);
  });
}

// Screen rotation: each mode of the LCD goes to the DSP as the video
// plane's rotation and the OSD's flip; the chip rotates the LCD only and
// not in mode 6; mode 7 and above are refused; a channel without output
// keeps its rotation.
TEST(Display, ScreenRotationProgramsTheLcdsRotationAndFlip) {
  run([] {
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 0, D1_LAYER_OSD), 0);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 1, D1_LAYER_OSD), 0);
    D1_KEY lcd{0, 0x24, 0x1009, 0}, tv{1, 2, 0x403, 0};
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 0, mw_arg_of(&lcd)), 0);
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&tv)), 0);
    struct Case {
      uint32_t mode;
      uint8_t rotate, flip;
    } cases[] = {{1, 0, 1}, {2, 1, 0}, {3, 1, 1}, {4, 2, 0}, {5, 3, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
      EXPECT_EQ(QMV_display_cmd(D1_CMD_ROTATION, 0, c.mode), 0) << c.mode;
      settle();
      settle();
      EXPECT_EQ(record_of(0).rotation, c.mode);
      EXPECT_EQ(model().vout().channel(0).video[9], c.rotate) << "mode " << c.mode;
      EXPECT_EQ(model().vout().channel(0).osd[8], c.flip) << "mode " << c.mode;
    }
    take();
    EXPECT_EQ(QMV_display_cmd(D1_CMD_ROTATION, 0, 6), -1);
    EXPECT_TRUE(has("ERR: V3 does not support screen rotation mode 6 !"));
    EXPECT_EQ(QMV_display_cmd(D1_CMD_ROTATION, 1, 2), -1);
    EXPECT_TRUE(has("WARN: Vireo does not support any screen rotation on DISP_FCHAN"));
    EXPECT_TRUE(has("ERR: V3 support screen rotation mode 2 on DISP_LCD only!"));
    EXPECT_EQ(QMV_display_cmd(D1_CMD_ROTATION, 0, 7), -1);
    EXPECT_EQ(record_of(0).rotation, 0u);
    // The test commands' entry is the same rotation, with its channel
    // checked.
    EXPECT_EQ(disp_set_rotation(0, 3), 0);
    settle();
    settle();
    EXPECT_EQ(model().vout().channel(0).video[9], 1);
    EXPECT_EQ(model().vout().channel(0).osd[8], 1);
    EXPECT_EQ(disp_set_rotation(0, 6), -1);
    EXPECT_EQ(disp_set_rotation(D1_CHANNELS, 1), -1);
    EXPECT_EQ(disp_set_rotation(0, 0), 0);
    EXPECT_EQ(record_of(0).rotation, 0u);
  });
}

// The colour setting: the ten-word block's matrix and clamps reach the
// DSP's colour converter of the channel's output path (the LCD's digital
// path; HDMI's on channel 1; the TV encoder's analog path takes the matrix
// only); a channel without a device keeps the block and sends nothing.
TEST(Display, ColourMatrixReachesTheOutputPathsConverter) {
  run([] {
    auto csc = [](uint32_t ch) {
      const auto& b = model().vout().channel(ch).csc;
      std::vector<uint32_t> w{uint32_t(b[6] | b[7] << 8)};  // the path
      for (unsigned i = 0; i < 9; ++i)
        w.push_back(uint32_t(b[8 + 4 * i] | b[9 + 4 * i] << 8 | b[10 + 4 * i] << 16 | uint32_t(b[11 + 4 * i]) << 24));
      return w;
    };
    const uint32_t block[10] = {0x00ffffffu, 0x1ea70400u, 0x04001d35u, 0x000006edu, 0x00000400u,
                                0x0084057bu, 0x7f507f22u, 0x00ff0000u, 0x00ff0001u, 0x00ff0002u};
    ASSERT_GE(QMV_display_cmd(D1_CMD_STOP_DEVICE, 1, 0), 0);
    settle();
    const std::vector<uint32_t> none = csc(1);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_COLOUR_SET, 1, mw_arg_of(block)), 0);
    settle();
    settle();
    EXPECT_EQ(csc(1), none) << "no device on channel 1";
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 0, D1_LAYER_OSD), 0);
    D1_KEY lcd{0, 0x24, 0x1009, 0};
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 0, mw_arg_of(&lcd)), 0);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_COLOUR_SET, 0, mw_arg_of(block)), 0);
    settle();
    settle();
    std::vector<uint32_t> want{VOUT_PATH_DIGITAL};
    want.insert(want.end(), block + 1, block + 10);
    EXPECT_EQ(csc(0), want);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 1, D1_LAYER_OSD), 0);
    D1_KEY tv{1, 2, 0x403, 0};
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&tv)), 0);
    settle();
    const std::vector<uint32_t> before = csc(1);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_COLOUR_SET, 1, mw_arg_of(block)), 0);
    settle();
    settle();
    const std::vector<uint32_t> tv_csc = csc(1);
    EXPECT_EQ(tv_csc[0], VOUT_PATH_ANALOG);
    EXPECT_TRUE(std::equal(block + 1, block + 7, tv_csc.begin() + 1)) << "the matrix";
    EXPECT_TRUE(std::equal(before.begin() + 7, before.end(), tv_csc.begin() + 7)) << "the analog clamps stay";
  });
}

// The test command's colour-space conversion: a user record is the colour
// setting above; a pair of colour spaces picks the converter's predefined
// matrix and clamps for the channel's device (BT.601 and BT.709 YCbCr to
// RGB on the LCD), and a pair the device has none for, a channel without
// a device or beyond the table, or no record are refused.
TEST(Display, TheTestCommandsColourConversion) {
  run([] {
    auto csc = [](uint32_t ch) {
      const auto& b = model().vout().channel(ch).csc;
      std::vector<uint32_t> w{uint32_t(b[6] | b[7] << 8)};
      for (unsigned i = 0; i < 9; ++i)
        w.push_back(uint32_t(b[8 + 4 * i] | b[9 + 4 * i] << 8 | b[10 + 4 * i] << 16 | uint32_t(b[11 + 4 * i]) << 24));
      return w;
    };
    auto matrix = [](uint32_t ch) {
      std::vector<uint32_t> w;
      for (uint32_t i = 0; i < 9; ++i) w.push_back(iav_vout_disp_get_word(ch, 0x54 / 4 + i));
      return w;
    };
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 0, D1_LAYER_OSD), 0);
    D1_KEY lcd{0, 0x24, 0x1009, 0};
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 0, mw_arg_of(&lcd)), 0);
    const uint32_t user[10] = {D1_CSC_USER, 0x1e6f0400u, 0x04a81cbfu, 0x1fff0812u, 0x1ffe04a8u,
                               0x00880688u, 0x7f217eebu, 0x00ff0000u, 0x00ff0000u, 0x00ee0000u};
    ASSERT_EQ(vout_csc_set(0, user), 0);
    settle();
    settle();
    std::vector<uint32_t> want{VOUT_PATH_DIGITAL};
    want.insert(want.end(), user + 1, user + 10);
    EXPECT_EQ(csc(0), want);
    struct Preset {
      uint32_t from, to;
      int result;
      std::vector<uint32_t> words;  // matrix then clamps; empty: refused
    } presets[] = {
        {D1_CS_YCC601,
         D1_CS_RGB,
         0,
         {0x1e6f04a8, 0x04a81cbf, 0x1fff0812, 0x1ffe04a8, 0x00880662, 0x7f217eeb, 0x00ff0000, 0x00ff0000, 0x00ff0000}},
        {D1_CS_YCC709,
         D1_CS_RGB,
         0,
         {0x1f2604a8, 0x04a81ddd, 0x00010874, 0x1fff04a8, 0x004d072b, 0x7f087edf, 0x00ff0000, 0x00ff0000, 0x00ff0000}},
        {D1_CS_RGB, D1_CS_YCC601, -1, {}},
        {7, D1_CS_RGB, -1, {}},
    };
    for (const Preset& p : presets) {
      SCOPED_TRACE(std::to_string(p.from) + " to " + std::to_string(p.to));
      const std::vector<uint32_t> before = matrix(0);
      const uint32_t rec[10] = {p.from << 16 | p.to};
      take();
      EXPECT_EQ(vout_csc_set(0, rec), p.result);
      if (p.words.empty()) {
        EXPECT_EQ(matrix(0), before);
        EXPECT_TRUE(has("ERR: csc: no conversion from " + std::to_string(p.from) + " to " + std::to_string(p.to) +
                        " on device 0"));
      } else {
        EXPECT_EQ(matrix(0), p.words);
      }
    }
    const uint32_t to_rgb[10] = {D1_CS_YCC601 << 16 | D1_CS_RGB};
    ASSERT_GE(QMV_display_cmd(D1_CMD_STOP_DEVICE, 1, 0), 0);
    EXPECT_EQ(vout_csc_set(1, to_rgb), -1) << "no device";
    EXPECT_EQ(vout_csc_set(D1_CHANNELS, to_rgb), -1);
    EXPECT_EQ(vout_csc_set(0, nullptr), -1);
  });
}

// Disabling the whole output: the device stops (no device afterwards, so
// the next configuration programs it afresh), the output, its active size
// and its OSD area go, and an OSD layer that stays asked for takes update
// state 6; a second request finds the output disabled.
TEST(Display, DisablingTheWholeOutputStopsItsDevice) {
  run([] {
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 1, D1_LAYER_OSD), 0);
    D1_KEY tv{1, 2, 0x403, 0};
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&tv)), 0);
    ASSERT_EQ(record_of(1).enabled, 1);
    ASSERT_EQ(QMV_display_cmd(D1_CMD_DISABLE_LAYER, 1, D1_LAYER_OUTPUT), 0);
    D1_CHANNEL r = record_of(1);
    EXPECT_EQ(r.key.device, uint32_t(D1_DEVICE_NONE));
    EXPECT_EQ(r.enabled, 0);
    EXPECT_EQ(r.act_width, 0);
    EXPECT_EQ(r.osd_width, 0);
    EXPECT_EQ(r.layers & D1_LAYER_OSD, D1_LAYER_OSD) << "the layers stay asked for";
    EXPECT_EQ(r.osd_update, 6);
    take();
    EXPECT_EQ(QMV_display_cmd(D1_CMD_DISABLE_LAYER, 1, D1_LAYER_OUTPUT), 1);
    EXPECT_TRUE(has("Disable display layer : vout had been disabled"));
    EXPECT_EQ(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&tv)), 0) << "programmed again";
    r = record_of(1);
    EXPECT_EQ(r.key.device, 1u);
    EXPECT_EQ(r.enabled, 1);
  });
}

// Where the DSP places the OSD: at its window's position with the
// window's size; an area set inside the window adds its offsets (on an
// interlaced output the area's y and height are in field lines, the
// window's y in whole lines).
TEST(Display, TheOsdGoesWhereItsWindowIs) {
  run([] {
    auto at = [](uint32_t ch) {
      const auto& b = model().vout().channel(ch).osd;
      auto u16 = [&](unsigned o) { return unsigned(b[o] | b[o + 1] << 8); };
      return std::vector<unsigned>{u16(12), u16(14), u16(16), u16(18)};
    };
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 1, D1_LAYER_OSD), 0);
    D1_KEY tv{1, 2, 0x403, 0};
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&tv)), 0);
    ASSERT_EQ(record_of(1).scan, 2) << "a progressive output";
    D1_SIZE size{720, 480};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_SIZE_OSD, 1, mw_arg_of(&size)), 0);
    D1_SCENE w{tv, 0, D1_WINDOW{40, 20, 640, 440}, 1};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_SET_SINGLE, mw_arg_of(&w), 0), 0);
    settle();
    settle();
    EXPECT_EQ(at(1), (std::vector<unsigned>{40, 20, 640, 440}));
    const D1_AREA a{600, 400, 10, 8};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_OSD_AREA, 1, mw_arg_of(&a)), 0);
    settle();
    settle();
    EXPECT_EQ(at(1), (std::vector<unsigned>{50, 28, 600, 400}));
  });
}

// An interlaced output takes the OSD area in field lines: a buffer of a
// field's height (as the graphics module draws for such an output) is
// shown in both fields, one of a whole frame gives each field its rows.
TEST(Display, AnInterlacedOutputTakesTheOsdAreaInFieldLines) {
  run([] {
    auto osd = [](uint32_t ch) {
      const auto& b = model().vout().channel(ch).osd;
      return std::vector<unsigned>{unsigned(b[18] | b[19] << 8), b[30]};  // height, field repeat
    };
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, 1, D1_LAYER_OSD), 0);
    vout_mode_info_t m{};
    m.width = 720;
    m.height = 480;
    m.field_lines = 240;
    m.rate = 60;
    vout_set_mode_info(1, &m);
    D1_KEY ntsc{1, 5, 0x403, 0};
    ASSERT_GE(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, 1, mw_arg_of(&ntsc)), 0);
    ASSERT_EQ(record_of(1).scan, 1) << "an interlaced output";
    struct Case {
      uint32_t rows;
      std::vector<unsigned> want;
    } cases[] = {{240, {240, 1}}, {480, {240, 0}}};
    for (const Case& c : cases) {
      D1_SIZE size{720, c.rows};
      ASSERT_EQ(QMV_display_cmd(D1_CMD_SIZE_OSD, 1, mw_arg_of(&size)), 0);
      settle();
      settle();
      EXPECT_EQ(osd(1), c.want) << c.rows << " buffer rows";
    }
  });
}

}  // namespace
