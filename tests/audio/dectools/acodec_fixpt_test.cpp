// Square root and table division of the audio decoders against exact
// integer arithmetic: the edges of the operand ranges, every step of the
// reciprocal table, and a fixed pseudo-random sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "acodec_fixpt.h"
#include "tests/support/param_name.h"

using namespace acodec;

namespace {

// Holds no expected quotient: the test takes it from the native 64-bit division, so b must not be
// 0 here.
struct div_case_t {
  const char* name;
  uint64_t a;
  uint32_t b;
};

std::string case_name(const div_case_t& c) { return c.name; }
VIREO_PARAM_PRINTER(div_case_t)

constexpr uint64_t kTop = (uint64_t{1} << 62) - 1;  // largest dividend

// The neighbouring rows around 7 * b catch a quotient that is off by one: 7b - 1 must give 6 and
// 7b must give 7. In the last row, 0x3fffffff * 2^31 / 2^30 gives 0x7ffffffe.
const div_case_t kDivCases[] = {
    {"zero_dividend", 0, 12345},
    {"divisor_one", kTop, 1},
    {"divisor_two", kTop, 2},
    {"largest_divisor", kTop, 0xffffffffu},
    {"power_of_two_divisor", kTop, 0x80000000u},
    {"just_below_a_multiple", 7 * uint64_t{0x9e3779b9u} - 1, 0x9e3779b9u},
    {"exact_multiple", 7 * uint64_t{0x9e3779b9u}, 0x9e3779b9u},
    {"dividend_below_divisor", 99, 100},
    {"noise_scale_small_root", uint64_t{1} << 46, 3},
    {"noise_scale_large_root", uint64_t{1} << 46, 1048575},
    {"q31_quotient", uint64_t{0x3fffffff} << 31, 0x40000000u},
};

class DivTableTest : public ::testing::TestWithParam<div_case_t> {};

TEST_P(DivTableTest, GivesTheExactQuotient) {
  const div_case_t& c = GetParam();
  EXPECT_EQ(fx_div_table(c.a, c.b), c.a / c.b);
}

INSTANTIATE_TEST_SUITE_P(Acodec, DivTableTest, ::testing::ValuesIn(kDivCases), vtest::CaseName());

TEST(DivTableSweepTest, EveryTableStepAndARandomSampleAreExact) {
  // Both ends of each of the 256 steps of normalised divisors, at several
  // scales.
  for (uint32_t i = 0; i < 256; ++i)
    for (int shift : {0, 9, 17, 23}) {
      // For i = 255, (257 + i) << 23 is 2^32, which wraps to 0 in 32 bits; subtracting 1 then
      // gives 0xffffffff, the intended upper end. At shift 23 both ends are the same divisor, 256
      // + i.
      const uint32_t lo = ((256 + i) << 23) >> shift, hi = (((257 + i) << 23) - 1) >> shift;
      for (uint32_t b : {lo, hi})
        for (uint64_t a : {kTop, uint64_t{1} << 46, uint64_t{b} * 3 + 2})
          ASSERT_EQ(fx_div_table(a, b), a / b) << a << " / " << b;
    }
  // The xorshift state must start nonzero, because zero would only ever produce zero. The fixed
  // seed makes a failure repeatable.
  uint64_t x = 0x853c49e6748fea9bull;
  for (int k = 0; k < 20000; ++k) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Shifting by at least 2 keeps the dividend within kTop, and the changing shift varies its
    // length.
    const uint64_t a = x >> (2 + (k % 40));
    // Setting the low bit rules out a zero divisor, for which the native division is undefined.
    const uint32_t b = static_cast<uint32_t>(x >> (k % 31)) | 1u;
    ASSERT_EQ(fx_div_table(a, b), a / b) << a << " / " << b;
  }
}

TEST(DivTableSweepTest, ZeroDivisorGivesTheLargestValue) { EXPECT_EQ(fx_div_table(5, 0), ~uint64_t{0}); }

// Each row keeps a below 2^(2n), so the root fits in n bits. For n = 20 the largest a is 2^40 - 1,
// one short of the square of 2^20, hence the root 2^20 - 1.
struct sqrt_case_t {
  const char* name;
  uint64_t a;
  int n;
  uint32_t root;
};

std::string case_name(const sqrt_case_t& c) { return c.name; }
VIREO_PARAM_PRINTER(sqrt_case_t)

const sqrt_case_t kSqrtCases[] = {
    {"zero", 0, 16, 0},
    {"one", 1, 1, 1},
    {"below_a_square", 99, 4, 9},
    {"square", 100, 4, 10},
    {"largest_for_n", (uint64_t{1} << 40) - 1, 20, (1u << 20) - 1},
    {"full_range", ~uint64_t{0}, 32, 0xffffffffu},
    {"square_of_largest_word", uint64_t{0xffffffffu} * 0xffffffffu, 32, 0xffffffffu},
    {"more_bits_than_needed", 1000000, 32, 1000},
};

class SqrtTest : public ::testing::TestWithParam<sqrt_case_t> {};

TEST_P(SqrtTest, GivesTheRootRoundedDown) {
  const sqrt_case_t& c = GetParam();
  EXPECT_EQ(fx_sqrt(c.a, c.n), c.root);
}

INSTANTIATE_TEST_SUITE_P(Acodec, SqrtTest, ::testing::ValuesIn(kSqrtCases), vtest::CaseName());

TEST(SqrtSweepTest, RootsOfARandomSampleAreFloors) {
  uint64_t x = 0x2545f4914f6cdd1dull;
  for (int k = 0; k < 20000; ++k) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const uint64_t a = x >> (k % 64);
    // Half the bit length of a, rounded up: 1000000 has 20 bits and gives n = 10. The a | 1 is
    // needed because __builtin_clzll is undefined for 0.
    const int n = (64 - __builtin_clzll(a | 1) + 1) / 2;
    const uint64_t r = fx_sqrt(a, n);
    // The two bounds together admit only the floor of the root. r is held in 64 bits so that its
    // square is not cut to 32.
    ASSERT_LE(r * r, a) << a;
    ASSERT_GT((r + 1) * (r + 1), a) << a;
  }
}

}  // namespace
