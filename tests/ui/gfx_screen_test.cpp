// Screens drawn by the graphics module into the OSD planes of the display
// module and composed by the DSP model, compared with goldens.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "src/drivers/dma.h"
#include "src/mw/system/display.h"
#include "src/mwcore/mw_registry.h"
#include "src/ui/gfx.h"
#include "src/ui/gui_cmd.h"
#include "sim/soc/dma.h"
#include "tests/iav/iav_rig.h"
#include "tests/ui/gfx_rig.h"

namespace {

using namespace gfxrig;

// A 12 x 10 arrow on a key colour (0x10 is the key).
std::vector<uint8_t> arrow_bitmap() {
  std::vector<std::vector<uint8_t>> rows;
  for (int y = 0; y < 10; ++y) {
    std::vector<uint8_t> r(12, 0x10);
    const int reach = y < 5 ? y : 9 - y;
    for (int x = 0; x <= reach * 2 + 1 && x < 12; ++x) r[size_t(x)] = x == 0 ? C_WHITE : C_YELLOW;
    rows.push_back(r);
  }
  return rle_bitmap(rows, true, 0x10);
}

struct ShapeScene {
  Layout lay{20};
  std::vector<uint8_t> arrow = arrow_bitmap();
  const uint8_t* bitmaps[4] = {nullptr, arrow.data(), nullptr, nullptr};
  const uint8_t* const* tables[1] = {bitmaps};
  ShapeScene() {
    lay.at(1) = shape_obj(0, 0x1, 0x00, 10, 10, 100, 60, 4, C_WHITE, C_BLUE);                // filled rectangle
    lay.at(2) = shape_obj(1, 0x1, 0x20, 120, 10, 100, 60, 3, C_RED, C_BLUE);                 // outline only
    lay.at(3) = shape_obj(1, 0x2, 0x00, 230, 10, 120, 40, 3, C_WHITE, C_GREEN);              // capsule
    lay.at(4) = shape_obj(1, 0x3, 0x10, 360, 10, 100, 40, 2, C_YELLOW, C_YELLOW);            // rounded left, solid
    lay.at(5) = shape_obj(1, 0x4, 0x00, 10, 90, 100, 40, 2, C_WHITE, C_RED);                 // rounded right
    lay.at(6) = shape_obj(1, 0x5, 0x00, 120, 80, 100, 70, 3, C_YELLOW, C_BLUE);              // ellipse
    lay.at(7) = shape_obj(1, 0x6, 0x00, 230, 80, 110, 70, 3, C_WHITE, C_GREY, 0x83000010u);  // rounded rectangle
    lay.at(8) = shape_obj(1, 0x7, 0x20, 350, 80, 100, 100, 4, C_GREEN, C_GREEN, 0x84000000u | (45u << 12) | 315u);
    lay.at(9) = bitmap_obj(2, GOBJ_SRC_MEM, 40, 170, 12, 10, 1);                 // keyed bitmap
    lay.at(10) = shape_obj(0, 0x1, 0x10, 30, 160, 60, 40, 0, C_GREEN, C_GREEN);  // under the bitmap
    lay.at(11) = bitmap_obj(2, GOBJ_SRC_MEM, 120, 200, 3, 3, 2);                 // entry 0: draws nothing
  }
  void show() {
    ASSERT_EQ(GUI_Load_Bitmaps_Mem(1, tables, 4), 0);
    ASSERT_EQ(GUI_Set_Layouts(1, lay.get()), 0);
    for (uint32_t id = 1; id <= 11; ++id) ASSERT_EQ(GUI_Show(id), 0) << id;
    ASSERT_EQ(GUI_Flush(), 0);
  }
};

TEST(GfxScreen, EachShapeKindAndAKeyedBitmapOnBothChannels) {
  run([] {
    ShapeScene s;
    s.show();
    expect_screen(1, "shapes_tv");
    expect_screen(0, "shapes_lcd");
  });
}

TEST(GfxScreen, MirrorModeOneDrawsTheLcdChannelAndShowsItOnTheTv) {
  run([] {
    ShapeScene s;
    gfx.mirror = 1;
    ASSERT_EQ(GUI_Load_Bitmaps_Mem(1, s.tables, 4), 0);
    ASSERT_EQ(GUI_Set_Layouts(1, s.lay.get()), 0);
    for (uint32_t id = 1; id <= 11; ++id) ASSERT_EQ(gfx_func(GUI_CMD_SHOW, 1, id), 0) << id;
    ASSERT_EQ(GUI_Flush(), 0);
    expect_screen(1, "shapes_tv");
    expect_screen(0, "shapes_lcd");
  });
}

TEST(GfxScreen, HidingAnObjectRepaintsWhatLiesBelow) {
  run([] {
    ShapeScene s;
    s.show();
    ASSERT_EQ(GUI_Hide(9), 0);  // the bitmap over the green rectangle
    ASSERT_EQ(GUI_Hide(2), 0);  // the outline next to the blue rectangle
    ASSERT_EQ(GUI_Flush(), 0);
    expect_screen(1, "shapes_hidden_tv");
  });
}

TEST(GfxScreen, AFlushWithNothingDirtySendsNoFlipAndAFlipLeavesBothBuffersEqual) {
  run([] {
    ShapeScene s;
    s.show();
    settle();
    mw_arg before = 0;
    MW_PARAM_REC r{0, D1_PARAM_BUF_IN_USE, mw_arg_of(&before)};
    ASSERT_EQ(mw_module_call_get(mw_arg(mw_module_cells[MW_CELL_DISPLAY]), &r), 0);
    ASSERT_EQ(GUI_Flush(), 0);
    mw_arg after = 0;
    r.value = mw_arg_of(&after);
    ASSERT_EQ(mw_module_call_get(mw_arg(mw_module_cells[MW_CELL_DISPLAY]), &r), 0);
    EXPECT_EQ(after, before) << "no flip";
    for (unsigned d = 0; d < 2; ++d) {
      const auto a = osd_buffer(d, 0), b = osd_buffer(d, 1);
      ASSERT_FALSE(a.empty());
      EXPECT_TRUE(a == b) << "display channel " << d;
    }
    // One change: a flip, and the buffers are equal again.
    ASSERT_EQ(GUI_Hide(3), 0);
    ASSERT_EQ(GUI_Flush(), 0);
    r.value = mw_arg_of(&after);
    ASSERT_EQ(mw_module_call_get(mw_arg(mw_module_cells[MW_CELL_DISPLAY]), &r), 0);
    EXPECT_NE(after, before) << "flipped";
    for (unsigned d = 0; d < 2; ++d) EXPECT_TRUE(osd_buffer(d, 0) == osd_buffer(d, 1)) << "display channel " << d;
  });
}

TEST(GfxScreen, EveryCallFailsBeforeTheModuleIsRegistered) {
  run([] {
    mw_registry_reset();
    take();
    EXPECT_EQ(GUI_Show(1), -1);
    EXPECT_EQ(GUI_Flush(), -1);
    EXPECT_TRUE(has("No Graphics was registered."));
  });
}

}  // namespace

