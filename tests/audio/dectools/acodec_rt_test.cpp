// Real transforms of the SBR filterbanks against their definitions in
// double precision: DCT-IV and DST-IV of 32 and 64 points and the analysis
// modulation, for an impulse, a full-range random input and a pre-shift;
// the 32-point DCT-III for impulses on every input group, its full input
// range (constant and alternating at +-2^25) and random inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "acodec_rt.h"
#include "tests/support/param_name.h"

using namespace acodec;

namespace {

struct rt_case_t {
  const char* name;
  int n;
  int amp_bits;  // inputs up to 2^amp_bits (impulse: 0 = a single line of 2^23)
  int s;         // pre-shift
};

std::string case_name(const rt_case_t& c) { return c.name; }
VIREO_PARAM_PRINTER(rt_case_t)

const rt_case_t kCases[] = {
    {"n64_impulse", 64, 0, 0}, {"n64_random", 64, 24, 0}, {"n64_quiet", 64, 8, 0},    {"n64_shifted", 64, 30, 6},
    {"n32_impulse", 32, 0, 0}, {"n32_random", 32, 24, 0}, {"n32_shifted", 32, 28, 4},
};

std::vector<rt_case_t> cases_of(int n) {
  std::vector<rt_case_t> v;
  for (const rt_case_t& c : kCases)
    if (c.n == n) v.push_back(c);
  return v;
}

std::vector<int32_t> input(const rt_case_t& c, int len) {
  std::vector<int32_t> a(len, 0);
  if (c.amp_bits == 0) {
    a[5] = 1 << 23;
    return a;
  }
  uint32_t seed = 0x9e3779b9u + static_cast<uint32_t>(c.n * 7 + c.s);
  const int64_t amp = (int64_t{1} << c.amp_bits) - 1;
  for (auto& v : a) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int32_t>(static_cast<int64_t>(seed % (2 * amp + 1)) - amp);
  }
  return a;
}

class RealTransformTest : public ::testing::TestWithParam<rt_case_t> {};

// Results in the units of the input shifted down by s: within a few units
// of the exact sums (the FFT rounds at every stage).
void expect_near_sums(const std::vector<int64_t>& got, const std::vector<double>& want, int s, const char* what) {
  for (size_t j = 0; j < want.size(); ++j)
    ASSERT_NEAR(static_cast<double>(got[j]), want[j] / std::ldexp(1.0, s), 6.0) << what << " " << j;
}

TEST_P(RealTransformTest, DctAndDstFourMatchTheirSums) {
  const rt_case_t& c = GetParam();
  const std::vector<int32_t> a = input(c, c.n);
  std::vector<double> cs(c.n), sn(c.n);
  for (int j = 0; j < c.n; ++j)
    for (int k = 0; k < c.n; ++k) {
      const double t = M_PI * (2 * j + 1) * (2 * k + 1) / (4.0 * c.n);
      cs[j] += a[k] * std::cos(t);
      sn[j] += a[k] * std::sin(t);
    }
  std::vector<int64_t> y(c.n, 0x7777);
  acodec_rt_c(a.data(), c.n, c.s, y.data());
  expect_near_sums(y, cs, c.s, "DCT-IV");
  acodec_rt_d(a.data(), c.n, c.s, y.data());
  expect_near_sums(y, sn, c.s, "DST-IV");
}

// The analysis modulation takes 64 sums: only the 64-point cases.
class AnalysisTest : public ::testing::TestWithParam<rt_case_t> {};

