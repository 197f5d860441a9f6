/*
 * Radix-8 complex FFT of the AAC encoder's MDCT.
 *
 * Decimation in time: the first stage takes 8-point transforms of eight
 * neighbouring inputs, each further stage joins eight transforms of span L
 * into one of 8L (twiddles exp(-2 pi i k m / 8L) on input m of column k).
 * 64 points take two stages, 512 three.
 */
#include "aacenc_fft.h"

namespace {

const int32_t kSqrtHalf = 1518500250; /* sqrt(1/2), Q31 */

int32_t mul_sqrt_half(int32_t a) { return (int32_t)(((int64_t)a * kSqrtHalf) >> 31); }

/* 8-point DFT of (r[m], i[m]) in place, no scaling. */
/* Always inlined: the arrays then live in registers. */
__attribute__((always_inline)) inline void dft8(int32_t* r, int32_t* i) {
  int32_t t0r = r[0] + r[4], t0i = i[0] + i[4];
  int32_t t1r = r[0] - r[4], t1i = i[0] - i[4];
  int32_t t2r = r[2] + r[6], t2i = i[2] + i[6];
  int32_t t3r = r[2] - r[6], t3i = i[2] - i[6];
  int32_t t4r = r[1] + r[5], t4i = i[1] + i[5];
  int32_t t5r = r[1] - r[5], t5i = i[1] - i[5];
  int32_t t6r = r[3] + r[7], t6i = i[3] + i[7];
  int32_t t7r = r[3] - r[7], t7i = i[3] - i[7];
  /* Even outputs: 4-point DFT of the sums. */
  int32_t u0r = t0r + t2r, u0i = t0i + t2i;
  int32_t u1r = t0r - t2r, u1i = t0i - t2i;
  int32_t u2r = t4r + t6r, u2i = t4i + t6i;
  int32_t u3r = t4r - t6r, u3i = t4i - t6i;
  /* Odd outputs: 4-point DFT of the differences turned by
   * exp(-2 pi i m / 8): m = 1 by (1 - i) / sqrt 2, m = 2 by -i, m = 3 by
   * (-1 - i) / sqrt 2. */
  int32_t c1r = mul_sqrt_half(t5r + t5i), c1i = mul_sqrt_half(t5i - t5r);
  int32_t c3r = mul_sqrt_half(t7i - t7r), c3i = -mul_sqrt_half(t7r + t7i);
  int32_t v0r = t1r + t3i, v0i = t1i - t3r;
  int32_t v1r = t1r - t3i, v1i = t1i + t3r;
  int32_t v2r = c1r + c3r, v2i = c1i + c3i;
  int32_t v3r = c1r - c3r, v3i = c1i - c3i;
  r[0] = u0r + u2r;
  i[0] = u0i + u2i;
  r[4] = u0r - u2r;
  i[4] = u0i - u2i;
  r[2] = u1r + u3i;
  i[2] = u1i - u3r;
  r[6] = u1r - u3i;
  i[6] = u1i + u3r;
  r[1] = v0r + v2r;
  i[1] = v0i + v2i;
  r[5] = v0r - v2r;
  i[5] = v0i - v2i;
  r[3] = v1r + v3i;
  i[3] = v1i - v3r;
  r[7] = v1r - v3i;
  i[7] = v1i + v3r;
}

/* First stage: eight neighbouring inputs, divided by 8. */
void first_stage(int32_t* d, int n) {
  for (int g = 0; g < n; g += 8) {
    int32_t* p = d + 2 * g;
    int32_t r[8], i[8];
#pragma GCC unroll 8
    for (int m = 0; m < 8; m++) {
      r[m] = p[2 * m] >> 3;
      i[m] = p[2 * m + 1] >> 3;
    }
    dft8(r, i);
#pragma GCC unroll 8
    for (int m = 0; m < 8; m++) {
      p[2 * m] = r[m];
      p[2 * m + 1] = i[m];
    }
  }
}

/* A stage joining eight transforms of span points; the twiddle products'
 * shift by 34 is the Q31 factor and the stage's division by 8. */
void join_stage(int32_t* d, int n, int span, const int32_t* twiddle) {
  const int step = 2 * span;
  for (int block = 0; block < n; block += 8 * span) {
    const int32_t* w = twiddle;
    for (int k = 0; k < span; k++, w += 14) {
      int32_t* p = d + 2 * (block + k);
      int32_t r[8], i[8];
      r[0] = p[0] >> 3;
      i[0] = p[1] >> 3;
#pragma GCC unroll 7
      for (int m = 1; m < 8; m++) {
        int32_t ar = p[step * m], ai = p[step * m + 1];
        int32_t c = w[2 * m - 2], s = w[2 * m - 1];
        r[m] = (int32_t)(((int64_t)ar * c - (int64_t)ai * s) >> 34);
        i[m] = (int32_t)(((int64_t)ar * s + (int64_t)ai * c) >> 34);
      }
      dft8(r, i);
#pragma GCC unroll 8
      for (int m = 0; m < 8; m++) {
        p[step * m] = r[m];
        p[step * m + 1] = i[m];
      }
    }
  }
}

}  // namespace

void aacenc_fft8(int32_t* data, int n) {
  first_stage(data, n);
  join_stage(data, n, 8, aacenc_fft8_twiddle_64);
  if (n == 512) join_stage(data, n, 64, aacenc_fft8_twiddle_512);
}
