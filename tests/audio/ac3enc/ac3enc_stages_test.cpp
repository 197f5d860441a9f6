// The transform's stage kernels (input folding, pre-rotation, FFT,
// post-rotation) each against a double-precision model of its formula,
// over moderate and full-scale blocks where the doubled sums saturate;
// and the four in a row against the A/52 transform and the fused form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "src/audio/ac3enc/ac3enc_kernels.h"
#include "src/audio/ac3enc/ac3enc_tables.h"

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

// Direct A/52 forward transform of a windowed block of n samples from off.
void a52_transform(const std::vector<double>& x, int n, int alpha, int off, double* out) {
  for (int k = 0; k < n / 2; ++k) {
    double s = 0;
    for (int i = 0; i < n; ++i)
      s += x[static_cast<size_t>(off + i)] *
           std::cos(2 * M_PI / (4 * n) * (2 * i + 1) * (2 * k + 1) + M_PI / 4 * (2 * k + 1) * (1 + alpha));
    out[k] = -2.0 / n * s;
  }
}

// The stages' tables from the encoder's: folding pairs (-w[2i],
// -w[255 - 2i], -w[2i + 1], -w[254 - 2i]); rotations j e^(i phi) = (-sin,
// cos) of the fused transform's e^(-i phi) = (cos, sin) tables, one set
// for the pre- and the post-rotation.
void stage_tables(int32_t* fold, int32_t* rot_long, int32_t* rot_short) {
  using ac3enc::kWindow;
  for (int i = 0; i < 64; ++i) {
    fold[4 * i] = -kWindow[2 * i], fold[4 * i + 1] = -kWindow[255 - 2 * i];
    fold[4 * i + 2] = -kWindow[2 * i + 1], fold[4 * i + 3] = -kWindow[254 - 2 * i];
  }
  for (int k = 0; k < 128; ++k)
    rot_long[2 * k] = -ac3enc::kRotLong[2 * k + 1], rot_long[2 * k + 1] = ac3enc::kRotLong[2 * k];
  for (int k = 0; k < 64; ++k)
    rot_short[2 * k] = -ac3enc::kRotShort[2 * k + 1], rot_short[2 * k + 1] = ac3enc::kRotShort[2 * k];
}

// Two blocks through folding, pre-rotation, FFT and post-rotation give the
// A/52 transform of the windowed pair (long, and the short pair with its
// interleaving) at the fused transform's scale (twice the A/52 values),
// and the fused transform's words to within a few steps.
TEST(Ac3Stages, ChainGivesTheA52TransformAndAgreesWithTheFusedForm) {
  int32_t fold[256], rl[256], rs[128];
  stage_tables(fold, rl, rs);
  std::mt19937 rng(14);
  std::uniform_int_distribution<int32_t> u(-(1 << 25), 1 << 25);  // |x| below 1/64
  for (int trial = 0; trial < 3; ++trial) {
    int32_t h[256], p[256];
    for (int32_t& v : h) v = u(rng);
    for (int32_t& v : p) v = u(rng);
    // Windowed pair: the model's and the fused transform's input.
    std::vector<double> xd(512);
    int32_t x[512];
    for (int n = 0; n < 256; ++n) {
      x[n] = 2 * ac3enc_hi(h[n], ac3enc::kWindow[n]);
      x[256 + n] = 2 * ac3enc_hi(p[n], ac3enc::kWindow[255 - n]);
      xd[static_cast<size_t>(n)] = h[n] / kQ * (ac3enc::kWindow[n] / kQ);
      xd[static_cast<size_t>(256 + n)] = p[n] / kQ * (ac3enc::kWindow[255 - n] / kQ);
    }
    int32_t save[128] = {}, prev[256], buf[256];
    std::copy(h, h + 256, prev);
    ac3enc_rot64(prev, save, fold);  // the previous block's half into save
    std::copy(p, p + 256, buf);
    ac3enc_rot64(buf, save, fold);
    int32_t folded[256];
    std::copy(buf, buf + 256, folded);

    int32_t out[256], fused[256], scratch[512];
    ac3enc_prerot_long(buf, rl);
    ac3enc_fft(buf, 128);
    ac3enc_postrot_long(buf, out, rl);
    ac3enc_mdct_long(x, fused, scratch);
    double ref[256];
    a52_transform(xd, 512, 0, 0, ref);
    double err = 0, lsb = 0;
    for (int k = 0; k < 256; ++k) {
      err = std::max(err, std::fabs(out[k] / kQ - 2 * ref[k]));
      lsb = std::max(lsb, std::fabs(out[k] - static_cast<double>(fused[k])));
    }
    EXPECT_LT(err * kQ, 16.0) << "long " << trial;  // steps of 2^-31 (seen: 8..10)
    EXPECT_LE(lsb, 32.0) << "long " << trial;       // the fused form rounds at 1/16 first (seen: 15..19)
    std::copy(folded, folded + 256, buf);
    ac3enc_prerot_short(buf, rs);
    ac3enc_fft(buf, 64);
    ac3enc_fft(buf + 128, 64);
    ac3enc_postrot_short(buf, out, rs);
    ac3enc_mdct_short(x, fused, scratch);
    double r1[128], r2[128];
    a52_transform(xd, 256, -1, 0, r1);
    a52_transform(xd, 256, 1, 256, r2);
    err = 0, lsb = 0;
    for (int k = 0; k < 128; ++k) {
      err = std::max(err, std::fabs(out[2 * k] / kQ - 2 * r1[k]));
      err = std::max(err, std::fabs(out[2 * k + 1] / kQ - 2 * r2[k]));
    }
    for (int k = 0; k < 256; ++k) lsb = std::max(lsb, std::fabs(out[k] - static_cast<double>(fused[k])));
    EXPECT_LT(err * kQ, 16.0) << "short " << trial;
    EXPECT_LE(lsb, 32.0) << "short " << trial;
  }
}

}  // namespace
