// Real transforms of the SBR decoder's QMF banks (see acodec_rt.h).
//
// DCT-III of 32 points: one 16-point FFT between the input butterflies and
// the output unscrambling.
// Analysis: the 64 real sums are folded into 32 complex values, one
// 32-point complex FFT and a per-band rotation give the 32 bands. DCT-IV
// and DST-IV of n points: each an n/2-point FFT between two rotations.
#include "acodec_rt.h"

namespace acodec {

namespace {

#include "acodec_rt_tables.inc"

inline int32_t rnd_shift(int64_t v, int s) { return static_cast<int32_t>((v + (int64_t{1} << (s - 1))) >> s); }

// z = a * w (complex, Q31 w) >> extra.
inline void cmul(int32_t ar, int32_t ai, const int32_t* w, int extra, int32_t* zr, int32_t* zi) {
  int64_t r = static_cast<int64_t>(ar) * w[0] - static_cast<int64_t>(ai) * w[1];
  int64_t i = static_cast<int64_t>(ar) * w[1] + static_cast<int64_t>(ai) * w[0];
  *zr = rnd_shift(r, 31 + extra);
  *zi = rnd_shift(i, 31 + extra);
}

// Pairs (i, r) with r the bit reversal of i and r > i, for 16 and 32
// points.
constexpr uint8_t kSwap16[6][2] = {{1, 8}, {2, 4}, {3, 12}, {5, 10}, {7, 14}, {11, 13}};
constexpr uint8_t kSwap32[12][2] = {{1, 16}, {2, 8},   {3, 24},  {5, 20},  {6, 12},  {7, 28},
                                    {9, 18}, {11, 26}, {13, 22}, {15, 30}, {19, 25}, {23, 29}};

// One butterfly of a radix-2 stage: b times the twiddle, added to and taken
// from a. The twiddle's kind is known per column: 1, -i (kDir -1) or +i,
// sqrt(1/2) (1 -+ i) (c the shared factor, e^{-+i pi/4}), or a full one.
enum { kOne, kQuarter, kEighth, kEighth3, kFull };
template <int kKind, int kDir>
inline void butterfly(int32_t* a, int32_t* b, const int32_t* w) {
  int32_t tr, ti;
  if (kKind == kOne) {
    tr = b[0];
    ti = b[1];
  } else if (kKind == kQuarter) {
    tr = kDir < 0 ? b[1] : -b[1];
    ti = kDir < 0 ? -b[0] : b[0];
  } else if (kKind == kEighth || kKind == kEighth3) {
    // w = (c, -+c) or (-c, -+c) with c = sqrt(1/2): the same products as
    // the full form, each pair of them taken as one.
    const int64_t c = w[0] < 0 ? -static_cast<int64_t>(w[0]) : w[0];
    const int64_t br = b[0], bi = b[1];
    // kDir -1: w = (+-c, -c); kDir +1: w = (+-c, +c).
    int64_t r, i;
    if (kKind == kEighth) {
      r = kDir < 0 ? (br + bi) * c : (br - bi) * c;
      i = kDir < 0 ? (bi - br) * c : (bi + br) * c;
    } else {
      r = kDir < 0 ? (bi - br) * c : -(br + bi) * c;
      i = kDir < 0 ? -(br + bi) * c : (br - bi) * c;
    }
    tr = rnd_shift(r, 31);
    ti = rnd_shift(i, 31);
  } else {
    cmul(b[0], b[1], w, 0, &tr, &ti);
  }
  b[0] = a[0] - tr;
  b[1] = a[1] - ti;
  a[0] += tr;
  a[1] += ti;
}

// Column j of a stage of length kLen over all its groups.
template <int kN, int kLen, int kKind, int kDir>
inline void column(int32_t (*z)[2], int j) {
  constexpr int kStep = 32 / kLen;
  const int32_t w[2] = {kFft32[j * kStep][0], kDir < 0 ? kFft32[j * kStep][1] : -kFft32[j * kStep][1]};
  for (int i = j; i < kN; i += kLen) butterfly<kKind, kDir>(z[i], z[i + kLen / 2], w);
}

template <int kN, int kLen, int kDir>
inline void stage(int32_t (*z)[2]) {
  constexpr int kHalf = kLen / 2, kQ = kHalf / 2, kE = kQ / 2;
  column<kN, kLen, kOne, kDir>(z, 0);
  column<kN, kLen, kQuarter, kDir>(z, kQ);
  column<kN, kLen, kEighth, kDir>(z, kE);
  column<kN, kLen, kEighth3, kDir>(z, kQ + kE);
  for (int j = 1; j < kHalf; ++j)
    if (j != kQ && j != kE && j != kQ + kE) column<kN, kLen, kFull, kDir>(z, j);
}

// In-place radix-2 FFT of kN = 16 or 32 points, no scaling. kDir -1 gives
// sum z[m] e^{-2 pi i j m / n}, +1 the positive exponent. The columns with
// the twiddles 1, -+i and sqrt(1/2) (1 -+ i) take their cheaper forms; the
// results are those of the plain butterflies.
template <int kN, int kDir>
void fft_n(int32_t (*z)[2]) {
  const uint8_t(*swap)[2] = kN == 32 ? kSwap32 : kSwap16;
  const int n_swap = kN == 32 ? 12 : 6;
  for (int i = 0; i < n_swap; ++i) {
    int32_t* a = z[swap[i][0]];
    int32_t* b = z[swap[i][1]];
    int32_t t0 = a[0], t1 = a[1];
    a[0] = b[0];
    a[1] = b[1];
    b[0] = t0;
    b[1] = t1;
  }
  // Lengths 2 and 4 need no products (twiddles 1 and -i or +i).
  for (int i = 0; i < kN; i += 4) {
    int32_t* a = z[i];
    int32_t* b = z[i + 1];
    int32_t* c = z[i + 2];
    int32_t* d = z[i + 3];
    int32_t r0 = a[0] + b[0], i0 = a[1] + b[1], r1 = a[0] - b[0], i1 = a[1] - b[1];
    int32_t r2 = c[0] + d[0], i2 = c[1] + d[1], r3 = c[0] - d[0], i3 = c[1] - d[1];
    // (r3, i3) times -i (kDir -1) or +i.
    int32_t tr = kDir < 0 ? i3 : -i3, ti = kDir < 0 ? -r3 : r3;
    a[0] = r0 + r2;
    a[1] = i0 + i2;
    c[0] = r0 - r2;
    c[1] = i0 - i2;
    b[0] = r1 + tr;
    b[1] = i1 + ti;
    d[0] = r1 - tr;
    d[1] = i1 - ti;
  }
  // Length 8: columns 0 (1), 1 and 3 (sqrt(1/2) kinds), 2 (-+i).
  for (int i = 0; i < kN; i += 8) {
    const int32_t w1[2] = {kFft32[4][0], kDir < 0 ? kFft32[4][1] : -kFft32[4][1]};
    const int32_t w3[2] = {kFft32[12][0], kDir < 0 ? kFft32[12][1] : -kFft32[12][1]};
    butterfly<kOne, kDir>(z[i], z[i + 4], nullptr);
    butterfly<kEighth, kDir>(z[i + 1], z[i + 5], w1);
    butterfly<kQuarter, kDir>(z[i + 2], z[i + 6], nullptr);
    butterfly<kEighth3, kDir>(z[i + 3], z[i + 7], w3);
  }
  stage<kN, 16, kDir>(z);
  if (kN == 32) stage<kN, 32, kDir>(z);
}

void fft(int32_t (*z)[2], int n, int dir) {
  if (n == 32)
    dir < 0 ? fft_n<32, -1>(z) : fft_n<32, 1>(z);
  else
    dir < 0 ? fft_n<16, -1>(z) : fft_n<16, 1>(z);
}

// DCT-IV (kSine false) or DST-IV (true: the input read from the other end,
// every other output negated) of n = 32 or 64 points.
template <bool kSine>
void transform4(const int32_t* a, int n, int s, int64_t* y) {
  const int32_t(*pre)[2] = n == 64 ? kSynPre : kSynPre32;
  const int32_t(*post)[2] = n == 64 ? kSynPost : kSynPost32;
  int m = n >> 1;
  int32_t z[32][2];
  for (int i = 0; i < m; ++i) {
    const int32_t front = kSine ? a[n - 1 - 2 * i] : a[2 * i];
    const int32_t back = kSine ? a[2 * i] : a[n - 1 - 2 * i];
    cmul(front, back, pre[i], s, &z[i][0], &z[i][1]);
  }
  fft(z, m, -1);
  for (int j = 0; j < m; ++j) {
    int64_t r = static_cast<int64_t>(z[j][0]) * post[j][0] - static_cast<int64_t>(z[j][1]) * post[j][1];
    int64_t i = static_cast<int64_t>(z[j][0]) * post[j][1] + static_cast<int64_t>(z[j][1]) * post[j][0];
    const int64_t even = (r + (int64_t{1} << 30)) >> 31;
    const int64_t odd = -((i + (int64_t{1} << 30)) >> 31);
    // y[2j] and y[n - 1 - 2j]; n - 1 - 2j is odd: the sine form negates it.
    y[2 * j] = even;
    y[n - 1 - 2 * j] = kSine ? -odd : odd;
  }
}

}  // namespace

void acodec_rt32_a(const int32_t* a, int32_t* y) {
  // Z[k] = A[k] P + B[k] Q, P = a[k] - i a[32 - k], Q = a[16 + k] -
  // i a[16 - k] (a[0] counted twice, a[32] zero), stored conjugated so that
  // the FFT with e^{-i} gives the conjugate of the sum with e^{+i}. The
  // groups of k and 16 - k share their four inputs.
  int32_t z[16][2];
  for (int k = 0; k < 16; ++k) {
    const int64_t pr = k == 0 ? 2 * static_cast<int64_t>(a[0]) : a[k];
    const int64_t pi = k == 0 ? 0 : -static_cast<int64_t>(a[32 - k]);
    const int64_t qr = a[16 + k], qi = -static_cast<int64_t>(a[16 - k]);
    const int32_t* wa = kRt32A[k];
    const int32_t* wb = kRt32B[k];
    const int64_t re = pr * wa[0] - pi * wa[1] + qr * wb[0] - qi * wb[1];
    const int64_t im = pr * wa[1] + pi * wa[0] + qr * wb[1] + qi * wb[0];
    z[k][0] = static_cast<int32_t>((re + (int64_t{1} << 30)) >> 31);
    z[k][1] = -static_cast<int32_t>((im + (int64_t{1} << 30)) >> 31);
  }
  fft(z, 16, -1);
  // v[2m] = Re, v[2m + 1] = Im of the sum (minus the FFT's imaginary
  // part); y[2m] = v[m], y[2m + 1] = v[31 - m].
  for (int m = 0; m < 16; ++m) {
    const int j = 31 - m;
    y[2 * m] = (m & 1) ? -z[m >> 1][1] : z[m >> 1][0];
    y[2 * m + 1] = (j & 1) ? -z[j >> 1][1] : z[j >> 1][0];
  }
}

void acodec_rt_b(const int32_t* u, int n, int s, int bands, int64_t (*y)[2]) {
  if (n != 64) return;
  int32_t c[32][2];
  for (int m = 0; m < 32; ++m) cmul(u[2 * m], u[2 * m + 1], kAnaPre[m], s, &c[m][0], &c[m][1]);
  fft(c, 32, 1);
  for (int k = 0; k < 32 && k < bands; ++k) {
    const int32_t* a = kAnaPostA[k];
    const int32_t* b = kAnaPostB[k];
    int32_t cr = c[k][0], ci = c[k][1];
    int32_t dr = c[31 - k][0], di = -c[31 - k][1];
    int64_t re = static_cast<int64_t>(cr) * a[0] - static_cast<int64_t>(ci) * a[1] + static_cast<int64_t>(dr) * b[0] -
                 static_cast<int64_t>(di) * b[1];
    int64_t im = static_cast<int64_t>(cr) * a[1] + static_cast<int64_t>(ci) * a[0] + static_cast<int64_t>(dr) * b[1] +
                 static_cast<int64_t>(di) * b[0];
    y[k][0] = (re + (int64_t{1} << 30)) >> 31;
    y[k][1] = (im + (int64_t{1} << 30)) >> 31;
  }
}

void acodec_rt_c(const int32_t* a, int n, int s, int64_t* y) {
  if (n == 64 || n == 32) transform4<false>(a, n, s, y);
}

void acodec_rt_d(const int32_t* a, int n, int s, int64_t* y) {
  if (n == 64 || n == 32) transform4<true>(a, n, s, y);
}

}  // namespace acodec
