// Region-weighted exposure: which tiles a region covers, the luma weight's
// rise and fall, the raised target, and a block without weight.
#include "src/img/aaa/ae_region.h"

#include <gtest/gtest.h>

#include <cstring>

#include "src/base/byteorder.h"
#include "src/img/manager/img_store.h"

namespace {

uint8_t* list() { return img_store.aaa.regions_mapped[0]; }

// Block 0 of the AE limits record.
void block0(uint8_t enable, uint8_t factor, uint8_t weight, uint8_t rise, uint8_t fall) {
  uint8_t* b = img_store.aaa_param + AAA_OFF_AE_LIMITS + 20;
  b[0] = enable, b[1] = factor, b[2] = weight, b[3] = rise, b[4] = fall;
}

// A list of one region {x0, y0, x1, y1} over a 12 x 8 grid of 100 x 100
// tiles whose luma is 16 x (10 x column + 1) (the column shows in the mean).
void one_region(int x0, int y0, int x1, int y1, uint32_t seq = 1) {
  uint8_t* l = list();
  std::memset(l, 0, IMG_REGION_LIST_SIZE);
  l[2] = 1;
  store_le16(l + 6, 1);
  store_le32(l + 8, seq);
  uint8_t* r = l + 92;
  store_le32(r, uint32_t(x0)), store_le32(r + 4, uint32_t(y0)), store_le32(r + 8, uint32_t(x1));
  store_le32(r + 12, uint32_t(y1));
  for (unsigned t = 0; t < 96; ++t) store_le16(l + 572 + 2 * t, uint16_t(16 * (10 * (t % 12) + 1)));
  const uint16_t grid[6] = {0, 0, 100, 100, 12, 8};
  for (unsigned i = 0; i < 6; ++i) store_le16(l + 764 + 2 * i, grid[i]);
}
void no_regions() { list()[2] = 0; }

TEST(AeRegion, RegionsCoverTheTilesTheirEdgesReach) {
  ae_region_init();
  struct Row {
    const char* name;
    int x0, x1;
    uint32_t first_col, cols;
  } rows[] = {
      {"narrow, 0.6 into column 3", 360, 459, 4, 1},
      {"narrow, 0.4 into column 3", 340, 439, 3, 1},
      {"wide, from column 3", 340, 640, 4, 2},
      {"zero width", 550, 550, 6, 1},
  };
  for (const Row& row : rows) {
    one_region(row.x0, 200, row.x1, 299);
    uint32_t means[AE_REGIONS_MAX], seq = 0;
    ASSERT_EQ(ae_region_luma(means, &seq), 1u) << row.name;
    uint32_t want = 0;
    for (uint32_t c = row.first_col; c < row.first_col + row.cols; ++c) want += 16 * (10 * c + 1);
    EXPECT_EQ(means[0], want / row.cols) << row.name;
    EXPECT_EQ(seq, 1u);
  }
  no_regions();
  uint32_t means[AE_REGIONS_MAX], seq = 0;
  EXPECT_EQ(ae_region_luma(means, &seq), 0u);
}

TEST(AeRegion, WeightRisesAStepAndFallsAStepPerFrame) {
  ae_region_init();
  block0(1, 154, 12, 15, 30);
  ae_region_correct(0, nullptr, nullptr, 1);
  uint32_t luma = 100, target = 170;
  ae_region_correct(0, &luma, &target, 1);  // reset frame: nothing changes
  EXPECT_EQ(luma, 100u);
  EXPECT_EQ(target, 170u);
  one_region(400, 200, 499, 299);  // column 4: luma 16 x 41, 8-bit 41
  luma = 100, target = 170;
  ae_region_correct(0, &luma, &target, 0);
  const int32_t up = 12 * 128 / 16, down = 12 * 128 / 31;
  EXPECT_EQ(ae_region.region_ramp, up);
  EXPECT_EQ(ae_region.region_luma, 41u);
  EXPECT_EQ(target, uint32_t(170 + (170 * 154 / 128 - 170) * 1536 / 2048));
  EXPECT_EQ(luma, uint32_t((100 * (2048 - up) + 41 * up) / 2048));
  no_regions();
  int32_t ramp = up;
  for (int f = 0; ramp > 0; ++f) {
    ASSERT_LT(f, 10);
    luma = 100, target = 170;
    ae_region_correct(0, &luma, &target, 0);
    ramp = ramp > down ? ramp - down : 0;
    EXPECT_EQ(ae_region.region_ramp, ramp);
    EXPECT_GT(target, 170u) << "the target stays scaled while the weight falls";
  }
  luma = 100, target = 170;
  ae_region_correct(0, &luma, &target, 0);
  EXPECT_EQ(target, 170u);
  EXPECT_EQ(luma, 100u);
  EXPECT_EQ(ae_region.region_luma, 0u);
}

TEST(AeRegion, ABlockWithoutWeightChangesNothing) {
  ae_region_init();
  block0(1, 154, 0, 15, 30);
  one_region(400, 200, 499, 299);
  uint32_t luma = 100, target = 170;
  for (int f = 0; f < 5; ++f) ae_region_correct(0, &luma, &target, 0);
  EXPECT_EQ(luma, 100u);
  EXPECT_EQ(target, 170u);
  block0(0, 0, 0, 0, 0);
}

// A new sequence word is followed 4 at a time; the same word repeated for
// a sixth of a second lets the luma jump to the measurement.
TEST(AeRegion, ChangedRegionLumaIsFollowedSlowlyThenJumps) {
  ae_region_init();
  block0(1, 154, 12, 15, 30);
  one_region(400, 200, 499, 299, 1);
  uint32_t luma = 100, target = 170;
  ae_region_correct(0, &luma, &target, 0);
  ASSERT_EQ(ae_region.region_luma, 41u);
  one_region(800, 200, 899, 299, 2);  // column 8: 81
  ae_region_correct(0, &luma, &target, 0);
  EXPECT_EQ(ae_region.region_luma, 45u);
  for (int f = 0; f < 4; ++f) ae_region_correct(0, &luma, &target, 0);
  EXPECT_EQ(ae_region.region_luma, 61u);
  ae_region_correct(0, &luma, &target, 0);  // fifth repeat: 30 / 6 frames
  EXPECT_EQ(ae_region.region_luma, 81u);
  block0(0, 0, 0, 0, 0);
}

}  // namespace
