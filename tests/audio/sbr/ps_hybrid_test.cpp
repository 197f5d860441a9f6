// The parametric-stereo hybrid filterbank: the two-band split's impulse
// response, the 8-band split's selectivity and its filter against the
// definition, the fold and the synthesis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ps_hybrid.h"

namespace {

struct Bank {
  std::vector<uint8_t> mem = std::vector<uint8_t>(PS_HYBRID_WORK_BYTES);
  ps_hybrid_t s{};
  Bank() {
    uint8_t* cur = mem.data();
    EXPECT_EQ(ps_hybrid_init(&s, &cur), 0);
    EXPECT_EQ(cur, mem.data() + PS_HYBRID_WORK_BYTES);
  }
};

// The two-band split is the prototype's: 0.5 at the centre plus (first
// output) or minus (second) the odd taps 0.01899, -0.07293, 0.30597 (the
// filter doubles the sum of its stored half taps), so that a tone in one
// half of the band leaves the other output nearly empty.
TEST(PsHybrid, TwoBandImpulseResponse) {
  Bank b;
  const int32_t v = 1 << 28;
  const double taps[12] = {0, 0.01899, 0, -0.07293, 0, 0.30597, 0, 0.30597, 0, -0.07293, 0, 0.01899};
  for (int slot = 0; slot < 16; slot++) {
    int32_t re[3] = {0, slot == 0 ? v : 0, 0}, im[3] = {0, 0, 0};
    int32_t o_re[10], o_im[10];
    ps_hybrid_analysis(re, im, o_re, o_im, &b.s, 0);
    int p = 12 - slot;  // the impulse's position in the line
    double want0 = 0, want1 = 0;
    if (p == 6) {
      want0 = want1 = v / 2.0;
    } else if (p >= 0 && p < 12 && (p & 1)) {
      want0 = taps[p] * v;
      want1 = -want0;
    }
    EXPECT_NEAR(o_re[6], want0, 64) << slot;
    EXPECT_NEAR(o_re[7], want1, 64) << slot;
    for (int k = 0; k < 10; k++) {
      EXPECT_EQ(o_im[k], 0) << slot;
      if (k != 6 && k != 7) {
        EXPECT_EQ(o_re[k], 0) << slot << " " << k;
      }
    }
  }
}

TEST(PsHybrid, EightBandSplitSelectsTheTonesBand) {
  // A complex tone at the centre of 8-band subband 1 ends up in output 1.
  Bank b;
  int32_t o_re[10] = {}, o_im[10] = {};
  for (int t = 0; t < 40; t++) {
    double ph = 2 * M_PI * 1.5 / 8 * t;
    int32_t re[3] = {(int32_t)(std::cos(ph) * (1 << 28)), 0, 0}, im[3] = {(int32_t)(std::sin(ph) * (1 << 28)), 0, 0};
    ps_hybrid_analysis(re, im, o_re, o_im, &b.s, 0);
  }
  double e[6];
  for (int k = 0; k < 6; k++) e[k] = std::hypot((double)o_re[k], (double)o_im[k]);
  for (int k = 0; k < 6; k++)
    if (k != 1) {
      EXPECT_LT(e[k], e[1] / 10) << k;
    }
  EXPECT_NEAR(e[1], 0.125 * 8 * (1 << 28) * 0.9, 0.2 * (1 << 28));
}

// The 8-band filter against its definition, y_k = sum_n g(n) x(12 - n)
// e^(j pi (2k + 1)(n - 6) / 8), in double precision and clipped to the
// word: within a few units for random lines of every size, and for lines
// of full-scale samples of either sign, whose outputs pass the full scale
// and saturate only at the end.
TEST(PsHybrid, EightBandFilterFollowsItsDefinition) {
  // The standard's prototype as the filter holds it.
  static const double kG[13] = {0.00746, 0.02270, 0.04546, 0.07266, 0.09885, 0.11793, 0.125,
                                0.11793, 0.09885, 0.07266, 0.04546, 0.02270, 0.00746};
  struct Case {
    const char* name;
    int bits;  // random samples below 2^bits; 0: full-scale samples of random sign
  };
  const Case cases[] = {{"quiet", 12}, {"loud", 28}, {"full_range", 31}, {"full_scale", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t seed = 7;
    double worst = 0;
    for (int it = 0; it < 2000; it++) {
      int32_t lr[13], li[13];
      for (int i = 0; i < 26; i++) {
        seed = seed * 1664525u + 1013904223u;
        int32_t v = c.bits == 0 ? (seed >> 31 ? INT32_MAX : INT32_MIN) : (int32_t)seed >> (32 - c.bits);
        (i < 13 ? lr[i] : li[i - 13]) = v;
      }
      int32_t rr[8], ri[8];
      ps_hybrid_filter8(lr, li, rr, ri);
      for (int k = 0; k < 8; k++) {
        double yr = 0, yi = 0;
        for (int n = 0; n < 13; n++) {
          double th = M_PI * (2 * k + 1) * (n - 6) / 8;
          yr += kG[n] * (lr[12 - n] * std::cos(th) - li[12 - n] * std::sin(th));
          yi += kG[n] * (lr[12 - n] * std::sin(th) + li[12 - n] * std::cos(th));
        }
        yr = std::fmax(std::fmin(yr, 2147483647.0), -2147483648.0);
        yi = std::fmax(std::fmin(yi, 2147483647.0), -2147483648.0);
        worst = std::fmax(worst, std::fmax(std::fabs(rr[k] - yr), std::fabs(ri[k] - yi)));
      }
    }
    EXPECT_LT(worst, 16.0);
  }
}

TEST(PsHybrid, SynthesisJoinsTheSubbands) {
  Bank b;
  int32_t zero[10] = {}, out_re[3] = {1, 1, 1}, out_im[3] = {1, 1, 1};
  ps_hybrid_synthesis(zero, zero, out_re, out_im, &b.s);
  for (int i = 0; i < 3; i++) EXPECT_EQ(out_re[i] | out_im[i], 0);
  int32_t h[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ps_hybrid_synthesis(h, h, out_re, out_im, &b.s);
  EXPECT_EQ(out_re[0], 21);
  EXPECT_EQ(out_re[1], 15);
  EXPECT_EQ(out_re[2], 19);
  int32_t big[10] = {0, 0, INT32_MAX - 5, 0, 0, INT32_MAX - 5, 0, 0, 0, 0};
  ps_hybrid_synthesis(big, big, out_re, out_im, &b.s);
  EXPECT_EQ(out_re[0], INT32_MAX);  // saturates instead of wrapping
}

}  // namespace
