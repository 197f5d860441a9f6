// The advanced thumbnails of the playback layer on the thumbnail player:
// the key frames of a shift of the thumbnail wall end on the grid, the
// focus enlarges a thumbnail inside the screen's margins and ignores the
// off-screen slots, a NULL carousel geometry is refused; the mosaic cuts a
// picture into 25 square pieces that fly onto their grid and shows the
// square in the full view; the carousel's ring of covers moves a place a
// file and is redrawn on its places.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel.h"
#include "src/init/app_init.h"
#include "src/app/pback/app_pback.h"
#include "src/app/pback/app_pback_advthm.h"
#include "src/app/framework/app_pipe.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_thumb.h"
#include "tests/mw/player/plyr_rig.h"

namespace {

void run_layer(const std::function<void()>& body, const std::vector<plyrig::CardFile>& files = {}) {
  plyrig::Options o;
  o.files = files;
  o.pipe = false;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_reset();
    app_pback_advthm_reset_state();
    app_util_handles.fio_stream = plyrig::stream_id();
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    body();
    if (app_plyr_thumb_pipe() >= 0) QMV_player_cmd(PLYR_TO_IDLE, mw_arg(app_plyr_thumb_pipe()), PLYR_PARAM_WAIT);
  });
}

bool on(const plyr_thumb_key_t& k, const ADVTHM_RECT& r) {
  return k.x == r.x && k.y == r.y && k.w == r.w && k.h == r.h;
}

// A leftward shift of 5 steps: five key frames a slot, every coordinate
// target + (k + 1 - 5) x trunc((target - source) / 5); the last one is the
// slot's grid place (column s + 1), and slot 8, which took slot 0, leaves
// from column 1 to column 0.
TEST(AdvThm, LeftwardShiftOfFiveStepsEndsOnTheGrid) {
  ADVTHM_LAYOUT l{};
  int r[3] = {-9, -9, -9};
  run_layer([&] {
    r[0] = app_pback_advthm_shift_rows(1, 5, 11, 0, 2);
    r[1] = app_pback_advthm_shift_rows(1, 5, 12, 1, 2);
    r[2] = app_pback_advthm_shift_rows(1, 5, 13, 2, 2);
    l = *app_pback_advthm_layout();
  });
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 0) << plyrig::log();
  EXPECT_EQ(l.head.keys, 5);
  EXPECT_EQ(l.head.count, 3);
  for (uint32_t row = 0; row < 3; ++row) {
    EXPECT_EQ(l.slot[row * 9 + 7].thumb, 11 + row) << "the entering thumbnail in slot 7";
    for (uint32_t s = 0; s < 9; ++s) {
      const plyr_thumb_slot_t& slot = l.slot[row * 9 + s];
      const ADVTHM_RECT target = app_pback_advthm_grid(row * 10 + (s == 8 ? 0 : s + 1));
      const ADVTHM_RECT source = app_pback_advthm_grid(row * 10 + (s == 8 ? 1 : s + 2));
      EXPECT_TRUE(on(slot.key[4], target)) << "row " << row << " slot " << s;
      EXPECT_EQ(slot.key[0].x, target.x - 4 * ((target.x - source.x) / 5)) << "row " << row << " slot " << s;
    }
  }
}

TEST(AdvThm, FocusGrowsInsideTheMarginsAndSkipsOffScreenSlots) {
  ADVTHM_LAYOUT l{};
  int r0 = -9, r8 = -9;
  run_layer([&] {
    r0 = app_pback_advthm_shift_pipe(0);
    l = *app_pback_advthm_layout();
    r8 = app_pback_advthm_shift_pipe(8);
  });
  EXPECT_EQ(r0, 0) << plyrig::log();
  EXPECT_EQ(r8, 0);
  EXPECT_EQ(l.head.keys, 3);
  const plyr_thumb_key_t& k = l.slot[0].key[2];
  EXPECT_GE(k.x, 400) << "the left edge stays at 400 or more";
  EXPECT_EQ(k.w, 1095 + 1200) << "enlarged by 1200";
  EXPECT_EQ(k.h, 2370 + 1200);
  EXPECT_GE(k.y, 350);
  EXPECT_EQ(k.layer, 5);
  EXPECT_EQ(l.slot[1].key[2].layer, 4) << "the neighbour one higher";
  EXPECT_EQ(l.slot[2].key[2].layer, 3);
  EXPECT_TRUE(on(l.slot[1].key[2], app_pback_advthm_grid(2))) << "neighbours stay on the grid";
}

TEST(AdvThm, NullCarouselGeometryIsRefused) {
  const int32_t v[8] = {};
  EXPECT_EQ(app_pback_advthm_set_carousel(nullptr, v, v, v), -1);
  EXPECT_EQ(app_pback_advthm_set_carousel(v, v, v, nullptr), -1);
  EXPECT_EQ(app_pback_advthm_set_carousel(v, v, v, v), 0);
}

