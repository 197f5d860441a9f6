// Coupling kernels of the AC-3 encoder.
#include "src/audio/ac3enc/ac3enc_cpl.h"

#include "src/audio/ac3enc/ac3enc_kernels.h"

namespace {

// out[k] (+)= (x[k] << pre_shift) >> shift over count values, eight at a
// time where it can (out is not an input row).
template <bool kAdd>
void add_shifted(int32_t* __restrict out, const int32_t* __restrict x, int count, int shift, int pre_shift) {
  auto term = [shift, pre_shift](int32_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) << pre_shift) >> shift;
  };
  int k = 0;
  for (; k + 8 <= count; k += 8)
    for (int j = 0; j < 8; ++j) out[k + j] = (kAdd ? out[k + j] : 0) + term(x[k + j]);
  for (; k < count; ++k) out[k] = (kAdd ? out[k] : 0) + term(x[k]);
}

}  // namespace

void ac3enc_cpl_sum(const int32_t* const* chans, int n, int32_t* out, int start, int count, int shift, int pre_shift) {
  if (shift >= 3 && n >= 1 && n <= 8) {
    // Each term lies in [-2^28, 2^28): up to eight sum within 32 bits and
    // the saturation cannot act; channel by channel.
    add_shifted<false>(out + start, chans[0] + start, count, shift, pre_shift);
    for (int c = 1; c < n; ++c) add_shifted<true>(out + start, chans[c] + start, count, shift, pre_shift);
    return;
  }
  for (int k = start; k < start + count; ++k) {
    int64_t s = 0;
    for (int c = 0; c < n; ++c) s += static_cast<int32_t>(static_cast<uint32_t>(chans[c][k]) << pre_shift) >> shift;
    out[k] = ac3enc_sat(s);
  }
}

void ac3enc_cpl_band_energy(const int32_t* coefs, uint64_t* out, const int16_t* band_sub, int nbands, int start) {
  int k = start;
  for (int i = 0; i < nbands; ++i) {
    uint64_t e = 0;
    for (int j = 0; j < 12 * band_sub[i]; ++j, ++k) {
      const int64_t v = coefs[k] >> 8;
      e += static_cast<uint64_t>(v * v);
    }
    out[i] = e;
  }
}

namespace {

uint32_t isqrt64(uint64_t v) {
  uint64_t r = 0;
  uint64_t bit = 1ull << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r > 0x7fffffffu ? 0x7fffffffu : static_cast<uint32_t>(r);
}

int clz64(uint64_t v) {
  const uint32_t hi = static_cast<uint32_t>(v >> 32);
  if (hi) return __builtin_clz(hi);
  const uint32_t lo = static_cast<uint32_t>(v);
  return lo ? 32 + __builtin_clz(lo) : 64;
}

uint32_t mul_q31(uint32_t a, uint32_t b) { return static_cast<uint32_t>((static_cast<uint64_t>(a) * b) >> 31); }

}  // namespace

void ac3enc_cpl_coord(const uint64_t* ch_energy, const uint64_t* cpl_energy, uint32_t* coord, int nbands) {
  for (int i = 0; i < nbands; ++i) {
    uint64_t num = ch_energy[i], den = cpl_energy[i];
    if (num == 0) {
      coord[i] = 0;
      continue;
    }
    if (den == 0) {
      coord[i] = 0x7fffffff;
      continue;
    }
    // ratio x 2^56, so that its square root is the coordinate / 8 in Q31.
    const int ln = clz64(num) - 1;
    num <<= ln;
    const int rs = 56 - ln;
    uint64_t q;
    if (rs > 0) {
      den >>= rs;
      if (den == 0) {
        coord[i] = 0x7fffffff;
        continue;
      }
      q = num / den;
    } else {
      q = (num / den) >> -rs;
    }
    coord[i] = isqrt64(q);
  }
}

void ac3enc_cpl_band_peak(const int32_t* const* rows, uint32_t* out, const int16_t* band_sub, int nbands, int n_rows,
                          int first_row, int first_band, int first_coef) {
  int k0 = first_coef;
  for (int i = 0; i < nbands; ++i) {
    const int n = 12 * band_sub[first_band + i];
    uint32_t peak = 0;
    for (int r = first_row; r < first_row + n_rows; ++r)
      for (int k = k0; k < k0 + n; ++k) {
        const int32_t x = rows[r][k];
        const uint32_t m = static_cast<uint32_t>(x ^ (x >> 31));
        if (m > peak) peak = m;
      }
    out[i] = peak;
    k0 += n;
  }
}

namespace {

int headroom32(uint32_t v) { return v == 0 ? 31 : __builtin_clz(v) - 1; }

// sqrt(a / b) for 0 < a, b < 2^31 as a Q31 fraction shifted right by
// (E + shift) / 2 where E is the even exponent of the normalised ratio:
// a and b normalised apart, the larger halved so the quotient stays below
// one, then a bit search of the root.
int32_t sqrt_ratio_scaled(uint32_t a, uint32_t b, int shift) {
  const int na = headroom32(a), nb = headroom32(b);
  uint32_t an = a << na, bn = b << nb;
  int e = na - nb;  // a / b = (an / bn) x 2^-e
  if (an >= bn) an >>= 1, --e;
  if (e & 1) an >>= 1, --e;
  // f = sqrt(an / bn), Q31, by bits from the top.
  uint32_t f = 0;
  for (uint32_t bit = 0x40000000u; bit; bit >>= 1) {
    const uint64_t g = f | bit;
    if ((static_cast<uint64_t>(bn) * ((g * g) >> 31) >> 31) <= an) f = static_cast<uint32_t>(g);
  }
  const int sh = (e + shift) / 2;
  if (sh <= 0) return static_cast<int32_t>(f);  // the caller limits the range first
  return sh > 31 ? 0 : static_cast<int32_t>(f >> sh);
}

}  // namespace

