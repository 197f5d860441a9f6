// Saturating Q31 helpers of the audio decoders (inline, no floating point).
#pragma once
#include <cstdint>

namespace acodec {

constexpr int32_t kQ31Max = 0x7fffffff;
constexpr int32_t kQ31Min = -0x7fffffff - 1;

inline int32_t sat32(int64_t x) { return x > kQ31Max ? kQ31Max : (x < kQ31Min ? kQ31Min : static_cast<int32_t>(x)); }
inline int32_t add_sat(int32_t a, int32_t b) { return sat32(static_cast<int64_t>(a) + b); }
inline int32_t sub_sat(int32_t a, int32_t b) { return sat32(static_cast<int64_t>(a) - b); }
// Halving product: the high word of the 64-bit product.
inline int32_t mulhi(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32); }
// Q31 product, saturating (only -1 x -1 overflows).
inline int32_t mul_q31(int32_t a, int32_t b) { return sat32((static_cast<int64_t>(a) * b) >> 31); }
// Q31 product of the codecs: the high word of a x b doubled, lowest bit 0,
// no saturation (-1 x -1 wraps to -1).
inline int32_t mul_q31_dbl(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(mulhi(a, b)) << 1);
}
// The same with the doubling saturated (-1 x -1 gives 0x7fffffff).
inline int32_t mul_q31_dbl_sat(int32_t a, int32_t b) { return sat32(static_cast<int64_t>(mulhi(a, b)) * 2); }
// 32 x 16 products: (x c) >> 16 with c the signed low (b) or high (t) half
// of a packed word; the accumulating forms add the product to acc.
inline int32_t mul32x16b(int32_t x, uint32_t w) {
  return static_cast<int32_t>((static_cast<int64_t>(x) * static_cast<int16_t>(w & 0xffffu)) >> 16);
}
inline int32_t mul32x16t(int32_t x, uint32_t w) {
  return static_cast<int32_t>((static_cast<int64_t>(x) * static_cast<int16_t>(w >> 16)) >> 16);
}
inline int32_t mla32x16b(int32_t acc, int32_t x, uint32_t w) {
  return static_cast<int32_t>(static_cast<uint32_t>(acc) + static_cast<uint32_t>(mul32x16b(x, w)));
}
inline int32_t mla32x16t(int32_t acc, int32_t x, uint32_t w) {
  return static_cast<int32_t>(static_cast<uint32_t>(acc) + static_cast<uint32_t>(mul32x16t(x, w)));
}
// Redundant sign bits of x (31 for 0 and -1).
inline int norm32(int32_t x) {
  uint32_t v = static_cast<uint32_t>(x ^ (x >> 31));
  return v == 0 ? 31 : __builtin_clz(v) - 1;
}
// x << s with saturation (s >= 0), or x >> -s (s < 0, at most 31).
inline int32_t shl_sat(int32_t x, int s) {
  if (s <= 0) return x >> (-s > 31 ? 31 : -s);
  if (x == 0) return 0;
  if (s > 31 || norm32(x) < s) return x < 0 ? kQ31Min : kQ31Max;
  return static_cast<int32_t>(static_cast<uint32_t>(x) << s);
}

// Square root bit by bit: floor(sqrt(a)) for a < 2^(2n), the result's
// bits tried from bit n - 1 down (n <= 32; a candidate stays when its
// square does not exceed a). Usable in constant expressions (tables).
constexpr uint32_t fx_sqrt(uint64_t a, int n) {
  if (a == 0 || n <= 0) return 0;
  // r = the root so far, rem = a - r^2; the trial bit's square is bit.
  uint64_t r = 0, bit = uint64_t{1} << (2 * (n - 1));
  while (bit) {
    if (a >= r + bit) {
      a -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<uint32_t>(r);
}
// a / b rounded down, for a < 2^62 and b > 0 (b = 0 gives the largest
// value), without a division: b normalised, the reciprocal of its top
// eight bits from acodec_recip_table, two Newton steps, the product with
// a, and a remainder correction that makes the quotient exact. The Q31
// quotient of |a| < |b| is fx_div_table(a << 31, b).
uint64_t fx_div_table(uint64_t a, uint32_t b);

}  // namespace acodec
