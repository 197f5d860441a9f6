#include "aac_spectral.h"

#include "aac_tables.h"
#include "acodec_tables.h"
#include "acodec_fixpt.h"

namespace aacdec {

using namespace acodec;

namespace {

int bit_length(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// (a / 2^l)^(4/3) for a of bit length l, Q31, by the table with a linear
// step over the next four bits (the table rises: the step stays below the
// next entry, no overflow).
int32_t pow43_mantissa(uint32_t a, int l) {
  uint32_t n = a << (31 - l);  // leading one at bit 30
  int i = static_cast<int>((n >> 22) & 0xff);
  int f = static_cast<int>((n >> 18) & 0xf);
  int32_t m = aac_pow43_table[i];
  if (f) m += static_cast<int32_t>((static_cast<int64_t>(aac_pow43_table[i + 1] - m) * f) >> 4);
  return m;
}

// aac_dequant_value() of a magnitude a >= 1. Both factors of the product
// are below 2^31, so it fits 31 bits without saturation; n >= 0 as the
// band's shift is that of its largest bit length.
inline int32_t dequant_magnitude(uint32_t a, int b, int shift) {
  const int l = bit_length(a);
  const int n = shift - aac_pow2_exp_table[b * 14 + l];
  if (n >= 31) return 0;
  const int64_t g = static_cast<int64_t>(pow43_mantissa(a, l)) * aac_pow2_frac_table[b * 14 + l];
  return static_cast<int32_t>(g >> 31) >> n;
}

}  // namespace

int aac_dequant_band_shift(int32_t max_q, int b) {
  uint32_t a = static_cast<uint32_t>(max_q < 0 ? -max_q : max_q);
  if (a == 0) return -32;
  int l = bit_length(a);
  return aac_pow2_exp_table[b * 14 + l];
}

int32_t aac_dequant_value(int32_t q, int b, int shift) {
  if (q == 0) return 0;
  const int32_t g = dequant_magnitude(static_cast<uint32_t>(q < 0 ? -q : q), b, shift);
  return q < 0 ? -g : g;
}

int aac_pns_noise(int32_t* spec, int start, int end, int energy, uint32_t* seed) {
  uint64_t e = 0;
  uint32_t x = *seed;
  for (int k = start; k < end; ++k) {
    x = x * 1664525u + 1013904223u;
    int32_t r = static_cast<int32_t>(x) >> 16;
    spec[k] = r;
    e += static_cast<uint64_t>(static_cast<int64_t>(r) * r);
  }
  *seed = x;
  uint32_t s = fx_sqrt(e, (64 - __builtin_clzll(e | 1) + 1) / 2);
  if (s == 0) s = 1;
  const int64_t inv = static_cast<int64_t>(fx_div_table(uint64_t{1} << 46, s));
  int32_t gain = aac_is_factor_table[energy & 3];
  // |r| <= s, so |r / s| <= 2^30 and the gain product stays below 2^30:
  // no saturation.
  for (int k = start; k < end; ++k) {
    int32_t v = static_cast<int32_t>((spec[k] * inv) >> 16);  // r / s, Q30
    spec[k] = static_cast<int32_t>((static_cast<int64_t>(v) * gain) >> 31);
  }
  // value = line x 2^-30 x 2^(energy/4) / 2^(-1) ... as mantissa x 2^exp.
  return (energy >> 2) - 29;
}

void aac_dequant(aac_channel_data_t* ch, uint32_t* seed, uint32_t* band_seed, const uint8_t* shared) {
  const aac_ics_info_t* ics = &ch->ics;
  const uint16_t* off = aac_ics_band_offsets(ics);
  for (auto& e : ch->band_exp) e = kAacZeroBandExp;
  int win = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    int glen = ics->window_group_length[g];
    for (int b = 0; b < ics->max_sfb; ++b) {
      int cb = ch->cb[g * 16 + b];
      if (cb == 0 || cb >= AAC_NOISE_HCB) continue;  // noise bands: aac_pns_apply()
      int sf = ch->sf[g * 16 + b];
      for (int w = 0; w < glen; ++w) {
        int32_t* s = ch->spec + (win + w) * 128;
        int idx = (win + w) * 16 + b;
        if (!aac_ics_is_short(ics)) idx = b;
        // The band's largest magnitude matters by its bit length only: the
        // OR noted while reading has it, unless pulses were added since.
        int32_t maxq = ch->band_or[idx];
        if (ch->pulse.pulse_data_present) {
          maxq = 0;
          for (int k = off[b]; k < off[b + 1]; ++k) maxq |= s[k] < 0 ? -s[k] : s[k];
        }
        if (maxq == 0) continue;
        int bb = sf & 3;
        int shift = aac_dequant_band_shift(maxq, bb);
        // Values of magnitude below 16 (all of them up to the band's OR)
        // from their table, shifted to the band's exponent once each, signed
        // (entry q + 15).
        int32_t small[31];
        const int top = maxq < 16 ? maxq : 15;
        const int32_t* sm = aac_dequant_small + bb * 16;
        const int8_t* se = aac_dequant_small_exp + bb * 16;
        small[15] = 0;
        for (int a = 1; a <= top; ++a) {
          const int n = shift - se[a];
          const int32_t v = n >= 31 ? 0 : sm[a] >> n;
          small[15 + a] = v;
          small[15 - a] = -v;
        }
        for (int k = off[b]; k < off[b + 1]; ++k) {
          const int32_t q = s[k];
          const uint32_t u = static_cast<uint32_t>(q + 15);
          if (__builtin_expect(u < 31, 1)) {
            s[k] = small[u];
          } else {
            const int32_t m = dequant_magnitude(static_cast<uint32_t>(q < 0 ? -q : q), bb, shift);
            s[k] = q < 0 ? -m : m;
          }
        }
        ch->band_exp[idx] = static_cast<int16_t>((sf >> 2) + shift - 31);
      }
    }
    win += glen;
  }
  if (ch->uses_pns) aac_pns_apply(ch, seed, band_seed, shared);
}

void aac_pns_apply(aac_channel_data_t* ch, uint32_t* seed, uint32_t* band_seed, const uint8_t* shared) {
  const aac_ics_info_t* ics = &ch->ics;
  const uint16_t* off = aac_ics_band_offsets(ics);
  const int is_short = aac_ics_is_short(ics);
  // The first window of each group.
  int first[8];
  for (int g = 0, win = 0; g < ics->num_window_groups; ++g) {
    first[g] = win;
    win += ics->window_group_length[g];
  }
  // The noise bands from the map (bit group * 16 + band), in rising order:
  // groups, then bands.
  for (int word = 0; word < 4; ++word) {
    const uint8_t* m = ch->pns_map + 4 * word;
    uint32_t bits = m[0] | (m[1] << 8) | (m[2] << 16) | (static_cast<uint32_t>(m[3]) << 24);
    while (bits) {
      const int i = 32 * word + __builtin_ctz(bits);
      bits &= bits - 1;
      const int g = is_short ? i >> 4 : 0, b = is_short ? i & 15 : i;  // long blocks: one group, up to 51 bands
      const int energy = ch->sf[i];
      const bool reuse = shared && band_seed && shared[i];
      const int w_end = first[g] + ics->window_group_length[g];
      for (int w = first[g]; w < w_end; ++w) {
        const int idx = is_short ? w * 16 + b : b;
        uint32_t local = 0;
        uint32_t* sp = seed;
        if (reuse) {
          local = band_seed[idx];
          sp = &local;
        } else if (band_seed) {
          band_seed[idx] = *seed;
        }
        ch->band_exp[idx] = static_cast<int16_t>(aac_pns_noise(ch->spec + w * 128, off[b], off[b + 1], energy, sp));
      }
    }
  }
}

namespace {

// Brings bands 0..max_sfb-1 of one window (band exponents from base, lines
// s) to the window's exponent: the largest band exponent (0 when every band
// is empty), 2 higher with TNS. Returns that exponent.
inline int align_window(aac_channel_data_t* ch, const uint16_t* off, int base, int32_t* s) {
  const int max_sfb = ch->ics.max_sfb;
  int e = kAacZeroBandExp;
  for (int b = 0; b < max_sfb; ++b)
    if (ch->band_exp[base + b] > e) e = ch->band_exp[base + b];
  if (e == kAacZeroBandExp) e = 0;
  if (ch->tns.tns_data_present) e += 2;
  for (int b = 0; b < max_sfb; ++b) {
    int be = ch->band_exp[base + b];
    int sh = be == kAacZeroBandExp ? 32 : e - be;
    if (sh >= 31) {
      for (int k = off[b]; k < off[b + 1]; ++k) s[k] = 0;
    } else if (sh > 0) {
      // Band widths are multiples of four: four values per step, any
      // rest one by one.
      int k = off[b];
      for (; k + 4 <= off[b + 1]; k += 4) {
        s[k] >>= sh;
        s[k + 1] >>= sh;
        s[k + 2] >>= sh;
        s[k + 3] >>= sh;
      }
      for (; k < off[b + 1]; ++k) s[k] >>= sh;
    }
    ch->band_exp[base + b] = static_cast<int16_t>(e);
  }
  return e;
}

}  // namespace

void aac_align_long(aac_channel_data_t* ch) {
  ch->window_exp[0] = static_cast<int16_t>(align_window(ch, aac_ics_band_offsets(&ch->ics), 0, ch->spec));
}

void aac_align_short(aac_channel_data_t* ch) {
  const uint16_t* off = aac_ics_band_offsets(&ch->ics);
  for (int w = 0; w < 8; ++w)
    ch->window_exp[w] = static_cast<int16_t>(align_window(ch, off, w * 16, ch->spec + w * 128));
}

}  // namespace aacdec