void ac3enc_cpl_coord_signed(uint32_t* a, uint32_t* b, int32_t* coord, const uint32_t* limit, int nbands) {
  for (int i = 0; i < nbands; ++i) {
    const bool a_neg = (a[i] & 0x80000000u) != 0, b_neg = (b[i] & 0x80000000u) != 0;
    a[i] &= 0x7fffffffu;
    b[i] &= 0x7fffffffu;
    // Both magnitudes normalised by the smaller headroom.
    const int ha = headroom32(a[i]), hb = headroom32(b[i]);
    const int n = ha < hb ? ha : hb;
    const uint32_t am = a[i] << n, bm = b[i] << n;
    int32_t c;
    if ((a_neg == b_neg && bm <= (am >> 6)) || (!a_neg && b_neg && am >= (bm >> 10))) {
      c = static_cast<int32_t>(0x80000000u);
    } else if (am == 0 || bm == 0) {
      c = 0;
    } else if (a_neg == b_neg) {
      c = -sqrt_ratio_scaled(am, bm, 6);
    } else if (a_neg) {
      c = -sqrt_ratio_scaled(am, bm, 22);
    } else {
      c = -sqrt_ratio_scaled(am << 10, bm, 0);
    }
    // A gain whose product with the band's limit passes 0x10000000 is cut.
    const int64_t prod = -(2 * ((static_cast<int64_t>(c) * limit[i]) >> 32));
    if (prod > 0x10000000 && limit[i] > 0x10000000u)
      c = -static_cast<int32_t>((int64_t{0x10000000} << 31) / limit[i]);  // 0x10000000 / limit as Q31
    coord[i] = c;
  }
}

void ac3enc_cpl_apply(int32_t* const* rows, const int32_t* coords, const int16_t* band_sub, int nbands, int n_rows,
                      int first_row, int first_band, int first_coef, int shift) {
  int k0 = first_coef;
  for (int i = 0; i < nbands; ++i) {
    const int n = 12 * band_sub[first_band + i];
    int32_t c = coords[i] == static_cast<int32_t>(0x80000000u) ? 0x7fffffff : -coords[i];
    const int d = c == 0 ? 0 : headroom32(static_cast<uint32_t>(c < 0 ? ~c : c));
    c = static_cast<int32_t>(static_cast<uint32_t>(c) << d);
    const int e = d + shift;
    for (int r = first_row; r < first_row + n_rows; ++r)
      for (int k = k0; k < k0 + n; ++k) {
        const int64_t p = static_cast<int64_t>(rows[r][k]) * c;
        int64_t v;
        if (e > 3)
          v = (p >> 32) >> (e - 4 > 31 ? 31 : e - 4);
        else if (e == 3)
          v = 2 * (p >> 32);
        else
          v = (p >> 32) * (int64_t{1} << (4 - e > 40 ? 40 : 4 - e));
        rows[r][k] = ac3enc_sat(v);
      }
    k0 += n;
  }
}

bool ac3enc_cpl_coord_changed(uint32_t cur, uint32_t prev) {
  const uint32_t a = cur > 0x0fffffffu ? 0x7fffffffu : cur * 8;
  const uint32_t p = prev > 0x0fffffffu ? 0x7fffffffu : prev * 8;
  if ((a == 0) != (p == 0)) return true;
  if (mul_q31(mul_q31(a, a), a) / 4 > mul_q31(p, p)) return true;
  if (mul_q31(mul_q31(p, p), p) / 4 > mul_q31(a, a)) return true;
  return false;
}

void ac3enc_cpl_code_coords(const uint32_t* coord, int nbands, int16_t* mstr, int16_t* exps, int16_t* mants) {
  uint32_t rounded[18];
  for (int i = 0; i < nbands; ++i) {
    const uint32_t c = coord[i];
    if (c == 0) {
      exps[i] = 24;
      rounded[i] = 0;
      continue;
    }
    int e = __builtin_clz(c) - 1;
    if (e > 24) e = 24;
    // Round to the 4 bits after the leading one.
    uint64_t v = static_cast<uint64_t>(c) + (1u << (25 - e));
    if (v > 0x7fffffffu) v = 0x7fffffffu;
    int e2 = __builtin_clz(static_cast<uint32_t>(v)) - 1;
    if (e2 > 24) e2 = 24;
    exps[i] = static_cast<int16_t>(e2);
    rounded[i] = static_cast<uint32_t>(v);
  }
  ac3enc_cpl_master_exp(exps, mstr, nbands);
  const int m3 = 3 * *mstr;
  for (int i = 0; i < nbands; ++i) {
    const int ce = exps[i] - m3;
    if (ce < 15) {
      mants[i] = static_cast<int16_t>((rounded[i] << exps[i] >> 26) & 0xf);
    } else {
      // Exponent 15: a plain 4-bit mantissa without the leading one.
      const uint64_t v = (static_cast<uint64_t>(coord[i]) + (1u << (11 - m3))) << (15 + m3);
      const uint64_t m = v >> 27;
      mants[i] = static_cast<int16_t>(m > 15 ? 15 : m);
    }
    exps[i] = static_cast<int16_t>(ce);
  }
}

uint32_t ac3enc_cpl_decode_coord(int mstr, int exp, int mant) {
  const uint32_t t = exp == 15 ? static_cast<uint32_t>(mant) << 27 : static_cast<uint32_t>(mant + 16) << 26;
  return t >> (exp + 3 * mstr);
}