namespace {

// From the graphics-DMA threshold on, the flip's copy goes through the
// graphics DMA; the buffers end up equal all the same.
TEST(GfxScreen, TheFlipsCopyByTheGraphicsDmaKeepsTheBuffersEqual) {
  run([] {
    ASSERT_EQ(gdma_init(), 0);
    MW_PARAM_REC p{0, GFX_PARAM_GDMA_THRESHOLD, 0};
    ASSERT_EQ(mw_module_call_set(mw_arg(mw_module_cells[MW_CELL_GRAPHICS]), &p), 0);
    ShapeScene s;
    s.show();
    ASSERT_EQ(GUI_Hide(6), 0);
    ASSERT_EQ(GUI_Flush(), 0);
    for (unsigned d = 0; d < 2; ++d) EXPECT_TRUE(osd_buffer(d, 0) == osd_buffer(d, 1)) << "display channel " << d;
    expect_screen(1, "shapes_no_ellipse_tv");
  });
}

// A position and a size given in display coordinates reach every layout
// of the ten, each scaled from the LCD's 960 x 240 to its 480 x 240.
TEST(GfxScreen, DisplayCoordinatesReachEveryLayout) {
  run([] {
    constexpr uint32_t kLayouts = 10;
    std::vector<Layout> lays;
    lays.reserve(kLayouts);
    std::vector<GOBJ_LAYOUT> tables;
    for (uint32_t l = 0; l < kLayouts; ++l) {
      lays.emplace_back(2);
      lays.back().at(1) = shape_obj(0, 0x1, 0x00, 0, 0, 10, 10, 1, C_WHITE, C_BLUE);
      tables.push_back(*lays.back().get());
    }
    ASSERT_EQ(GUI_Set_Layouts(kLayouts, tables.data()), 0);
    uint16_t xs[kLayouts], ys[kLayouts], ws[kLayouts], hs[kLayouts];
    for (uint32_t l = 0; l < kLayouts; ++l) {
      xs[l] = uint16_t(40 + 20 * l);
      ys[l] = uint16_t(5 + l);
      ws[l] = uint16_t(100 + 2 * l);
      hs[l] = uint16_t(30 + l);
    }
    ASSERT_EQ(GUI_Set_Position_Display(0, 1, xs, ys), 0);
    ASSERT_EQ(GUI_Set_Size_Display(0, 1, ws, hs), 0);
    for (uint32_t l = 0; l < kLayouts; ++l) {
      const GOBJ& o = lays[l].at(1);
      EXPECT_EQ(o.x, int16_t(20 + 10 * l)) << l;
      EXPECT_EQ(o.y, int16_t(5 + l)) << l;
      EXPECT_EQ(o.width, int16_t(50 + l)) << l;
      EXPECT_EQ(o.height, int16_t(30 + l)) << l;
    }
  });
}

// A position in display coordinates on the LCD turned to orientation 4 is
// mirrored: the object's right edge from the display's right edge, scaled
// from the LCD's 960 to the layout's 480. An object that reaches past the
// left edge once mirrored starts at 0 (the subtraction never wraps round
// to a far position); without the turn the position is only scaled.
TEST(GfxScreen, AMirroredDisplayPositionPastTheEdgeStartsAtZero) {
  struct Case {
    const char* name;
    uint32_t rotation;
    uint16_t x;
    int16_t layout_x;
  };
  // The object is 60 wide in the layout.
  const Case cases[] = {
      {"mirrored_inside", 4, 100, 400},  // 960 - 100 - 60 = 800
      {"mirrored_to_the_edge", 4, 900, 0},    {"mirrored_past_the_edge", 4, 950, 0},
      {"mirrored_at_the_far_end", 4, 959, 0}, {"upright", 0, 950, 475},
  };
  run([&] {
    Layout lay(2);
    lay.at(1) = shape_obj(0, 0x1, 0x00, 0, 0, 60, 20, 1, C_WHITE, C_BLUE);
    ASSERT_EQ(GUI_Set_Layouts(1, lay.get()), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(QMV_display_cmd(D1_CMD_ROTATION, DISP_DCHAN, c.rotation), 0);
      D1_CHANNEL rec{};
      ASSERT_EQ(QMV_display_cmd(D1_CMD_GET_CHANNEL, DISP_DCHAN, mw_arg_of(&rec)), 0);
      ASSERT_EQ(rec.rotation, c.rotation);
      const uint16_t xs[1] = {c.x}, ys[1] = {10};
      ASSERT_EQ(GUI_Set_Position_Display(DISP_DCHAN, 1, xs, ys), 0);
      EXPECT_EQ(lay.at(1).x, c.layout_x);
      EXPECT_EQ(lay.at(1).y, 10);
    }
    ASSERT_EQ(QMV_display_cmd(D1_CMD_ROTATION, DISP_DCHAN, 0), 0);
  });
}

// A graphics DMA that never finishes the flip's copy (its queue held): the
// flip copies by the processor and the buffers are equal all the same.
TEST(GfxScreen, AFlipWhoseGraphicsDmaFailsKeepsTheBuffersEqual) {
  run([] {
    ASSERT_EQ(gdma_init(), 0);
    MW_PARAM_REC p{0, GFX_PARAM_GDMA_THRESHOLD, 0};
    ASSERT_EQ(mw_module_call_set(mw_arg(mw_module_cells[MW_CELL_GRAPHICS]), &p), 0);
    ShapeScene s;
    s.show();
    ASSERT_EQ(GUI_Hide(6), 0);
    iavrig::board().gdma->set_paused(true);
    ASSERT_EQ(GUI_Flush(), 0);
    iavrig::board().gdma->set_paused(false);
    for (unsigned d = 0; d < 2; ++d) EXPECT_TRUE(osd_buffer(d, 0) == osd_buffer(d, 1)) << "display channel " << d;
    EXPECT_TRUE(has("flip: the copy engine failed, copied by the processor"));
    expect_screen(1, "shapes_no_ellipse_tv");
  });
}

}  // namespace

