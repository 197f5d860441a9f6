// The out-of-place radix-4/8 FFT with Q14 twiddles against a double-precision
// DFT at its own scale (1/n, positive exponent), its accepted sizes, and the
// codecs' arithmetic primitives it is built from.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "acodec_fft.h"
#include "acodec_fixpt.h"
#include "tests/support/param_name.h"

using namespace acodec;

namespace {

using cd = std::complex<double>;

// output[m] = 1/n sum_k input[k] exp(+2 pi i k m / n), in doubles.
std::vector<cd> reference(const std::vector<int32_t>& in, int n) {
  std::vector<cd> out(n);
  for (int m = 0; m < n; ++m) {
    cd s = 0;
    for (int k = 0; k < n; ++k) {
      const double a = 2 * M_PI * static_cast<double>((static_cast<int64_t>(k) * m) % n) / n;
      s += cd(in[2 * k], in[2 * k + 1]) * cd(std::cos(a), std::sin(a));
    }
    out[m] = s / static_cast<double>(n);
  }
  return out;
}

struct FftCase {
  int n;
  // Largest error allowed, in units of 2^-31 of full scale, for noise whose
  // complex magnitude reaches 0.99 of full scale, and the tone's least SNR.
  double noise_err;
  double tone_snr_db;
};
std::string case_name(const FftCase& c) { return "n" + std::to_string(c.n); }
VIREO_PARAM_PRINTER(FftCase)

class FftRadix4Test : public ::testing::TestWithParam<FftCase> {};

// Uniform noise inside the disc of radius 0.99 full scale.
std::vector<int32_t> noise(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> r(0, 1), a(0, 2 * M_PI);
  std::vector<int32_t> x(2 * n);
  for (int k = 0; k < n; ++k) {
    const double m = 0.99 * std::ldexp(1.0, 31) * std::sqrt(r(rng)), t = a(rng);
    x[2 * k] = static_cast<int32_t>(m * std::cos(t));
    x[2 * k + 1] = static_cast<int32_t>(m * std::sin(t));
  }
  return x;
}

TEST_P(FftRadix4Test, NoiseMatchesTheScaledDft) {
  const FftCase& c = GetParam();
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<int32_t> x = noise(c.n, seed * 977 + c.n);
    const std::vector<int32_t> kept = x;
    std::vector<int32_t> y(2 * c.n, 0x55555555);
    ASSERT_EQ(acodec_fft_radix4_pass(x.data(), y.data(), c.n), 0);
    EXPECT_EQ(x, kept) << "the input is left unchanged";
    const std::vector<cd> ref = reference(x, c.n);
    double err = 0;
    for (int m = 0; m < c.n; ++m) err = std::max(err, std::abs(cd(y[2 * m], y[2 * m + 1]) - ref[m]));
    EXPECT_LT(err, c.noise_err) << "seed " << seed;
  }
}

TEST_P(FftRadix4Test, ToneLandsInItsBin) {
  const FftCase& c = GetParam();
  for (int bin : {1, c.n / 2 - 1, c.n - 3}) {
    // x[k] = A exp(-2 pi i bin k / n) has all its energy in output[bin] = A.
    const double amp = 0.9 * std::ldexp(1.0, 31);
    std::vector<int32_t> x(2 * c.n);
    for (int k = 0; k < c.n; ++k) {
      const double a = -2 * M_PI * static_cast<double>((static_cast<int64_t>(bin) * k) % c.n) / c.n;
      x[2 * k] = static_cast<int32_t>(std::lround(amp * std::cos(a)));
      x[2 * k + 1] = static_cast<int32_t>(std::lround(amp * std::sin(a)));
    }
    std::vector<int32_t> y(2 * c.n);
    ASSERT_EQ(acodec_fft_radix4_pass(x.data(), y.data(), c.n), 0);
    const std::vector<cd> ref = reference(x, c.n);
    double sig = 0, err = 0;
    for (int m = 0; m < c.n; ++m) {
      sig += std::norm(ref[m]);
      err += std::norm(cd(y[2 * m], y[2 * m + 1]) - ref[m]);
    }
    EXPECT_NEAR(std::abs(ref[bin]), amp, 1e-6 * amp);
    EXPECT_GT(10 * std::log10(sig / err), c.tone_snr_db) << "bin " << bin;
  }
}

