// The transform's stage kernels (input folding, pre-rotation, FFT,
// post-rotation) each against a double-precision model of its formula,
// over moderate and full-scale blocks where the doubled sums saturate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "src/audio/ac3enc/ac3enc_kernels.h"

namespace {

constexpr double kQ = 2147483648.0;

// Q31 product of the model (the kernel's upper word, without truncation).
double hi(double a, double b) { return a * b / 4294967296.0; }
double clip(double v) { return std::max(-kQ, std::min(v, kQ - 1)); }

// Largest distance between the kernel's words and the model's.
double worst(const int32_t* got, const std::vector<double>& want, int n) {
  double w = 0;
  for (int i = 0; i < n; ++i) w = std::max(w, std::fabs(got[i] - want[static_cast<size_t>(i)]));
  return w;
}

int bitrev7(int j) {
  int r = 0;
  for (int b = 0; b < 7; ++b) r = (r << 1) | ((j >> b) & 1);
  return r;
}

// Blocks: moderate (|x| below 1/4) and full-scale (every 32-bit word).
struct Scale {
  const char* name;
  uint32_t mask;
};
const Scale kScales[] = {{"moderate", 0x3fffffffu}, {"full scale", 0xffffffffu}};

void fill(std::mt19937& rng, const Scale& s, int32_t* v, int n) {
  for (int i = 0; i < n; ++i) {
    uint32_t r = rng();
    if (s.mask != 0xffffffffu) r = (r & s.mask) - (s.mask >> 1);  // centred
    v[i] = static_cast<int32_t>(r);
  }
}

// Twiddles: unit-magnitude pairs, or (full scale) any words.
void fill_tw(std::mt19937& rng, const Scale& s, int32_t* tw, int pairs) {
  std::uniform_real_distribution<double> a(0, 2 * M_PI);
  for (int k = 0; k < pairs; ++k) {
    if (s.mask == 0xffffffffu) {
      tw[2 * k] = static_cast<int32_t>(rng());
      tw[2 * k + 1] = static_cast<int32_t>(rng());
    } else {
      const double t = a(rng);
      tw[2 * k] = static_cast<int32_t>(std::lround(std::cos(t) * 2147483647.0));
      tw[2 * k + 1] = static_cast<int32_t>(std::lround(std::sin(t) * 2147483647.0));
    }
  }
}

// Each Q31 product truncates by under one step, doubled: 4 steps in all.
constexpr double kTol = 4.0;

TEST(Ac3Stages, FoldingFollowsItsFormulaAndTradesHalvesThroughTheSaveBuffer) {
  std::mt19937 rng(11);
  for (const Scale& s : kScales) {
    int32_t save[128];
    fill(rng, s, save, 128);
    std::vector<double> msave(save, save + 128);
    int32_t tw[256];
    fill_tw(rng, s, tw, 128);
    bool saturated = false;
    for (int block = 0; block < 3; ++block) {
      int32_t buf[256];
      fill(rng, s, buf, 256);
      std::vector<double> want(256);
      std::vector<double> next(128);
      for (int i = 0; i < 64; ++i) {
        const double f0 = buf[2 * i], f1 = buf[2 * i + 1], b0 = buf[255 - 2 * i], b1 = buf[254 - 2 * i];
        const double wr0 = tw[4 * i], wi0 = tw[4 * i + 1], wr1 = tw[4 * i + 2], wi1 = tw[4 * i + 3];
        const double v0 = 2 * (hi(f0, wi0) + hi(b0, wr0)), v1 = 2 * (hi(f1, wi1) + hi(b1, wr1));
        saturated |= v0 != clip(v0) || v1 != clip(v1);
        want[static_cast<size_t>(2 * i)] = clip(v0);
        want[static_cast<size_t>(255 - 2 * i)] = clip(v1);
        want[static_cast<size_t>(2 * i + 1)] = msave[static_cast<size_t>(2 * i)];
        want[static_cast<size_t>(254 - 2 * i)] = msave[static_cast<size_t>(2 * i + 1)];
        next[static_cast<size_t>(2 * i)] = clip(2 * (hi(b0, wi0) - hi(f0, wr0)));
        next[static_cast<size_t>(2 * i + 1)] = clip(2 * (hi(b1, wi1) - hi(f1, wr1)));
      }
      ac3enc_rot64(buf, save, tw);
      EXPECT_LE(worst(buf, want, 256), kTol) << s.name << " block " << block;
      EXPECT_LE(worst(save, next, 128), kTol) << s.name << " block " << block;
      // The next block takes the kernel's own saved words.
      msave.assign(save, save + 128);
    }
    EXPECT_EQ(saturated, s.mask == 0xffffffffu) << s.name;
  }
}

TEST(Ac3Stages, PreRotationsFollowTheirFormulas) {
  std::mt19937 rng(12);
  for (const Scale& s : kScales) {
    for (int trial = 0; trial < 3; ++trial) {
      int32_t buf[256], tw[256];
      fill(rng, s, buf, 256);
      fill_tw(rng, s, tw, 128);
      // Long: the halves trade places, -conj(x tw).
      std::vector<double> want(256);
      for (int k = 0; k < 128; ++k) {
        const int src = (k + 64) & 127;
        const double xr = buf[2 * src], xi = buf[2 * src + 1], tr = tw[2 * k], ti = tw[2 * k + 1];
        want[static_cast<size_t>(2 * k)] = clip(-2 * (hi(xr, tr) - hi(xi, ti)));
        want[static_cast<size_t>(2 * k + 1)] = clip(2 * (hi(xr, ti) + hi(xi, tr)));
      }
      int32_t got[256];
      std::copy(buf, buf + 256, got);
      ac3enc_prerot_long(got, tw);
      EXPECT_LE(worst(got, want, 256), kTol) << s.name << " long " << trial;
      // Short pair: both halves with the same 64 twiddles.
      for (int k = 0; k < 64; ++k) {
        const double xr = buf[2 * k], xi = buf[2 * k + 1], yr = buf[128 + 2 * k], yi = buf[129 + 2 * k];
        const double c = tw[2 * k + 1], d = tw[2 * k];  // tw.im + j tw.re
        want[static_cast<size_t>(2 * k)] = clip(2 * (hi(xi, c) - hi(yr, d)));
        want[static_cast<size_t>(2 * k + 1)] = clip(2 * (hi(xi, d) + hi(yr, c)));
        want[static_cast<size_t>(128 + 2 * k)] = clip(2 * (hi(yi, c) - hi(xr, d)));
        want[static_cast<size_t>(129 + 2 * k)] = clip(2 * (hi(yi, d) + hi(xr, c)));
      }
      std::copy(buf, buf + 256, got);
      ac3enc_prerot_short(got, tw);
      EXPECT_LE(worst(got, want, 256), kTol) << s.name << " short " << trial;
    }
  }
}

TEST(Ac3Stages, PostRotationsReadBitReversedAndInterleaveShortPairs) {
  std::mt19937 rng(13);
  for (const Scale& s : kScales) {
    for (int trial = 0; trial < 3; ++trial) {
      int32_t fft[256], tw[256];
      fill(rng, s, fft, 256);
      fill_tw(rng, s, tw, 128);
      std::vector<double> want(256, 0.0);
      for (int j = 0; j < 128; ++j) {
        const int r = bitrev7(j);
        const double zr = fft[2 * r], zi = fft[2 * r + 1], tr = tw[2 * j], ti = tw[2 * j + 1];
        want[static_cast<size_t>(2 * j)] = clip(2 * (hi(zi, tr) - hi(zr, ti)));
        want[static_cast<size_t>(255 - 2 * j)] = clip(2 * (hi(zr, tr) + hi(zi, ti)));
      }
      int32_t out[256];
      ac3enc_postrot_long(fft, out, tw);
      EXPECT_LE(worst(out, want, 256), kTol) << s.name << " long " << trial;
      // Short pair: point m of the first transform (bit-reversed within
      // words 0..127) to words 4m and 254 - 4m, of the second (words
      // 128..255) to 4m + 1 and 255 - 4m.
      for (int t = 0; t < 2; ++t) {
        for (int m = 0; m < 64; ++m) {
          const int r = 64 * t + (bitrev7(m) >> 1);
          const double zr = fft[2 * r], zi = fft[2 * r + 1], tr = tw[2 * m], ti = tw[2 * m + 1];
          want[static_cast<size_t>(4 * m + t)] = clip(2 * (hi(zi, tr) - hi(zr, ti)));
          want[static_cast<size_t>(254 - 4 * m + t)] = clip(2 * (hi(zr, tr) + hi(zi, ti)));
        }
      }
      ac3enc_postrot_short(fft, out, tw);
      EXPECT_LE(worst(out, want, 256), kTol) << s.name << " short " << trial;
    }
  }
}

}  // namespace
