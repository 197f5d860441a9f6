// The parametric-stereo hybrid filterbank: the two-band split's impulse
// response, the 8-band split's selectivity, the fold and the synthesis.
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
