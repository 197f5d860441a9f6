// Pseudo-float arithmetic of the SBR decoder (see sbr_dec_float.h). The
// reciprocal and square-root tables are made at compile time by integer
// arithmetic.
#include "sbr_dec_float.h"

#include "sbr_tables.h"
#include "acodec_fixpt.h"

namespace aacdec {

namespace {

// Ends of the 32-bit range, which results saturate to; kMin is built by subtraction because
// 0x80000000 is no int32_t literal.
constexpr int32_t kMax = 0x7fffffff;
constexpr int32_t kMin = -0x7fffffff - 1;

struct recip_table {
  uint32_t v[256];
};
// 1 / (2 d) in Q31 at the middle of each of the 256 steps of a divisor d
// in [0.5, 1): d = (513 + 2 i) / 1024.
constexpr recip_table make_recip() {
  recip_table t{};
  for (int i = 0; i < 256; ++i)
    t.v[i] = static_cast<uint32_t>((uint64_t{1} << 40) / static_cast<uint64_t>(513 + 2 * i));
  return t;
}
constexpr recip_table kRecip = make_recip();

struct sqrt_table {
  uint32_t v[257];
};
// sqrt((256 + i) / 512) in Q31, i = 0..256 (the last entry, 1.0, only
// closes the interpolation of the step below it).
constexpr sqrt_table make_sqrt() {
  sqrt_table t{};
  // The argument is the ratio in Q62, so its root is in Q31. The last entry is 2^31, hence the
  // unsigned table.
  for (int i = 0; i <= 256; ++i) t.v[i] = acodec::fx_sqrt(static_cast<uint64_t>(256 + i) << 53, 32);
  return t;
}
constexpr sqrt_table kSqrt = make_sqrt();

constexpr int32_t kSqrtHalf = 0x5A82799A;

}  // namespace

int32_t fx_abs(int32_t x) { return x >= 0 ? x : (x == kMin ? kMax : -x); }

uint32_t fx_div_int(uint32_t a, uint32_t b) {
  if (b == 0) return 0;
  uint32_t q = 0;
  // 64 bits wide because the doubled remainder can pass 32 bits when b is above 2^31.
  uint64_t r = 0;
  for (int i = 31; i >= 0; --i) {
    r = (r << 1) | ((a >> i) & 1);
    if (r >= b) {
      r -= b;
      q |= 1u << i;
    }
  }
  return q;
}

// Long division of a * 2^n by b, rounded down: 1 / 3 with n = 4 gives 5 (16 / 3). A fraction of 1
// or more gives 0, not a saturated result.
uint32_t fx_div_frac(uint32_t a, uint32_t b, int n) {
  if (b == 0 || a >= b) return 0;
  uint64_t r = a;
  uint32_t q = 0;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    q <<= 1;
    if (r >= b) {
      r -= b;
      q |= 1;
    }
  }
  return q;
}

sbr_float sbr_float_pack(sbr_fl v, int bias) {
  // Normalising first keeps the most significant bits when the low byte makes room for the
  // exponent.
  v = sbr_float_norm(v);
  if (v.m == 0) return 0;
  int field = v.e + bias;
  // Too small for the field becomes 0, while too large keeps its mantissa under exponent field
  // 255.
  if (field < 0) return 0;
  if (field > 255) field = 255;
  return (static_cast<uint32_t>(v.m) & 0xffffff00u) | static_cast<uint32_t>(field);
}

sbr_fl sbr_float_unpack(sbr_float f, int bias) {
  int32_t m = static_cast<int32_t>(f & 0xffffff00u);
  if (m == 0) return {0, SBR_FLOAT_ZERO_EXP};
  return {m, static_cast<int32_t>(f & 0xff) - bias};
}

sbr_fl sbr_float_add(int32_t m1, int e1, int32_t m2, int e2) {
  if (m2 == 0) return {m1, m1 ? e1 : SBR_FLOAT_ZERO_EXP};
  if (m1 == 0) return {m2, e2};
  if (e1 < e2) {
    int32_t tm = m1;
    m1 = m2;
    m2 = tm;
    int te = e1;
    e1 = e2;
    e2 = te;
  }
  int d = e1 - e2;
  if (d > 31) d = 31;
  m2 >>= d;
  int32_t h = (m1 >> 1) + (m2 >> 1);
  // The halves drop up to 2 units of the sum, so h = 0x3FFFFFFF could already mean 2^31; up to
  // 0x3FFFFFFE the full sum fits. The result is not normalised, and operands that cancel leave m =
  // 0 with exponent e1.
  if (h < -0x40000000 || h > 0x3FFFFFFE) return {h, e1 + 1};
  return {m1 + m2, e1};
}

sbr_fl sbr_float_mul(sbr_fl a, sbr_fl b) {
  // The Q62 product normalised as a 64-bit word, its upper half kept.
  int64_t p = static_cast<int64_t>(a.m) * b.m;
  if (p == 0) return {0, SBR_FLOAT_ZERO_EXP};
  uint64_t y = static_cast<uint64_t>(p ^ (p >> 63));
  // y is 0 only for p = -1, which takes the full shift of 63. Example: 0.5 * 0.5 has p = 2^60, n =
  // 2, so m = 2^30 and the exponent drops by 1.
  int n = y ? __builtin_clzll(y) - 1 : 63;
  return {static_cast<int32_t>((static_cast<uint64_t>(p) << n) >> 32), a.e + b.e + 1 - n};
}

