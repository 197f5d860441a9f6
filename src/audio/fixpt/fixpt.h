/*
 * Fixed-point basic operations shared by the audio codec libraries.
 *
 * Number formats: Q31 (word / 2^31), Q30 (one guard bit), Q15 (half-word /
 * 2^15), ld4 (floor(4 * log2(x)) of a Q31 value, -128 for zero) and block
 * floating point (a vector plus one shift count kept by its owner).
 *
 * The primitives saturate as a DSP-extended ARM core does (QADD, QDADD,
 * SMULL, SMULWB): every codec that says "saturating" means these. The
 * shared routines (division, logarithm, power of two, square root,
 * headroom) are bit exact: the codecs' output depends on their rounding.
 * Nothing here keeps state, allocates or uses floating point.
 */
#pragma once

#include <stdint.h>

/* ---- primitives ---------------------------------------------------------- */

/* Exact 33-bit sum clipped to the 32-bit range. */
static inline int32_t fx_add_sat(int32_t a, int32_t b) {
  int64_t s = (int64_t)a + b;
  if (s > INT32_MAX) return INT32_MAX;
  if (s < INT32_MIN) return INT32_MIN;
  return (int32_t)s;
}

static inline int32_t fx_sub_sat(int32_t a, int32_t b) {
  int64_t s = (int64_t)a - b;
  if (s > INT32_MAX) return INT32_MAX;
  if (s < INT32_MIN) return INT32_MIN;
  return (int32_t)s;
}

/* Saturating double (a + a). */
static inline int32_t fx_sat2(int32_t a) { return fx_add_sat(a, a); }

/* High 32 bits of the 64-bit signed product. */
static inline int32_t fx_high32(int32_t a, int32_t b) { return (int32_t)(((int64_t)a * b) >> 32); }

/* Q31 x Q31 fractional multiply: high32 then saturating double, so
 * 0x80000000 x 0x80000000 gives 0x7fffffff. */
static inline int32_t fx_mul_q31(int32_t a, int32_t b) { return fx_sat2(fx_high32(a, b)); }

/* Q31 x Q15: (a x b) >> 16 over the 48-bit product (not doubled). */
static inline int32_t fx_mul_q31_q15(int32_t a, int16_t b) { return (int32_t)(((int64_t)a * b) >> 16); }

/* acc + 2 x high32(a x b), both steps saturating. */
static inline int32_t fx_mac_q31(int32_t acc, int32_t a, int32_t b) {
  return fx_add_sat(acc, fx_sat2(fx_high32(a, b)));
}

static inline int32_t fx_abs(int32_t x) {
  if (x == INT32_MIN) return INT32_MAX;
  return x < 0 ? -x : x;
}

static inline int32_t fx_neg(int32_t x) {
  if (x == INT32_MIN) return INT32_MAX;
  return -x;
}

/* Redundant sign bits: clz(x ^ (x >> 31)) - 1; 31 for 0 and -1. */
static inline int fx_norm(int32_t x) {
  uint32_t v = (uint32_t)(x ^ (x >> 31));
  if (v == 0) return 31;
  return __builtin_clz(v) - 1;
}

/* Left shift saturating by the sign of x when n exceeds its headroom. */
static inline int32_t fx_shl_sat(int32_t x, int n) {
  if (n <= 0) return x;
  if (x == 0) return 0;
  if (n > fx_norm(x)) return x < 0 ? INT32_MIN : INT32_MAX;
  return (int32_t)((uint32_t)x << n);
}

/* Arithmetic right shift; counts of 32 or more act as 31. */
static inline int32_t fx_shr(int32_t x, int n) {
  if (n <= 0) return x;
  if (n > 31) n = 31;
  return x >> n;
}

/* Shift left (n > 0, saturating) or right (n < 0). */
static inline int32_t fx_shift(int32_t x, int n) { return n >= 0 ? fx_shl_sat(x, n) : fx_shr(x, -n); }

/* Round a Q31 word to Q15: (x >> 16) + bit 15, clipped to 0x7fff. */
static inline int16_t fx_round_q15(int32_t x) {
  int32_t r = (x >> 16) + ((x >> 15) & 1);
  if (r > 0x7fff) r = 0x7fff;
  return (int16_t)r;
}

/* x >> 16 (the upper half-word). */
static inline int32_t fx_extract_h(int32_t x) { return x >> 16; }