// The start-up's thumbnail layout 0 lays the carousel out again, whatever
// geometry was set before: the five covers growing to the centre, the
// places to enter and leave by, the whole screen; another layout leaves
// the geometry as it is.
TEST(AdvThm, TheStartUpLayoutSetsTheCarousel) {
  ADVTHM_RECT laid[8] = {}, other{};
  run_layer([&] {
    const int32_t zero[8] = {};
    ASSERT_EQ(app_pback_advthm_set_carousel(zero, zero, zero, zero), 0);
    App_Init_Thumb(0);
    for (uint32_t p = 0; p < 8; ++p) laid[p] = app_pback_advthm_carousel_place(p);
    ASSERT_EQ(app_pback_advthm_set_carousel(zero, zero, zero, zero), 0);
    App_Init_Thumb(1);
    other = app_pback_advthm_carousel_place(3);
  });
  const int32_t x[8] = {938, 938, 1719, 3125, 5281, 6843, 7350, 0};
  const int32_t y[8] = {3330, 3330, 3340, 3320, 3340, 3330, 3330, 0};
  const int32_t side[8] = {1670, 2220, 3000, 3825, 3000, 2220, 1670, 10000};
  for (uint32_t p = 0; p < 8; ++p) {
    EXPECT_EQ(laid[p].x, x[p]) << "place " << p;
    EXPECT_EQ(laid[p].y, y[p]) << "place " << p;
    EXPECT_EQ(laid[p].w, side[p]) << "place " << p;
    EXPECT_EQ(laid[p].h, side[p]) << "place " << p;
  }
  EXPECT_EQ(other.w, 0) << "no layout 1";
  EXPECT_NE(plyrig::log().find("App_Init_Thumb: no thumbnail layout 1"), std::string::npos) << plyrig::log();
}

// Sliding the page: 24 slides one way bring the head column back; a slide
// back undoes one forward; an empty name makes an empty place.
TEST(AdvThm, TwentyFourSlidesReturnTheHeadColumn) {
  uint32_t after_one = 99, after_all = 99, back = 99;
  int empty = -9, built = -9;
  run_layer([&] {
    app_pback_advthm_set_head(5);
    empty = app_pback_advthm_page_file_insert(u"", 0, 0, 3);
    built = app_pback_advthm_build_page();
    app_pback_advthm_page_slide_next(0, 2);
    after_one = app_pback_advthm_head();
    for (int i = 1; i < 24; ++i) app_pback_advthm_page_slide_next(0, 2);
    after_all = app_pback_advthm_head();
    app_pback_advthm_page_slide_next(0, 2);
    app_pback_advthm_page_slide_pre(0, 2);
    back = app_pback_advthm_head();
  });
  EXPECT_EQ(empty, 0xff);
  EXPECT_EQ(built, 5);
  EXPECT_EQ(after_one, 6u);
  EXPECT_EQ(after_all, 5u);
  EXPECT_EQ(back, 5u);
}

// A w x h photograph by ffmpeg and cjpeg on the host ("" on failure).
std::string photo(const std::string& tag, int w, int h) {
  const std::string base = ::testing::TempDir() + "advthm_" + tag + "_" + std::to_string(getpid());
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                          std::to_string(h) + " -frames:v 1 '" + base + ".ppm' && cjpeg '" + base + ".ppm' > '" + base +
                          ".jpg'";
  const int rc = std::system(cmd.c_str());
  std::remove((base + ".ppm").c_str());
  return rc == 0 ? base + ".jpg" : "";
}

// A picture as a mosaic from base 10 (thumbnail source 1, the main
// image): the 25 pieces of the centred square (side / 5 each) and the
// square itself added with their crops; the pieces end on the 5 x 5 grid
// of 1125 x 2000 cells at (2188, 0), layer i mod 3; the last message shows
// the square alone in the full-view rectangle, and the LCD shows that
// square (against ffmpeg's crop of the picture); a piece drawn alone shows
// its part of the picture. A small picture and a camera-sized one, whose
// 26 main images do not fit the decode object at once (the preload
// decodes what it holds before it reads the rest).
struct MosaicCase {
  const char* tag;
  int w, h;
};

class AdvThmMosaic : public ::testing::TestWithParam<MosaicCase> {};

