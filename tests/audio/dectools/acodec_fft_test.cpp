// Transform kernels of the audio decoders against double-precision sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "acodec_bits.h"
#include "acodec_fft.h"

using namespace acodec;

namespace {

// Direct O(m²) DCT-IV without a scale factor: y[p] = sum over k of x[k] cos(pi/m (p + 1/2)(k +
// 1/2)). Any scaling in a fixed-point kernel must therefore be reported through its exponent.
std::vector<double> dct4(const std::vector<int32_t>& x) {
  size_t m = x.size();
  std::vector<double> y(m);
  for (size_t p = 0; p < m; ++p) {
    double s = 0;
    for (size_t k = 0; k < m; ++k) s += x[k] * std::cos(M_PI / m * (p + 0.5) * (k + 0.5));
    y[p] = s;
  }
  return y;
}

// m also picks the kernel in MatchesDoubleDct4: 1024 takes the long entry point, any other value
// the short one.
struct ImdctCase {
  const char* name;
  int m;
  int kind;  // 0 noise, 1 single full-scale line, 2 quiet noise, 3 full-scale noise, 4 coherent
};

class ImdctTest : public ::testing::TestWithParam<ImdctCase> {};

// The case's input lines; with most_negative, full-scale noise also holds
// the most negative word.
std::vector<int32_t> case_input(const ImdctCase& c, unsigned seed, bool most_negative) {
  std::mt19937 rng(seed);
  std::vector<int32_t> x(c.m, 0);
  if (c.kind == 1) {
    x[5] = 0x7fffffff;
  } else if (c.kind == 4) {
    // Full-scale line pairs X[2j] + i X[m-1-2j] = A exp(+i pi (j + 1/8) / m):
    // rotated, every complex value is A, so the whole transform's growth
    // lands in one sum of every stage (the largest values the stages see).
    const double a = 0x7fffffff;
    // For even m, the indices 2j and m-1-2j fill every slot exactly once. The angle stays between
    // 0 and pi/2, so both parts are non-negative and at most a, and the rounded values fit in 32
    // bits.
    for (int j = 0; j < c.m / 2; ++j) {
      const double t = M_PI * (j + 0.125) / c.m;
      x[2 * j] = static_cast<int32_t>(std::lround(a * std::cos(t)));
      x[c.m - 1 - 2 * j] = static_cast<int32_t>(std::lround(a * std::sin(t)));
    }
  } else {
    int32_t amp = c.kind == 2 ? 300 : (c.kind == 3 ? 0x7fffffff : 1 << 24);
    std::uniform_int_distribution<int32_t> d(-amp, amp);
    for (auto& v : x) v = d(rng);
    // The symmetric distribution cannot draw -2^31, since its lower bound is -0x7fffffff, so the
    // value is planted by hand.
    if (most_negative && c.kind == 3) x[c.m / 3] = static_cast<int32_t>(0x80000000);
  }
  return x;
}

// At least 22 bits of precision relative to the block's peak: the largest
// error of out * 2^exp against the double-precision transform of in.
void expect_dct4_precision(const std::vector<int32_t>& in, const std::vector<int32_t>& out, int exp) {
  // The input must not be all zero: the peak would be 0 and the strict comparison below could not
  // hold. A peak of 2^31 allows an error just under 2^31 / 2^22 = 512.
  std::vector<double> ref = dct4(in);
  double peak = 0, err = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    peak = std::max(peak, std::fabs(ref[i]));
    err = std::max(err, std::fabs(std::ldexp(out[i], exp) - ref[i]));
  }
  EXPECT_LT(err, peak * std::ldexp(1.0, -22)) << "exp " << exp;
}

TEST_P(ImdctTest, MatchesDoubleDct4) {
  const ImdctCase& c = GetParam();
  // The kernel works in place, so x keeps the untouched input for the reference sum.
  std::vector<int32_t> x = case_input(c, 7, false), buf = x;
  int exp = 0;
  if (c.m == 1024)
    acodec_imdct_long(buf.data(), &exp);
  else
    acodec_imdct_short(buf.data(), &exp);
  expect_dct4_precision(x, buf, exp);
}

TEST_P(ImdctTest, Radix4MatchesDoubleDct4) {
  const ImdctCase& c = GetParam();
  // The work area and the exponent start with junk, so a kernel that relied on either being
  // cleared would miss the reference.
  std::vector<int32_t> x = case_input(c, 11, true), buf = x, work(c.m, 0x5a5a5a5a);
  int exp = 99;
  acodec_imdct_radix8(buf.data(), c.m, work.data(), &exp);
  expect_dct4_precision(x, buf, exp);
}

// Silence must come back as zeros with exponent 0, replacing the 7 set before the call. With 512
// points the buffer must stay unchanged.
TEST(ImdctRadix4Test, ZeroInputAndOtherSizes) {
  std::vector<int32_t> buf(1024, 0), work(1024, 0);
  int exp = 7;
  acodec_imdct_radix8(buf.data(), 1024, work.data(), &exp);
  EXPECT_EQ(exp, 0);
  for (int32_t v : buf) ASSERT_EQ(v, 0);
  std::vector<int32_t> x(512, 1000), y = x;
  acodec_imdct_radix8(y.data(), 512, work.data(), &exp);
  EXPECT_EQ(exp, 0);
  EXPECT_EQ(y, x);
}

