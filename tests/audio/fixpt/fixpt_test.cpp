// Fixed-point basic operations: the exact values the codecs depend on and
// the accuracy of the shared routines over their whole input range.
#include "fixpt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

TEST(FixptPrimitives, SaturateAtBothEnds) {
  EXPECT_EQ(fx_add_sat(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(fx_add_sat(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(fx_sub_sat(INT32_MIN, 1), INT32_MIN);
  EXPECT_EQ(fx_sub_sat(0, INT32_MIN), INT32_MAX);
  EXPECT_EQ(fx_mul_q31(INT32_MIN, INT32_MIN), INT32_MAX);
  EXPECT_EQ(fx_mul_q31(0x40000000, 0x40000000), 0x20000000);
  EXPECT_EQ(fx_abs(INT32_MIN), INT32_MAX);
  EXPECT_EQ(fx_neg(INT32_MIN), INT32_MAX);
  EXPECT_EQ(fx_shl_sat(0x40000000, 1), INT32_MAX);
  EXPECT_EQ(fx_shl_sat(-0x40000001, 1), INT32_MIN);
  EXPECT_EQ(fx_shl_sat(0x20000000, 1), 0x40000000);
  EXPECT_EQ(fx_shr(-5, 40), -1);
  EXPECT_EQ(fx_shr(5, 32), 0);
  EXPECT_EQ(fx_round_q15(0x7fffc000), 0x7fff);
  EXPECT_EQ(fx_round_q15(0x00018000), 2);
  EXPECT_EQ(fx_round_q15(-0x00018000), -1);
  EXPECT_EQ(fx_mac_q31(INT32_MAX - 1, 0x40000000, 0x40000000), INT32_MAX);
}

TEST(FixptPrimitives, HeadroomOfWordsAndHalfWords) {
  EXPECT_EQ(fx_norm(0), 31);
  EXPECT_EQ(fx_norm(-1), 31);
  EXPECT_EQ(fx_norm(INT32_MIN), 0);
  EXPECT_EQ(fx_norm(INT32_MAX), 0);
  EXPECT_EQ(fx_norm(1), 30);
  EXPECT_EQ(fx_norm(0x40000000), 0);
  EXPECT_EQ(fx_norm_limited(1, 11), 11);
  const int16_t zeros[4] = {0, 0, 0, 0};
  EXPECT_EQ(fx_headroom_s16(zeros, 4), 31);
  const int16_t small[3] = {1, -1, 0};
  EXPECT_EQ(fx_headroom_s16(small, 3), 14);
  const int16_t full[2] = {3, -32768};
  EXPECT_EQ(fx_headroom_s16(full, 2), 0);
  const int16_t strided[4] = {-32768, 1, 0, 2};
  EXPECT_EQ(fx_headroom_s16_stride(strided + 1, 2, 2), 13);
  EXPECT_EQ(fx_bits2pe(100), 118);
  EXPECT_EQ(fx_extract_h(0x12345678), 0x1234);
}

struct Exact {
  const char* name;
  int32_t got;
  int32_t want;
};

TEST(FixptRoutines, DocumentedValues) {
  const Exact cases[] = {
      {"ilog4(0)", fx_ilog4(0), -128},
      {"ilog4(max)", fx_ilog4(INT32_MAX), -1},
      {"ilog4(0.5)", fx_ilog4(0x40000000), -4},
      {"ilog4(2^-11)", fx_ilog4(0x00100000), -44},
      {"pow2(0,y)", fx_pow2_xy(0, 7), INT32_MAX},
      {"pow2(-31y,y)", fx_pow2_xy(-31 * 5, 5), INT32_MAX >> 31},
      {"pow2(-40y,y)", fx_pow2_xy(-40 * 5, 5), INT32_MAX >> 31},
      {"pow2(-1,1)", fx_pow2_xy(-1, 1), INT32_MAX >> 1},
      {"div_sat(a>=b)", fx_div_sat_q31(7, 7), INT32_MAX},
      {"sqrt(0)", fx_sqrt_q31(0), 0},
      {"sqrt(0.5)", fx_sqrt_q31(0x40000000), 1518500248},
      {"sqrt(0.25)", fx_sqrt_q31(0x20000000), 1073741820},
      {"div(1,2)", fx_div_q31(1, 2), 1073741820},
      {"div(1,3)", fx_div_q31(1, 3), 715827876},
      {"div(-1,3)", fx_div_q31(-1, 3), -715827876},
  };
  for (const Exact& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(FixptRoutines, Pow2TableIsRoundedPowers) {
  EXPECT_EQ(fx_pow2_table[0], INT32_MAX);
  for (int k = 1; k < 256; k++) {
    EXPECT_EQ(fx_pow2_table[k] % 128, 0) << k;
    double want = std::pow(2.0, -k / 256.0) * 2147483648.0;
    EXPECT_NEAR(fx_pow2_table[k], want, 64.0) << k;
  }
}

// A deterministic spread of inputs over the whole positive Q31 range.
static int32_t sample(int i) {
  uint32_t s = 0x9e3779b9u * (uint32_t)(i + 1);
  int shift = i % 31;
  int32_t v = (int32_t)((s >> 1) >> shift);
  return v == 0 ? 1 : v;
}

TEST(FixptRoutines, DivisionIsAccurate) {
  for (int i = 0; i < 4000; i++) {
    int32_t b = sample(i);
    int32_t a = (int32_t)(((int64_t)sample(i + 7919) * b) >> 31);
    if (a >= b) continue;
    double want = (double)a / b * 2147483648.0;
    EXPECT_NEAR(fx_div_q31(a, b), want, 64.0) << a << "/" << b;
    EXPECT_NEAR(fx_div_q31(-a, b), -want, 64.0);
    EXPECT_NEAR(fx_div_q31_fast(a, b), want, 2e5) << a << "/" << b;
  }
}

TEST(FixptRoutines, MulDivComputesProductOverDivisor) {
  // a x b / c with a in Q31: 0.5 x 600 / 1000 = 0.3.
  EXPECT_NEAR(fx_muldiv(0x40000000, 600, 1000), 0.3 * 2147483648.0, 256.0);
}

TEST(FixptRoutines, LogIsFloorOfFourLog2) {
  for (int i = 0; i < 4000; i++) {
    int32_t x = sample(i);
    double l = 4.0 * std::log2((double)x / 2147483648.0);
    int32_t got = fx_ilog4(x);
    // The fourth power is taken in 32 bits: a value within 2^-24 of a
    // step may fall on either side of it.
    EXPECT_GE(got, (int32_t)std::floor(l - 1e-6) - 1) << x;
    EXPECT_LE(got, (int32_t)std::floor(l + 1e-6)) << x;
  }
}

TEST(FixptRoutines, SquareRootIsAccurate) {
  for (int i = 0; i < 4000; i++) {
    int32_t x = sample(i);
    double want = std::sqrt((double)x / 2147483648.0) * 2147483648.0;
    EXPECT_NEAR(fx_sqrt_q31(x), want, 16.0 + want * 2e-8) << x;
  }
}

TEST(FixptRoutines, Pow2IsAccurate) {
  for (int y : {1, 4, 28, 301, 1000}) {
    for (int x = 0; x > -40 * y; x -= 1 + y / 7) {
      double want = std::pow(2.0, (double)x / y) * 2147483648.0;
      double tol = want * 0.003 + 2.0;
      EXPECT_NEAR(fx_pow2_xy(x, y), want, tol) << x << "/" << y;
    }
  }
}

TEST(FixptRoutines, NegLog2Over48) {
  for (int i = 0; i < 2000; i++) {
    int32_t x = sample(i);
    double want = -std::log2((double)x / 2147483648.0) / 48.0 * 2147483648.0;
    EXPECT_NEAR(fx_neg_log2_48(x), want, 2147483648.0 * 2e-4) << x;
  }
  // Zero has headroom 31 and goes through the same polynomial: a fixed,
  // finite value just above 31/48.
  int32_t z = fx_neg_log2_48(0);
  EXPECT_EQ(z, fx_neg_log2_48(0));
  EXPECT_GT(z, (int32_t)(31.0 / 48.0 * 2147483648.0));
  EXPECT_LT(z, (int32_t)(0.71 * 2147483648.0));
}

// The bit search scales its result as a Q31 fraction: a < b.
TEST(FixptRoutines, SqrtRatioOfSmallerOverLarger) {
  const int32_t pairs[][2] = {{1, 4}, {3, 7}, {1000, 1001}, {5, 9000}, {123456, 654321}, {1 << 20, 1 << 30}};
  for (const auto& p : pairs) {
    double want = std::sqrt((double)p[0] / p[1]) * 2147483648.0;
    EXPECT_NEAR(fx_sqrt_ratio(p[0], p[1]), want, want * 1e-6 + 4.0) << p[0] << "/" << p[1];
  }
}

TEST(FixptRoutines, Copies) {
  int32_t src[6] = {1, 2, 3, 4, 5, 6};
  int32_t dst[3] = {0, 0, 0};
  fx_strided_copy(dst, src, 3, 2);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[1], 3);
  EXPECT_EQ(dst[2], 5);
  fx_copy_words(dst, 0, src);
  EXPECT_EQ(dst[0], 1);
  fx_copy_words(dst, 2, src + 3);
  EXPECT_EQ(dst[0], 4);
  EXPECT_EQ(dst[1], 5);
}

// The square root of a fraction of a given word width: 32 is the Q31 root
// itself; a narrower fraction keeps its own format (Q15 for 16 bits).
TEST(FixptRoutines, SquareRootOfNarrowFractions) {
  struct Case {
    int32_t x;
    int width;
    int32_t want;
  } cases[] = {
      {0x20000000, 32, 1073741820},  // sqrt(0.25) = 0.5, a few units low
      {0x40000000, 32, 1518500248},  // sqrt(0.5)
      {0, 32, 0},
      {0x20000000, 0, 1073741820},  // out-of-range widths act as 32
      {8192, 16, 16383},            // Q15: sqrt(0.25) just below 0.5
      {32767, 16, 32767},           // Q15: sqrt(1 - 2^-15) stays at the top
      {0, 16, 0},
      {1, 2, 1},  // Q1: sqrt(0.5) = 0.71 truncates to 0.5
  };
  for (const Case& c : cases) EXPECT_EQ(aac_sqrt_q31(c.x, c.width), c.want) << c.x << " width " << c.width;
  for (int32_t v = 1; v < 32768; v += 97) {
    double want = std::sqrt(v / 32768.0) * 32768.0;
    EXPECT_NEAR(aac_sqrt_q31(v, 16), want, 1.0) << v;
  }
}

}  // namespace
