#include "mpa_transform.h"

#include "mpa_tables.h"
#include "mpa_twiddles.h"

namespace mpadec {

namespace {

constexpr int32_t kCos1_4 = 1518500250;  // cos(pi / 4), Q31
constexpr int32_t kSin1_3 = 1859775393;  // sin(pi / 3), Q31

__attribute__((always_inline)) inline int32_t mul(int32_t a, int32_t c) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * c + (1 << 30)) >> 31);
}

// (a + ib) exp(-i t) with cs = (cos t, sin t), Q31; the result shifted
// down by `Sh` more bits (a change of format folded into the rounding).
template <int Sh = 0>
__attribute__((always_inline)) inline void rotate(int32_t a, int32_t b, const int32_t* cs, int32_t* re, int32_t* im) {
  int64_t c = cs[0], s = cs[1];
  *re = static_cast<int32_t>((a * c + b * s + (1ll << (30 + Sh))) >> (31 + Sh));
  *im = static_cast<int32_t>((b * c - a * s + (1ll << (30 + Sh))) >> (31 + Sh));
}

// ---- complex FFTs X[k] = sum_n x[n] exp(-2 pi i n k / m) ----

void fft1(int32_t*, int32_t*) {}

__attribute__((always_inline)) inline void fft2(int32_t* re, int32_t* im) {
  int32_t r = re[1], i = im[1];
  re[1] = re[0] - r, im[1] = im[0] - i;
  re[0] += r, im[0] += i;
}

// Four points at stride `st`.
__attribute__((always_inline)) inline void fft4s(int32_t* re, int32_t* im, int st) {
  int32_t ar = re[0] + re[2 * st], ai = im[0] + im[2 * st];
  int32_t br = re[0] - re[2 * st], bi = im[0] - im[2 * st];
  int32_t cr = re[st] + re[3 * st], ci = im[st] + im[3 * st];
  int32_t dr = re[st] - re[3 * st], di = im[st] - im[3 * st];
  re[0] = ar + cr, im[0] = ai + ci;
  re[2 * st] = ar - cr, im[2 * st] = ai - ci;
  re[st] = br + di, im[st] = bi - dr;  // b - i d
  re[3 * st] = br - di, im[3 * st] = bi + dr;
}

__attribute__((always_inline)) inline void fft4(int32_t* re, int32_t* im) { fft4s(re, im, 1); }

__attribute__((always_inline)) inline void fft8(int32_t* re, int32_t* im) {
  fft4s(re, im, 2);          // even points into 0, 2, 4, 6
  fft4s(re + 1, im + 1, 2);  // odd points into 1, 3, 5, 7
  int32_t er[4] = {re[0], re[2], re[4], re[6]}, ei[4] = {im[0], im[2], im[4], im[6]};
  int32_t orr[4], oi[4];
  orr[0] = re[1], oi[0] = im[1];
  orr[1] = mul(re[3] + im[3], kCos1_4), oi[1] = mul(im[3] - re[3], kCos1_4);   // x (1 - i) / sqrt 2
  orr[2] = im[5], oi[2] = -re[5];                                              // x -i
  orr[3] = mul(im[7] - re[7], kCos1_4), oi[3] = mul(-re[7] - im[7], kCos1_4);  // x (-1 - i) / sqrt 2
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    re[k] = er[k] + orr[k], im[k] = ei[k] + oi[k];
    re[k + 4] = er[k] - orr[k], im[k + 4] = ei[k] - oi[k];
  }
}

// Three points at stride `st`.
__attribute__((always_inline)) inline void fft3s(int32_t* re, int32_t* im, int st) {
  int32_t sr = re[st] + re[2 * st], si = im[st] + im[2 * st];
  int32_t dr = mul(re[st] - re[2 * st], kSin1_3), di = mul(im[st] - im[2 * st], kSin1_3);
  int32_t mr = re[0] - (sr >> 1), mi = im[0] - (si >> 1);
  re[0] += sr, im[0] += si;
  re[st] = mr + di, im[st] = mi - dr;  // m - i sin(pi/3) d
  re[2 * st] = mr - di, im[2 * st] = mi + dr;
}

__attribute__((always_inline)) inline void fft3(int32_t* re, int32_t* im) { fft3s(re, im, 1); }

