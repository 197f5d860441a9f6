// Auto white balance on the DSP model's statistics of a grey scene: from
// the gains of another light it converges on the scene's grey, the lock
// holds the preset, and the bias leaves neutral factors alone.
#include "src/img/aaa/awb_algo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"
#include "tests/sim/dsp/stats_rig.h"

namespace {

struct Truth {
  int r, b;
};

// The grey's gains against green as the model measures them.
Truth grey_gains(dsptest::StatRig& s) {
  const double r = s.awb_mean(500, 0), g = s.awb_mean(500, 1), b = s.awb_mean(500, 2);
  return {int(1024 * g / r), int(1024 * g / b)};
}

// One frame: the model's newest blocks become the statistics copies.
void frame(dsptest::StatRig& s, std::vector<uint8_t>& cfa, std::vector<uint8_t>& rgb) {
  ASSERT_TRUE(s.r.run_periods(1));
  cfa.assign(s.cfa(), s.cfa() + 12416);
  rgb.assign(s.rgb(), s.rgb() + 2048);
  aaa_stat_set_sources(cfa.data(), rgb.data());
}

TEST(Awb, GreyConvergesFromTheOtherLightsGains) {
  img_store.gain.gain = img_store.gain.global_gain = 1024;
  struct Row {
    unsigned scene, start;
  } rows[] = {{3200, 6500}, {6500, 3200}};
  for (const Row& row : rows) {
    dsptest::StatRig s;
    std::vector<uint8_t> cfa, rgb;
    s.scene.set_cct(row.start);
    frame(s, cfa, rgb);
    const Truth from = grey_gains(s);
    s.scene.set_cct(row.scene);
    frame(s, cfa, rgb);
    const Truth to = grey_gains(s);
    awb_param.method = AWB_METHOD_GRAY_WORLD;
    awb_state.video = {uint16_t(from.r), 1024, uint16_t(from.b)};
    awb_init();
    int busy_frames = -1;
    for (int f = 0; f < 600; ++f) {
      frame(s, cfa, rgb);
      uint8_t video_busy = 0xff, still_busy = 0;
      awb_run_frame(&video_busy, &still_busy);
      if (video_busy == 0) {
        busy_frames = f;
        break;
      }
    }
    ASSERT_GE(busy_frames, 0) << row.scene << " K: still busy after 600 frames";
    const int d = std::abs(awb_state.video.r - to.r) + std::abs(awb_state.video.b - to.b);
    EXPECT_LT(d, 90) << row.scene << " K from " << row.start << " K";
    EXPECT_GT(std::abs(from.r - to.r) + std::abs(from.b - to.b), 500) << "the lights differ";
    EXPECT_EQ(img_store.video.wb[0], awb_state.video.r);
    EXPECT_EQ(img_store.video.wb[2], awb_state.video.b);
    EXPECT_EQ(img_store.video.wb_changed, 1);
    aaa_stat_set_sources(nullptr, nullptr);
  }
}

TEST(Awb, LockHoldsThePresetAtOnce) {
  dsptest::StatRig s;
  std::vector<uint8_t> cfa, rgb;
  s.scene.set_cct(3200);
  frame(s, cfa, rgb);
  awb_init();
  awb_param.lock_enable = 1;
  awb_param.lock = 1;
  uint8_t video_busy = 0, still_busy = 0;
  awb_run_frame(&video_busy, &still_busy);
  awb_gain preset;
  awb_load_preset(0, &preset);
  EXPECT_EQ(awb_state.video.r, preset.r);
  EXPECT_EQ(awb_state.video.b, preset.b);
  EXPECT_EQ(awb_state.still.r, preset.r);
  EXPECT_EQ(video_busy, 0);
  EXPECT_EQ(awb_ctl.skip, awb_param.speed_video * 10);
  awb_param.lock_enable = 0;
  awb_param.lock = 0;
  aaa_stat_set_sources(nullptr, nullptr);
}

TEST(Awb, BiasInterpolatesItsFactorsBetweenTheThresholds) {
  awb_init();
  const uint8_t cfg[6] = {128, 128, 64, 192, 128, 128};
  const awb_gain* t = awb_state.t;
  struct Row {
    int r;
    int want_r, want_b;  // the factors, 1/128
  } rows[] = {
      {t[0].r, 128, 128},      {(t[0].r + t[1].r) / 2, 96, 160}, {t[1].r, 64, 192}, {(t[1].r + t[2].r) / 2, 64, 192},
      {t[3].r + 10, 128, 128},
  };
  for (const Row& row : rows) {
    awb_gain g = {uint16_t(row.r), 1024, 1280};
    awb_bias(cfg, &g);
    EXPECT_NEAR(g.r, row.r * row.want_r / 128, 2) << row.r;
    EXPECT_NEAR(g.b, 1280 * row.want_b / 128, 3) << row.r;
  }
}

// The white-patch search on the model's grey: the tables of the exposure's
// light range find the grey's gains when the light is in their range, and
// a table without the light keeps the gains it was given.
TEST(Awb, WhitePatchFindsTheGreyInItsLightRange) {
  img_store.gain.gain = img_store.gain.global_gain = 1024;
  struct Row {
    const char* name;
    unsigned kelvin;
    uint16_t luma;  // the exposure's luma against outdoor 1000 and highlight 2000
    bool found;     // the range's tables hold the light
    uint8_t klass;  // the luma class
  } rows[] = {
      {"warm light indoors", 3200, 100, true, 0},
      {"daylight outdoors", 6500, 1500, true, 1},
      {"warm light as bright", 3200, 2500, false, 4},
      {"warm light at the blend", 3200, 970, true, 2},
  };
  awb_init();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dsptest::StatRig s;
    std::vector<uint8_t> cfa, rgb;
    s.scene.set_cct(row.kelvin);
    frame(s, cfa, rgb);
    const Truth want = grey_gains(s);
    awb_state.luma_cur = row.luma;
    awb_state.luma_outdoor = 1000;
    awb_state.luma_highlight = 2000;
    awb_gain g = {1024, 1024, 1024};
    ASSERT_EQ(awb_luma_select(0, &g), 0);
    EXPECT_EQ(awb_state.luma_class, row.klass);
    if (row.found && row.klass != 2) {
      EXPECT_NEAR(g.r, want.r, 40);
      EXPECT_NEAR(g.b, want.b, 40);
      EXPECT_EQ(g.g, 1024);
    } else if (row.found) {
      // 30 of the width's 64 toward outdoor: the outdoor table has no
      // 3200 K white, so its share is the gains given.
      EXPECT_NEAR(g.r, (want.r * 30 + 1024 * 34) / 64, 40);
    } else {
      EXPECT_EQ(g.r, 1024);
      EXPECT_EQ(g.b, 1024);
    }
    aaa_stat_set_sources(nullptr, nullptr);
  }
  // Across the width below the outdoor luma the result is the indoor and
  // the outdoor tables' results blended linearly: at outdoor - w all
  // indoor, at outdoor all outdoor, in between by the distance.
  {
    dsptest::StatRig s;
    std::vector<uint8_t> cfa, rgb;
    s.scene.set_cct(4500);
    frame(s, cfa, rgb);
    awb_state.luma_outdoor = 1000;
    awb_state.luma_highlight = 2000;
    auto select = [](uint16_t luma) {
      awb_state.luma_cur = luma;
      awb_gain g = {1024, 1024, 1024};
      EXPECT_EQ(awb_luma_select(0, &g), 0);
      return g;
    };
    const awb_gain in = select(100), out = select(1500);
    ASSERT_EQ(awb_state.luma_class, 1);
    const int32_t w = awb_state.blend_width;
    ASSERT_EQ(w, 64);
    for (int32_t d : {64, 63, 40, 32, 1, 0}) {
      SCOPED_TRACE(d);
      const awb_gain g = select(static_cast<uint16_t>(1000 - d));
      EXPECT_EQ(awb_state.luma_class, 2);
      EXPECT_EQ(g.r, (in.r * d + out.r * (w - d)) / w);
      EXPECT_EQ(g.b, (in.b * d + out.b * (w - d)) / w);
      EXPECT_EQ(g.g, 1024);
    }
    EXPECT_NE(in.r, out.r) << "the two tables find different gains";
    select(935);
    EXPECT_EQ(awb_state.luma_class, 0);
    aaa_stat_set_sources(nullptr, nullptr);
  }
  // The pre-flash searches the indoor table whatever the luma.
  awb_state.luma_cur = 2500;
  awb_gain g = {1024, 1024, 1024};
  awb_luma_select(8, &g);
  EXPECT_EQ(awb_state.luma_class, 0);
}

