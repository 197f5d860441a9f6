// Fast modulation stages of the SBR QMF banks (see sbr_dec_qmf.h).
//
// The real analysis needs only the real part of a turned complex band:
// two 32-point DCT-IIIs of folded sums (acodec_rt32_a, each one 16-point
// FFT) and a per-band turn.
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

#include "sbr_dec_qmf_tables.inc"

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

// The synthesis output of both modulations: P = DST-IV of sr, Q = DCT-IV of
// cr at the block's shift (mx: the inputs' magnitudes or-ed), folded into v
// as P + Q forward and P - Q backward.
void fold_out(const int32_t* sr, const int32_t* cr, int n, uint32_t mx, int32_t* v) {
  int s = block_shift(mx);
  int64_t p[64], q[64];
  acodec_rt_d(sr, n, s, p);
  acodec_rt_c(cr, n, s, q);
  // scale_out(., s, 6) with its case chosen once for the slot.
  const int d = 6 - s;
  if (d > 0) {
    const int64_t r = int64_t{1} << (d - 1);
    for (int j = 0; j < n; ++j) {
      v[j] = sat32((p[j] + q[j] + r) >> d);
      v[2 * n - 1 - j] = sat32((p[j] - q[j] + r) >> d);
    }
  } else {
    for (int j = 0; j < n; ++j) {
      v[j] = sat32((p[j] + q[j]) << -d);
      v[2 * n - 1 - j] = sat32((p[j] - q[j]) << -d);
    }
  }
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
  fold_out(sr, cr, n, mx, v);
}

void sbr_qmf_synthesis_mod_std(const int32_t (*x)[2], int n, int bands, int32_t* v) {
  n = n == 32 ? 32 : 64;
  if (bands > n) bands = n;
  if (bands < 0) bands = 0;
  int32_t sr[64], cr[64];
  uint32_t mx = 0;
  // P = DST-IV of im x, Q = DCT-IV of -re x.
  int k = 0;
  for (; k < bands; ++k) {
    int32_t re = x[k][0];
    sr[k] = x[k][1];
    cr[k] = re == kQ31Min ? kQ31Max : -re;
    mx |= mag(sr[k]) | mag(cr[k]);
  }
  for (; k < n; ++k) sr[k] = cr[k] = 0;
  fold_out(sr, cr, n, mx, v);
}

void sbr_qmf_analysis_mod_real(const int32_t* u, int32_t (*x)[2], int bands) {
  // x[k] = 1/4 (cos b C[k] + sin b S[k]), b = pi (2k+1) 575/256, with
  // C[k] = sum_n u[n] cos(a n), S[k] = sum_n u[n] sin(a n), a = pi (2k+1)
  // /64. Over n < 64, cos(a (64 - n)) = -cos(a n) and sin(a (64 - n)) =
  // sin(a n), so both are 32-point DCT-IIIs of folded sums:
  //   C = DCT-III of u[0], u[n] - u[64 - n],
  //   S[k] = (-1)^k DCT-III of u[32], u[32 - m] + u[32 + m].
  // The sums are shifted down to at most 24 significant bits first, so
  // the folded ones keep within the transform's 25.
  uint32_t mx = 0;
  for (int i = 0; i < 64; ++i) mx |= mag(u[i]);
  const int s = block_shift(mx);
  int32_t c[32], d[32];
  const int64_t r = s > 0 ? int64_t{1} << (s - 1) : 0;
  c[0] = static_cast<int32_t>((int64_t{u[0]} + r) >> s);
  d[0] = static_cast<int32_t>((int64_t{u[32]} + r) >> s);
  for (int n = 1; n < 32; ++n) {
    c[n] = static_cast<int32_t>((int64_t{u[n]} - u[64 - n] + r) >> s);
    d[n] = static_cast<int32_t>((int64_t{u[32 - n]} + u[32 + n] + r) >> s);
  }
  int32_t cy[32], dy[32];
  acodec_rt32_a(c, cy);
  acodec_rt32_a(d, dy);
  // The turn holds cos b and (-1)^k sin b in Q31; the 1/4 joins the shift.
  const int down = 33 - s;
  for (int k = 0; k < 32; ++k) {
    if (k >= bands) {
      x[k][0] = x[k][1] = 0;
      continue;
    }
    const int64_t v = static_cast<int64_t>(cy[k]) * kRealTurn[k][0] + static_cast<int64_t>(dy[k]) * kRealTurn[k][1];
    x[k][0] = sat32((v + (int64_t{1} << (down - 1))) >> down);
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