namespace {

std::array<int, 3> pixel(unsigned display_ch, unsigned x, unsigned y) {
  settle();
  const dsp::Dsp::Picture p = model().vout_compose(display_ch);
  const uint8_t* q = &p.rgb[(size_t(y) * p.width + x) * 3];
  return {q[0], q[1], q[2]};
}

// Hiding a layer takes its objects off the screen; showing it brings them
// back; a new clear colour repaints every shown object on it.
TEST(GfxScreen, LayerHideShowAndTheClearColour) {
  run([] {
    ShapeScene s;
    s.show();
    using A = std::array<int, 3>;
    // The filled ellipse (layer 1) at the middle of its rectangle; TV pixels are 1.5 x 2.
    const A blue = pixel(1, 60, 60);  // the blue of the rectangle on layer 0 as the screen shows it
    EXPECT_GT(blue[2], 200);
    EXPECT_EQ(pixel(1, 255, 230), blue);
    ASSERT_EQ(GUI_Layer_Hide(1), 0);
    ASSERT_EQ(GUI_Flush(), 0);
    EXPECT_EQ(pixel(1, 255, 230), (A{0, 0, 0})) << "the layer's objects are gone";
    EXPECT_EQ(pixel(1, 60, 60), blue) << "layer 0 stays";
    ASSERT_EQ(GUI_Layer_Show(1), 0);
    ASSERT_EQ(GUI_Flush(), 0);
    EXPECT_EQ(pixel(1, 255, 230), blue);
    ASSERT_EQ(GUI_Set_Clear_Color(C_GREY), 0);
    ASSERT_EQ(GUI_Flush(), 0);
    const A grey = pixel(1, 700, 470);
    EXPECT_TRUE(grey[0] == grey[1] && grey[1] == grey[2] && grey[0] > 120 && grey[0] < 140) << "the new background";
    EXPECT_EQ(pixel(1, 255, 230), blue) << "the objects drawn again on it";
  });
}

}  // namespace

