// Fast transforms of the MPEG audio decoder: the 32-point DCT of the
// synthesis matrixing and the DCT-IV kernels of the layer III IMDCTs. Each
// DCT-IV of n points runs through an n/2-point complex FFT between two
// rotations; the DCT of 32 points splits into DCT-IVs of 16, 8, 4, 2 and 1.
//
// Every intermediate value is a sum of input values times factors of
// magnitude 1 at most, so |output| <= sqrt(2) * sum |input|: callers pick
// the input format to leave that headroom (no saturation inside).
#pragma once
#include <cstdint>

namespace mpadec {

// x[m] = sum_k x[k] cos(m (2k + 1) pi / 64), m = 0..31, in place.
void mpa_dct32(int32_t* x);
// The same of in, each output m written to out[32 m] and out[32 m + 16]
// (two columns of the synthesis store).
void mpadec_dct32(const int32_t* in, int32_t* out);
// out[n] = sum_k in[k] cos((2n + 1)(2k + 1) pi / 72) / 16, n = 0..17:
// lines in Q28 (within +-3) into Q24, the change of format rounded with
// the first products (in and out may be the same).
void mpa_dct4_18_q28(const int32_t* in, int32_t* out);
// The same up to its last rotation: the nine complex values whose
// rotations by the angles (cos, sin) at mpa_dct4_tw18[18 + 2k] give
// out[2k] (real part) and out[17 - 2k] (negated imaginary part); value k
// is left at re[mpa_fft9_at(k)], im[mpa_fft9_at(k)].
void mpa_dct4_18_q28_first(const int32_t* in, int32_t* re, int32_t* im);
constexpr int mpa_fft9_at(int k) { return 3 * (k % 3) + k / 3; }
// x[n] = sum_k x[k] cos((2n + 1)(2k + 1) pi / 24), n = 0..5, in place.
void mpa_dct4_6(int32_t* x);

}  // namespace mpadec
