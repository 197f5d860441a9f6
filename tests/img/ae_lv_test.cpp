// The light value and luma index against the EV points of the exposure sum.
#include "src/img/aaa/img_ae_lv.h"

#include <gtest/gtest.h>

#include "src/img/aaa/ae_ctrl.h"

namespace {

// EV points 1000, 1128, ... (128 per step) and an exposure sum of e.
void points() {
  for (unsigned i = 0; i < AE_EV_POINTS; ++i) ae_ev_points.point[i] = static_cast<uint16_t>(1000 + 128 * i);
  ae_ev_points.valid = 1;
}
void sum(int e) {
  ae_state.entry[1] = static_cast<int16_t>(e - 30);
  ae_state.entry[2] = 20;
  ae_state.entry[3] = 10;
}

TEST(AeLv, LightValueAtAndBetweenThePoints) {
  points();
  struct Row {
    int e;
    uint16_t lv;
  } rows[] = {{999, 0},
              {1000, 0},
              {1128, 100},
              {1000 + 128 * 5, 500},
              {1000 + 128 * 5 + 64, 550},
              {1000 + 128 * 15, 1500},
              {1000 + 128 * 16, 1700},
              {4000, 1700}};
  for (const Row& r : rows) {
    sum(r.e);
    EXPECT_EQ(ae_get_lv(), r.lv) << r.e;
  }
}

TEST(AeLv, LumaIndexSkipsSixteen) {
  points();
  struct Row {
    int e;
    uint8_t index;
  } rows[] = {{900, 0},
              {1064, 0},
              {1065, 1},
              {1000 + 128 * 15, 15},
              {1000 + 128 * 15 + 63, 15},
              {1000 + 128 * 15 + 64, 17},  // the t[15]/t[16] midpoint
              {1000 + 128 * 16, 17}};
  for (const Row& r : rows) {
    sum(r.e);
    EXPECT_EQ(ae_get_luma_index(), r.index) << r.e;
  }
  for (int e = 900; e < 4000; ++e) {
    sum(e);
    ASSERT_NE(ae_get_luma_index(), 16) << e;
  }
  ae_ev_points_reset();
}

}  // namespace
