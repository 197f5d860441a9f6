// Fast modulation stages of the SBR QMF banks (see sbr_dec_qmf.h).
//
// The analysis folds the 64 real sums into 32 complex values, one 32-point
// complex FFT and a per-band rotation give the 32 bands. The synthesis
// splits each band's real and imaginary parts into a DST-IV and a DCT-IV
// of n points (each an n/2-point FFT between two rotations); their sum and
// difference are the two halves of the 2n values.
//
// Block scaling: the inputs of a slot are shifted down to at most 24
// significant bits before the FFT (which then cannot overflow) and the
// results shifted back, so quiet slots keep full precision.
#include "sbr_dec_qmf.h"

#include "acodec_fixpt.h"

namespace aacdec {

using namespace acodec;

namespace {

#include "sbr_dec_qmf_tables.inc"

inline int32_t rnd_shift(int64_t v, int s) { return static_cast<int32_t>((v + (int64_t{1} << (s - 1))) >> s); }

// z = a * w (complex, Q31 w) >> extra.
inline void cmul(int32_t ar, int32_t ai, const int32_t* w, int extra, int32_t* zr, int32_t* zi) {
  int64_t r = static_cast<int64_t>(ar) * w[0] - static_cast<int64_t>(ai) * w[1];
  int64_t i = static_cast<int64_t>(ar) * w[1] + static_cast<int64_t>(ai) * w[0];
  *zr = rnd_shift(r, 31 + extra);
  *zi = rnd_shift(i, 31 + extra);
}

// In-place radix-2 FFT of n = 16 or 32 points, no scaling. dir -1 gives
// sum z[m] e^{-2 pi i j m / n}, +1 the positive exponent.
void fft(int32_t (*z)[2], int n, int dir) {
  // 5-bit reversal; for 16 points the 4-bit one is the same shifted down.
  static const uint8_t kRev[32] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30,
                                   1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};
  int down = n == 32 ? 0 : 1;
  for (int i = 0; i < n; ++i) {
    int r = kRev[i] >> down;
    if (r > i) {
      int32_t t0 = z[i][0], t1 = z[i][1];
      z[i][0] = z[r][0];
      z[i][1] = z[r][1];
      z[r][0] = t0;
      z[r][1] = t1;
    }
  }
  for (int len = 2; len <= n; len <<= 1) {
    int half = len >> 1, step = 32 / len;
    for (int j = 0; j < half; ++j) {
      int32_t w[2] = {kFft32[j * step][0], dir < 0 ? kFft32[j * step][1] : -kFft32[j * step][1]};
      for (int i = j; i < n; i += len) {
        int32_t* a = z[i];
        int32_t* b = z[i + half];
        int32_t tr, ti;
        if (j == 0) {
          tr = b[0];
          ti = b[1];
        } else {
          cmul(b[0], b[1], w, 0, &tr, &ti);
        }
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
    }
  }
}

// Shift that brings values up to max_abs to at most 24 significant bits.
int block_shift(uint32_t max_abs) {
  int bits = 0;
  while (bits < 32 && (max_abs >> bits) != 0) ++bits;
  return bits > 24 ? bits - 24 : 0;
}

inline uint32_t mag(int32_t v) { return v < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(v)) : v; }

// y = DCT-IV(a) of n points (16 or 32 complex FFT points), a pre-shifted
// down by s; y in the units of a >> s.
void dct4(const int32_t* a, int n, int s, const int32_t (*pre)[2], const int32_t (*post)[2], int64_t* y) {
  int m = n >> 1;
  int32_t z[32][2];
  for (int i = 0; i < m; ++i) cmul(a[2 * i], a[n - 1 - 2 * i], pre[i], s, &z[i][0], &z[i][1]);
  fft(z, m, -1);
  for (int j = 0; j < m; ++j) {
    int64_t r = static_cast<int64_t>(z[j][0]) * post[j][0] - static_cast<int64_t>(z[j][1]) * post[j][1];
    int64_t i = static_cast<int64_t>(z[j][0]) * post[j][1] + static_cast<int64_t>(z[j][1]) * post[j][0];
    y[2 * j] = (r + (int64_t{1} << 30)) >> 31;
    y[n - 1 - 2 * j] = -((i + (int64_t{1} << 30)) >> 31);
  }
}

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
  int32_t c[32][2];
  for (int m = 0; m < 32; ++m) cmul(u[2 * m], u[2 * m + 1], kAnaPre[m], s, &c[m][0], &c[m][1]);
  fft(c, 32, 1);
  for (int k = 0; k < 32; ++k) {
    if (k >= bands) {
      x[k][0] = x[k][1] = 0;
      continue;
    }
    const int32_t* a = kAnaPostA[k];
    const int32_t* b = kAnaPostB[k];
    int32_t cr = c[k][0], ci = c[k][1];
    int32_t dr = c[31 - k][0], di = -c[31 - k][1];
    int64_t re = static_cast<int64_t>(cr) * a[0] - static_cast<int64_t>(ci) * a[1] + static_cast<int64_t>(dr) * b[0] -
                 static_cast<int64_t>(di) * b[1];
    int64_t im = static_cast<int64_t>(cr) * a[1] + static_cast<int64_t>(ci) * a[0] + static_cast<int64_t>(dr) * b[1] +
                 static_cast<int64_t>(di) * b[0];
    x[k][0] = scale_out((re + (int64_t{1} << 30)) >> 31, s, 2);
    x[k][1] = scale_out((im + (int64_t{1} << 30)) >> 31, s, 2);
  }
}

void sbr_qmf_synthesis_mod(const int32_t (*x)[2], int n, int bands, int32_t* v) {
  n = n == 32 ? 32 : 64;
  if (bands > n) bands = n;
  int32_t sr[64] = {}, cr[64] = {};
  uint32_t mx = 0;
  // P = DST-IV of (-1)^k re x, taken as the DCT-IV of the reversed input
  // with alternating output signs; Q = DCT-IV of -(-1)^k im x.
  for (int k = 0; k < n; ++k) {
    int32_t re = k < bands ? x[k][0] : 0, im = k < bands ? x[k][1] : 0;
    if (k & 1) {
      re = re == kQ31Min ? kQ31Max : -re;
    } else {
      im = im == kQ31Min ? kQ31Max : -im;
    }
    sr[n - 1 - k] = re;
    cr[k] = im;
    mx |= mag(re) | mag(im);
  }
  int s = block_shift(mx);
  int64_t p[64], q[64];
  const int32_t(*pre)[2] = n == 64 ? kSynPre : kSynPre32;
  const int32_t(*post)[2] = n == 64 ? kSynPost : kSynPost32;
  dct4(sr, n, s, pre, post, p);
  dct4(cr, n, s, pre, post, q);
  for (int j = 0; j < n; ++j) {
    int64_t pj = (j & 1) ? -p[j] : p[j];
    v[j] = scale_out(pj + q[j], s, 6);
    v[2 * n - 1 - j] = scale_out(pj - q[j], s, 6);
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
  dct4(a, n, s, n == 64 ? kSynPre : kSynPre32, n == 64 ? kSynPost : kSynPost32, y);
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
