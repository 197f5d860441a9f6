// The SBR encoder's tonality estimate and its detectors: inverse-filtering
// levels and their hysteresis, missing harmonics (persistence, transient
// clean-up), the noise floor and its band split, and the shared helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sbr_tables.h"
#include "sbrenc_detect.h"
#include "sbrenc_tonality.h"
#include "tests/support/param_name.h"

namespace {

// Quotas of one frame: every estimate of the frame holds the same values.
struct Quotas {
  int32_t q[4][64] = {};
  int32_t nrg[4] = {};
  int8_t idx[64];
  sbrenc_quota_view view() const {
    sbrenc_quota_view v;
    v.quota = q;
    v.nrg = nrg;
    v.index_vector = idx;
    v.start_index = 1;
    v.stop_index = 3;
    return v;
  }
  Quotas() {
    for (int c = 0; c < 64; c++) idx[c] = -1;
  }
  void set(int c, int32_t value) {
    for (auto& row : q) row[c] = value;
  }
  void energy(int32_t e) {
    for (int32_t& n : nrg) n = e;
  }
};

// Quota whose decibel-like units (3 log2 of the ratio to 1.0) are u.
int32_t quota_for_units(int u) { return (int32_t)(2048.0 * std::pow(2.0, (u + 0.2) / 3.0)); }

struct InvfCase {
  const char* name;
  int orig_units;
  int sbr_units;
  int32_t nrg;  // Q31 of full scale
  int transient;
  int level;
};
std::string case_name(const InvfCase& c) { return c.name; }
VIREO_PARAM_PRINTER(InvfCase)

class SbrInvf : public ::testing::TestWithParam<InvfCase> {};

// One noise band of channels 20..23 copied from 4..7: the level follows
// the region table of the original's and the patch's tonality, lowered
// for quiet signals, with the transient table in transient frames.
TEST_P(SbrInvf, LevelFromTheRegionTables) {
  const InvfCase& c = GetParam();
  const int32_t table[] = {20, 24};
  sbrenc_invf_state d;
  sbrenc_invf_create(&d, table, 1, 0);
  Quotas q;
  for (int ch = 20; ch < 24; ch++) {
    q.idx[ch] = (int8_t)(ch - 16);
    q.set(ch, quota_for_units(c.orig_units));
    q.set(ch - 16, quota_for_units(c.sbr_units));
  }
  q.energy(c.nrg);
  sbrenc_quota_view v = q.view();
  uint8_t mode = 9;
  for (int i = 0; i < 4; i++) sbrenc_invf_detect(&d, &v, c.transient, &mode);  // histories filled
  EXPECT_EQ(mode, c.level);
}

const InvfCase kInvfCases[] = {
    {"noise_copied_from_noise", -3, -3, 0x40000000, 0, 2},
    {"tonal_original", 20, -3, 0x40000000, 0, 0},
    {"noise_copied_from_tones", -3, 20, 0x40000000, 0, 3},
    {"quiet_signal", -3, -3, 1 << 4, 0, 0},      // energy factor -4
    {"moderately_quiet", -3, -3, 1 << 9, 0, 1},  // 1.5 log2 + 72 = 39: region 3, -1
    {"transient_frame", -3, -3, 0x40000000, 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Regions, SbrInvf, ::testing::ValuesIn(kInvfCases), vtest::CaseName());

// A patch tonality that settles just below a step keeps the region it came
// from (the steps widen around the previous region) and leaves it only
// once it is clearly below.
TEST(SbrInvf, HysteresisKeepsTheRegionAtAStep) {
  const int32_t table[] = {20, 24};
  sbrenc_invf_state d;
  sbrenc_invf_create(&d, table, 1, 0);
  Quotas q;
  for (int ch = 20; ch < 24; ch++) {
    q.idx[ch] = (int8_t)(ch - 16);
    q.set(ch, quota_for_units(-3));
  }
  q.energy(0x40000000);
  auto run = [&](int sbr_units, int frames) {
    for (int ch = 4; ch < 8; ch++) q.set(ch, quota_for_units(sbr_units));
    sbrenc_quota_view v = q.view();
    uint8_t mode = 9;
    for (int i = 0; i < frames; i++) sbrenc_invf_detect(&d, &v, 0, &mode);
    return mode;
  };
  EXPECT_EQ(run(12, 6), 3);  // SBR region 2 (10..13 units), original region 0
  EXPECT_EQ(run(9, 6), 3);   // one unit below the step: still region 2
  EXPECT_EQ(run(9, 6), 3);   // and it stays there for identical input
  EXPECT_EQ(run(7, 6), 2);   // clearly below: region 1
  EXPECT_EQ(run(10, 6), 2);  // back at the step from below: still region 1
}

// A tone in one band, copied from noise: the band is detected in the first
// frame but flagged only from the second (no transient), together with an
// envelope correction of the band below into which the tone leaks.
TEST(SbrMissingHarmonics, ToneFlaggedFromTheSecondFrame) {
  const uint8_t bands[] = {20, 23, 26, 29};
  sbrenc_mh_state d;
  sbrenc_mh_create(&d, 48000, 3, 64);
  Quotas q;
  for (int ch = 20; ch < 29; ch++) {
    q.idx[ch] = (int8_t)(ch - 16);
    q.set(ch, 900 + 37 * ch);
    q.set(ch - 16, 1000 + 50 * (ch % 3));
  }
  q.set(23, 1000000);  // the tone at the lower edge of band 1
  q.set(22, 200000);   // leaking into the band below,
  q.set(6, 50000);     // whose patch is a quarter as tonal
  sbrenc_quota_view v = q.view();
  uint8_t flag = 9, sfb[SBRENC_MH_BANDS];
  int8_t comp[SBRENC_MH_BANDS];
  sbrenc_mh_detect(&d, &v, 0, &flag, sfb, bands, 3, comp);
  EXPECT_EQ(flag, 0);
  sbrenc_mh_detect(&d, &v, 0, &flag, sfb, bands, 3, comp);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(sfb[0], 0);
  EXPECT_EQ(sfb[1], 1);
  EXPECT_EQ(sfb[2], 0);
  // The correction needs two frames too.
  sbrenc_mh_detect(&d, &v, 0, &flag, sfb, bands, 3, comp);
  EXPECT_LT(comp[0], 0);
  EXPECT_EQ(comp[1], 0);
  // The tone goes: the flag goes at once.
  q.set(23, 1000);
  q.set(22, 1000);
  v = q.view();
  sbrenc_mh_detect(&d, &v, 0, &flag, sfb, bands, 3, comp);
  sbrenc_mh_detect(&d, &v, 0, &flag, sfb, bands, 3, comp);
  EXPECT_EQ(flag, 0);
}

// In a transient frame two neighbouring tonal bands whose peaks lie one
// channel apart keep only the stronger one; without a transient both stay.
TEST(SbrMissingHarmonics, NeighbouringPeaksInATransientKeepTheStronger) {
  const uint8_t bands[] = {20, 23, 26};
  for (int transient : {1, 0}) {
    sbrenc_mh_state d;
    sbrenc_mh_create(&d, 48000, 2, 64);
    Quotas q;
    for (int ch = 20; ch < 26; ch++) {
      q.idx[ch] = (int8_t)(ch - 16);
      q.set(ch, 1000);
      q.set(ch - 16, 1000 + 60 * (ch % 3));
    }
    q.set(22, 500000);   // band 0's peak at its top
    q.set(23, 2000000);  // band 1's, stronger, one channel up
    sbrenc_quota_view v = q.view();
    uint8_t flag = 0, sfb[SBRENC_MH_BANDS];
    int8_t comp[SBRENC_MH_BANDS];
    for (int i = 0; i < 2; i++) sbrenc_mh_detect(&d, &v, transient, &flag, sfb, bands, 2, comp);
    EXPECT_EQ(sfb[0], transient ? 0 : 1) << "transient " << transient;
    EXPECT_EQ(sfb[1], 1) << "transient " << transient;
  }
}

// A smaller band table keeps the top bands' state; a larger one inserts
// bands below.
TEST(SbrMissingHarmonics, ResetKeepsTheTopAligned) {
  sbrenc_mh_state d;
  sbrenc_mh_create(&d, 48000, 4, 64);
  for (int b = 0; b < 4; b++) d.guide_orig[b] = 100 + b;
  sbrenc_mh_reset(&d, 2);
  EXPECT_EQ(d.guide_orig[0], 102);
  EXPECT_EQ(d.guide_orig[1], 103);
  sbrenc_mh_reset(&d, 5);
  EXPECT_EQ(d.guide_orig[2], 0);
  EXPECT_EQ(d.guide_orig[3], 102);
  EXPECT_EQ(d.guide_orig[4], 103);
}

struct NoiseCase {
  const char* name;
  int32_t orig;
  int32_t sbr;
  int invf;
  int value;  // coded noise floor, 0 (much noise) .. 30
};
std::string case_name(const NoiseCase& c) { return c.name; }
VIREO_PARAM_PRINTER(NoiseCase)

class SbrNoiseFloor : public ::testing::TestWithParam<NoiseCase> {};

// After four identical frames (the smoothing history full) the level of a
// band depends on the original's tonality, and with strong inverse
// filtering on how much more tonal the patch is.
TEST_P(SbrNoiseFloor, LevelFromTheTonality) {
  const NoiseCase& c = GetParam();
  const uint8_t low[] = {20, 24, 28};
  sbrenc_noise_floor_state s;
  ASSERT_EQ(sbrenc_nf_create(&s, 6, low, 2, 1, 0, 16, 0), 0);
  ASSERT_EQ(s.no_noise_bands, 1);  // one band per octave over 20..28
  Quotas q;
  for (int ch = 20; ch < 28; ch++) {
    q.idx[ch] = (int8_t)(ch - 16);
    q.set(ch, c.orig);
    q.set(ch - 16, c.sbr);
  }
  sbrenc_quota_view v = q.view();
  sbr_frame_info_t info{};
  info.n_noise = 1;
  uint8_t invf[SBRENC_NOISE_BANDS] = {(uint8_t)c.invf};
  int32_t levels[2][SBRENC_NOISE_BANDS];
  for (int i = 0; i < 4; i++) sbrenc_nf_estimate(&s, &info, levels, &v, 0, 0, invf);
  EXPECT_EQ(sbrenc_nf_value(levels[0][0]), c.value);
}

const NoiseCase kNoiseCases[] = {
    {"noise", 1000, 1000, 2, 8},              // 0.25: a fifth of the band is noise
    {"tonal_original", 131072, 1000, 2, 14},  // 64 times more tonal: 6 steps less noise
    {"both_tiny", 2, 1, 2, 15},               // fixed floor 208064 for both
    // More noise to cover the patch's tones, up to the maximum level.
    {"tonal_patch_high_filtering", 1000, 2048 * 64, 3, 6},
    {"tonal_patch_somewhat_high_filtering", 1000, 2048 * 8, 3, 7},
    {"tonal_patch_mid_filtering", 1000, 2048 * 64, 2, 8},
};
INSTANTIATE_TEST_SUITE_P(Levels, SbrNoiseFloor, ::testing::ValuesIn(kNoiseCases), vtest::CaseName());

// The noise bands are the low-resolution bands split as the decoder splits
// them; a table too short for the band count is refused.
TEST(SbrNoiseFloor, BandSplitMatchesTheDecoderAndRefusesTooFewBands) {
  for (uint8_t nb : {1, 2, 3}) {
    sbr_band_setup setup{48000, 5, 9, 0, 2, 1, nb};
    sbr_freq_tables t{};
    ASSERT_EQ(sbr_derived_tables(&t, &setup), 0);
    sbrenc_noise_floor_state s;
    ASSERT_EQ(sbrenc_nf_create(&s, 6, t.f_low, t.n_low, nb, 0, 16, 0), 0) << int(nb);
    ASSERT_EQ(s.no_noise_bands, t.n_noise) << int(nb);
    for (int i = 0; i <= t.n_noise; i++) EXPECT_EQ(s.freq_band_table_qmf[i], t.f_noise[i]) << int(nb);
  }
  const uint8_t one[] = {10, 40};  // two octaves, one band: 6 noise bands asked
  sbrenc_noise_floor_state s;
  EXPECT_EQ(sbrenc_nf_create(&s, 6, one, 1, 3, 0, 16, 0), 1);
}

// The tonality estimate: a steady complex tone is predictable, noise is
// not, silence gives 0; each frame moves the two new estimates down.
TEST(SbrTonality, QuotasOfToneNoiseAndSilence) {
  sbr_band_setup setup{48000, 5, 9, 0, 2, 1, 2};
  sbr_freq_tables t{};
  ASSERT_EQ(sbr_derived_tables(&t, &setup), 0);
  static sbr_ton_corr_t ton;
  ASSERT_EQ(sbr_ton_corr_init(&ton, &t, 48000, 4, 2, 2, 0, 6), 0);
  static int16_t re[34][64], im[34][64];
  uint32_t seed = 1;
  for (int s = 0; s < 34; s++) {
    re[s][5] = (int16_t)std::lround(8000 * std::cos(0.7 * s));
    im[s][5] = (int16_t)std::lround(8000 * std::sin(0.7 * s));
    for (int16_t* v : {&re[s][6], &im[s][6]}) {
      seed = seed * 1664525u + 1013904223u;
      *v = (int16_t)((int32_t)(seed >> 16) / 4);
    }
  }
  sbr_tonality_estimate(&ton, re, im, 8, 0);
  EXPECT_GT(ton.quota[2][5], 2048 * 1000);
  EXPECT_LT(ton.quota[2][6], 2048 * 4);
  EXPECT_EQ(ton.quota[2][7], 0);
  EXPECT_GT(ton.nrg[2], 0);
  int32_t q2 = ton.quota[2][5], q3 = ton.quota[3][6];
  sbr_tonality_estimate(&ton, re, im, 8, 0);
  EXPECT_EQ(ton.quota[0][5], q2);
  EXPECT_EQ(ton.quota[1][6], q3);
  // The patch map: every SBR channel has a source below the crossover.
  for (int c = t.kx; c < t.k2; c++) {
    EXPECT_GE(ton.index_vector[c], 1) << c;
    EXPECT_LT(ton.index_vector[c], t.kx) << c;
  }
  EXPECT_EQ(ton.index_vector[t.kx - 1], -1);
}

TEST(SbrDetectHelpers, SortInsertAndBandRatios) {
  int32_t v[] = {5, -1, 9, 3, 3, 0, 12, 7, -8, 2, 6, 1, 4, 11};
  sbrenc_shellsort(v, 14);
  for (int i = 1; i < 14; i++) EXPECT_LE(v[i - 1], v[i]);
  int32_t a[8] = {2, 3};
  int32_t n = 2;
  sbrenc_add_left(a, &n, 1);
  sbrenc_add_right(a, &n, 4);
  const int32_t more[] = {5, 6};
  sbrenc_add_vec_right(a, &n, more, 2);
  const int32_t less[] = {-1, 0};
  sbrenc_add_vec_left(a, &n, less, 2);
  ASSERT_EQ(n, 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(a[i], i - 1);
  EXPECT_EQ(sbrenc_log2_ratio(1, 2), 4096);
  EXPECT_EQ(sbrenc_log2_ratio(8, 2), -8192);
  EXPECT_NEAR(sbrenc_log2_ratio(10, 40), 8192, 2);
}

}  // namespace
