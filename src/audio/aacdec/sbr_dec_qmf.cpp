// Fast modulation stages of the SBR QMF banks (see sbr_dec_qmf.h).
//
// The analysis folds the 64 real sums into 32 complex values, one 32-point
// complex FFT and a per-band rotation give the 32 bands (acodec_rt_b). The
// synthesis splits each band's real and imaginary parts into a DST-IV and a
// DCT-IV of n points (acodec_rt_d, acodec_rt_c); their sum and difference
// are the two halves of the 2n values.
//
// Block scaling: the inputs of a slot are shifted down to at most 24
// significant bits before the FFT (which then cannot overflow) and the
// results shifted back, so quiet slots keep full precision.
#include "sbr_dec_qmf.h"

#include "acodec_fixpt.h"
#include "acodec_rt.h"

namespace aacdec {

using namespace acodec;

namespace {

// Shift that brings values up to max_abs to at most 24 significant bits.
int block_shift(uint32_t max_abs) {
  int bits = 0;
  while (bits < 32 && (max_abs >> bits) != 0) ++bits;
  return bits > 24 ? bits - 24 : 0;
}

inline uint32_t mag(int32_t v) { return v < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(v)) : v; }

inline int32_t scale_out(int64_t v, int s, int down) {
  // v * 2^s / 2^down, rounded.
  int d = down - s;
  if (d > 0) return sat32((v + (int64_t{1} << (d - 1))) >> d);
  return sat32(v << -d);
}

}  // namespace

void sbr_qmf_analysis_mod(const int32_t* u, int32_t (*x)[2], int bands) {
  uint32_t mx = 0;
  for (int i = 0; i < 64; ++i) mx |= mag(u[i]);
  int s = block_shift(mx);
  int64_t y[32][2];
  acodec_rt_b(u, 64, s, bands, y);
  for (int k = 0; k < 32; ++k) {
    if (k >= bands) {
      x[k][0] = x[k][1] = 0;
      continue;
    }
    x[k][0] = scale_out(y[k][0], s, 2);
    x[k][1] = scale_out(y[k][1], s, 2);
  }
}

void sbr_qmf_synthesis_mod(const int32_t (*x)[2], int n, int bands, int32_t* v) {
  n = n == 32 ? 32 : 64;
  if (bands > n) bands = n;
  int32_t sr[64] = {}, cr[64] = {};
  uint32_t mx = 0;
  // P = DST-IV of (-1)^k re x, Q = DCT-IV of -(-1)^k im x.
  for (int k = 0; k < n; ++k) {
    int32_t re = k < bands ? x[k][0] : 0, im = k < bands ? x[k][1] : 0;
    if (k & 1) {
      re = re == kQ31Min ? kQ31Max : -re;
    } else {
      im = im == kQ31Min ? kQ31Max : -im;
    }
    sr[k] = re;
    cr[k] = im;
    mx |= mag(re) | mag(im);
  }
  int s = block_shift(mx);
  int64_t p[64], q[64];
  acodec_rt_d(sr, n, s, p);
  acodec_rt_c(cr, n, s, q);
  for (int j = 0; j < n; ++j) {
    v[j] = scale_out(p[j] + q[j], s, 6);
    v[2 * n - 1 - j] = scale_out(p[j] - q[j], s, 6);
  }
}

void sbr_qmf_analysis_mod_real(const int32_t* u, int32_t (*x)[2], int bands) {
  sbr_qmf_analysis_mod(u, x, bands);
  // Re(x e^{i pi (2k+1)/4}): the turn is a multiple of pi/4, so the real
  // part is the sum or difference of the two parts times sqrt(1/2).
  constexpr int64_t kSqrtHalf = 0x5A82799A;
  for (int k = 0; k < 32 && k < bands; ++k) {
    int64_t re = x[k][0], im = x[k][1], a;
    switch (k & 3) {
      case 0: a = re - im; break;
      case 1: a = -re - im; break;
      case 2: a = im - re; break;
      default: a = re + im; break;
    }
    x[k][0] = sat32((a * kSqrtHalf + (int64_t{1} << 30)) >> 31);
    x[k][1] = 0;
  }
}

void sbr_qmf_synthesis_mod_real(const int32_t (*x)[2], int n, int bands, int32_t* v) {
  n = n == 32 ? 32 : 64;
  if (bands > n) bands = n;
  if (bands < 0) bands = 0;
  int32_t a[64];
  uint32_t mx = 0;
  for (int k = 0; k < n; ++k) {
    a[k] = k < bands ? x[k][0] : 0;
    mx |= mag(a[k]);
  }
  int s = block_shift(mx);
  int64_t y[64];
  acodec_rt_c(a, n, s, y);
  // v[j] = 1/32 Y(j - n/2) with the DCT-IV's extension: Y(-1-i) = y[i],
  // Y(2n-1-i) = -y[i].
  int half = n >> 1;
  for (int j = 0; j < 2 * n; ++j) {
    int i = j - half;
    int64_t val = i < 0 ? y[-1 - i] : (i < n ? y[i] : -y[2 * n - 1 - i]);
    v[j] = scale_out(val, s, 5);
  }
}

}  // namespace aacdec