TEST_P(AnalysisTest, AnalysisMatchesTheModulationSum) {
  const rt_case_t& c = GetParam();
  const std::vector<int32_t> u = input(c, 64);
  for (int bands : {32, 13}) {
    int64_t y[32][2];
    for (auto& v : y) v[0] = v[1] = 0x7777;
    acodec_rt_b(u.data(), 64, c.s, bands, y);
    for (int k = 0; k < 32; ++k) {
      if (k >= bands) {
        EXPECT_EQ(y[k][0], 0x7777) << "band " << k << " above the band count is left alone";
        continue;
      }
      double re = 0, im = 0;
      for (int j = 0; j < 64; ++j) {
        const double t = M_PI * (2 * k + 1) * (4 * j - 639) / 256.0;
        re += u[j] * std::cos(t);
        im += u[j] * std::sin(t);
      }
      ASSERT_NEAR(static_cast<double>(y[k][0]), re / std::ldexp(1.0, c.s), 6.0) << "band " << k;
      ASSERT_NEAR(static_cast<double>(y[k][1]), im / std::ldexp(1.0, c.s), 6.0) << "band " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Acodec, RealTransformTest, ::testing::ValuesIn(kCases), vtest::CaseName());
INSTANTIATE_TEST_SUITE_P(Acodec, AnalysisTest, ::testing::ValuesIn(cases_of(64)), vtest::CaseName());

struct rt32_case_t {
  const char* name;
  int impulse;   // the one nonzero input (2^23), or -1
  int pattern;   // 0 random, 1 constant, 2 alternating signs
  int amp_bits;  // inputs up to 2^amp_bits - 1 (the largest allowed: 25)
};

std::string case_name(const rt32_case_t& c) { return c.name; }
VIREO_PARAM_PRINTER(rt32_case_t)

const rt32_case_t kRt32Cases[] = {
    {"impulse_first", 0, 0, 0},      {"impulse_5", 5, 0, 0},
    {"impulse_middle", 16, 0, 0},    {"impulse_last", 31, 0, 0},
    {"full_constant", -1, 1, 25},    {"full_negative", -1, 1, -25},
    {"full_alternating", -1, 2, 25}, {"full_random", -1, 0, 25},
    {"random", -1, 0, 20},           {"quiet", -1, 0, 6},
};

class Dct3Test : public ::testing::TestWithParam<rt32_case_t> {};

// y[k] = sum_n a[n] cos(pi (2k+1) n / 64): within 6 units of the exact sum
// over the whole input range (each of the FFT's stages and the input
// butterflies round once).
TEST_P(Dct3Test, MatchesTheSum) {
  const rt32_case_t& c = GetParam();
  int32_t a[32] = {};
  const int32_t amp = c.amp_bits < 0 ? -((1 << -c.amp_bits) - 1) : (1 << c.amp_bits) - 1;
  uint32_t seed = 0x2545f491u + static_cast<uint32_t>(c.amp_bits);
  for (int n = 0; n < 32; ++n) {
    if (c.impulse >= 0) {
      a[n] = n == c.impulse ? 1 << 23 : 0;
    } else if (c.pattern == 1) {
      a[n] = amp;
    } else if (c.pattern == 2) {
      a[n] = n & 1 ? -amp : amp;
    } else {
      seed = seed * 1664525u + 1013904223u;
      a[n] = static_cast<int32_t>(static_cast<int64_t>(seed % (2 * static_cast<uint32_t>(amp) + 1)) - amp);
    }
  }
  int32_t y[32];
  acodec_rt32_a(a, y);
  for (int k = 0; k < 32; ++k) {
    double want = 0;
    for (int n = 0; n < 32; ++n) want += a[n] * std::cos(M_PI * (2 * k + 1) * n / 64.0);
    ASSERT_NEAR(y[k], want, 6.0) << "result " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Acodec, Dct3Test, ::testing::ValuesIn(kRt32Cases), vtest::CaseName());

TEST(RealTransformSizeTest, SizesWithoutATableLeaveTheOutput) {
  std::vector<int32_t> a(64, 1000);
  std::vector<int64_t> y(64, 5);
  int64_t z[32][2] = {{5, 5}};
  acodec_rt_c(a.data(), 16, 0, y.data());
  acodec_rt_d(a.data(), 48, 0, y.data());
  acodec_rt_b(a.data(), 32, 0, 32, z);
  for (int64_t v : y) EXPECT_EQ(v, 5);
  EXPECT_EQ(z[0][0], 5);
}

}  // namespace