namespace {

// A rotated OSD: the software surface is turned by the converter on its
// way into the OSD buffer.
TEST(GfxScreen, RotationHalfATurn) {
  run([] {
    ShapeScene s;
    s.show();
    ASSERT_EQ(GUI_Set_Rotation(180, 0, 0, 0), 0);
    ASSERT_EQ(gfx_func(GUI_CMD_SET_ROTATION, 1, mw_arg_of(std::array<int32_t, 4>{180, 0, 0, 0}.data())), 0);
    ASSERT_EQ(GUI_Flush(), 0);
    expect_screen(1, "shapes_rotated_tv");
  });
}

}  // namespace

namespace {

// The OSD buffer a display channel shows (1 or 2): every flush that draws
// the channel flips it (double buffering).
uint32_t shown_buffer(uint32_t display_ch) {
  D1_OSD_BUF info{};
  QMV_display_cmd(D1_CMD_GET_OSD_BUF, display_ch, mw_arg_of(&info));
  return info.in_use;
}

// A rotation of the LCD's channel (graphics channel 1) and the flush after
// it: the TV's channel is drawn again only when something of its own
// changed too; its screen stays the same in either case, and the LCD's is
// drawn turned.
struct RotationFlush {
  const char* name;
  int32_t mirror;  // -1 each channel its own objects, 0 the LCD shows the TV channel's
  bool tv_change;  // an object hidden and shown again as well
  bool tv_drawn;
};

TEST(GfxScreen, AFlushAfterTheOtherChannelsRotationLeavesTheTvAlone) {
  static const RotationFlush kRows[] = {
      {"own objects", -1, false, false},
      {"the LCD mirrors the TV channel", 0, false, false},
      {"own objects, a change of the TV's too", -1, true, true},
  };
  for (const RotationFlush& row : kRows) {
    SCOPED_TRACE(row.name);
    run([&] {
      ShapeScene s;
      gfx.mirror = row.mirror;
      s.show();
      settle();
      const uint32_t tv = shown_buffer(1), lcd = shown_buffer(0);
      ASSERT_NE(tv, 0u);
      ASSERT_NE(lcd, 0u);
      ASSERT_EQ(GUI_Set_Rotation(180, 0, 0, 0), 0);
      if (row.tv_change) {
        ASSERT_EQ(GUI_Hide(6), 0);
        ASSERT_EQ(GUI_Show(6), 0);
      }
      ASSERT_EQ(GUI_Flush(), 0);
      settle();
      EXPECT_NE(shown_buffer(0), lcd) << "the LCD's channel is drawn turned";
      EXPECT_EQ(shown_buffer(1) != tv, row.tv_drawn) << "the TV's channel drawn";
      expect_screen(1, "shapes_tv");
      // Drawing goes on as before afterwards.
      const uint32_t before = shown_buffer(1);
      ASSERT_EQ(GUI_Hide(6), 0);
      ASSERT_EQ(GUI_Flush(), 0);
      settle();
      EXPECT_NE(shown_buffer(1), before) << "a change of the TV's after it is drawn";
    });
  }
}

}  // namespace
