// Square root and table division of the audio decoders (see
// acodec_fixpt.h).
#include "acodec_fixpt.h"

#include "acodec_tables.h"

namespace acodec {

namespace {

// x y 2^-shift for x < 2^62, y < 2^32, 32 <= shift < 96 (rounded down): the
// 96-bit product from two 32 x 32 products.
inline uint64_t mul_shift(uint64_t x, uint64_t y, int shift) {
  const uint64_t hi = (x >> 32) * y, lo = (x & 0xffffffffu) * y;
  return (hi + (lo >> 32)) >> (shift - 32);
}

}  // namespace

uint64_t fx_div_table(uint64_t a, uint32_t b) {
  if (b <= 1) return b ? a : ~uint64_t{0};
  // d = b x 2^n with its top bit set: D = d / 2^32 in [0.5, 1), n <= 30.
  const int n = __builtin_clz(b);
  const uint64_t d = static_cast<uint64_t>(b) << n;
  // y / 2^30 close to 1 / D: from the table's 1 / (2 D) (Q31) at the top of
  // D's step, then y (2 - D y) twice (the error squares each time).
  uint64_t y = static_cast<uint32_t>(acodec_recip_table[(d >> 23) & 0xff]);
  for (int step = 0; step < 2; ++step) {
    const uint64_t dy = (d * y) >> 30;  // D y in Q32, close to 2^32
    y = (y * ((uint64_t{1} << 33) - dy)) >> 32;
  }
  // a / b = a 2^n / d = a y 2^(n - 62); the reciprocal holds about 30 bits,
  // so a second product takes the remainder's quotient, and single steps
  // make the result exact.
  uint64_t q = mul_shift(a, y, 62 - n);
  int64_t rem = static_cast<int64_t>(a - q * b);
  if (rem >= 0)
    q += mul_shift(static_cast<uint64_t>(rem), y, 62 - n);
  else
    q -= mul_shift(static_cast<uint64_t>(-rem), y, 62 - n);
  rem = static_cast<int64_t>(a - q * b);
  while (rem < 0) {
    --q;
    rem += b;
  }
  while (rem >= static_cast<int64_t>(b)) {
    ++q;
    rem -= b;
  }
  return q;
}

}  // namespace acodec