// A capture's still gains are the mean of still_avg_count measurements:
// the still stays busy until they are in, then video and still gains are
// their mean.
TEST(Awb, StillGainsAverageTheirMeasurements) {
  img_store.gain.gain = img_store.gain.global_gain = 1024;
  dsptest::StatRig s;
  std::vector<uint8_t> cfa, rgb;
  s.scene.set_cct(4000);
  frame(s, cfa, rgb);
  awb_param.method = AWB_METHOD_GRAY_WORLD;
  awb_init();
  img_set_next_mode(IMG_MODE_CAPTURE);
  int measured = 0, frames = 0;
  uint8_t still_busy = 1;
  for (; frames < 100 && !(still_busy == 0 && measured > 0); ++frames) {
    frame(s, cfa, rgb);
    uint8_t video_busy = 0;
    const int16_t skip = awb_ctl.skip;
    awb_run_frame(&video_busy, &still_busy);
    if (skip == 0) ++measured;
  }
  EXPECT_EQ(measured, still_avg_count);
  EXPECT_EQ(still_busy, 0);
  EXPECT_EQ(awb_state.still.r, awb_state.video.r);
  EXPECT_EQ(img_store.still.wb[0], awb_state.still.r);
  EXPECT_EQ(img_store.still.wb_changed, 1);
  img_set_next_mode(IMG_MODE_VIDEO);
  aaa_stat_set_sources(nullptr, nullptr);
}

// Method 2 on the whole camcorder's AWB step converges like gray world.
TEST(Awb, WhitePatchMethodConverges) {
  img_store.gain.gain = img_store.gain.global_gain = 1024;
  dsptest::StatRig s;
  std::vector<uint8_t> cfa, rgb;
  s.scene.set_cct(3500);
  frame(s, cfa, rgb);
  const Truth want = grey_gains(s);
  awb_param.method = AWB_METHOD_WHITE_PATCH;
  awb_state.video = {2000, 1024, 1500};
  awb_init();
  awb_state.luma_cur = 100;
  awb_state.luma_outdoor = 1000;
  awb_state.luma_highlight = 2000;
  for (int f = 0; f < 600; ++f) {
    frame(s, cfa, rgb);
    uint8_t video_busy = 0, still_busy = 0;
    awb_run_frame(&video_busy, &still_busy);
  }
  EXPECT_LT(std::abs(awb_state.video.r - want.r) + std::abs(awb_state.video.b - want.b), 90);
  EXPECT_GT(awb_state.lut_no, 0) << "a class of the indoor table";
  awb_param.method = AWB_METHOD_GRAY_WORLD;
  aaa_stat_set_sources(nullptr, nullptr);
}

}  // namespace