TEST_P(AdvThmMosaic, CutsTheSquareAndShowsItInTheFullView) {
  const MosaicCase& c = GetParam();
  const int side = std::min(c.w, c.h), ox = (c.w - side) / 2, oy = (c.h - side) / 2, p = side / 5;
  const std::string jpg = photo(std::string("mosaic_") + c.tag, c.w, c.h);
  ASSERT_FALSE(jpg.empty()) << "ffmpeg (ffmpeg) and cjpeg (libjpeg-turbo-progs) make the picture";
  const std::string base = ::testing::TempDir() + "advthm_mosaic_" + c.tag + "_" + std::to_string(getpid());
  const std::string full_png = base + "_full.png", piece_png = base + "_piece.png";
  int r = -9, pages = 0;
  bool shot_full = false, shot_piece = false;
  ADVTHM_LAYOUT l{};
  std::vector<std::pair<uint16_t, uint16_t>> crops;
  run_layer(
      [&] {
        plyrig::lcd_shows_decoder();
        app_pback_set_thumb_source(1);
        app_pback_set_mosaic_base(10);
        r = app_pback_advthm_mosaic_page(u"D:\\DCIM\\100MEDIA\\IMAG0001.JPG", 0);
        l = *app_pback_advthm_layout();
        const plyr_thumb_t* t = plyr_thumb_rec(0);
        for (uint32_t n = 10; n <= 35 && t->files != nullptr; ++n)
          crops.push_back({t->files[n].crop_x, t->files[n].crop_y});
        // The three flights and the full view drawn by the motion task.
        plyrig::wait_event(PLYR_MSG_THUMB_PAGE, 4, 30000);
        pages = plyrig::count(PLYR_MSG_THUMB_PAGE);
        dly_tsk(100);
        shot_full = plyrig::model().write_png(0, full_png);
        // Piece 7 (column 2, row 1) alone in the full-view rectangle.
        ADVTHM_LAYOUT one{};
        one.head.count = 1;
        one.head.keys = 1;
        one.slot[0].thumb = 17;
        one.slot[0].key[0] = l.slot[0].key[0];
        app_pback_advthm_add_motion(&one);
        plyrig::wait_event(PLYR_MSG_THUMB_PAGE, 5, 5000);
        dly_tsk(100);
        shot_piece = plyrig::model().write_png(0, piece_png);
      },
      {{jpg, "DCIM/100MEDIA/IMAG0001.JPG"}});
  ASSERT_TRUE(shot_full && shot_piece);
  EXPECT_EQ(pages, 4) << plyrig::log();
  std::string why;
  const auto crop = [](int w, int x, int y) {
    return "crop=" + std::to_string(w) + ":" + std::to_string(w) + ":" + std::to_string(x) + ":" + std::to_string(y) +
           ",scale=540:540,pad=960:540:210:0";
  };
  // The full view {2188, 0, 5625, 10000} is 540 x 540 at x 210 on the LCD.
  EXPECT_GT(plyrig::screen_psnr(jpg, full_png, crop(5 * p, ox, oy), "gray", &why), 25.0) << why;
  EXPECT_GT(plyrig::screen_psnr(jpg, piece_png, crop(p, ox + 2 * p, oy + p), "gray", &why), 25.0) << why;
  if (!std::getenv("ADVTHM_KEEP")) {
    std::remove(full_png.c_str());
    std::remove(piece_png.c_str());
  }
  std::remove(jpg.c_str());
  EXPECT_EQ(r, 0) << plyrig::log();
  ASSERT_EQ(crops.size(), 26u);
  using Crop = std::pair<uint16_t, uint16_t>;
  EXPECT_EQ(crops[0], (Crop{uint16_t(ox), uint16_t(oy)}));
  EXPECT_EQ(crops[7], (Crop{uint16_t(ox + 2 * p), uint16_t(oy + p)})) << "piece 7: column 2, row 1";
  EXPECT_EQ(crops[24], (Crop{uint16_t(ox + 4 * p), uint16_t(oy + 4 * p)}));
  EXPECT_EQ(crops[25], (Crop{uint16_t(ox), uint16_t(oy)})) << "the whole square";
  EXPECT_EQ(l.head.count, 1);
  EXPECT_EQ(l.head.flag, 0);
  EXPECT_EQ(l.slot[0].thumb, 35u);
  EXPECT_TRUE(on(l.slot[0].key[0], ADVTHM_RECT{2188, 0, 5625, 10000}));
  for (uint32_t i = 1; i < 25; ++i) {
    EXPECT_EQ(l.slot[i].thumb, 10 + i);
    EXPECT_TRUE(on(l.slot[i].key[4], ADVTHM_RECT{2188 + 1125 * int32_t(i % 5), 2000 * int32_t(i / 5), 1125, 2000}))
        << "piece " << i << " ends on its cell";
    EXPECT_EQ(l.slot[i].key[4].layer, i % 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, AdvThmMosaic,
                         ::testing::Values(MosaicCase{"small", 400, 300}, MosaicCase{"camera", 4000, 3000}),
                         [](const ::testing::TestParamInfo<MosaicCase>& i) { return std::string(i.param.tag); });

// The carousel: files appended at the ring's end move the covers a place
// left in five key frames (each coordinate place + (k - 4) x
// trunc((place - neighbour) / 5), the last on the place), the newest in
// slot 4 and the head one further; an add in front (direction 1) takes
// entry head + 6 and moves the head back; the redraws put the covers on
// places 1 to 5 with layers 2, 3, 4, 3, 2 and the full view on place 7;
// a given entry puts the head back to 0.
TEST(AdvThm, CarouselMovesTheCoversAPlaceAndRedrawsThem) {
  const std::string jpg = photo("carousel", 320, 240);
  ASSERT_FALSE(jpg.empty()) << "ffmpeg (ffmpeg) and cjpeg (libjpeg-turbo-progs) make the picture";
  const char16_t* name = u"D:\\DCIM\\100MEDIA\\IMAG0001.JPG";
  int added[5] = {-9, -9, -9, -9, -9}, front = -9, up = -9, full = -9, given = -9;
  uint32_t head_after = 99, head_front = 99, head_given = 99;
  ADVTHM_LAYOUT moved{}, drawn{}, fullview{};
  run_layer(
      [&] {
        for (int i = 0; i < 5; ++i) added[i] = app_pback_advthm_carousel_add(name, 0, 2, 0, 0xff);
        moved = *app_pback_advthm_layout();
        head_after = app_pback_advthm_head();
        front = app_pback_advthm_carousel_add(name, 0, 1, 0, 0xff);
        head_front = app_pback_advthm_head();
        up = app_pback_advthm_update(0);
        drawn = *app_pback_advthm_layout();
        full = app_pback_advthm_update_fullview(5, 1);
        fullview = *app_pback_advthm_layout();
        given = app_pback_advthm_carousel_add(name, 0, 2, 0, 3);
        head_given = app_pback_advthm_head();
      },
      {{jpg, "DCIM/100MEDIA/IMAG0001.JPG"}});
  std::remove(jpg.c_str());
  // Entries head + 5 as the head advances: 5, 6, 0, 1, 2 (the entry is the
  // thumbnail number).
  const int want[5] = {5, 6, 0, 1, 2};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(added[i], want[i]) << plyrig::log();
  EXPECT_EQ(head_after, 5u);
  EXPECT_EQ(moved.head.count, 5);
  EXPECT_EQ(moved.head.keys, 5);
  EXPECT_EQ(moved.slot[4].thumb, 2u) << "the newest cover";
  EXPECT_EQ(moved.slot[3].thumb, 1u);
  for (uint32_t s = 0; s < 5; ++s) {
    const ADVTHM_RECT to = app_pback_advthm_carousel_place(s + 1), nb = app_pback_advthm_carousel_place(s + 2);
    EXPECT_TRUE(on(moved.slot[s].key[4], to)) << "slot " << s;
    EXPECT_EQ(moved.slot[s].key[0].x, to.x - 4 * ((to.x - nb.x) / 5)) << "slot " << s;
    EXPECT_EQ(moved.slot[s].key[4].layer, s == 2 ? 5 : s == 1 || s == 3 ? 4 : 3) << "slot " << s;
  }
  EXPECT_EQ(front, 4) << "entry head + 6 = 11 mod 7";
  EXPECT_EQ(head_front, 4u);
  EXPECT_EQ(up, 0);
  EXPECT_EQ(drawn.head.count, 6);
  EXPECT_EQ(drawn.head.keys, 1);
  const uint8_t layers[5] = {2, 3, 4, 3, 2};
  for (uint32_t s = 0; s < 5; ++s) {
    EXPECT_TRUE(on(drawn.slot[s].key[0], app_pback_advthm_carousel_place(s + 1))) << "slot " << s;
    EXPECT_EQ(drawn.slot[s].key[0].layer, layers[s]);
  }
  EXPECT_TRUE(on(drawn.slot[5].key[0], app_pback_advthm_carousel_place(6)));
  EXPECT_EQ(drawn.slot[5].key[0].layer, 1);
  EXPECT_EQ(full, 0);
  EXPECT_EQ(fullview.head.count, 7);
  EXPECT_TRUE(on(fullview.slot[5].key[0], ADVTHM_RECT{0, 0, 10000, 10000}));
  EXPECT_EQ(fullview.slot[5].key[0].layer, 0);
  EXPECT_EQ(fullview.slot[5].key[0].highlight, 1);
  EXPECT_EQ(fullview.slot[5].time, 1u);
  EXPECT_EQ(given, 3);
  EXPECT_EQ(head_given, 0u);
}

}  // namespace
