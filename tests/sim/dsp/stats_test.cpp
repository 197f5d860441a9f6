// The DSP model's per-frame 3A statistics measured from the scene: the
// mean raw values the firmware's conversion ((sum << shift) / valid pixels)
// gives back are the scene's radiance times the exposure, with the clamped
// grid, the ring slots, the clip and the near-black pedestal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sim/dsp/scene_pic.h"

#include "sim/board/scene_model.h"
#include "sim/dsp/stats_unit.h"
#include "tests/sim/dsp/stats_rig.h"

namespace {

using dsptest::Grid;
using dsptest::kCfaRing;
using dsptest::kRgbRing;
using dsptest::StatRig;

TEST(DspStats, GreyAtTheReferenceGivesTheSensorsNominalValues) {
  StatRig s;
  ASSERT_NE(s.r.msg(0x10), 0u) << "no statistics slot in the entry";
  EXPECT_EQ(s.r.msg(0x14), 12416u);
  EXPECT_EQ(s.r.msg(0x98), 2048u);
  for (unsigned i : {0u, 100u, 1023u}) {
    EXPECT_NEAR(s.awb_mean(i, 1), 2730, 30) << "tile " << i;
    EXPECT_NEAR(s.awb_mean(i, 0), 2730 / 1.8, 20) << "tile " << i;
    EXPECT_NEAR(s.awb_mean(i, 2), 2730 / 1.6, 20) << "tile " << i;
  }
  for (unsigned i : {0u, 50u, 95u}) EXPECT_NEAR(s.ae_mean(i), 2730, 20) << "AE tile " << i;
  // The RGB block's AE luma gives the same mean.
  const uint8_t* r = s.rgb();
  const unsigned n = dsp::le16(r + 0x16) * dsp::le16(r + 0x18), sh = dsp::le16(r + 0x1a);
  EXPECT_NEAR(double(uint32_t(dsp::le16(r + 128 + 6 * 40)) << sh) / n, 2730, 20);
}

TEST(DspStats, GridIsClampedAndCountsWrittenColumnsFirst) {
  Grid g;
  g.awb_c = 40, g.awb_r = 40, g.ae_c = 12, g.ae_r = 12;
  StatRig s(g);
  for (uint8_t* h : {s.cfa(), s.rgb()}) {
    EXPECT_EQ(h[0x2e], 32);
    EXPECT_EQ(h[0x2f], 32);
    EXPECT_EQ(h[0x30], 12);
    EXPECT_EQ(h[0x31], 8);
    EXPECT_EQ(h[0x32], 8);
    EXPECT_EQ(h[0x33], 5);
    // The AWB size at both places, the AE shift at both.
    EXPECT_EQ(dsp::le16(h + 4), dsp::le16(h + 8));
    EXPECT_EQ(dsp::le16(h + 6), dsp::le16(h + 10));
    EXPECT_EQ(dsp::le16(h + 0x1a), dsp::le16(h + 0x1c));
  }
}

TEST(DspStats, SlotsFollowTheFrameAndStayForThreePeriods) {
  StatRig s;
  std::vector<uint32_t> seen;
  for (int i = 0; i < 6; ++i) {
    seen.push_back(s.r.msg(0x10));
    const uint32_t frame = dsp::le32(s.cfa());
    EXPECT_EQ(s.r.msg(0x10), (kCfaRing & 0x1fffffffu) + (frame % 4) * 12416u);
    EXPECT_EQ(s.r.msg(0x94), (kRgbRing & 0x1fffffffu) + (frame % 4) * 2048u);
    ASSERT_TRUE(s.r.run_periods(1));
  }
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);
}

struct Scale {
  const char* name;
  double ev, seconds, gain;
  double factor;  // against the nominal 2730
};

TEST(DspStats, ValuesScaleWithLightExposureAndGain) {
  const Scale rows[] = {
      {"ev+1", 1, 1.0 / 60, 1, 2},       {"ev-2", -2, 1.0 / 60, 1, 0.25},   {"gain x2", 0, 1.0 / 60, 2, 2},
      {"1/120 s", 0, 1.0 / 120, 1, 0.5}, {"ev-4 x16", -4, 1.0 / 60, 16, 1}, {"ev+2 1/240", 2, 1.0 / 240, 1, 1},
  };
  for (const Scale& row : rows) {
    StatRig s;
    s.scene.set_ev(row.ev);
    s.exposure.seconds = row.seconds;
    s.exposure.gain = row.gain;
    ASSERT_TRUE(s.r.run_periods(2));
    EXPECT_NEAR(s.ae_mean(30) / (2730 * row.factor), 1.0, 0.02) << row.name;
    EXPECT_NEAR(s.awb_mean(300, 1) / (2730 * row.factor), 1.0, 0.02) << row.name;
    EXPECT_EQ(s.r.d.stats().picture_gain_q10(), uint32_t(std::lround(1024 * row.factor))) << row.name;
  }
}

TEST(DspStats, ClippedTilesCountEveryPixelOverRange) {
  StatRig s;
  s.scene.set_ev(4);  // 16 x 2730 clips at 16383
  ASSERT_TRUE(s.r.run_periods(2));
  const uint8_t* c = s.cfa();
  const unsigned n = dsp::le16(c + 4) * dsp::le16(c + 6);
  EXPECT_EQ(dsp::le16(c + 128 + 6), n) << "AWB pixels above the maximum";
  EXPECT_EQ(dsp::le16(c + 128), 0u);
  EXPECT_EQ(s.ae_mean(0), 0.0) << "no valid pixel left";
}

