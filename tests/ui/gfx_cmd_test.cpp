// The graphics command table and the object operations: refusals, layer
// lists, hit tests, rotation, the firmware's layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "src/mwcore/mw_registry.h"
#include "src/mw/system/display.h"
#include "src/ui/gfx.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_layout.h"
#include "src/ui/gui_text.h"
#include "tests/fio/mem_fs.h"
#include "tests/ui/gfx_rig.h"

namespace {

using namespace gfxrig;

// Copies the three built packs into the memory file system, which has to be done before
// GUI_Load_Resources runs. A pack absent from the build tree becomes an empty file with no message
// at this point. The assertion returns from packs() alone, so after a failed load the calling test
// still carries on.
void packs() {
  memfs::reset_files();
  for (const char* n : {"fonts.bin", "strings.bin", "bitmaps.bin"}) {
    std::ifstream in(build_path(std::string("gfxres/") + n), std::ios::binary);
    memfs::g_files[std::string("d:\\resource\\") + n] = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(GUI_Load_Resources(0x3007), 0);
}

TEST(GfxCommands, UnsupportedCodesAndChannelsAreRefused) {
  run([] {
    Layout lay(4);
    ASSERT_EQ(GUI_Set_Layouts(1, lay.get()), 0);
    for (uint32_t c = 0xB500110D; c <= 0xB5001112; ++c) EXPECT_EQ(gfx_func(c, 0, 0), -1) << std::hex << c;
    EXPECT_EQ(gfx_func(0xB500112B, 0, 0), -1);
    take();
    EXPECT_EQ(gfx_func(GUI_CMD_SHOW, 2, 1), -1);
    EXPECT_TRUE(has("Graphics implementation dose not support this channel, 2"));
    EXPECT_EQ(GUI_Layer_Hide(8), -1);
    // The order matters here: the second hide is refused only because the first took effect, and
    // the show then finds a hidden layer to bring back.
    EXPECT_EQ(GUI_Layer_Hide(3), 0);
    EXPECT_EQ(GUI_Layer_Hide(3), -1) << "hidden already";
    EXPECT_EQ(GUI_Layer_Show(3), 0);
    EXPECT_EQ(gobj_save_list(0, 6), -1);
  });
}

TEST(GfxCommands, HitTestFindsTheTopmostLayer) {
  run([] {
    Layout lay(4);
    lay.at(1) = shape_obj(2, 0x1, 0x10, 10, 10, 100, 100, 0, C_RED, C_RED);
    lay.at(2) = shape_obj(5, 0x1, 0x10, 50, 50, 100, 100, 0, C_BLUE, C_BLUE);
    lay.at(3) = bitmap_obj(1, GOBJ_SRC_MEM, 0, 0, 10, 10, 0);
    ASSERT_EQ(GUI_Set_Layouts(1, lay.get()), 0);
    // Object 2 is shown before object 1, so the hit result cannot come from the order of showing.
    // The point (60, 60) lies in both rectangles, 10 to 109 and 50 to 149, and the higher layer
    // wins.
    ASSERT_EQ(GUI_Show(2), 0);
    ASSERT_EQ(GUI_Show(1), 0);
    EXPECT_EQ(GUI_Hit_Test(60, 60), 2) << "layer 5 over layer 2";
    EXPECT_EQ(GUI_Hit_Test(20, 20), 1);
    EXPECT_EQ(GUI_Hit_Test(300, 200), -1);
    ASSERT_EQ(GUI_Layer_Hide(5), 0);
    EXPECT_EQ(GUI_Hit_Test(60, 60), 1) << "a hidden layer is not hit";
    // A string change on a bitmap object changes nothing.
    EXPECT_EQ(GUI_Set_String(3, 77), 0);
    EXPECT_EQ(lay.at(3).resource, 0u);
    // Rotation: -90 is 270, 400 is 0.
    EXPECT_EQ(GUI_Set_Rotation(-90, 0, 0, 0), 0);
    EXPECT_EQ(gfx.ch[1].rotation, 270u);
    // 400 is not wrapped round to 40 but stored as 0. The 270 left by the call before proves that
    // the value is really written.
    EXPECT_EQ(GUI_Set_Rotation(400, 0, 0, 0), 0);
    EXPECT_EQ(gfx.ch[1].rotation, 0u);
  });
}

TEST(GfxCommands, AFullLayerIsCompactedInOrderAndThenRefused) {
  run([] {
    Layout lay(140);
    for (uint32_t id = 1; id < 140; ++id) lay.at(id) = shape_obj(6, 0x1, 0x10, int16_t(id), 0, 1, 1, 0, C_RED, C_RED);
    ASSERT_EQ(GUI_Set_Layouts(1, lay.get()), 0);
    // 126 shown less 2 hidden leaves 124 live objects and 2 holes, and three more make 127.
    // Without compaction the last of them would need a 129th slot, one more than the layer has.
    for (uint32_t id = 1; id <= 126; ++id) ASSERT_EQ(GUI_Show(id), 0) << id;
    ASSERT_EQ(GUI_Hide(5), 0);
    ASSERT_EQ(GUI_Hide(6), 0);
    // Reaching the end of the slots compacts the list: the holes go.
    for (uint32_t id = 127; id <= 129; ++id) ASSERT_EQ(GUI_Show(id), 0) << id;
    const GLAYER& l = gfx.ch[0].layer[6];
    EXPECT_EQ(l.live, 127u);
    EXPECT_EQ(l.holes, 0u);
    // Ids 1 to 4 sit at indexes 0 to 3, so with 5 and 6 gone the next id, 7, is at index 4.
    std::vector<int16_t> ids(l.slots, l.slots + l.end);
    ASSERT_EQ(ids.size(), 127u);
    EXPECT_EQ(ids[3], 4);
    EXPECT_EQ(ids[4], 7) << "5 and 6 hidden; the order kept";
    EXPECT_EQ(ids.back(), 129);
    // The 128 slots full: the next object is refused with a message.
    EXPECT_EQ(GUI_Show(130), 0);
    take();
    EXPECT_EQ(GUI_Show(131), -1);
    EXPECT_TRUE(has("GUI layer 6 of channel 0 is full: object 131 not shown"));
  });
}

TEST(GfxCommands, TheFirmwaresLayoutShowsItsTextLinesAndRectangles) {
  run([] {
    // gui_layouts is a global shared by the tests, so each one that uses it starts from a reset
    // and not from objects an earlier test moved or recoloured.
    gui_layout_reset();
    packs();
    ASSERT_EQ(GUI_Set_Layouts(1, gui_layouts), 0);
    const std::u16string a = u"Text line 533", b = u"Text line 534";
    ASSERT_EQ(GUI_Set_Dynamic_String(0, 21, reinterpret_cast<const uint16_t*>(a.c_str())), 0);
    ASSERT_EQ(GUI_Set_Dynamic_String(0, 22, reinterpret_cast<const uint16_t*>(b.c_str())), 0);
    ASSERT_EQ(GUI_Set_Color(533, C_WHITE, C_BLACK), 0);
    ASSERT_EQ(GUI_Set_Color(534, C_YELLOW, C_BLACK), 0);
    const uint16_t x[1] = {200}, y[1] = {120};
    ASSERT_EQ(GUI_Set_Position(137, x, y), 0);
    ASSERT_EQ(GUI_Set_Color(137, C_GREEN, C_RED), 0);
    for (uint32_t id : {533u, 534u, 137u}) ASSERT_EQ(GUI_Show(id), 0) << id;
    ASSERT_EQ(GUI_Flush(), 0);
    expect_screen(1, "layout_tv");
    // Object 137 was moved to (200, 120), so this point is 10 in from its corner on both axes.
    EXPECT_EQ(GUI_Hit_Test(210, 130), 137);
    EXPECT_EQ(GUI_Hit_Test(5, 30), 534);
  });
}

// The record screen's remaining recording time (object 113) and remaining
// photo count (object 114, right-aligned by its element to x 433 on the
// top line) are shown together: at their longest they share no pixel, and
// both end at the same x.
TEST(GfxCommands, RemainingTimeAndPhotoCountDoNotOverlap) {
  run([] {
    gui_layout_reset();
    packs();
    ASSERT_EQ(GUI_Set_Layouts(1, gui_layouts), 0);
    ASSERT_EQ(GUI_Set_Text(1, "88:88:88"), 0);
    ASSERT_EQ(GUI_Set_String(113, 1), 0);
    ASSERT_EQ(GUI_Set_Text(2, "8888888"), 0);
    ASSERT_EQ(GUI_Set_String(114, 2), 0);
    const int w = GUI_Get_String_Width(2, 28);
    ASSERT_GT(w, 0);
    // The text is right-aligned by hand: a width of 80, for example, puts its left edge at 353 so
    // that it ends at 433. The check above stops the test if the width could not be measured.
    ASSERT_EQ(GUI_Set_XY(114, uint32_t(433 - w), 4), 0);
    D1_OSD_BUF info{};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_GET_OSD_BUF, 1, mw_arg_of(&info)), 0);
    // The pixels an object alone puts on the screen, and their right edge.
    auto drawn = [&](uint32_t id, int& right) {
      // The buffer is copied while the object is still shown; the hide and second flush then take
      // it off again, so the next call sees its own object alone.
      EXPECT_EQ(GUI_Show(id), 0);
      EXPECT_EQ(GUI_Flush(), 0);
      const std::vector<uint8_t> b = osd_buffer(1, 0);
      EXPECT_EQ(GUI_Hide(id), 0);
      EXPECT_EQ(GUI_Flush(), 0);
      std::vector<size_t> px;
      right = -1;
      // The upward scan leaves the indexes sorted, which set_intersection requires. Index 0 is
      // also C_BLACK, so black outline pixels are not counted, neither for the overlap nor for the
      // right edge.
      for (size_t i = 0; i < b.size(); ++i)
        if (b[i] != C_CLEAR && b[i] != 0) {
          px.push_back(i);
          right = std::max(right, int(i % info.pitch));
        }
      return px;
    };
    int right_time = 0, right_count = 0;
    const std::vector<size_t> time = drawn(113, right_time), count = drawn(114, right_count);
    ASSERT_FALSE(time.empty());
    ASSERT_FALSE(count.empty());
    std::vector<size_t> both;
    std::set_intersection(time.begin(), time.end(), count.begin(), count.end(), std::back_inserter(both));
    EXPECT_TRUE(both.empty()) << both.size() << " pixels in common";
    // The tolerance is two units of a 480-wide layout scaled to the buffer, plus one pixel: at a
    // width of 720 that is 3 + 1 = 4.
    EXPECT_NEAR(right_time, right_count, 2 * int(info.width) / 480 + 1);
  });
}

}  // namespace
