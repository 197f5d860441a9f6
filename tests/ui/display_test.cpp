// The display module's OSD buffers, colour tables, windows and layers.
#include <gtest/gtest.h>

#include "src/mw/system/display.h"
#include "src/mw/core/mw_registry.h"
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

}  // namespace