// Nine points as three by three: n = 3 n1 + n2, k = k1 + 3 k2.
__attribute__((always_inline)) inline void fft9(int32_t* re, int32_t* im) {
#pragma GCC unroll 3
  for (int n2 = 0; n2 < 3; ++n2) fft3s(re + n2, im + n2, 3);  // over n1: k1 at 3 k1 + n2
  // Twiddles exp(-2 pi i n2 k1 / 9) at position 3 k1 + n2.
  rotate(re[4], im[4], mpa_fft9_tw + 0, &re[4], &im[4]);  // n2 1, k1 1
  rotate(re[7], im[7], mpa_fft9_tw + 2, &re[7], &im[7]);  // n2 1, k1 2
  rotate(re[5], im[5], mpa_fft9_tw + 2, &re[5], &im[5]);  // n2 2, k1 1
  rotate(re[8], im[8], mpa_fft9_tw + 4, &re[8], &im[8]);  // n2 2, k1 2
  // Over n2: output k = k1 + 3 k2 is left at 3 k1 + k2 (the caller reads
  // it there rather than have it moved).
#pragma GCC unroll 3
  for (int k1 = 0; k1 < 3; ++k1) fft3s(re + 3 * k1, im + 3 * k1, 1);
}

// DCT-IV of N points in place: rotate (x[2k], x[N-1-2k]) into an N/2-point
// complex sequence, FFT, rotate back; real parts are the even outputs,
// negated imaginary parts the odd ones from the top.
// Where the FFT leaves output k: in order, or (nine points) at
// 3 (k mod 3) + k / 3.
constexpr int in_order(int k) { return k; }
constexpr int by_three(int k) { return mpa_fft9_at(k); }

template <int N, void (*Fft)(int32_t*, int32_t*), int Sh = 0>
__attribute__((always_inline)) inline void dct4_first(const int32_t* in, int32_t* re, int32_t* im, const int32_t* tw) {
  constexpr int M = N / 2;
#pragma GCC unroll 16
  for (int k = 0; k < M; ++k) rotate<Sh>(in[2 * k], in[N - 1 - 2 * k], tw + 2 * k, &re[k], &im[k]);
  Fft(re, im);
}

template <int N, void (*Fft)(int32_t*, int32_t*), int (*At)(int) = in_order, int Sh = 0>
__attribute__((always_inline)) inline void dct4(const int32_t* in, int32_t* x, const int32_t* tw) {
  constexpr int M = N / 2;
  int32_t re[M], im[M];
  dct4_first<N, Fft, Sh>(in, re, im, tw);
#pragma GCC unroll 16
  for (int k = 0; k < M; ++k) {
    int32_t a, b;
    rotate(re[At(k)], im[At(k)], tw + 2 * M + 2 * k, &a, &b);
    x[2 * k] = a;
    x[N - 1 - 2 * k] = -b;
  }
}

// DCT-II of N points: sums x[k] + x[N-1-k] give the even outputs (DCT-II
// of N/2), differences the odd ones (DCT-IV of N/2); output m goes to
// store(m, value) once every input has been read.
template <int N, class Store>
__attribute__((always_inline)) inline void dct2_to(const int32_t* x, Store store);

template <int N>
__attribute__((always_inline)) inline void dct2(int32_t* x) {
  dct2_to<N>(x, [x](int m, int32_t v) { x[m] = v; });
}

template <int N, class Store>
__attribute__((always_inline)) inline void dct2_to(const int32_t* x, Store store) {
  constexpr int M = N / 2;
  int32_t a[M], d[M];
  for (int k = 0; k < M; ++k) a[k] = x[k] + x[N - 1 - k], d[k] = x[k] - x[N - 1 - k];
  if constexpr (M == 1) {
    d[0] = mul(d[0], kCos1_4);
  } else {
    dct2<M>(a);
    if constexpr (M == 2) dct4<2, fft1>(d, d, mpa_dct4_tw2);
    if constexpr (M == 4) dct4<4, fft2>(d, d, mpa_dct4_tw4);
    if constexpr (M == 8) dct4<8, fft4>(d, d, mpa_dct4_tw8);
    if constexpr (M == 16) dct4<16, fft8>(d, d, mpa_dct4_tw16);
  }
#pragma GCC unroll 16
  for (int k = 0; k < M; ++k) store(2 * k, a[k]), store(2 * k + 1, d[k]);
}

}  // namespace

void mpa_dct32(int32_t* x) { dct2<32>(x); }

void mpadec_dct32(const int32_t* in, int32_t* out) {
  dct2_to<32>(in, [out](int m, int32_t v) { out[32 * m] = out[32 * m + 16] = v; });
}

void mpa_dct4_18_q28(const int32_t* in, int32_t* out) { dct4<18, fft9, by_three, 4>(in, out, mpa_dct4_tw18); }

void mpa_dct4_18_q28_first(const int32_t* in, int32_t* re, int32_t* im) {
  dct4_first<18, fft9, 4>(in, re, im, mpa_dct4_tw18);
}

void mpa_dct4_6(int32_t* x) { dct4<6, fft3>(x, x, mpa_dct4_tw6); }

}  // namespace mpadec
