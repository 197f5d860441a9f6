// The AAA statistics conversions on the DSP model's blocks: the tables the
// 3A algorithms read give back the scene the model measured (mean raw
// values, gains against green), the histogram read-outs sum their bins, and
// no tile divides by a zero sum or count.
#include "src/img/aaa/aaa_stat_conv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/base/byteorder.h"
#include "src/img/manager/img_store.h"
#include "tests/sim/dsp/stats_rig.h"

namespace {

// The copies the filter layer's fetch makes: at full grids the packed
// blocks already lie at the copy offsets.
struct Copies {
  std::vector<uint8_t> cfa, rgb;
  explicit Copies(dsptest::StatRig& s) : cfa(s.cfa(), s.cfa() + 12416), rgb(s.rgb(), s.rgb() + 2048) {
    aaa_stat_set_sources(cfa.data(), rgb.data());
  }
  ~Copies() { aaa_stat_set_sources(nullptr, nullptr); }
};

void unity_gains() {
  img_store.gain.gain = 1024;
  img_store.gain.global_gain = 1024;
}

TEST(AaaStatConvert, AeLumaIsTheMeasuredMeanFromEitherBuffer) {
  unity_gains();
  dsptest::StatRig s;
  s.scene.set_ev(-1);
  ASSERT_TRUE(s.r.run_periods(2));
  Copies c(s);
  for (uint32_t source : {0u, 1u}) {
    ASSERT_EQ(img_ae_stat_convert(source), 0);
    EXPECT_EQ(aaa_stat.ae_cols, 12);
    EXPECT_EQ(aaa_stat.ae_rows, 8);
    unsigned in_hist = 0;
    for (unsigned i = 0; i < 96; ++i)
      EXPECT_NEAR(aaa_stat.ae_luma[i], 2730 / 2, 15) << "source " << source << " tile " << i;
    for (uint16_t b : aaa_stat.ae_hist) in_hist += b;
    EXPECT_EQ(in_hist, 96u);
    EXPECT_EQ(aaa_stat.ae_hist[(2730 / 2) >> 6] + aaa_stat.ae_hist[((2730 / 2) >> 6) + 1] +
                  aaa_stat.ae_hist[((2730 / 2) >> 6) - 1],
              96);
  }
  // The gain words scale the primary's luma.
  img_store.gain.gain = 2048;
  ASSERT_EQ(img_ae_stat_convert(0), 0);
  EXPECT_NEAR(aaa_stat.ae_luma[7], 2730, 30);
  unity_gains();
}

TEST(AaaStatConvert, ClippedTilesGiveZeroLumaWithoutDividingByZero) {
  unity_gains();
  dsptest::StatRig s;
  s.scene.set_ev(4);
  ASSERT_TRUE(s.r.run_periods(2));
  Copies c(s);
  ASSERT_EQ(img_ae_stat_convert(0), 0);
  for (unsigned i = 0; i < 96; ++i) EXPECT_EQ(aaa_stat.ae_luma[i], 0) << i;
  ASSERT_EQ(img_awb_stat_convert(0), 0);
  for (unsigned i = 0; i < 1024; ++i)
    for (unsigned k = 0; k < 4; ++k) ASSERT_EQ(aaa_stat.awb[i][k], 0) << i;
}

TEST(AaaStatConvert, AwbGainsUndoTheIlluminant) {
  unity_gains();
  struct Row {
    unsigned cct;
  } rows[] = {{3200}, {5000}, {6500}};
  for (const Row& row : rows) {
    dsptest::StatRig s;
    s.scene.set_cct(row.cct);
    ASSERT_TRUE(s.r.run_periods(2));
    Copies c(s);
    ASSERT_EQ(img_awb_stat_convert(0), 0);
    EXPECT_EQ(aaa_stat.awb_cols, 32);
    EXPECT_EQ(aaa_stat.awb_rows, 32);
    // The gains against green are the inverse of the measured colour.
    const double r = s.awb_mean(200, 0), g = s.awb_mean(200, 1), b = s.awb_mean(200, 2);
    EXPECT_NEAR(aaa_stat.awb[200][0], 1024 * g / r, 1024 * g / r * 0.01) << row.cct;
    EXPECT_EQ(aaa_stat.awb[200][1], 1024);
    EXPECT_NEAR(aaa_stat.awb[200][2], 1024 * g / b, 1024 * g / b * 0.01) << row.cct;
    EXPECT_EQ(aaa_stat.awb[200][3], unsigned(g) >> 8);
    // The averages variant gives the means.
    ASSERT_EQ(img_awb_stat_convert(1), 0);
    EXPECT_NEAR(aaa_stat.awb[200][0], r, 2);
    EXPECT_NEAR(aaa_stat.awb[200][1], g, 2);
    EXPECT_NEAR(aaa_stat.awb[200][2], b, 2);
  }
}

TEST(AaaStatConvert, ZeroSumsAndSizesNeverDivide) {
  unity_gains();
  std::vector<uint8_t> cfa(12416, 0), rgb(2048, 0);
  aaa_stat_set_sources(cfa.data(), rgb.data());
  EXPECT_EQ(img_ae_stat_convert(0), -1) << "tile size 0";
  EXPECT_EQ(img_ae_stat_convert(1), -1);
  EXPECT_EQ(img_awb_stat_convert(0), -1);
  store_le16(cfa.data() + 4, 64), store_le16(cfa.data() + 6, 64), store_le16(cfa.data() + 12, 8);
  store_le16(cfa.data() + 22, 64), store_le16(cfa.data() + 24, 64), store_le16(cfa.data() + 28, 10);
  cfa[46] = 2, cfa[47] = 1, cfa[48] = 2, cfa[49] = 1;
  // Tile 0: a zero blue sum; tile 1: every pixel over range.
  uint8_t* t = cfa.data() + 128;
  store_le16(t, 300), store_le16(t + 2, 400), store_le16(t + 4, 0);
  store_le16(t + 10, 300), store_le16(t + 12, 400), store_le16(t + 14, 500), store_le16(t + 16, 4096);
  uint8_t* a = cfa.data() + 10368;
  store_le16(a + 6, 0), store_le16(a + 8, 4096);  // AE tile 1 all over range
  store_le16(a, 64);
  ASSERT_EQ(img_awb_stat_convert(0), 0);
  for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(aaa_stat.awb[0][k], 0) << "zero blue sum";
  for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(aaa_stat.awb[1][k], 0) << "no valid pixel";
  ASSERT_EQ(img_ae_stat_convert(0), 0);
  EXPECT_EQ(aaa_stat.ae_luma[0], (64u << 10) / 4096u);
  EXPECT_EQ(aaa_stat.ae_luma[1], 0);
  aaa_stat_set_sources(nullptr, nullptr);
}

TEST(AaaStatConvert, HistogramBinsSumTheirSourceBins) {
  std::vector<uint8_t> cfa(12416, 0), rgb(2048, 0);
  for (unsigned h = 0; h < 4; ++h)
    for (unsigned i = 0; i < 64; ++i) store_le32(rgb.data() + 560 + 256 * h + 4 * i, 100 * h + i);
  aaa_stat_set_sources(cfa.data(), rgb.data());
  uint32_t out[64] = {};
  img_hist_req req{3, 0, {}, out};
  ASSERT_EQ(img_get_histogram(&req), 0);
  EXPECT_EQ(req.count, 21);
  for (unsigned j = 0; j < 21; ++j) EXPECT_EQ(out[j], 3 * (3 * j) + 3) << j;
  req.width = 1;
  ASSERT_EQ(img_get_histogram(&req), 0);
  EXPECT_EQ(req.count, 64);
  for (unsigned j = 0; j < 64; ++j) EXPECT_EQ(out[j], j);
  uint32_t r[64], g[64], b[64];
  img_rgb_hist_req rq{64, 0, {}, {r, g, b}};
  ASSERT_EQ(img_get_rgb_histogram(&rq), 0);
  EXPECT_EQ(rq.count, 1);
  EXPECT_EQ(r[0], 64u * 100 + 2016);
  EXPECT_EQ(b[0], 64u * 300 + 2016);
  aaa_stat_set_sources(nullptr, nullptr);
}

}  // namespace
