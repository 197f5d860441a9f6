// The SBR decoder's pseudo-float operations against exact values: the
// alignment of exponents (shift capped at 31), the exponent raised instead
// of a saturated sum, division and square root renormalised, odd
// exponents, zero and negative operands, dequantised envelopes and noise
// floors, and the integer helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "sbr_dec_float.h"

using namespace aacdec;

namespace {

// Spelled as a subtraction because the literal 0x80000000 does not fit in int32_t. Read as a
// mantissa it is exactly -1.0, the one magnitude with no positive counterpart.
constexpr int32_t kMin = -0x7fffffff - 1;

// The mantissa counts in units of 2^-31, so {0x40000000, 1} is 2^30 * 2^(1 - 31) = 1.0. Every
// int32_t fits a double, so the conversion adds no rounding.
double value(sbr_fl v) { return std::ldexp(static_cast<double>(v.m), v.e - 31); }

// Positive mantissas must lie in [0.5, 1) and negative ones in [-1, -0.5). -0x40000000 fails
// because it can still shift once to kMin, and zero fails too.
bool normalised(sbr_fl v) { return (v.m >= 0x40000000) || (v.m < -0x40000000 && v.m >= kMin); }

// Mantissa and exponent are compared separately and exactly, so a right value in another
// representation still fails.
struct AddCase {
  const char* what;
  int32_t m1;
  int e1;
  int32_t m2;
  int e2;
  int32_t m;  // exact result
  int e;
};

TEST(SbrFloat, AddAlignsAndRaisesTheExponentInsteadOfSaturating) {
  // The exponent decision follows the sum of the halved mantissas: 0x20000000 + 0x1FFFFFFE =
  // 0x3FFFFFFE stays, one more raises the exponent although the full sum 0x7FFFFFFE would still
  // fit. The zero row needs its own path: aligned to exponent 30, 0x50000000 at -3 would be
  // shifted away entirely.
  const AddCase kCases[] = {
      {"1 + 0.5", 0x40000000, 1, 0x40000000, 0, 0x60000000, 1},
      {"0.5 + 4, smaller first", 0x40000000, 0, 0x40000000, 3, 0x48000000, 3},
      {"0.5 + 0.5 raises the exponent", 0x40000000, 0, 0x40000000, 0, 0x40000000, 1},
      {"-1 + -1 raises the exponent", kMin, 0, kMin, 0, kMin, 1},
      {"halves at 0x3FFFFFFE stay", 0x40000000, 0, 0x3FFFFFFC, 0, 0x7FFFFFFC, 0},
      {"halves at 0x3FFFFFFF raise", 0x40000000, 0, 0x3FFFFFFE, 0, 0x3FFFFFFF, 1},
      {"halves at -0x40000000 stay", -0x40000000, 0, -0x40000000, 0, kMin, 0},
      {"halves below -0x40000000 raise", -0x40000000, 0, -0x40000002, 0, -0x40000001, 1},
      // -1 shifted right by 31 is -2^-31: the cap keeps it, where a shift
      // of 40 would be undefined.
      {"shift 31", 0x40000000, 31, kMin, 0, 0x3FFFFFFF, 31},
      {"shift 40 capped at 31", 0x40000000, 40, kMin, 0, 0x3FFFFFFF, 40},
      {"cancellation", 0x40000000, 2, -0x40000000, 2, 0, 2},
      {"zero keeps the other", 0, 30, 0x50000000, -3, 0x50000000, -3},
  };
  for (const AddCase& c : kCases) {
    SCOPED_TRACE(c.what);
    sbr_fl r = sbr_float_add(c.m1, c.e1, c.m2, c.e2);
    EXPECT_EQ(r.m, c.m);
    EXPECT_EQ(r.e, c.e);
  }
}

struct DivCase {
  const char* what;
  int32_t m1;
  int e1;
  int32_t m2;
  int e2;
  double exact;
};

// A quotient of two normalised mantissas spans more than one power of two: 0.75 / 0.5 needs
// exponent 1, while 0.5 / 0.75 fits at exponent 0. The unnormalised row divides 3 by 7 * 2^(20 -
// 31).
TEST(SbrFloat, DivisionIsRenormalisedToTheExactQuotient) {
  const DivCase kCases[] = {
      {"1 / 1", 0x40000000, 1, 0x40000000, 1, 1.0},
      {"0.75 / 0.5 (no renormalising shift)", 0x60000000, 0, 0x40000000, 0, 1.5},
      {"0.5 / 0.75 (one shift)", 0x40000000, 0, 0x60000000, 0, 2.0 / 3},
      {"unnormalised operands", 3, 31, 0x00000007, 20, 3.0 / (7.0 / 2048)},
      {"negative divisor", 0x40000000, 10, -0x60000000, -5, -(512.0 / (0.75 / 32))},
      {"largest over smallest mantissa", 0x7fffffff, 0, 0x40000000, 0, 0x7fffffff / 1073741824.0},
      {"most negative dividend", kMin, 0, 0x40000000, 0, -2.0},
      {"energies 2^40 / 3", 0x40000000, 41, 0x60000000, 2, std::ldexp(1.0, 40) / 3},
  };
  for (const DivCase& c : kCases) {
    SCOPED_TRACE(c.what);
    sbr_fl r = sbr_float_div(c.m1, c.e1, c.m2, c.e2);
    EXPECT_TRUE(normalised(r)) << std::hex << r.m;
    // The error is relative, so one limit serves results of any size, and a wrong sign gives a
    // ratio near -1. One mantissa unit is at most 2^-30, about 1e-9, which leaves room for roughly
    // ten.
    EXPECT_NEAR(value(r) / c.exact, 1.0, 1e-8) << value(r);
  }
  // A zero dividend drops its own exponent 3 for the fixed zero exponent.
  sbr_fl z = sbr_float_div(0, 3, 0x40000000, 0);
  EXPECT_EQ(z.m, 0);
  EXPECT_EQ(z.e, SBR_FLOAT_ZERO_EXP);
  // Division by zero does not trap; it returns the largest mantissa at exponent 127.
  sbr_fl big = sbr_float_div(0x40000000, 0, 0, 0);
  EXPECT_EQ(big.m, 0x7fffffff);
  EXPECT_EQ(big.e, 127);
}

struct SqrtCase {
  const char* what;
  int32_t m;
  int e;
  double exact;
  int e_out;  // exponent of the normalised result
};

TEST(SbrFloat, SquareRootHalvesTheExponentAndHandlesOddOnes) {
  const SqrtCase kCases[] = {
      {"2 (even exponent)", 0x40000000, 2, std::sqrt(2.0), 1},
      {"1 (odd exponent: times sqrt 0.5)", 0x40000000, 1, 1.0, 1},
      {"4 (odd)", 0x40000000, 3, 2.0, 2},
      {"0.25 (odd, negative)", 0x40000000, -1, 0.5, 0},
      {"0.75 * 2^-6 (even, negative)", 0x60000000, -6, std::sqrt(0.75 / 64), -2},
      {"unnormalised 2^-11 * 2^10", 0x00100000, 10, std::sqrt(0.5), 0},
      {"largest mantissa, 2^42", 0x7fffffff, 42, std::sqrt(0x7fffffff / 1073741824.0 * std::ldexp(1.0, 41)), 21},
  };
  for (const SqrtCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // The root may come back unnormalised, so it is normalised before its exponent is compared.
    sbr_fl r = sbr_float_norm(sbr_float_sqrt(c.m, c.e));
    EXPECT_NEAR(value(r) / c.exact, 1.0, 1e-8) << value(r);
    // Results just below a power of two normalise one step lower.
    EXPECT_LE(std::abs(r.e - c.e_out), 1);
  }
  // Zero and negative inputs share one result, and the input exponent 7 does not carry over.
  for (int32_t m : {0, -1, kMin}) {
    sbr_fl r = sbr_float_sqrt(m, 7);
    EXPECT_EQ(r.m, 0) << m;
    EXPECT_EQ(r.e, -32) << m;
  }
}

TEST(SbrFloat, ProductsAndComparisons) {
  EXPECT_NEAR(value(sbr_float_mul({0x60000000, 3}, {-0x40000000, -2})), -0.75 * 8 * 0.5 / 4, 1e-9);
  // +1.0 is not a mantissa. The tolerance admits both 0.5 at exponent 1 and 0x7fffffff at exponent
  // 0, which is 2^-31 short.
  sbr_fl sq = sbr_float_mul({kMin, 0}, {kMin, 0});  // (-1)^2 stays within the word
  EXPECT_NEAR(value(sq), 1.0, 1e-9);
  EXPECT_TRUE(sbr_float_less({0x40000000, 3}, {0x40000000, 4}));
  EXPECT_TRUE(sbr_float_less({0x10000000, 5}, {0x7fffffff, 3}));  // 1 against 1.99..: unnormalised
  EXPECT_FALSE(sbr_float_less({0x40000000, 4}, {0x40000000, 4}));
  // Zero is below the tiniest positive value although its exponent is larger, so comparing
  // exponents alone would fail.
  EXPECT_TRUE(sbr_float_less({0, -32}, {1, -100}));
  // The second argument is the number of fraction bits: 0.5 * 2^5 = 16, stored as 16 << 16. Values
  // too large saturate and values too small become 0.
  EXPECT_EQ(sbr_float_to_fixed({0x40000000, 5}, 16), 16 << 16);
  EXPECT_EQ(sbr_float_to_fixed({0x40000000, 40}, 0), 0x7fffffff);
  EXPECT_EQ(sbr_float_to_fixed({0x40000000, -40}, 0), 0);
  EXPECT_NEAR(value(sbr_float_from_int(48)), 48.0, 0);
}

// The exponent sits in the low byte with a bias added. For 0x123456ff at exponent 0 and bias 16,
// two left shifts give 0x48d15bfc; the top three bytes stay and the low byte becomes 0 - 2 + 16 =
// 14.
TEST(SbrFloat, PackedWordsCarryTheBiasedExponent) {
  // 64 * 2^h for envelope values in 3 dB steps, 64 * 2^(h/2) in 1.5 dB
  // steps (odd h: mantissa sqrt(0.5)); noise 2^(6 - q).
  struct {
    int h, amp_res;
    double exact;
  } kEnv[] = {{0, 1, 64},
              {10, 1, 65536},
              {35, 1, 64 * std::ldexp(1.0, 35)},
              {0, 0, 64},
              {3, 0, 64 * std::pow(2, 1.5)},
              {70, 0, 64 * std::ldexp(1.0, 35)}};
  for (const auto& c : kEnv) {
    sbr_fl v = sbr_float_unpack(sbr_float_env(c.h, c.amp_res), SBR_ENV_BIAS);
    // Only odd h in 1.5 dB steps is inexact: the mantissa sqrt(0.5) loses its low byte, a relative
    // error below 1.7e-7.
    EXPECT_NEAR(value(v) / c.exact, 1.0, 2e-7) << c.h << " " << c.amp_res;
  }
  // 64 is 0.5 * 2^7, and 7 plus a bias of 16 gives 23.
  EXPECT_EQ(sbr_float_env(0, 1), 0x40000000u | 23);
  for (int q : {0, 6, 30})
    EXPECT_DOUBLE_EQ(value(sbr_float_unpack(sbr_float_noise(q), SBR_NOISE_BIAS)), std::ldexp(1.0, 6 - q));
  EXPECT_EQ(sbr_float_noise(0), 0x40000000u | 45);
  // Packing drops the low mantissa byte, normalises, limits the field.
  EXPECT_EQ(sbr_float_pack({0x123456ff, 0}, 16), 0x48d15b00u | 14);
  EXPECT_EQ(sbr_float_pack({-0x40000000, 1}, 16), 0x80000000u | 16);  // -1: [-1, -0.5)
  EXPECT_EQ(sbr_float_pack({0x40000000, 300}, 16), 0x40000000u | 255);
  // The biased exponent would be -17 + 16 = -1, so the whole word becomes zero instead of wrapping
  // into a huge exponent.
  EXPECT_EQ(sbr_float_pack({0x40000000, -17}, 16), 0u);
  EXPECT_EQ(sbr_float_unpack(0, 38).m, 0);
}

// fx_norm counts the left shifts a value takes before its sign would change, hence 31 for -1 but
// 30 for 1; zero gives 0.
TEST(SbrFloat, IntegerHelpers) {
  struct {
    int32_t x;
    int n;
  } kNorm[] = {{1, 30},   {0x40000000, 0},  {0x3fffffff, 1},  {-1, 31},
               {kMin, 0}, {-0x40000000, 1}, {-0x40000001, 0}, {0, 0}};
  for (const auto& c : kNorm) EXPECT_EQ(fx_norm(c.x), c.n) << c.x;
  // The true magnitude 2^31 does not fit, so it saturates.
  EXPECT_EQ(fx_abs(kMin), 0x7fffffff);
  EXPECT_EQ(fx_abs(-5), 5);
  EXPECT_EQ(fx_div_int(100, 7), 14u);
  EXPECT_EQ(fx_div_int(0xffffffffu, 1), 0xffffffffu);
  EXPECT_EQ(fx_div_int(0xffffffffu, 0x10000u), 0xffffu);
  EXPECT_EQ(fx_div_int(5, 0), 0u);
  // The third argument is the number of fraction bits and the result is truncated: 256 / 3 = 85.33
  // gives 85.
  EXPECT_EQ(fx_div_frac(1, 3, 8), 85u);
  EXPECT_EQ(fx_div_frac(1, 2, 31), 1u << 30);
  EXPECT_EQ(fx_div_frac(0xfffffffeu, 0xffffffffu, 31), 0x7fffffffu);
  EXPECT_EQ(fx_div_frac(3, 3, 8), 0u);  // not a fraction
  // The result has 16 fraction bits: log2(64 / 1) = 6 gives 6 << 16.
  EXPECT_EQ(sbr_float_log2_diff(64, 1), 6 << 16);
  EXPECT_EQ(sbr_float_log2_diff(16, 32), -(1 << 16));
  EXPECT_EQ(sbr_float_log2_diff(0, 1), 0);  // limited to 1..64
}

}  // namespace
