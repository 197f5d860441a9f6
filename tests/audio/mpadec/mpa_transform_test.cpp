// Fast transforms of the MPEG audio decoder against their sums computed in
// double precision: ordinary inputs, and inputs at the largest level each
// caller feeds, with signs that drive one output to its largest value (an
// overflow inside the transform shows there).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mpa_transform.h"
#include "tests/support/param_name.h"

using namespace mpadec;

namespace {

struct transform_case_t {
  const char* name;
  int n;
  bool dct2;              // X[m] = sum x[k] cos(m (2k + 1) pi / 2n), else the DCT-IV
  void (*run)(int32_t*);  // in place
  int32_t limit;          // largest input magnitude the decoder feeds
  int shift;              // outputs are the sums shifted down by this many bits
};

std::string case_name(const transform_case_t& c) { return c.name; }
VIREO_PARAM_PRINTER(transform_case_t)

double basis(const transform_case_t& c, int m, int k) {
  return c.dct2 ? std::cos(M_PI * m * (2 * k + 1) / (2 * c.n)) : std::cos(M_PI * (2 * m + 1) * (2 * k + 1) / (4 * c.n));
}

// Largest error of the transform of `in`, in units of the output LSB.
double error_lsb(const transform_case_t& c, const std::vector<int32_t>& in) {
  std::vector<int32_t> x = in;
  c.run(x.data());
  double worst = 0;
  for (int m = 0; m < c.n; ++m) {
    double ref = 0;
    for (int k = 0; k < c.n; ++k) ref += in[k] * basis(c, m, k);
    ref = std::ldexp(ref, -c.shift);
    worst = std::max(worst, std::fabs(x[m] - ref));
  }
  return worst;
}

class MpaTransformTest : public ::testing::TestWithParam<transform_case_t> {};

TEST_P(MpaTransformTest, MatchesTheSumForOrdinaryInputs) {
  const transform_case_t& c = GetParam();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> level(-(1 << (24 + c.shift)), 1 << (24 + c.shift));  // +-1.0
  double worst = 0;
  for (int t = 0; t < 2000; ++t) {
    std::vector<int32_t> in(c.n);
    for (auto& v : in) v = level(rng);
    worst = std::max(worst, error_lsb(c, in));
  }
  EXPECT_LT(worst, 12.0);
}

TEST_P(MpaTransformTest, LargestInputsDoNotOverflow) {
  const transform_case_t& c = GetParam();
  for (int m = 0; m < c.n; ++m) {
    std::vector<int32_t> in(c.n);
    for (int k = 0; k < c.n; ++k) in[k] = basis(c, m, k) < 0 ? -c.limit : c.limit;
    EXPECT_LT(error_lsb(c, in), 40.0) << "output " << m;
    for (auto& v : in) v = -v;
    EXPECT_LT(error_lsb(c, in), 40.0) << "output " << m << " negated";
  }
}

void dct4_18_q28(int32_t* x) { mpa_dct4_18_q28(x, x); }

const transform_case_t kCases[] = {
    {"dct32_synthesis", 32, true, mpa_dct32, 1 << 25, 0},      // +-2.0 in Q24
    {"dct4_18_from_q28", 18, false, dct4_18_q28, 3 << 28, 4},  // +-3.0 in Q28 into Q24
    {"dct4_6_short_imdct", 6, false, mpa_dct4_6, 3 << 24, 0},
};
INSTANTIATE_TEST_SUITE_P(Transforms, MpaTransformTest, ::testing::ValuesIn(kCases), vtest::CaseName());

}  // namespace
