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

TEST(AeLv, ApexValuesOfIsoAndFNumber) {
  struct Row {
    uint32_t v;
    int32_t sv, av;
  } rows[] = {{0, 0, 0},         {3, 0, 0},         {100, 5120, 0},         {200, 6144, 2048},     {141, 5461, 1024},
              {283, 6485, 3072}, {400, 7168, 4096}, {204800, 16384, 10240}, {999999, 16384, 10240}};
  for (const Row& r : rows) {
    EXPECT_EQ(ae_apex_sv(r.v), r.sv) << r.v;
    EXPECT_EQ(ae_apex_av(r.v), r.av) << r.v;
  }
}

// ISO 100, F2.0 and the shutter 1/250 s at base gain is light value 10
// (Av 2 + Tv 8); the points then measure every other exposure of the same
// program: one EV more light in the shutter or the gain is one LV less.
TEST(AeLv, EvPointsFromTheReferenceExposure) {
  ae_cur_setup = ae_setup{};
  ae_cur_setup.S = 128;
  ae_cur_setup.sh15 = 500;
  ae_cur_setup.shutter_count = 2000;
  auto row = [](int shutter, int gain) {
    ae_state.entry[1] = static_cast<int16_t>(shutter);
    ae_state.entry[2] = static_cast<int16_t>(gain);
    ae_state.entry[3] = 0;
  };
  const int sh250 = 500 + 4 * 128;
  row(sh250, AE_GAIN_BASE);
  ae_ev_points_reset();
  const ae_ev_ref ref{100, 200, 0};
  ASSERT_EQ(ae_build_ev_points(&ref), 0);
  EXPECT_EQ(ae_ev_points.valid, 1);
  for (unsigned i = 1; i < AE_EV_POINTS; ++i) EXPECT_EQ(ae_ev_points.point[i] - ae_ev_points.point[i - 1], 128) << i;
  for (uint16_t p : ae_ev_points.still_point) EXPECT_EQ(p, 0xffff);
  EXPECT_EQ(ae_get_lv(), 1000);
  struct Case {
    int shutter, gain;
    uint16_t lv;
  } cases[] = {{sh250 - 128, AE_GAIN_BASE, 900},
               {sh250, AE_GAIN_BASE - 128, 900},
               {sh250 + 64, AE_GAIN_BASE, 1050},
               {sh250 - 5 * 128, AE_GAIN_BASE - 5 * 128, 0}};
  for (const Case& c : cases) {
    row(c.shutter, c.gain);
    EXPECT_EQ(ae_get_lv(), c.lv) << c.shutter << " " << c.gain;
  }
  // One EV faster film: the same exposure is one LV darker.
  row(sh250, AE_GAIN_BASE);
  const ae_ev_ref faster{200, 200, 0};
  ASSERT_EQ(ae_build_ev_points(&faster), 0);
  EXPECT_EQ(ae_get_lv(), 900);
  // The still table: the video points give way.
  const ae_ev_ref still{100, 200, 1};
  ASSERT_EQ(ae_build_ev_points(&still), 0);
  EXPECT_EQ(ae_ev_points.still_point[10], sh250 + AE_GAIN_BASE);
  for (uint16_t p : ae_ev_points.point) EXPECT_EQ(p, 0xffff);
  EXPECT_EQ(ae_get_lv(), 0);
  ae_cur_setup.S = 0;
  EXPECT_EQ(ae_build_ev_points(&ref), -1);
  EXPECT_EQ(ae_build_ev_points(nullptr), -1);
  ae_cur_setup = ae_setup{};
  ae_ev_points_reset();
}

}  // namespace
