/*
 * Radix-8 complex FFT of the AAC encoder's MDCT (fixed point).
 *
 * Forward transforms of 64 and 512 points (the short and long MDCTs'
 * halves), X(k) = sum x(n) exp(-2 pi i n k / N) / N, on interleaved re, im
 * words in place. Every stage divides by 8 before it adds, so no stage can
 * overflow when the inputs' complex magnitudes stay below 2^31; twiddles are
 * Q31 and each product is rounded once (64-bit sums of two products).
 */
#pragma once

#include <stdint.h>

/* Twiddles of the stages joining eight transforms of 8 (64) points:
 * exp(-2 pi i k m / 64) (/ 512) for k < 8 (64), m = 1..7, cos, sin pairs. */
extern const int32_t aacenc_fft8_twiddle_64[8 * 7 * 2];
extern const int32_t aacenc_fft8_twiddle_512[64 * 7 * 2];

#ifdef __cplusplus
extern "C" {
#endif

/* Position of input k in the FFT's input order: the base-8 digits of k
 * reversed (n = 64 or 512). */
static inline int aacenc_fft8_index(int k, int n) {
  if (n == 64) return ((k & 7) << 3) | (k >> 3);
  return ((k & 7) << 6) | (k & 0x38) | (k >> 6);
}

/* FFT of n = 64 or 512 complex points (2n words), the input in the order
 * of aacenc_fft8_index, the output in natural order, scaled by 1 / n. */
void aacenc_fft8(int32_t* data, int n);

#ifdef __cplusplus
}
#endif