// The name generator turns each case's name into the test's suffix, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Transforms, ImdctTest,
                         ::testing::Values(ImdctCase{"long_noise", 1024, 0}, ImdctCase{"long_tone", 1024, 1},
                                           ImdctCase{"long_quiet", 1024, 2}, ImdctCase{"long_full", 1024, 3},
                                           ImdctCase{"long_coherent", 1024, 4}, ImdctCase{"short_noise", 128, 0},
                                           ImdctCase{"short_tone", 128, 1}, ImdctCase{"short_full", 128, 3},
                                           ImdctCase{"short_coherent", 128, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs 8, 64 and 512 interleaved complex points. The output times 2^exp must equal the forward DFT
// without a 1/n factor.
TEST(CfftTest, ConditionalScalingMatchesDft) {
  for (int log2n : {3, 6, 9}) {
    int n = 1 << log2n;
    std::mt19937 rng(log2n);
    std::uniform_int_distribution<int32_t> d(-(1 << 30), 1 << 30);
    std::vector<int32_t> buf(2 * n);
    for (auto& v : buf) v = d(rng);
    std::vector<int32_t> in = buf;
    int flag = 0, exp = 0;
    acodec_cfft_bfp(buf.data(), log2n, &flag, &exp, 0x7fffffff);
    double peak = 0, err = 0;
    for (int k = 0; k < n; ++k) {
      double re = 0, im = 0;
      for (int t = 0; t < n; ++t) {
        // The product starts with a double, so k * t is never formed as an integer.
        double a = -2 * M_PI * k * t / n;
        re += in[2 * t] * std::cos(a) - in[2 * t + 1] * std::sin(a);
        im += in[2 * t] * std::sin(a) + in[2 * t + 1] * std::cos(a);
      }
      // The peak is a complex magnitude, while the errors are taken for the real and imaginary
      // parts separately.
      peak = std::max(peak, std::hypot(re, im));
      err = std::max(err, std::fabs(std::ldexp(buf[2 * k], exp) - re));
      err = std::max(err, std::fabs(std::ldexp(buf[2 * k + 1], exp) - im));
    }
    EXPECT_LT(err, peak * std::ldexp(1.0, -24)) << "n " << n;
  }
}

TEST(CfftTest, ZeroBufferHalvesOnceWithoutFlag) {
  std::vector<int32_t> buf(1024, 0);
  // The flag starts nonzero to show that the call clears it even when there is no data to scale.
  int flag = 5, exp = 0;
  acodec_cfft_bfp(buf.data(), 9, &flag, &exp, kImdctStageGain);
  EXPECT_EQ(exp, 1);
  EXPECT_EQ(flag, 0);
}

TEST(CfftTest, SmallFftScalesByOneOverN) {
  for (int n : {8, 16, 32}) {
    std::vector<int32_t> buf(2 * n, 0);
    // The plain sum in bin 0 would be n * 2^28, already 2^31 for n = 8 and too large for the word.
    // Getting 2^28 back shows the division by n.
    for (int i = 0; i < n; ++i) buf[2 * i] = 1 << 28;  // constant: all energy in bin 0
    acodec_cfft_small(buf.data(), n, -1);
    EXPECT_NEAR(buf[0], 1 << 28, 64) << n;
    for (int i = 1; i < n; ++i) EXPECT_NEAR(buf[2 * i], 0, 64) << n << " bin " << i;
  }
}

// Halves round away from zero: 0x18000 is 1.5 and gives 2, -1.5 gives -2. 0x7fff8000 is 32767.5,
// which would round to 32768 and is clamped. A negative shift count shifts right.
TEST(HelpersTest, RoundingAndSaturation) {
  EXPECT_EQ(acodec_round16(0x7fff8000), 32767);
  EXPECT_EQ(acodec_round16(-0x7fff8000), -32768);
  EXPECT_EQ(acodec_round16(static_cast<int32_t>(0x80000000)), -32768);
  EXPECT_EQ(acodec_round16(0x18000), 2);
  EXPECT_EQ(acodec_round16(-0x18000), -2);
  EXPECT_EQ(acodec_shl_sat(0x20000000, 2), 0x7fffffff);
  EXPECT_EQ(acodec_shl_sat(-0x20000000, 2), static_cast<int32_t>(0x80000000));
  EXPECT_EQ(acodec_shl_sat(0x100, 4), 0x1000);
  EXPECT_EQ(acodec_shl_sat(-0x100, -4), -0x10);
  int32_t z[4] = {0, 0, 0, 0};
  EXPECT_EQ(acodec_headroom(z, 4), 31);
  int32_t v[3] = {0, 0x100, -0x200};
  // -0x200 is -2^9, and 22 places take it exactly to -2^31, which still fits; 0x100 only reaches
  // 2^30.
  EXPECT_EQ(acodec_headroom(v, 3), 22);
}

TEST(BitsTest, ReadsPastTheEndGiveZeroAndOverrun) {
  const uint8_t data[3] = {0xa5, 0xff, 0x01};
  acodec_bits_t bs;
  bs_init(&bs, data, 3);
  EXPECT_EQ(bs_read_bits(&bs, 4), 0xau);
  EXPECT_EQ(bs_read_bits(&bs, 12), 0x5ffu);
  EXPECT_EQ(bs_bits_left(&bs), 8);
  EXPECT_EQ(bs.overrun, 0);
  // Only the byte 0x01 is left, so its 8 bits come first and four zero bits fill the low end:
  // 0x010. The remaining count then stops at 0 instead of going negative.
  EXPECT_EQ(bs_read_bits(&bs, 12), 0x010u);
  EXPECT_EQ(bs.overrun, 1);
  EXPECT_EQ(bs_bits_left(&bs), 0);
}

}  // namespace