TEST_P(FftRadix4Test, ImpulseGivesOneNthEverywhere) {
  const int n = GetParam().n;
  for (const int32_t v : {0x40000000, -0x40000000, 0x12345600}) {
    std::vector<int32_t> x(2 * n, 0), y(2 * n, 1);
    x[0] = v;
    x[1] = -v / 2;
    ASSERT_EQ(acodec_fft_radix4_pass(x.data(), y.data(), n), 0);
    for (int m = 0; m < n; ++m) {
      // Every stage divides by its radix with a right shift (rounding down).
      ASSERT_EQ(y[2 * m], v / n) << "m " << m;
      ASSERT_EQ(y[2 * m + 1], (-v / 2) / n - ((-v / 2) % n != 0 ? 1 : 0)) << "m " << m;
    }
  }
}

// Bounds from measurement with margin: the Q14 twiddles (and the radix-8
// stage's 45-degree constant) keep every output within 2^-17 of full scale
// of the double-precision value (measured up to 2^-17.4); the 4-point
// transform has only the truncations of its shifts.
constexpr double kQ14Err = 1 << 14;
const FftCase kSizes[] = {
    {4, 4, 150},        {16, kQ14Err, 85}, {64, kQ14Err, 85},   // radix-4 first stage
    {8, kQ14Err, 85},   {32, kQ14Err, 85}, {128, kQ14Err, 85},  // radix-8 first stage
    {512, kQ14Err, 85},
};
INSTANTIATE_TEST_SUITE_P(Sizes, FftRadix4Test, ::testing::ValuesIn(kSizes), vtest::CaseName());

TEST(FftRadix4Sizes, OnlyTheFamiliesSizesAreAccepted) {
  // 256 and 1024 fall in the radix-4 family (above its 64); the others are
  // no power of two or below a first stage.
  for (int n : {256, 1024, 2048, 0, 1, 2, -8, 48, 96, 384, 640}) {
    std::vector<int32_t> x(2 * 2048, 0x100), y(2 * 2048, 0x7777);
    EXPECT_EQ(acodec_fft_radix4_pass(x.data(), y.data(), n), 1) << n;
    EXPECT_EQ(y, std::vector<int32_t>(2 * 2048, 0x7777)) << n << ": the output is untouched";
  }
}

TEST(CodecArithmetic, ProductsAndSaturation) {
  const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  struct Row {
    int32_t a, b, dbl, dbl_sat;
  } const rows[] = {
      {0x40000000, 0x40000000, 0x20000000, 0x20000000},  // 0.5 x 0.5
      {kMin, kMin, kMin, kMax},                          // -1 x -1: wraps, or saturates
      {kMax, kMax, 0x7ffffffe, 0x7ffffffe},              // lowest bit 0 after the doubling
      {3, 5, 0, 0},
      {-3, 5, -2, -2},  // the high word rounds down
      {0x12345678, -0x23456789, -0x05042e96, -0x05042e96},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(mul_q31_dbl(r.a, r.b), r.dbl) << r.a << " x " << r.b;
    EXPECT_EQ(mul_q31_dbl_sat(r.a, r.b), r.dbl_sat) << r.a << " x " << r.b;
  }
  EXPECT_EQ(add_sat(kMax, 1), kMax);
  EXPECT_EQ(add_sat(kMin, -1), kMin);
  EXPECT_EQ(sub_sat(kMin, 1), kMin);
  EXPECT_EQ(sub_sat(kMax, -1), kMax);
  EXPECT_EQ(sub_sat(-5, 7), -12);
  // 32 x 16: the signed low or high half of the packed word.
  const uint32_t w = 0xc0004000u;  // high -16384, low 16384
  EXPECT_EQ(mul32x16b(0x10000, w), 0x4000);
  EXPECT_EQ(mul32x16t(0x10000, w), -0x4000);
  EXPECT_EQ(mul32x16b(-1, w), -1) << "arithmetic shift rounds down";
  EXPECT_EQ(mla32x16b(100, 0x20000, w), 100 + 0x8000);
  EXPECT_EQ(mla32x16t(100, 0x20000, w), 100 - 0x8000);
}

}  // namespace