sbr_fl sbr_float_div(int32_t m1, int e1, int32_t m2, int e2) {
  if (m1 == 0) return {0, SBR_FLOAT_ZERO_EXP};
  int neg = (m1 < 0) != (m2 < 0);
  if (m2 == 0) return {neg ? kMin : kMax, 127};
  uint32_t a1 = static_cast<uint32_t>(m1 < 0 ? -static_cast<int64_t>(m1) : m1);
  uint32_t a2 = static_cast<uint32_t>(m2 < 0 ? -static_cast<int64_t>(m2) : m2);
  int n1 = __builtin_clz(a1) - 1, n2 = __builtin_clz(a2) - 1;
  // Normalised magnitudes in [2^30, 2^31] (2^31 only for INT32_MIN).
  uint64_t x1 = static_cast<uint64_t>(a1) << (n1 < 0 ? 0 : n1);
  uint64_t x2 = static_cast<uint64_t>(a2) << (n2 < 0 ? 0 : n2);
  if (n1 < 0) n1 = 0, x1 >>= 1, e1 += 1;
  // Without this halving a divisor of INT32_MIN would index one past the reciprocal table.
  if (n2 < 0) n2 = 0, x2 >>= 1, e2 += 1;
  // The divisor to 22 significant bits; the table's reciprocal (10 bits)
  // refined by two Newton steps y' = y (2 - 2 d y) to the word's precision.
  uint64_t d22 = (x2 >> 9) << 9;
  uint64_t y = kRecip.v[(d22 >> 22) - 256];
  for (int step = 0; step < 2; ++step) {
    int64_t err = (int64_t{1} << 31) - static_cast<int64_t>((d22 * y) >> 31);  // Q30
    y = (y * static_cast<uint64_t>(err)) >> 30;
    if (y > static_cast<uint64_t>(kMax)) y = kMax;
  }
  uint64_t q = (x1 * y) >> 31;  // x1 / (2 d), in (0.25, 1)
  // The + 1 makes up for the 2 in x1 / (2 d); the shifts are undone with opposite signs for
  // dividend and divisor.
  int e = e1 - e2 + (n2 - n1) + 1;
  sbr_fl r = sbr_float_norm({static_cast<int32_t>(q), e});
  if (neg) r.m = -r.m;
  return r;
}

sbr_fl sbr_float_sqrt(int32_t m, int e) {
  if (m <= 0) return {0, SBR_FLOAT_ZERO_EXP};
  sbr_fl v = sbr_float_norm({m, e});
  uint32_t x = static_cast<uint32_t>(v.m);  // [2^30, 2^31)
  // The top 9 bits (256..511) choose the step, the low 22 interpolate within it.
  int i = static_cast<int>(x >> 22) - 256;
  uint32_t frac = x & 0x3fffff;
  uint32_t lo = kSqrt.v[i], hi = kSqrt.v[i + 1];
  uint32_t s = lo + static_cast<uint32_t>((static_cast<uint64_t>(hi - lo) * frac) >> 22);
  if (s > static_cast<uint32_t>(kMax)) s = kMax;
  int32_t r = static_cast<int32_t>(s);
  if (v.e & 1) {
    // Odd exponent: sqrt(x 2^e) = sqrt(x) sqrt(0.5) 2^((e + 1) / 2).
    r = static_cast<int32_t>((static_cast<int64_t>(r) * kSqrtHalf) >> 31);
    return sbr_float_norm({r, (v.e + 1) >> 1});
  }
  // Example: 2 is (0.5, e = 2), giving 0.7071 * 2^1; 4 is (0.5, e = 3), giving 0.5 * 2^2.
  return {r, v.e >> 1};
}

int32_t sbr_float_log2_diff(int a, int b) {
  a = a < 1 ? 1 : (a > 64 ? 64 : a);
  b = b < 1 ? 1 : (b > 64 ? 64 : b);
  return sbr_log2_int_q16(a) - sbr_log2_int_q16(b);
}

sbr_float sbr_float_env(int h, int amp_res) {
  // For half steps an odd h takes mantissa 0.7071 instead of 0.5: h = 3 gives field 24, so 0.7071
  // * 2^8 = 181 = 64 * 2^1.5.
  uint32_t m = amp_res == 0 && (h & 1) ? 0x5A827900u : 0x40000000u;
  int field = (h >> (1 - (amp_res != 0))) + 23;
  if (field > 255) field = 255;
  return m | static_cast<uint32_t>(field < 0 ? 0 : field);
}

sbr_float sbr_float_noise(int q) {
  // Mantissa 0.5 under bias 38: q = 6 gives field 39, so 0.5 * 2^1 = 1.
  int field = 45 - q;
  return 0x40000000u | static_cast<uint32_t>(field < 0 ? 0 : (field > 255 ? 255 : field));
}

bool sbr_float_less(sbr_fl a, sbr_fl b) {
  if (b.m <= 0) return false;
  if (a.m <= 0) return true;
  // Exponents only order values once both mantissas are normalised, which sums need not be.
  a = sbr_float_norm(a);
  b = sbr_float_norm(b);
  if (a.e != b.e) return a.e < b.e;
  return a.m < b.m;
}

int32_t sbr_float_to_fixed(sbr_fl v, int q) {
  if (v.m == 0) return 0;
  // Example: 1.0 is (2^30, e = 1); for q = 16 the shift is -14 and the result 65536.
  int sh = v.e + q - 31;
  if (sh >= 0) {
    if (sh >= 31) return v.m > 0 ? kMax : kMin;
    int64_t x = static_cast<int64_t>(v.m) << sh;
    return x > kMax ? kMax : (x < kMin ? kMin : static_cast<int32_t>(x));
  }
  if (sh < -31) sh = -31;
  // Rounds towards minus infinity, so a tiny negative value gives -1, not 0.
  return v.m >> -sh;
}

// Exponent 31 cancels the Q31 scale: n = 1 becomes (2^30, e = 1).
sbr_fl sbr_float_from_int(int32_t n) { return sbr_float_norm({n, 31}); }

}  // namespace aacdec