TEST(DspStats, NearBlackAddsItsPedestal) {
  StatRig s;
  const double before = s.ae_mean(10);
  auto nb = dsptest::Rig::block(0x211d);
  for (unsigned off : {20u, 22u, 24u}) dsp::put_le16(&nb[off], uint16_t(-512));
  s.r.commit({nb});
  ASSERT_TRUE(s.r.run_periods(2));
  EXPECT_NEAR(s.ae_mean(10) - before, 512, 15);
  EXPECT_NEAR(s.awb_mean(10, 0), 2730 / 1.8 + 512, 25);
}

TEST(DspStats, WarmLightRaisesRedAndLowersBlue) {
  StatRig s;
  const double rg = s.awb_mean(500, 0) / s.awb_mean(500, 1), bg = s.awb_mean(500, 2) / s.awb_mean(500, 1);
  s.scene.set_cct(3200);
  ASSERT_TRUE(s.r.run_periods(2));
  EXPECT_GT(s.awb_mean(500, 0) / s.awb_mean(500, 1), rg * 1.3);
  EXPECT_LT(s.awb_mean(500, 2) / s.awb_mean(500, 1), bg * 0.7);
  s.scene.set_cct(6500);
  ASSERT_TRUE(s.r.run_periods(2));
  EXPECT_LT(s.awb_mean(500, 0) / s.awb_mean(500, 1), rg * 0.95);
  EXPECT_GT(s.awb_mean(500, 2) / s.awb_mean(500, 1), bg * 1.05);
}

// 50 Hz light seen through 1/60 s (not whole half-periods) differs from
// row to row; through 1/100 s every row collects the same light.
TEST(DspStats, FlickerBandsUnlessTheExposureIsWholeHalfPeriods) {
  for (double seconds : {1.0 / 60, 1.0 / 100}) {
    StatRig s;
    s.scene.set_flicker(50, 0.8);
    s.exposure.seconds = seconds;
    ASSERT_TRUE(s.r.run_periods(2));
    double lo = 1e9, hi = 0;
    for (unsigned row = 0; row < 8; ++row) {
      const double m = s.ae_mean(row * 12 + 5);
      lo = std::min(lo, m);
      hi = std::max(hi, m);
    }
    if (seconds < 1.0 / 70)
      EXPECT_LT(hi - lo, 0.03 * hi) << "1/100 s";
    else
      EXPECT_GT(hi - lo, 0.1 * hi) << "1/60 s";
  }
}

TEST(DspStats, StatsMissingFaultLeavesTheEntryWithoutSlots) {
  StatRig s;
  s.r.d.inject(dsp::Fault::StatsMissing);
  ASSERT_TRUE(s.r.run_periods(2));
  EXPECT_EQ(s.r.msg(0x10), 0u);
  s.r.d.clear_fault(dsp::Fault::StatsMissing);
  ASSERT_TRUE(s.r.run_periods(2));
  EXPECT_NE(s.r.msg(0x10), 0u);
}

// The drawn preview scales the light above black by the statistics' gain.
TEST(DspStats, DrawnPictureFollowsTheLumaGain) {
  dsp::TexturedScene plain, dim, bright;
  dim.set_luma_gain(512);
  bright.set_luma_gain(4096);
  std::vector<uint8_t> a, b, c;
  plain.render(64, 48, 3, a);
  dim.render(64, 48, 3, b);
  bright.render(64, 48, 3, c);
  for (size_t i = 0; i < 64 * 48; ++i) {
    const int y = a[i];
    EXPECT_EQ(b[i], y <= 16 ? y : 16 + ((y - 16) * 512 + 512) / 1024) << i;
    EXPECT_EQ(c[i], y <= 16 ? y : std::min(235, 16 + (y - 16) * 4)) << i;
  }
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 64 * 48, a.end()), std::vector<uint8_t>(b.begin() + 64 * 48, b.end()))
      << "the colour stays";
}

// Same seed, same bytes.
TEST(DspStats, ARunRepeats) {
  std::vector<uint8_t> a, b;
  for (auto* out : {&a, &b}) {
    StatRig s;
    s.scene.fill({0.3f, 0.2f, 0.1f, 0.5f});
    ASSERT_TRUE(s.r.run_periods(2));
    out->assign(s.cfa() + 4, s.cfa() + 12416);
  }
  EXPECT_EQ(a, b);
}

}  // namespace

// The camera's strobe lit over the whole exposure adds white light of its
// power: a grey scene at 0 EV doubles with power 1 and quadruples with 3;
// a dark scene is lit by the strobe alone.
TEST(DspStats, StrobeLightAddsToTheScene) {
  struct Row {
    double ev, power, factor;
  } const rows[] = {{0, 1, 2}, {0, 3, 4}, {-3, 1, 1.125}, {0, 0, 1}};
  for (const Row& row : rows) {
    StatRig s;
    s.scene.set_ev(row.ev);
    s.scene.set_flash_power(row.power);
    s.scene.flash_on(0);
    s.exposure.seconds = 1.0 / 60;
    ASSERT_TRUE(s.r.run_periods(2));
    EXPECT_NEAR(s.ae_mean(30) / (2730 * row.factor), 1.0, 0.02) << row.power << " " << row.ev;
  }
}
