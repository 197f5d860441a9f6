// AAC decoder channel tools: the TNS filter's direct-form coefficients
// against a double-precision recursion, the alignment of a channel's bands
// to one exponent (long) or one per window (short), and the noise bands of
// a pair sharing one noise vector.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "aac_spectral.h"
#include "aac_tables.h"
#include "aac_tools.h"
#include "tests/support/param_name.h"

using namespace aacdec;

namespace {

struct lpc_case_t {
  const char* name;
  int coef_res;  // 3 or 4 bits
  int order;
  int8_t coef[12];
};

std::string case_name(const lpc_case_t& c) { return c.name; }
VIREO_PARAM_PRINTER(lpc_case_t)

// Index range: 3 bits -4..3, 4 bits -8..7. Large reflection coefficients
// make the direct form grow past 1 and need a shift.
const lpc_case_t kLpcCases[] = {
    {"order1_positive", 4, 1, {5}},
    {"order1_negative", 3, 1, {-3}},
    {"order2_mixed", 4, 2, {3, -2}},
    {"order4_res3", 3, 4, {1, -1, 2, -2}},
    {"order8_large", 4, 8, {7, 7, 7, 7, 7, 7, 7, 7}},
    {"order12_largest", 4, 12, {7, -8, 7, -8, 7, -8, 7, -8, 7, -8, 7, -8}},
    {"order12_one_sign", 4, 12, {-8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8}},
};

class TnsLpcTest : public ::testing::TestWithParam<lpc_case_t> {};

TEST_P(TnsLpcTest, MatchesTheStepUpRecursion) {
  const lpc_case_t& c = GetParam();
  aac_tns_filter_t f{};
  f.order = static_cast<int8_t>(c.order);
  f.coef_res = static_cast<int8_t>(c.coef_res);
  for (int i = 0; i < c.order; ++i) f.coef[i] = c.coef[i];
  // a_m[i] = a_m-1[i] + k_m a_m-1[m - i], a_m[m] = k_m, with the decoder's
  // reflection coefficients.
  const int32_t* tab = c.coef_res == 4 ? aac_tns_coef_res4 : aac_tns_coef_res3;
  const int bias = c.coef_res == 4 ? 8 : 4;
  double a[13] = {0}, t[13];
  for (int m = 1; m <= c.order; ++m) {
    const double k = tab[c.coef[m - 1] + bias] / 2147483648.0;
    for (int i = 1; i < m; ++i) t[i] = a[i] + k * a[m - i];
    for (int i = 1; i < m; ++i) a[i] = t[i];
    a[m] = k;
  }
  int32_t got[13] = {0};
  int shift = -1;
  ASSERT_EQ(aac_tns_lpc(&f, got, &shift), c.order);
  double largest = 0;
  for (int i = 1; i <= c.order; ++i) {
    const double v = std::ldexp(got[i], shift - 30);
    EXPECT_NEAR(v, a[i], std::ldexp(1.0, shift - 27)) << "coefficient " << i;
    largest = std::fmax(largest, std::fabs(a[i]));
  }
  // The shift is the smallest that keeps the words below 2^30.
  EXPECT_LT(largest, std::ldexp(1.0, shift));
  if (shift > 0) {
    EXPECT_GE(largest, std::ldexp(1.0, shift - 1) * 0.999);
  }
}

INSTANTIATE_TEST_SUITE_P(Aac, TnsLpcTest, ::testing::ValuesIn(kLpcCases), vtest::CaseName());

// A channel at 48 kHz with the given sequence and band exponents; lines of
// every band set to 0x40000000 (0.5 before the alignment).
aac_channel_data_t make_channel(int sequence, int max_sfb, const std::vector<int>& band_exp, bool tns) {
  aac_channel_data_t ch{};
  aac_ics_init(&ch.ics, 3, 1);
  ch.ics.window_sequence = static_cast<int8_t>(sequence);
  ch.ics.max_sfb = static_cast<int8_t>(max_sfb);
  ch.ics.num_window_groups = sequence == AAC_EIGHT_SHORT ? 8 : 1;
  for (auto& l : ch.ics.window_group_length) l = 1;
  ch.tns.tns_data_present = tns ? 1 : 0;
  for (auto& e : ch.band_exp) e = kAacZeroBandExp;
  for (size_t i = 0; i < band_exp.size(); ++i) ch.band_exp[i] = static_cast<int16_t>(band_exp[i]);
  for (auto& v : ch.spec) v = 0x40000000;
  return ch;
}

struct align_case_t {
  const char* name;
  std::vector<int> band_exp;  // bands 0..2 of the long block
  bool tns;
  int want_exp;                // channel exponent
  std::vector<int32_t> lines;  // first line of bands 0..2 after alignment
};

std::string case_name(const align_case_t& c) { return c.name; }
VIREO_PARAM_PRINTER(align_case_t)

const align_case_t kAlignCases[] = {
    {"all_empty", {kAacZeroBandExp, kAacZeroBandExp, kAacZeroBandExp}, false, 0, {0, 0, 0}},
    {"quiet_bands_keep_a_negative_exponent", {-5, -3, kAacZeroBandExp}, false, -3, {0x40000000 >> 2, 0x40000000, 0}},
    {"largest_band_wins", {4, 7, 1}, false, 7, {0x40000000 >> 3, 0x40000000, 0x40000000 >> 6}},
    {"tns_two_above", {4, 7, 1}, true, 9, {0x40000000 >> 5, 0x40000000 >> 2, 0x40000000 >> 8}},
    {"far_below_becomes_zero", {40, 9, 0}, false, 40, {0x40000000, 0, 0}},
};

class AlignLongTest : public ::testing::TestWithParam<align_case_t> {};

TEST_P(AlignLongTest, BringsEveryBandToTheChannelExponent) {
  const align_case_t& c = GetParam();
  aac_channel_data_t ch = make_channel(AAC_ONLY_LONG, 3, c.band_exp, c.tns);
  aac_align_long(&ch);
  EXPECT_EQ(ch.window_exp[0], c.want_exp);
  const uint16_t* off = aac_ics_band_offsets(&ch.ics);
  for (int b = 0; b < 3; ++b) {
    EXPECT_EQ(ch.band_exp[b], c.want_exp) << "band " << b;
    for (int k = off[b]; k < off[b + 1]; ++k) ASSERT_EQ(ch.spec[k], c.lines[b]) << "band " << b << " line " << k;
  }
  // Lines above max_sfb are not touched.
  EXPECT_EQ(ch.spec[off[3]], 0x40000000);
}

INSTANTIATE_TEST_SUITE_P(Aac, AlignLongTest, ::testing::ValuesIn(kAlignCases), vtest::CaseName());

TEST(AlignShortTest, EachWindowKeepsItsOwnExponent) {
  // Window w: band 0 at exponent w - 2, band 1 at 3 - w; window 7 empty.
  std::vector<int> exps(128, kAacZeroBandExp);
  for (int w = 0; w < 7; ++w) {
    exps[w * 16] = w - 2;
    exps[w * 16 + 1] = 3 - w;
  }
  for (bool tns : {false, true}) {
    aac_channel_data_t ch = make_channel(AAC_EIGHT_SHORT, 2, exps, tns);
    aac_align_short(&ch);
    const uint16_t* off = aac_ics_band_offsets(&ch.ics);
    for (int w = 0; w < 8; ++w) {
      const int top = w == 7 ? 0 : std::max(w - 2, 3 - w);
      const int e = top + (tns ? 2 : 0);
      EXPECT_EQ(ch.window_exp[w], e) << "window " << w << " tns " << tns;
      const int32_t* s = ch.spec + 128 * w;
      const int32_t want0 = w == 7 ? 0 : 0x40000000 >> (e - (w - 2));
      const int32_t want1 = w == 7 ? 0 : 0x40000000 >> (e - (3 - w));
      EXPECT_EQ(s[off[0]], want0) << "window " << w;
      EXPECT_EQ(s[off[1]], want1) << "window " << w;
    }
  }
}

// Two long channels with noise in bands 2 and 5 at the same energy; the
// pair shares band 5 only.
TEST(PnsApplyTest, SharedBandsGiveBothChannelsTheSameNoise) {
  aac_channel_data_t ch[2];
  for (auto& c : ch) {
    c = make_channel(AAC_ONLY_LONG, 8, {}, false);
    for (auto& v : c.spec) v = 0;
    aac_pns_clear(&c);
    for (int b : {2, 5}) {
      c.cb[b] = AAC_NOISE_HCB;
      c.sf[b] = 20;
      c.pns_map[b >> 3] = static_cast<uint8_t>(c.pns_map[b >> 3] | (1u << (b & 7)));
    }
    c.uses_pns = 1;
  }
  uint8_t shared[128] = {0};
  shared[5] = 1;
  uint32_t band_seed[128] = {0};
  uint32_t seed = 0x1f2e3d4cu;
  aac_pns_apply(&ch[0], &seed, band_seed, nullptr);
  const uint32_t after_left = seed;
  aac_pns_apply(&ch[1], &seed, band_seed, shared);
  EXPECT_NE(seed, after_left) << "the right channel's own band advances the generator";
  const uint16_t* off = aac_ics_band_offsets(&ch[0].ics);
  for (int b : {2, 5}) {
    bool same = true, any = false;
    for (int k = off[b]; k < off[b + 1]; ++k) {
      same = same && ch[0].spec[k] == ch[1].spec[k];
      any = any || ch[0].spec[k] != 0;
    }
    EXPECT_TRUE(any) << "band " << b << " holds noise";
    EXPECT_EQ(same, b == 5) << "band " << b;
    EXPECT_EQ(ch[0].band_exp[b], ch[1].band_exp[b]) << "band " << b;
  }
  // Bands without noise keep their (empty) lines and exponents.
  for (int k = off[3]; k < off[5]; ++k) ASSERT_EQ(ch[0].spec[k], 0);
  EXPECT_EQ(ch[0].band_exp[3], kAacZeroBandExp);
}

}  // namespace
