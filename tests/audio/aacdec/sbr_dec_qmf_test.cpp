// The SBR decoder's fast QMF modulation stages against their definitions
// computed in double precision: random slots from quiet to the largest
// values the banks carry, every band count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "sbr_dec_qmf.h"

using namespace aacdec;

namespace {

struct Rng {
  uint32_t s = 12345;
  int32_t next(int32_t amp) {
    s = s * 1664525u + 1013904223u;
    return static_cast<int32_t>(static_cast<int64_t>(s >> 1) % (2 * static_cast<int64_t>(amp) + 1) - amp);
  }
};

// x[k] = 1/4 sum_n u[n] e^{i pi (2k+1)(4n-639)/256}: within 3 units of the
// exact value for inputs up to 2^24 (where the bands reach ~2^29), bands
// from `bands` up zero.
TEST(SbrQmf, AnalysisMatchesTheDefinition) {
  Rng rng;
  for (int it = 0; it < 200; ++it) {
    int32_t amp = 1 << (it % 25);
    int bands = 1 + it % 32;
    int32_t u[64], x[32][2];
    for (int32_t& v : u) v = rng.next(amp);
    sbr_qmf_analysis_mod(u, x, bands);
    for (int k = 0; k < 32; ++k) {
      double re = 0, im = 0;
      for (int n = 0; n < 64; ++n) {
        double t = M_PI * (2 * k + 1) * (4 * n - 639) / 256.0;
        re += u[n] * std::cos(t) / 4;
        im += u[n] * std::sin(t) / 4;
      }
      if (k >= bands) re = im = 0;
      ASSERT_NEAR(x[k][0], re, 3.0) << "amplitude " << amp << ", band " << k;
      ASSERT_NEAR(x[k][1], im, 3.0) << "amplitude " << amp << ", band " << k;
    }
  }
}

// v[j] = 1/64 sum_k (re x cos t + im x sin t), t = pi (2k+1)(2j-10n+1)/(4n)
// for the 64-band and the downsampled 32-band bank: within 2 units, plus
// the block scaling's step for large slots (amplitude / 2^26), for band
// values up to full scale (the largest bands a saturated gain gives).
TEST(SbrQmf, SynthesisMatchesTheDefinition) {
  Rng rng;
  for (int n : {64, 32}) {
    for (int it = 0; it < 200; ++it) {
      int32_t amp = it % 2 ? INT32_MAX : 1 << (it % 31);
      int bands = 1 + it % n;
      int32_t x[64][2], v[128];
      for (auto& b : x) {
        b[0] = rng.next(amp);
        b[1] = rng.next(amp);
      }
      sbr_qmf_synthesis_mod(x, n, bands, v);
      for (int j = 0; j < 2 * n; ++j) {
        double s = 0;
        for (int k = 0; k < bands; ++k) {
          double t = M_PI * (2 * k + 1) * (2 * j - 10 * n + 1) / (4.0 * n);
          s += (x[k][0] * std::cos(t) + x[k][1] * std::sin(t)) / 64;
        }
        s = std::fmax(std::fmin(s, 2147483647.0), -2147483648.0);
        ASSERT_NEAR(v[j], s, 2.0 + amp / 67108864.0) << n << " bands, amplitude " << amp << ", value " << j;
      }
    }
  }
}

// The real (low-power) banks: x[k] = 1/4 sum_n u[n] cos(pi (2k+1)(4n-575)
// /256) and v[j] = 1/32 sum_k x[k] cos(pi (2k+1)(2j-9n+1)/(4n)), with the
// same limits as the complex stages (the analysis' extra turn adds one
// rounding).
TEST(SbrQmf, RealAnalysisMatchesTheDefinition) {
  Rng rng;
  for (int it = 0; it < 200; ++it) {
    int32_t amp = 1 << (it % 25);
    int bands = 1 + it % 32;
    int32_t u[64], x[32][2];
    for (int32_t& v : u) v = rng.next(amp);
    sbr_qmf_analysis_mod_real(u, x, bands);
    for (int k = 0; k < 32; ++k) {
      double re = 0;
      for (int n = 0; n < 64; ++n) re += u[n] * std::cos(M_PI * (2 * k + 1) * (4 * n - 575) / 256.0) / 4;
      if (k >= bands) re = 0;
      ASSERT_NEAR(x[k][0], re, 4.0) << "amplitude " << amp << ", band " << k;
      ASSERT_EQ(x[k][1], 0) << "band " << k;
    }
  }
}

TEST(SbrQmf, RealSynthesisMatchesTheDefinition) {
  Rng rng;
  for (int n : {64, 32}) {
    for (int it = 0; it < 200; ++it) {
      int32_t amp = it % 2 ? INT32_MAX : 1 << (it % 31);
      int bands = 1 + it % n;
      int32_t x[64][2], v[128];
      for (auto& b : x) {
        b[0] = rng.next(amp);
        b[1] = rng.next(amp);  // ignored
      }
      sbr_qmf_synthesis_mod_real(x, n, bands, v);
      for (int j = 0; j < 2 * n; ++j) {
        double s = 0;
        for (int k = 0; k < bands; ++k)
          s += x[k][0] * std::cos(M_PI * (2 * k + 1) * (2 * j - 9 * n + 1) / (4.0 * n)) / 32;
        s = std::fmax(std::fmin(s, 2147483647.0), -2147483648.0);
        ASSERT_NEAR(v[j], s, 2.0 + amp / 33554432.0) << n << " bands, amplitude " << amp << ", value " << j;
      }
    }
  }
}

}  // namespace
