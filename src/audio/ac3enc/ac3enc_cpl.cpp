// Coupling kernels of the AC-3 encoder.
#include "src/audio/ac3enc/ac3enc_cpl.h"

#include "src/audio/ac3enc/ac3enc_kernels.h"

void ac3enc_cpl_sum(const int32_t* const* chans, int n, int32_t* out, int start, int count, int shift) {
  for (int k = start; k < start + count; ++k) {
    int64_t s = 0;
    for (int c = 0; c < n; ++c) s += chans[c][k] >> shift;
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
