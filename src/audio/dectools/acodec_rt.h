// Real transforms of the SBR decoder's QMF banks, each a short complex FFT
// between two rotations (fixed point: 32-bit inputs, 64-bit products, Q31
// rotations, results as 64-bit words in the units of the inputs shifted
// down by s). Sizes without a table leave the output untouched.
#pragma once
#include <cstdint>

namespace acodec {

// DCT-III of 32 values, y[k] = sum_n a[n] cos(pi (2k+1) n / 64), inputs
// within +-2^25 (the FFT then stays within 32 bits): the eight groups of
// four inputs (a[k], a[32-k], a[16+k], a[16-k]) give by butterflies and
// rotations 16 complex values, the 16-point FFT, and the results unscrambled
// from its outputs (even ones from the real parts, odd ones backwards from
// the imaginary parts).
void acodec_rt32_a(const int32_t* a, int32_t* y);

// The analysis modulation of n = 64 real sums u into n / 2 complex bands,
//   y[k] = sum_j u[j] e^{i pi (2k+1)(4j-639)/256}  (k < bands, k < 32):
// the pairs (u[2m], u[2m + 1]) as complex values, rotated and shifted down
// by s, the 32-point FFT, and a post-rotation that joins bands k and 31 - k
// (y in units of 2^s).
void acodec_rt_b(const int32_t* u, int n, int s, int bands, int64_t (*y)[2]);
// DCT-IV of n = 64 or 32 values, y[j] = sum_k a[k] cos(pi (2j+1)(2k+1)/(4n))
// (a shifted down by s first): pre-rotation of the pairs (a[2m],
// a[n-1-2m]), the n/2-point FFT, post-rotation.
void acodec_rt_c(const int32_t* a, int n, int s, int64_t* y);
// DST-IV of n = 64 or 32 values, y[j] = sum_k a[k] sin(pi (2j+1)(2k+1)/(4n)):
// the same rotations and FFT with the pairs taken from the other end and
// every other result negated.
void acodec_rt_d(const int32_t* a, int n, int s, int64_t* y);

}  // namespace acodec
