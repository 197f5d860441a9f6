// Texts of the build's resource files drawn on both channels (alignments,
// line breaks, word wrap), string widths, and the OSD saved as a BMP file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "src/mwcore/mw_registry.h"
#include "src/mw/system/display.h"
#include "src/ui/gfx.h"
#include "src/ui/gobj_res.h"
#include "src/ui/gui_cmd.h"
#include "tests/fio/mem_fs.h"
#include "tests/ui/gfx_rig.h"

namespace {

using namespace gfxrig;

std::vector<uint8_t> host_file(const std::string& name) {
  std::ifstream in(build_path("gfxres/" + name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The build's resource files as pack files of the card (the file API of
// this test keeps them in memory).
void pack_files() {
  memfs::reset_files();
  for (const char* n : {"fonts.bin", "strings.bin", "bitmaps.bin"}) {
    memfs::g_files[std::string("d:\\resource\\") + n] = host_file(n);
    ASSERT_FALSE(memfs::g_files[std::string("d:\\resource\\") + n].empty()) << n;
  }
}

const uint16_t* u16(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.c_str()); }

struct TextScene {
  Layout lay{12};
  TextScene() {
    lay.at(1) = shape_obj(0, 0x1, 0x10, 0, 0, 480, 240, 0, C_GREY, C_GREY);
    lay.at(2) = string_obj(1, 0x00, 10, 10, 200, 40, 46, C_WHITE, C_BLACK);    // left, top
    lay.at(3) = string_obj(1, 0x70, 250, 10, 120, 40, 11, C_YELLOW, C_BLACK);  // centre, middle, too wide
    lay.at(4) = string_obj(1, 0xC0, 260, 190, 210, 40, 144, C_RED, C_WHITE);   // right, bottom
    lay.at(5) = string_obj(1, 0x00, 10, 60, 300, 120, 21, C_WHITE, C_BLUE);    // left, top, line breaks
    lay.at(6) = string_obj(1, 0x80, 320, 60, 150, 120, 22, C_GREEN, C_BLACK);  // centre, top, word wrap
    lay.at(7) = string_obj(1, 0xB0, 10, 190, 240, 40, 101, C_WHITE, C_BLACK);  // right, top: "Français"
  }
  void load() {
    pack_files();
    ASSERT_EQ(GUI_Load_Resources(0x3007), 0);
    ASSERT_EQ(GUI_Set_Dynamic_String(0, 21, u16(u"Line one\nLine two\r\nLine three")), 0);
    ASSERT_EQ(GUI_Set_Dynamic_String(0, 22, u16(u"Card Full, please insert one")), 0);
    ASSERT_EQ(GUI_Set_Layouts(1, lay.get()), 0);
  }
};

TEST(GfxText, AlignmentsLineBreaksAndWrapOnBothChannels) {
  run([] {
    TextScene s;
    s.load();
    for (uint32_t id = 1; id <= 7; ++id) ASSERT_EQ(GUI_Show(id), 0) << id;
    ASSERT_EQ(GUI_Flush(), 0);
    expect_screen(1, "text_tv");
    expect_screen(0, "text_lcd");
  });
}

TEST(GfxText, MirrorModeOneGivesTheSameScreens) {
  run([] {
    TextScene s;
    gfx.mirror = 1;
    s.load();
    for (uint32_t id = 1; id <= 7; ++id) ASSERT_EQ(gfx_func(GUI_CMD_SHOW, 1, id), 0) << id;
    ASSERT_EQ(GUI_Flush(), 0);
    expect_screen(1, "text_tv");
    expect_screen(0, "text_lcd");
  });
}

TEST(GfxText, StringWidthsAreTheSumOfTheirGlyphs) {
  run([] {
    TextScene s;
    s.load();
    const int w = GUI_Get_String_Width(46, 28);
    uint32_t sum = 0;
    for (char16_t c : std::u16string(u"Resolution")) sum += gdraw_glyph_width(uint16_t(c), 28);
    EXPECT_EQ(w, int(sum));
    EXPECT_GT(w, 60);
    take();
    EXPECT_EQ(GUI_Get_String_Width(46, 40), -1);
    EXPECT_TRUE(has("WARNING: Cannot get string width by given font height 40"));
    // The 56-row font has the digits and the separators of the date stamp.
    ASSERT_EQ(GUI_Set_Dynamic_String(0, 13, u16(u"2026/01/05")), 0);
    EXPECT_EQ(GUI_Get_String_Width(13, 56), 10 * 35);
  });
}

// The saved BMP: ImageMagick's identify reads its size and palette; a
// pixel has the palette's RGB colour; rows are padded to 4 bytes.
void saved_bmp_case(uint16_t lcd_w) {
  ASSERT_EQ(std::system("command -v identify >/dev/null && command -v convert >/dev/null"), 0)
      << "needs identify and convert (Debian package imagemagick)";
  Options o;
  o.lcd_w = lcd_w;
  std::string bmp;
  run(o, [&] {
    TextScene s;
    s.load();
    for (uint32_t id = 1; id <= 7; ++id) ASSERT_EQ(GUI_Show(id), 0);
    ASSERT_EQ(GUI_Flush(), 0);
    take();
    ASSERT_EQ(GUI_Save_OSD_Bitmap(), 0);
    EXPECT_TRUE(has("Save OSD as bitmap successfully. (D:\\OSD_0001.bmp)"));
    ASSERT_EQ(GUI_Save_OSD_Bitmap(), 0);
    EXPECT_TRUE(memfs::g_files.count("d:\\osd_0002.bmp")) << "the second is OSD_0002.bmp";
    bmp.assign(memfs::g_files["d:\\osd_0001.bmp"].begin(), memfs::g_files["d:\\osd_0001.bmp"].end());
  });
  ASSERT_FALSE(bmp.empty());
  const uint32_t row = (uint32_t(lcd_w) + 3u) & ~3u;
  EXPECT_EQ(bmp.size(), size_t(0x436 + row * 240));
  const std::string path = tmp_path("osd_" + std::to_string(lcd_w) + ".bmp");
  std::ofstream(path, std::ios::binary).write(bmp.data(), std::streamsize(bmp.size()));
  auto sh = [](const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
  };
  const std::string id = sh("identify -format '%w %h %[type]' '" + path + "' 2>&1");
  EXPECT_EQ(id.rfind(std::to_string(lcd_w) + " 240 Palette", 0), 0u) << id;
  // The grey background (palette index 6 = 128,128,128) inside the screen.
  // Near both edges: a row is whole however wide it is.
  for (const uint32_t x : {5u, uint32_t(lcd_w) - 3u}) {
    const std::string px = sh("convert '" + path + "' -format '%[pixel:p{" + std::to_string(x) + ",120}]' info: 2>&1");
    EXPECT_TRUE(px.find("128,128,128") != std::string::npos || px.find("gray(50") != std::string::npos ||
                px.find("grey50") != std::string::npos)
        << "x " << x << ": " << px;
  }
  std::remove(path.c_str());
}

TEST(GfxText, SavedOsdBitmapOpensInImageMagickForAWidthOfFour) { saved_bmp_case(960); }
TEST(GfxText, SavedOsdBitmapOpensInImageMagickForAnOddWidth) { saved_bmp_case(482); }
// The widest OSD the display takes (4,096 pixels, the save's line buffer
// exactly): the row's last pixels are the screen's.
TEST(GfxText, SavedOsdBitmapOfTheWidestOsd) { saved_bmp_case(4096); }

// A card that fills up while the OSD is saved: the save fails with its
// message and leaves no half-written file; the next save on a card with
// room takes the same number.
TEST(GfxText, AnOsdBitmapThatDoesNotFitLeavesNoFile) {
  run([] {
    TextScene s;
    s.load();
    ASSERT_EQ(GUI_Show(2), 0);
    ASSERT_EQ(GUI_Flush(), 0);
    memfs::g_file_limit = 4096;
    take();
    EXPECT_EQ(GUI_Save_OSD_Bitmap(), -1);
    EXPECT_TRUE(has("Cannot write the osd bitmap file D:\\OSD_0001.bmp!")) << take();
    EXPECT_EQ(memfs::g_files.count("d:\\osd_0001.bmp"), 0u);
    memfs::g_file_limit = 0;
    ASSERT_EQ(GUI_Save_OSD_Bitmap(), 0);
    EXPECT_EQ(memfs::g_files.count("d:\\osd_0001.bmp"), 1u);
  });
}

// The resource directory parameter: a set takes the whole text (the pack
// files are then read from there), a get gives it back; an empty text is
// refused and changes nothing. The page-release parameter reads back what
// was set.
TEST(GfxText, ResourceDirectoryAndPageReleaseParameters) {
  run([] {
    pack_files();
    for (const char* n : {"fonts.bin", "strings.bin", "bitmaps.bin"}) {
      memfs::g_files[std::string("e:\\pack\\") + n] = memfs::g_files[std::string("d:\\resource\\") + n];
      memfs::g_files.erase(std::string("d:\\resource\\") + n);
    }
    const mw_arg gfx_cell = mw_arg(mw_module_cells[MW_CELL_GRAPHICS]);
    const std::u16string dir = u"e:\\pack\\";
    MW_PARAM_REC set{0, GFX_PARAM_RESOURCE_DIR, mw_arg_of(dir.c_str())};
    ASSERT_EQ(mw_module_call_set(gfx_cell, &set), 0);
    mw_arg got = 0;
    MW_PARAM_REC get{0, GFX_PARAM_RESOURCE_DIR, mw_arg_of(&got)};
    ASSERT_EQ(mw_module_call_get(gfx_cell, &get), 0);
    EXPECT_EQ(std::u16string(mw_ptr<const char16_t>(got)), dir);
    const std::u16string empty;
    MW_PARAM_REC refused{0, GFX_PARAM_RESOURCE_DIR, mw_arg_of(empty.c_str())};
    EXPECT_EQ(mw_module_call_set(gfx_cell, &refused), -1);
    ASSERT_EQ(mw_module_call_get(gfx_cell, &get), 0);
    EXPECT_EQ(std::u16string(mw_ptr<const char16_t>(got)), dir);
    EXPECT_EQ(GUI_Load_Resources(0x3007), 0) << "the pack files of e:\\pack\\";
    for (mw_arg v : {mw_arg(0), mw_arg(1)}) {
      MW_PARAM_REC r{0, GFX_PARAM_RELEASE_PAGES, v};
      ASSERT_EQ(mw_module_call_set(gfx_cell, &r), 0);
      mw_arg back = 7;
      MW_PARAM_REC g{0, GFX_PARAM_RELEASE_PAGES, mw_arg_of(&back)};
      ASSERT_EQ(mw_module_call_get(gfx_cell, &g), 0);
      EXPECT_EQ(back, v);
    }
  });
}

}  // namespace

namespace {

// Extra modes 0x01/0x02: texts and bitmaps drawn at their natural size and
// copied scaled into their rectangle: 200 % x 150 % from the top left, and
// 50 % x 50 % centred.
TEST(GfxText, ScaledSpecialModeGrowsATextInsideItsRectangle) {
  run([] {
    MW_PARAM_REC p{0, GFX_PARAM_BLEND_BUFFER, 1};
    ASSERT_EQ(mw_module_call_set(mw_arg(mw_module_cells[MW_CELL_GRAPHICS]), &p), 0);
    TextScene s;
    s.lay.at(8) = string_obj(2, 0x00, 10, 20, 200, 60, 48, C_WHITE, C_RED);
    s.lay.at(8).extra = 0x01000000u | (200u << 8) | 150u;
    s.lay.at(9) = string_obj(2, 0x70, 40, 140, 200, 60, 48, C_YELLOW, C_BLUE);
    s.lay.at(9).extra = 0x02000000u | (50u << 8) | 50u;
    s.lay.at(10) = string_obj(2, 0x70, 260, 140, 200, 60, 48, C_YELLOW, C_BLUE);
    s.load();
    for (uint32_t id = 8; id <= 10; ++id) ASSERT_EQ(GUI_Show(id), 0);
    ASSERT_EQ(GUI_Flush(), 0);
    expect_screen(1, "text_scaled_tv");
  });
}

}  // namespace
