// Modulation stages of the SBR decoder's QMF banks, done with short
// complex FFTs instead of direct sums.
//
// Analysis: 64 windowed sums u of a slot into 32 complex bands,
//   x[k] = 1/4 sum_n u[n] e^{i pi (2k+1)(4n-639)/256},  k < 32.
// Synthesis: n = 64 (normal) or 32 (downsampled) complex bands into 2n
// values,
//   v[j] = 1/64 sum_k (re x[k] cos t + im x[k] sin t),
//   t = pi (2k+1)(2j - 10n + 1)/(4n),  j < 2n.
// Real (low-power) banks: the cosine-modulated pair that cancels the
// aliasing between neighbouring bands with the same prototype,
//   x[k] = 1/4 sum_n u[n] cos(pi (2k+1)(4n-575)/256),  k < 32,
//   v[j] = 1/32 sum_k x[k] cos(pi (2k+1)(2j-9n+1)/(4n)),  j < 2n,
// (the real part of the complex analysis turned by e^{i pi (2k+1)/4}, and
// the synthesis of the band values turned back); only x[k][0] is used.
// Fixed point: 32-bit values, 64-bit products, Q31 rotations.
#pragma once
#include <cstdint>

namespace aacdec {

// Bands from `bands` up are written as zero.
void sbr_qmf_analysis_mod(const int32_t* u, int32_t (*x)[2], int bands);

// Bands from `bands` up are treated as zero; n is 64 or 32.
void sbr_qmf_synthesis_mod(const int32_t (*x)[2], int n, int bands, int32_t* v);

// The standard's synthesis modulation, n = 64 or 32 bands into 2n values,
//   v[j] = 1/64 sum_k Re{x[k] e^{i pi (2k+1)(2j - 4n + 1)/(4n)}},  j < 2n,
// (the bank above on (-1)^k (im x[k], re x[k])).
void sbr_qmf_synthesis_mod_std(const int32_t (*x)[2], int n, int bands, int32_t* v);

// Real analysis; the imaginary words are written as zero.
void sbr_qmf_analysis_mod_real(const int32_t* u, int32_t (*x)[2], int bands);

// Real synthesis (one DCT-IV of n points); imaginary words are ignored.
void sbr_qmf_synthesis_mod_real(const int32_t (*x)[2], int n, int bands, int32_t* v);

}  // namespace aacdec
