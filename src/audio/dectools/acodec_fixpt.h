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

}  // namespace acodec
