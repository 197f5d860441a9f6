// Pseudo-float arithmetic of the SBR decoder: energies, noise floors,
// gains and levels span far more than 32 bits of range, so they travel as
// a Q31 mantissa with a base-2 exponent (value = m / 2^31 * 2^e), and are
// stored in one word (`sbr_float`): a signed 24-bit mantissa in bits
// 31..8 and a biased 8-bit exponent in bits 7..0 (envelope energies with
// bias 16, noise floors with bias 38).
//
// The integer helpers below (absolute value, normalisation, divisions by
// shift and subtract) are the ones these operations and the band tables
// build on; nothing here uses the C library.
#pragma once
#include <cstdint>

namespace aacdec {

using sbr_float = uint32_t;

constexpr int SBR_ENV_BIAS = 16;
constexpr int SBR_NOISE_BIAS = 38;
// Exponent of the value 0 (what the square root gives for m <= 0).
constexpr int SBR_FLOAT_ZERO_EXP = -32;

// A value in computation: Q31 mantissa m, exponent e (signed 8-bit range).
struct sbr_fl {
  int32_t m;
  int32_t e;
};

// Packing with a bias: the mantissa's low byte is dropped, the exponent
// field limited to 0..255.
sbr_float sbr_float_pack(sbr_fl v, int bias);
sbr_fl sbr_float_unpack(sbr_float f, int bias);

// Sum: the smaller exponent is aligned to the larger (shift capped at
// 31); when the sum of the halves leaves [-0x40000000, 0x3FFFFFFE] the
// exponent is raised by one instead of saturating.
sbr_fl sbr_float_add(int32_t m1, int e1, int32_t m2, int e2);
// Product (normalised).
sbr_fl sbr_float_mul(sbr_fl a, sbr_fl b);
// Quotient: the divisor normalised to 22 significant bits, its reciprocal
// from a 256-entry table (two refining steps), the result renormalised;
// e = e1 - e2 + the normalising shifts + 1. A zero divisor gives the
// largest value (0 for a zero dividend).
sbr_fl sbr_float_div(int32_t m1, int e1, int32_t m2, int e2);
// Square root: m <= 0 gives (0, -32); else a 256-entry table on the
// normalised mantissa, an odd exponent multiplying by sqrt(0.5), the
// exponent halved.
sbr_fl sbr_float_sqrt(int32_t m, int e);
// log2(a) - log2(b) of integers 1..64 from the band tables' log2 table
// (Q16), operands outside limited to that range.
int32_t sbr_float_log2_diff(int a, int b);

// Dequantisation: envelope value h (amplitude resolution 1: 3 dB steps,
// 0: 1.5 dB steps) to the energy 64 * 2^h (or 64 * 2^(h / 2)), bias 16;
// noise value q to the floor 2^(6 - q), bias 38.
sbr_float sbr_float_env(int h, int amp_res);
sbr_float sbr_float_noise(int q);

// Sum and quotient of pairs.
inline sbr_fl sbr_float_add(sbr_fl a, sbr_fl b) { return sbr_float_add(a.m, a.e, b.m, b.e); }
inline sbr_fl sbr_float_div(sbr_fl a, sbr_fl b) { return sbr_float_div(a.m, a.e, b.m, b.e); }
// a < b (both non-negative).
bool sbr_float_less(sbr_fl a, sbr_fl b);
// The value as a Q(q) integer, saturated to 32 bits.
int32_t sbr_float_to_fixed(sbr_fl v, int q);
// The integer n (>= 0) as a pair.
sbr_fl sbr_float_from_int(int32_t n);

// ---- integer helpers ----
int32_t fx_abs(int32_t x);  // saturating: |INT32_MIN| is INT32_MAX
// Left shift that brings x to the form 01xx.. or 10xx.. (0 for x = 0).
inline int fx_norm(int32_t x) {
  if (x == 0) return 0;
  uint32_t y = static_cast<uint32_t>(x ^ (x >> 31));
  return y ? __builtin_clz(y) - 1 : 31;
}

// Normalised form: |m| in [0.5, 1) (0 stays 0 with exponent -32).
inline sbr_fl sbr_float_norm(sbr_fl v) {
  if (v.m == 0) return {0, SBR_FLOAT_ZERO_EXP};
  int n = fx_norm(v.m);
  return {static_cast<int32_t>(static_cast<uint32_t>(v.m) << n), v.e - n};
}
// Unsigned quotient a / b by shift and subtract (0 for b = 0).
uint32_t fx_div_int(uint32_t a, uint32_t b);
// Fraction a / b (0 <= a < b) with n bits (n <= 31), bit by bit.
uint32_t fx_div_frac(uint32_t a, uint32_t b, int n);

}  // namespace aacdec
