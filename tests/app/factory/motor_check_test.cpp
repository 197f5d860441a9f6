// The motor layer's lens tests: the tile rectangles of their statistics
// layout on the screen and the best-focus bookkeeping of the scan.
#include <gtest/gtest.h>

#include "src/app/factory/hxc_motor_check.h"

namespace {

TEST(MotorCheckLens, TheRectanglesAreTheWatchedTilesOnTheScreen) {
  // A frame-scale value becomes an even pixel of the 480 x 240 screen.
  EXPECT_EQ(hxc_lens_test_screen_x(208), 24);
  EXPECT_EQ(hxc_lens_test_screen_y(341), 18);
  EXPECT_EQ(hxc_lens_test_screen_x(4096), 480);
  EXPECT_EQ(hxc_lens_test_screen_y(4096), 240);
  EXPECT_EQ(hxc_lens_test_screen_x(17), 0);
  hxc_lens_test_rects_t r{};
  hxc_lens_test_rects(&r);
  // Top left (208, 341), top right (3152, 341), bottom left (208, 3073),
  // bottom right (3152, 3073), centre (1680, 1705); 736 x 682.
  const uint16_t x[5] = {24, 368, 24, 368, 196}, y[5] = {18, 18, 180, 180, 98};
  for (unsigned i = 0; i < HXC_LENS_TEST_TILES; ++i) {
    EXPECT_EQ(r.x[i], x[i]) << i;
    EXPECT_EQ(r.y[i], y[i]) << i;
  }
  EXPECT_EQ(r.w, 86);
  EXPECT_EQ(r.h, 38);
  const uint8_t tiles[5] = {0, 4, 20, 24, 12};
  for (unsigned i = 0; i < HXC_LENS_TEST_TILES; ++i) EXPECT_EQ(hxc_lens_test_tile[i], tiles[i]) << i;
}

TEST(MotorCheckLens, TheFirstOfEqualBestReadingsIsKept) {
  hxc_lens_test_best_t best{};
  struct Reading {
    int32_t p;
    uint16_t v[5];
  };
  const Reading rows[] = {
      {10, {5, 0, 7, 1, 9}},
      {12, {6, 0, 7, 1, 8}},  // tile 0 better, tile 2 equal: the first stays
      {14, {6, 3, 2, 1, 9}},  // tile 1 better; tile 4 equal to its best
  };
  for (const Reading& r : rows) hxc_lens_test_keep_best(&best, r.v, r.p);
  const int32_t at[5] = {12, 14, 10, 10, 10};
  const uint16_t value[5] = {6, 3, 7, 1, 9};
  for (unsigned i = 0; i < HXC_LENS_TEST_TILES; ++i) {
    EXPECT_EQ(best.at[i], at[i]) << i;
    EXPECT_EQ(best.value[i], value[i]) << i;
  }
  // A tile that never reads above 0 keeps position 0.
  hxc_lens_test_best_t none{};
  const uint16_t zero[5] = {};
  hxc_lens_test_keep_best(&none, zero, 30);
  for (int32_t a : none.at) EXPECT_EQ(a, 0);
}

TEST(MotorCheckLens, TheRelativeResultTakesTheCentreOffTheCorners) {
  hxc_lens_test_best_t best{};
  const int32_t at[5] = {100, 95, 112, 104, 103};
  for (unsigned i = 0; i < 5; ++i) best.at[i] = at[i];
  hxc_lens_test_relative(&best);
  const int32_t want[5] = {-3, -8, 9, 1, 0};
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(best.at[i], want[i]) << i;
}

}  // namespace
