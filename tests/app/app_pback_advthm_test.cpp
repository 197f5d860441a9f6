// The advanced thumbnails of the playback layer on the thumbnail player:
// the key frames of a shift of the thumbnail wall end on the grid, the
// focus enlarges a thumbnail inside the screen's margins and ignores the
// off-screen slots, a NULL carousel geometry is refused.
#include <gtest/gtest.h>

#include "kernel.h"
#include "src/app/app_init.h"
#include "src/app/app_pback_advthm.h"
#include "src/app/app_pipe.h"
#include "src/mw/core/mw_registry.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_thumb.h"
#include "tests/mw/player/plyr_rig.h"

namespace {

void run_layer(const std::function<void()>& body) {
  plyrig::Options o;
  o.pipe = false;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_advthm_reset_state();
    app_util_handles.fio_stream = plyrig::stream_id();
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    body();
    if (app_plyr_thumb_pipe() >= 0) QMV_player_cmd(PLYR_TO_IDLE, mw_arg(app_plyr_thumb_pipe()), PLYR_PARAM_WAIT);
  });
}

bool on(const plyr_thumb_key_t& k, const ADVTHM_RECT& r) { return k.x == r.x && k.y == r.y && k.w == r.w && k.h == r.h; }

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

}  // namespace