/* min(headroom(x), limit). */
static inline int16_t fx_norm_limited(int32_t x, int limit) {
  int n = fx_norm(x);
  return (int16_t)(n < limit ? n : limit);
}

/* bits x 1.18: perceptual-entropy units of a bit count. */
static inline int32_t fx_bits2pe(int32_t bits) { return bits * 118 / 100; }

/* ---- shared routines ----------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* a / b in Q31 for |a| < |b| (not saturated; callers guarantee the range). */
int32_t fx_div_q31(int32_t a, int32_t b);

/* fx_div_q31(a, b) when a < b, else 0x7fffffff without dividing. */
int32_t fx_div_sat_q31(int32_t a, int32_t b);

/* The division with two refinement steps (the AC-3 coupling helpers). */
int32_t fx_div_q31_fast(int32_t a, int32_t b);

/* a x b / c as Q31 for |a x b| < |c|, with c normalised first. */
int32_t fx_muldiv(int32_t a, int32_t b, int32_t c);

/* ld4(x): floor(4 log2 x) of a Q31 value x > 0; -128 for 0. */
int32_t fx_ilog4(int32_t x);

/* 2^(x / y) in Q31 for x <= 0, y > 0, from the POW2 table and a shift. */
int32_t fx_pow2_xy(int32_t x, int32_t y);

/* Square root of a Q31 value x >= 0, Q31; 0 for 0. */
int32_t fx_sqrt_q31(int32_t x);

/* Approximately -log2(x) / 48 in Q31 for a Q31 value x. A zero input is
 * taken through the same polynomial with headroom 31 (about 0.70). */
int32_t fx_neg_log2_48(int32_t x);

/* Square root of a / b (0 < a < b) by a 30-step bit search; the search
 * scales the root as a Q31 fraction. */
int32_t fx_sqrt_ratio(int32_t a, int32_t b);

/* Common headroom of n 16-bit values (31 when all are zero). */
int fx_headroom_s16(const int16_t* v, int n);

/* The same over every stride-th value. */
int fx_headroom_s16_stride(const int16_t* v, int n, int stride);

/* Copies n words taking every stride-th source word. */
void fx_strided_copy(int32_t* dst, const int32_t* src, int n, int stride);

/* Copies n 32-bit words (nothing for n <= 0). */
void fx_copy_words(int32_t* dst, int n, const int32_t* src);

/* POW2[k] = 2^(-k/256) in Q31 rounded to a multiple of 128; POW2[0] =
 * 0x7fffffff. */
extern const int32_t fx_pow2_table[256];

/* Reciprocal seeds of the division: 2^14 / (0.5 + (i + 1) / 16). */
extern const int16_t fx_recip_seed[8];

#ifdef __cplusplus
}
#endif

/* ---- the AAC encoder's names ---------------------------------------------
 * The AAC core, its stereo pre-processing and the SBR/PS encoder stages
 * call the shared routines by these names; each is the routine beside it,
 * with the same rounding. */

/* numerator / denominator as a Q31 fraction, sign from the operands. */
static inline int32_t aac_div_q31(int32_t num, int32_t den) { return fx_div_q31(num, den); }

/* aac_div_q31(a, b) when a < b, else 0x7fffffff. */
static inline int32_t aac_div_q31_min(int32_t a, int32_t b) { return fx_div_sat_q31(a, b); }

/* a x b / c as a Q31 fraction, c normalised first, through aac_div_q31. */
static inline int32_t aac_mul_div(int32_t a, int32_t b, int32_t c) { return fx_muldiv(a, b, c); }

/* 4 log2(x) of a positive Q31 value as a non-positive integer; -128 for 0. */
static inline int32_t aac_ilog4(int32_t x) { return fx_ilog4(x); }

/* 2^(x / y) in Q31 for x <= 0, y > 0, from the 256-entry table and a shift. */
static inline int32_t aac_pow2_neg(int32_t x, int32_t y) { return fx_pow2_xy(x, y); }

/* Square root of a non-negative fraction of width bits (value = x /
 * 2^(width - 1)), in the same format; 0 for 0. The SBR stages pass 32 (Q31
 * words); a narrower value is moved up to Q31, rooted and moved back.
 * Widths outside 2..32 are taken as 32. */
static inline int32_t aac_sqrt_q31(int32_t x, int width) {
  if (width >= 32 || width < 2) return fx_sqrt_q31(x);
  int up = 32 - width;
  return fx_sqrt_q31(fx_shl_sat(x, up)) >> up;
}
