// The graphic blending buffer and the date stamps: pool, areas, stamp planes
// at 1920 x 1080, the chroma packing rules and the shortage report.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "src/app/framework/app_record.h"
#include "src/app/record/app_stamp.h"
#include "src/arch/arch.h"
#include "src/drivers/rtc.h"
#include "src/ui/gblend.h"
#include "src/ui/gfx.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_layout.h"
#include "tests/fio/mem_fs.h"
#include "tests/ui/gfx_rig.h"

namespace {

using namespace gfxrig;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

TEST(GblendChroma, TwoByTwoBlocksFollowTheRules) {
  struct Case {
    uint8_t tl, tr, bl, br, out;
  } cases[] = {
      {0x80, 0x80, 0x40, 0x40, 0x40}, {0x80, 0x40, 0x40, 0x40, 0x40}, {0x80, 0x40, 0x40, 0x20, 0x48},
      {0x10, 0x20, 0x30, 0x40, 0x28}, {0x80, 0x40, 0x40, 0x80, 0x40}, {0x10, 0x10, 0x20, 0x20, 0x18},
      {0x80, 0x80, 0x80, 0x40, 0x80}, {0x00, 0x01, 0x02, 0x03, 0x01}, {0x80, 0x30, 0x80, 0x30, 0x30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gblend_chroma_420(c.tl, c.tr, c.bl, c.br), c.out)
        << int(c.tl) << " " << int(c.tr) << " " << int(c.bl) << " " << int(c.br);
}

std::vector<uint8_t> host_file(const std::string& name) {
  std::ifstream in(build_path("gfxres/" + name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint8_t g_config[APP_STAMP_CONFIG_BYTES];
int g_sends;
int encode_1080(int, uint32_t* w, uint32_t* h) {
  *w = 1920;
  *h = 1080;
  return 0;
}
int date_on() { return APP_STAMP_DATE_ON; }
int capture(const uint8_t* c) {
  std::memcpy(g_config, c, sizeof g_config);
  ++g_sends;
  return 0;
}

struct StampScene {
  Layout lay{536};
  StampScene() {
    lay.at(130) = string_obj(3, 0x00, 0, 0, 100, 56, 13, C_WHITE, C_BLACK);
    lay.at(131) = string_obj(3, 0x00, 0, 0, 100, 56, 14, C_WHITE, C_BLACK);
    lay.at(134) = bitmap_obj(3, GOBJ_SRC_PACK, 0, 0, 0, 0, GUI_BMP_LOGO);  // the logo from the card's pack
    for (uint32_t i = 0; i < 3; ++i) lay.at(533 + i) = string_obj(6, 0x40, 0, 0, 480, 28, 21 + i, C_WHITE, C_BLACK);
  }
  void load() {
    memfs::reset_files();
    for (const char* n : {"fonts.bin", "strings.bin", "bitmaps.bin"})
      memfs::g_files[std::string("d:\\resource\\") + n] = host_file(n);
    ASSERT_EQ(GUI_Load_Resources(0x3007), 0);
    ASSERT_EQ(GUI_Set_Layouts(1, lay.get()), 0);
    ASSERT_EQ(GUI_Blend_Init(883008), 0);
    app_stamp_reset();
    const APP_STAMP_ENV env{encode_1080, date_on, capture};
    app_stamp_set_env(&env);
    g_sends = 0;
  }
};

// A row of the shortage report.
std::string line(int id, int require, int have, int shortage) {
  char b[96];
  std::snprintf(b, sizeof b, "ERR: [G_BLEND%2d]   %8d      %8d  %8d", id, require, have, shortage);
  return b;
}

std::u16string text(const uint16_t* t) { return t ? std::u16string(reinterpret_cast<const char16_t*>(t)) : u""; }

TEST(Gblend, PoolGrowsOnlyAndKeepsItsAreas) {
  run([] {
    StampScene s;
    s.load();
    EXPECT_EQ(gblend_pool_size(), 884928u);
    ASSERT_EQ(app_gblend_config_video(), 0);
    ASSERT_EQ(GUI_Blend_Init(1000), 0);
    EXPECT_EQ(gblend_pool_size(), 884928u) << "a smaller size keeps the pool";
    ASSERT_EQ(GUI_Blend_Init(883008), 0);
    EXPECT_EQ(gblend_pool_size(), 884928u) << "the same size keeps it and its areas";
    ASSERT_TRUE(gblend_area(0)->in_use);
    uint32_t planes[3], geometry[2];
    ASSERT_EQ(GUI_Set_Dynamic_String(0, 13, reinterpret_cast<const uint16_t*>(u"2026/01/05")), 0);
    EXPECT_EQ(GUI_Blend_Draw(0, 130, 56, 315, 50, 1, planes, geometry), 0);
    // Two draws into one area alternate between its buffers; the first
    // after a change of size writes buffer 1.
    const uint32_t first = planes[0];
    EXPECT_EQ(first, dram_bus(gblend_area(0)->plane[0].buf[1]));
    ASSERT_EQ(GUI_Blend_Draw(0, 130, 56, 315, 50, 1, planes, geometry), 0);
    EXPECT_EQ(planes[0], dram_bus(gblend_area(0)->plane[0].buf[0]));
    // An area of size 0 does not take a stamp.
    take();
    EXPECT_EQ(GUI_Blend_Draw(4, 130, 56, 315, 50, 1, planes, geometry), -1);
    EXPECT_TRUE(has("ERR: --------- Gblend_Config Shortage Report ---------"));
    EXPECT_TRUE(has(line(4, 122880, 0, 122880)));
  });
}

TEST(Gblend, ShortageReportLines) {
  run([] {
    take();
    gblend_shortage_report(5, 3, 1000, 900);
    EXPECT_TRUE(has(line(3, 1000, 900, 128)));
    gblend_shortage_report(5, 3, 1000, 1000);
    EXPECT_TRUE(has(line(3, 1000, 1000, 0)));
    const std::string before = take();
    gblend_shortage_report(8, 0, 0, 0);
    EXPECT_EQ(take(), "");
    (void)before;
  });
}

TEST(DateStamp, MoviePlanesAt1920x1080SitWhereTheRecorderExpectsThem) {
  run([] {
    StampScene s;
    s.load();
    TM tm{};
    tm.tm_year = 2026, tm.tm_mon = 0, tm.tm_mday = 5, tm.tm_hour = 9, tm.tm_min = 7, tm.tm_sec = 3;
    ASSERT_EQ(sys_set_time(&tm), 0);
    ASSERT_EQ(app_gblend_config_video(), 0);
    ASSERT_EQ(app_stamp_date_time(APP_STAMP_MOVIE), 0);
    const uint16_t* t = nullptr;
    GUI_Get_String(13, &t);
    EXPECT_EQ(text(t), u"2026/01/05") << "January prints as 01";
    GUI_Get_String(14, &t);
    EXPECT_EQ(text(t), u"09:07:03");
    ASSERT_EQ(g_sends, 1);
    EXPECT_EQ(g_config[0], 1) << "movie mode";
    EXPECT_EQ(g_config[1], 2);
    const uint8_t* d = app_stamp_record(0);
    const uint8_t* h = app_stamp_record(1);
    ASSERT_TRUE(d && h);
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(le32(d + 8), 1436u);
    EXPECT_EQ(le32(d + 12), 896u);
    EXPECT_EQ(le32(h + 8), 1436u);
    EXPECT_EQ(le32(h + 12), 952u);
    EXPECT_EQ(le32(g_config + 4), dram_bus(d));
    // The date planes: 315 x 50 drawn (10 digits of 35 at 0.9), pitch 320,
    // 64 rows; text pixels carry the stamp colour's luma, the rest the
    // background's.
    EXPECT_EQ(le16(d + 2), 320u);
    EXPECT_EQ(le16(d + 6), 64u);
    const uint8_t* y = static_cast<const uint8_t*>(dram_ptr(le32(d + 16)));
    const uint8_t* a = static_cast<const uint8_t*>(dram_ptr(le32(d + 24)));
    ASSERT_TRUE(y && a);
    size_t text_px = 0, bg_px = 0;
    for (uint32_t r = 0; r < 50; ++r)
      for (uint32_t c = 0; c < 315; ++c) {
        if (a[r * 320 + c] == 0)
          ++text_px;  // foreground alpha 0 of the movie table
        else if (a[r * 320 + c] == 0xff)
          ++bg_px;
      }
    EXPECT_GT(text_px, 1000u);
    EXPECT_GT(bg_px, 5000u);
    // The months of the year print 01 to 12.
    for (int m = 0; m < 12; ++m) {
      tm.tm_mon = m;
      tm.tm_mday = 1;
      ASSERT_EQ(sys_set_time(&tm), 0);
      ASSERT_EQ(app_stamp_date_time(APP_STAMP_MOVIE), 0);
      GUI_Get_String(13, &t);
      char want[16];
      std::snprintf(want, sizeof want, "2026/%02d/01", m + 1);
      EXPECT_EQ(text(t), std::u16string(want, want + 10)) << m;
    }
  });
}

TEST(DateStamp, ASecondStampWithinTheSameSecondDrawsOnlyTheDate) {
  run([] {
    StampScene s;
    s.load();
    TM tm{};
    tm.tm_year = 2026, tm.tm_mon = 5, tm.tm_mday = 30, tm.tm_hour = 23, tm.tm_min = 59, tm.tm_sec = 58;
    ASSERT_EQ(sys_set_time(&tm), 0);
    ASSERT_EQ(app_gblend_config_video(), 0);
    ASSERT_EQ(app_stamp_date_time(APP_STAMP_MOVIE), 0);
    const uint32_t time_luma = le32(app_stamp_record(1) + 16);
    const uint32_t date_luma = le32(app_stamp_record(0) + 16);
    ASSERT_EQ(app_stamp_date_time(APP_STAMP_MOVIE), 0);
    EXPECT_EQ(le32(app_stamp_record(1) + 16), time_luma) << "time not drawn again";
    EXPECT_NE(le32(app_stamp_record(0) + 16), date_luma) << "the date's other buffer";
  });
}

// A stamp record's fields.
struct Rec {
  uint32_t enabled, pitch, height, x, y, luma;
};
Rec rec(int i) {
  const uint8_t* r = app_stamp_record(i);
  return Rec{r[0], le16(r + 4), le16(r + 6), le32(r + 8), le32(r + 12), le32(r + 16)};
}
// The debug stamp: three lines "WWWWWGGGGG" one above the other, ending
// where the movie's stamps end, in the 28-row font (the 56-row one has no
// letters); the movie table gives area 2 no room, so the third line is
// refused with the shortage report and left out, the two others are sent
// as a movie configuration. Nothing with the flag clear.
TEST(DebugStamp, ThreeLinesAboveEachOtherInTheMovieAreas) {
  run([] {
    StampScene s;
    s.load();
    gsSysStatus.stamp_text_on = 0;
    EXPECT_EQ(app_stamp_debug(APP_STAMP_MOVIE), -1);
    EXPECT_EQ(g_sends, 0);
    gsSysStatus.stamp_text_on = 1;
    ASSERT_EQ(app_gblend_config_video(), 0);
    take();
    ASSERT_EQ(app_stamp_debug(APP_STAMP_MOVIE), 0) << "the two lines the movie areas hold";
    EXPECT_FALSE(has("Gblend_Config Shortage Report"));
    EXPECT_FALSE(has("Cannot get string width"));
    const uint16_t* t = nullptr;
    for (uint32_t id = 21; id <= 23; ++id) {
      GUI_Get_String(id, &t);
      EXPECT_EQ(text(t), u"WWWWWGGGGG") << id;
    }
    ASSERT_EQ(g_sends, 1);
    EXPECT_EQ(g_config[0], 1) << "movie mode";
    EXPECT_EQ(g_config[1], 2);
    const Rec first = rec(0), second = rec(1);
    EXPECT_EQ(first.enabled, 1u);
    EXPECT_EQ(second.enabled, 1u);
    // At 1920 x 1080: margins 128 and 72, factor 0.9, drawn height 25.
    EXPECT_EQ(first.x, second.x);
    EXPECT_EQ(second.y, 1080u - 72u - 25u - 25u);
    EXPECT_EQ(first.y, second.y - 25u);
    EXPECT_EQ(first.height, 32u);
    EXPECT_LE(first.x + first.pitch, 1920u - 128u + 31u) << "ends at the right margin";
    EXPECT_EQ(le32(g_config + 4), dram_bus(app_stamp_record(0)));
    EXPECT_EQ(le32(g_config + 8), dram_bus(app_stamp_record(1)));
    gsSysStatus.stamp_text_on = 0;
  });
}

// The logo stamp: object 134 sized 128 x 64, drawn scaled into area 1 and
// placed at (55, 20), sent alone as a movie configuration; nothing with
// the flag clear.
TEST(LogoStamp, ObjectDrawnScaledAt55x20AsTheOneStamp) {
  run([] {
    StampScene s;
    s.load();
    ASSERT_EQ(app_gblend_config_video(), 0);
    gsSysStatus.stamp_bitmap_on = 0;
    EXPECT_EQ(app_stamp_logo(), -1);
    EXPECT_EQ(g_sends, 0);
    gsSysStatus.stamp_bitmap_on = 1;
    ASSERT_EQ(app_stamp_logo(), 0);
    ASSERT_EQ(g_sends, 1);
    EXPECT_EQ(g_config[0], 1);
    EXPECT_EQ(g_config[1], 1);
    EXPECT_EQ(le32(g_config + 4), dram_bus(app_stamp_record(1))) << "area 1's record";
    const Rec logo = rec(1);
    EXPECT_EQ(logo.enabled, 1u);
    EXPECT_EQ(logo.x, 55u);
    EXPECT_EQ(logo.y, 20u);
    EXPECT_EQ(logo.pitch, 128u);
    EXPECT_EQ(logo.height, 64u);
    // The bitmap's pixels are in the planes: opaque (alpha 0) somewhere,
    // the background's alpha elsewhere.
    const uint8_t* a = static_cast<const uint8_t*>(dram_ptr(le32(app_stamp_record(1) + 24)));
    ASSERT_NE(a, nullptr);
    size_t opaque = 0;
    for (uint32_t i = 0; i < 128u * 64u; ++i) opaque += a[i] == 0;
    EXPECT_GT(opaque, 100u);
    EXPECT_LT(opaque, 128u * 64u);
    gsSysStatus.stamp_bitmap_on = 0;
  });
}

}  // namespace
