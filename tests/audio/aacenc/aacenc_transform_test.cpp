// AAC encoder transform: the windowed MDCT of every block type against a
// double-precision MDCT of the same samples and window, at full scale and
// near the PCM's rounding level, and the radix-8 FFT against a direct DFT,
// also at its largest inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "aacenc_fft.h"
#include "aacenc_tables.h"
#include "aacenc_transform.h"
#include "tests/support/param_name.h"

namespace {

uint32_t next_rand(uint32_t* seed) {
  *seed = *seed * 1664525u + 1013904223u;
  return *seed >> 8;
}

// Window weight of block sample k (0..2047 long, 0..255 short).
double long_rise(int k, int type) {
  if (type != AACENC_STOP) return aacenc_kbd_long[k] / 32768.0;
  return k < 448 ? 0 : k < 576 ? aacenc_kbd_short[k - 448] / 32768.0 : 1.0;
}
double long_fall(int m, int type) {
  if (type != AACENC_START) return aacenc_kbd_long[m] / 32768.0;
  return m < 448 ? 0 : m < 576 ? aacenc_kbd_short[m - 448] / 32768.0 : 1.0;
}
double window(int k, int n, int type) {
  if (n == 256) return aacenc_kbd_short[k < 128 ? k : 255 - k] / 32768.0;
  return k < 1024 ? long_rise(k, type) : long_fall(2047 - k, type);
}

// MDCT of n windowed samples: X(k) = 2 sum z(i) cos(2 pi / n (i + n0)(k + 1/2)).
std::vector<double> mdct(const std::vector<double>& z) {
  const int n = (int)z.size();
  const double n0 = (n / 2 + 1) / 2.0;
  std::vector<double> out(n / 2);
  for (int k = 0; k < n / 2; k++) {
    double acc = 0;
    for (int i = 0; i < n; i++) acc += z[i] * std::cos(2 * M_PI / n * (i + n0) * (k + 0.5));
    out[k] = 2 * acc;
  }
  return out;
}

struct TransformCase {
  const char* name;
  int block_type;
  int amplitude;  // peak of the noise samples
  int tone;       // 0 noise, else the amplitude of a tone added to it
};

std::string case_name(const TransformCase& c) { return c.name; }
VIREO_PARAM_PRINTER(TransformCase)

const TransformCase kTransformCases[] = {
    {"long_full_scale", AACENC_LONG, 32767, 0},
    {"long_quiet", AACENC_LONG, 4, 0},
    {"long_tone_over_rounding_noise", AACENC_LONG, 1, 30000},
    {"start_full_scale", AACENC_START, 32767, 0},
    {"stop_quiet", AACENC_STOP, 8, 0},
    {"stop_tone", AACENC_STOP, 2, 20000},
    {"short_full_scale", AACENC_SHORT, 32767, 0},
    {"short_quiet", AACENC_SHORT, 3, 0},
};

class AacTransform : public ::testing::TestWithParam<TransformCase> {};

// The error of every spectrum stays 30 dB below the rounding noise of the
// 16-bit samples and 105 dB below the signal, so the encoder's precision is
// set by its input, not by the transform.
TEST_P(AacTransform, MatchesADoubleMdct) {
  const TransformCase& c = GetParam();
  uint32_t seed = 12345;
  std::vector<int16_t> delay(AACENC_DELAY_LINE), frame(1024);
  std::vector<double> block(2048);
  for (int i = 0; i < 2048; i++) {
    int32_t v = (int32_t)(next_rand(&seed) % (2 * c.amplitude + 1)) - c.amplitude;
    if (c.tone) v += (int32_t)std::lround(c.tone * std::sin(i * 0.0731));
    v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
    block[i] = v;
    if (i < AACENC_DELAY_LINE)
      delay[i] = (int16_t)v;
    else
      frame[i - AACENC_DELAY_LINE] = (int16_t)v;
  }
  for (int i = 448; i < 1024; i++) frame[i] = (int16_t)(i * 37 % 20000);
  std::vector<int32_t> spectrum(1024), work(1024);
  int32_t scale = 0;
  ASSERT_EQ(aacenc_transform(delay.data(), frame.data(), 1, spectrum.data(), &scale, c.block_type, work.data()), 0);
  // The delay line has taken the frame after its newest 576 samples.
  EXPECT_EQ(delay[0], (int16_t)block[1024]);
  EXPECT_EQ(delay[AACENC_DELAY_LINE - 1], frame[1023]);

  std::vector<double> want;
  if (c.block_type == AACENC_SHORT) {
    for (int w = 0; w < 8; w++) {
      std::vector<double> z(256);
      for (int i = 0; i < 256; i++) z[i] = block[448 + 128 * w + i] * window(i, 256, c.block_type);
      std::vector<double> x = mdct(z);
      want.insert(want.end(), x.begin(), x.end());
    }
  } else {
    std::vector<double> z(2048);
    for (int i = 0; i < 2048; i++) z[i] = block[i] * window(i, 2048, c.block_type);
    want = mdct(z);
  }
  double signal = 0, error = 0;
  const double unit = std::ldexp(1.0, scale - 14);
  for (int k = 0; k < 1024; k++) {
    double d = spectrum[k] * unit - want[k];
    signal += want[k] * want[k];
    error += d * d;
  }
  ASSERT_GT(signal, 0);
  // Rounding noise of the 16-bit samples over the 1024 lines: variance
  // 1/12 per sample, times 4 (the MDCT's factor 2) and the window's and the
  // cosine's mean squares (1/2 each), over the window length n.
  const double n = c.block_type == AACENC_SHORT ? 256 : 2048;
  const double pcm_floor = 1024 * 4 * (n / 4) / 12;
  EXPECT_LT(10 * std::log10(error / pcm_floor), -30) << "scale " << scale;
  EXPECT_LT(10 * std::log10(error / signal), -105) << "scale " << scale;
}

INSTANTIATE_TEST_SUITE_P(Blocks, AacTransform, ::testing::ValuesIn(kTransformCases), vtest::CaseName());

// The FFT against a direct DFT (divided by n) on noise at the largest
// magnitudes it takes, and a constant at the edge that must not wrap.
TEST(AacFft, MatchesADirectDftAtItsLargestInputs) {
  for (int n : {64, 512}) {
    uint32_t seed = 99;
    std::vector<double> re(n), im(n);
    std::vector<int32_t> d(2 * n);
    for (int k = 0; k < n; k++) {
      // Complex magnitude below 2^31: components below 2^31 / sqrt 2.
      next_rand(&seed);
      re[k] = (double)((int64_t)(seed % 3037000499u) - 1518500249);
      next_rand(&seed);
      im[k] = (double)((int64_t)(seed % 3037000499u) - 1518500249);
      int j = aacenc_fft8_index(k, n);
      d[2 * j] = (int32_t)re[k];
      d[2 * j + 1] = (int32_t)im[k];
    }
    aacenc_fft8(d.data(), n);
    double signal = 0, error = 0;
    for (int f = 0; f < n; f++) {
      double ar = 0, ai = 0;
      for (int k = 0; k < n; k++) {
        double a = -2 * M_PI * k * f / n;
        ar += re[k] * std::cos(a) - im[k] * std::sin(a);
        ai += re[k] * std::sin(a) + im[k] * std::cos(a);
      }
      ar /= n;
      ai /= n;
      signal += ar * ar + ai * ai;
      error += (d[2 * f] - ar) * (d[2 * f] - ar) + (d[2 * f + 1] - ai) * (d[2 * f + 1] - ai);
    }
    EXPECT_LT(10 * std::log10(error / signal), -140) << n << " points";
    EXPECT_LT(error / n, 16.0) << n << " points: more than 4 units of error per value";

    // All inputs at -2^31 / sqrt 2 (real) and the largest positive
    // imaginary part: DC takes all, nothing wraps.
    for (int k = 0; k < n; k++) {
      d[2 * k] = -1518500249;
      d[2 * k + 1] = 1518500249;
    }
    aacenc_fft8(d.data(), n);
    EXPECT_NEAR(d[0], -1518500249, 16) << n;
    EXPECT_NEAR(d[1], 1518500249, 16) << n;
    for (int f = 1; f < n; f++) {
      EXPECT_NEAR(d[2 * f], 0, 16) << n << " line " << f;
      EXPECT_NEAR(d[2 * f + 1], 0, 16) << n << " line " << f;
    }
  }
}

}  // namespace
