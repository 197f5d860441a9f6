#include "ac3dec_decode.h"

#include <type_traits>

#include "ac3dec_block.h"
#include "src/audio/ac3enc/ac3enc_tables.h"

namespace ac3dec {

using ac3enc::kBandEnd;
using ac3enc::kBaptab;
using ac3enc::kHth;
using ac3enc::kLatab;
using ac3enc::kMasktab;

namespace {

const int kSlowDecay[4] = {0x0f, 0x11, 0x13, 0x15};
const int kFastDecay[4] = {0x3f, 0x53, 0x67, 0x7b};
const int kSlowGain[4] = {0x540, 0x4d8, 0x478, 0x410};
const int kDbKnee[4] = {0x000, 0x700, 0x900, 0xb00};
const int kFloor[8] = {0x2f0, 0x2b0, 0x270, 0x230, 0x1f0, 0x170, 0x0f0, -0x800};
const int kFastGain[8] = {0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400};
const int kRematEnd[4] = {25, 37, 61, 253};

int32_t sat(int64_t x) {
  return x > 0x7fffffff ? 0x7fffffff : (x < -0x7fffffffll - 1 ? -0x7fffffff - 1 : static_cast<int32_t>(x));
}

int logadd(int a, int b) {
  int c = a - b;
  int addr = (c < 0 ? -c : c) >> 1;
  if (addr > 255) addr = 255;
  int la = addr < 211 ? kLatab[addr] : 0;
  return (c >= 0 ? a : b) + la;
}

int lowcomp_step(int a, int b0, int b1, int bin) {
  if (bin < 7) {
    if (b0 + 256 == b1) return 384;
    if (b0 > b1) return a - 64 > 0 ? a - 64 : 0;
  } else if (bin < 20) {
    if (b0 + 256 == b1) return 320;
    if (b0 > b1) return a - 64 > 0 ? a - 64 : 0;
  } else {
    return a - 128 > 0 ? a - 128 : 0;
  }
  return a;
}

struct ba_params_t {
  int sdecay, fdecay, sgain, dbknee, floor, fgain, snroffset;
  int fastleak, slowleak;  // coupling start values
  const int16_t* delta;    // delta bit allocation per band, null for none
};

// The A/52 bit allocation of bins start..end-1 from their exponents.
void bit_allocation(const ac3dec_state_t* s, const int8_t* exps, uint8_t* bap, int start, int end, int is_lfe,
                    const ba_params_t& p) {
  int psd[256], bndpsd[50], excite[50], mask[50];
  for (int i = start; i < end; ++i) psd[i] = 3072 - (exps[i] << 7);
  int j = start, k = kMasktab[start];
  int lastbin;
  do {
    lastbin = kBandEnd[k] < end ? kBandEnd[k] : end;
    int acc = psd[j++];
    for (; j < lastbin; ++j) acc = logadd(acc, psd[j]);
    bndpsd[k] = acc;
    ++k;
  } while (end > lastbin);
  int bndstrt = kMasktab[start], bndend = kMasktab[end - 1] + 1;
  int begin;
  int fastleak = 0, slowleak = 0;
  if (bndstrt == 0) {
    int lowcomp = 0;
    lowcomp = lowcomp_step(lowcomp, bndpsd[0], bndpsd[1], 0);
    excite[0] = bndpsd[0] - p.fgain - lowcomp;
    lowcomp = lowcomp_step(lowcomp, bndpsd[1], bndpsd[2], 1);
    excite[1] = bndpsd[1] - p.fgain - lowcomp;
    begin = 7;
    for (int bin = 2; bin < 7; ++bin) {
      if (!(is_lfe && bin == 6)) lowcomp = lowcomp_step(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = bndpsd[bin] - p.fgain;
      slowleak = bndpsd[bin] - p.sgain;
      excite[bin] = fastleak - lowcomp;
      if (!(is_lfe && bin == 6) && bndpsd[bin] <= bndpsd[bin + 1]) {
        begin = bin + 1;
        break;
      }
    }
    int lim = bndend < 22 ? bndend : 22;
    for (int bin = begin; bin < lim; ++bin) {
      if (!(is_lfe && bin == 6)) lowcomp = lowcomp_step(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak -= p.fdecay;
      if (fastleak < bndpsd[bin] - p.fgain) fastleak = bndpsd[bin] - p.fgain;
      slowleak -= p.sdecay;
      if (slowleak < bndpsd[bin] - p.sgain) slowleak = bndpsd[bin] - p.sgain;
      excite[bin] = fastleak - lowcomp > slowleak ? fastleak - lowcomp : slowleak;
    }
    begin = 22;
  } else {
    begin = bndstrt;
    fastleak = p.fastleak;
    slowleak = p.slowleak;
  }
  for (int bin = begin; bin < bndend; ++bin) {
    fastleak -= p.fdecay;
    if (fastleak < bndpsd[bin] - p.fgain) fastleak = bndpsd[bin] - p.fgain;
    slowleak -= p.sdecay;
    if (slowleak < bndpsd[bin] - p.sgain) slowleak = bndpsd[bin] - p.sgain;
    excite[bin] = fastleak > slowleak ? fastleak : slowleak;
  }
  for (int bin = bndstrt; bin < bndend; ++bin) {
    if (bndpsd[bin] < p.dbknee) excite[bin] += (p.dbknee - bndpsd[bin]) >> 2;
    int h = kHth[s->fscod][bin];
    mask[bin] = excite[bin] > h ? excite[bin] : h;
  }
  if (p.delta)
    for (int bin = bndstrt; bin < bndend; ++bin) mask[bin] += p.delta[bin];
  int i = start;
  j = kMasktab[start];
  do {
    lastbin = kBandEnd[j] < end ? kBandEnd[j] : end;
    int m = mask[j] - p.snroffset - p.floor;
    if (m < 0) m = 0;
    m &= 0x1fe0;
    m += p.floor;
    for (; i < lastbin; ++i) {
      int addr = (psd[i] - m) >> 5;
      if (addr < 0) addr = 0;
      if (addr > 63) addr = 63;
      bap[i] = kBaptab[addr];
    }
    ++j;
  } while (end > lastbin);
}

// The byte j of the frame with the bits past its end cleared.
uint32_t tail_byte(const ac3dec_mbits_t* r, int32_t j) {
  const int32_t left = r->end - 8 * j;
  if (j < 0 || left <= 0) return 0;
  const uint32_t v = r->p[j ^ r->sw];
  return left >= 8 ? v : v & (0xffu << (8 - left));
}

void mbits_refill(ac3dec_mbits_t* r) {
  uint32_t w;
  const int32_t j = r->byte;
  if (j >= 0 && j + 4 <= r->full) {
    const uint8_t* p = r->p;
    const int32_t sw = r->sw;
    w = static_cast<uint32_t>(p[j ^ sw]) << 24 | static_cast<uint32_t>(p[(j + 1) ^ sw]) << 16 |
        static_cast<uint32_t>(p[(j + 2) ^ sw]) << 8 | p[(j + 3) ^ sw];
  } else {
    w = tail_byte(r, j) << 24 | tail_byte(r, j + 1) << 16 | tail_byte(r, j + 2) << 8 | tail_byte(r, j + 3);
  }
  r->acc |= static_cast<uint64_t>(w) << (32 - r->n);
  r->n += 32;
  r->byte = j + 4;
}

// 1..16 bits.
inline uint32_t bits(ac3dec_mbits_t* r, int n) {
  if (r->n < n) mbits_refill(r);
  const uint32_t v = static_cast<uint32_t>(r->acc >> (64 - n));
  r->acc <<= n;
  r->n -= n;
  return v;
}

ac3dec_mbits_t mbits_open(const ac3dec_bits_t* b) {
  ac3dec_mbits_t r{0, 0, b->pos >> 3, b->end >> 3, b->p, b->swap, b->end};
  const int skip = b->pos & 7;
  if (skip) {
    mbits_refill(&r);
    r.acc <<= skip;
    r.n -= skip;
  }
  return r;
}

void mbits_close(const ac3dec_mbits_t* r, ac3dec_bits_t* b) { b->pos = r->byte * 8 - r->n; }

// Symmetric quantiser levels: (2v - (L - 1)) / L in Q30 (the quotient
// rounded toward zero) for L = 3, 5, 7, 11 and 15, one table each.
struct levels_t {
  int32_t l3[3], l5[5], l7[7], l11[11], l15[15];
  static constexpr int32_t at(int v, int levels) {
    return static_cast<int32_t>((static_cast<int64_t>(2 * v - (levels - 1)) << 30) / levels);
  }
  constexpr levels_t() : l3(), l5(), l7(), l11(), l15() {
    for (int v = 0; v < 3; ++v) l3[v] = at(v, 3);
    for (int v = 0; v < 5; ++v) l5[v] = at(v, 5);
    for (int v = 0; v < 7; ++v) l7[v] = at(v, 7);
    for (int v = 0; v < 11; ++v) l11[v] = at(v, 11);
    for (int v = 0; v < 15; ++v) l15[v] = at(v, 15);
  }
};
constexpr levels_t kLevels;

// The levels of the grouped codes (three 3-level, three 5-level or two
// 11-level values per code), indexed by the code as read: codes past the
// last group take the last group's levels.
struct groups_t {
  int32_t g3[32][3], g5[128][3], g11[128][2];
  constexpr groups_t() : g3(), g5(), g11() {
    const levels_t l;
    for (int code = 0; code < 32; ++code) {
      const int c = code > 26 ? 26 : code;
      g3[code][0] = l.l3[c / 9], g3[code][1] = l.l3[(c % 9) / 3], g3[code][2] = l.l3[c % 3];
    }
    for (int code = 0; code < 128; ++code) {
      const int c = code > 124 ? 124 : code;
      g5[code][0] = l.l5[c / 25], g5[code][1] = l.l5[(c % 25) / 5], g5[code][2] = l.l5[c % 5];
      const int d = code > 120 ? 120 : code;
      g11[code][0] = l.l11[d / 11], g11[code][1] = l.l11[d % 11];
    }
  }
};
constexpr groups_t kGroups;

__attribute__((always_inline)) inline int32_t mantissa(ac3dec_mbits_t* b, ac3dec_groups_t* ms, int bap) {
  switch (bap) {
    case 1:
      if (!ms->n1) {
        const int32_t* g = kGroups.g3[bits(b, 5)];
        ms->v1[0] = g[0], ms->v1[1] = g[1], ms->v1[2] = g[2];
        ms->n1 = 3;
      }
      return ms->v1[3 - ms->n1--];
    case 2:
      if (!ms->n2) {
        const int32_t* g = kGroups.g5[bits(b, 7)];
        ms->v2[0] = g[0], ms->v2[1] = g[1], ms->v2[2] = g[2];
        ms->n2 = 3;
      }
      return ms->v2[3 - ms->n2--];
    case 3: {
      int c = static_cast<int>(bits(b, 3));
      return kLevels.l7[c > 6 ? 6 : c];
    }
    case 4:
      if (!ms->n4) {
        const int32_t* g = kGroups.g11[bits(b, 7)];
        ms->v4[0] = g[0], ms->v4[1] = g[1];
        ms->n4 = 2;
      }
      return ms->v4[2 - ms->n4--];
    case 5: {
      int c = static_cast<int>(bits(b, 4));
      return kLevels.l15[c > 14 ? 14 : c];
    }
    default: {
      static const int kBits[16] = {0, 0, 0, 0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
      int n = kBits[bap];
      int32_t v = static_cast<int32_t>(bits(b, n) << (32 - n));  // the fraction in Q31
      return v >> 1;                                             // Q30, the scale of the symmetric levels
    }
  }
}

// Dither of a zero-bit bin: two steps of the 16-bit generator, their mean
// as a Q31 fraction, times the level of the bin's region and the stream's
// reduced-rate shift; Q30 like the mantissas.
int32_t dither_value(int16_t* st, int bin, int shift) {
  int16_t s1 = static_cast<int16_t>(static_cast<uint16_t>(47989u * static_cast<uint16_t>(*st)));
  int16_t s2 = static_cast<int16_t>(static_cast<uint16_t>(47989u * static_cast<uint16_t>(s1)));
  *st = s2;
  // The two Q15 values' halves as a Q31 sum: (s1 + s2) 2^15 lies in
  // [-2^31, 2^31).
  const int32_t v = (static_cast<int32_t>(s1) + s2) * 32768;
  static const int32_t kLevel[3][3] = {
      {0x5a82799a, 0x5a82799a, 0x5a82799a}, {0x5a82799a, 0x5a82799a, 0x2ccccccd}, {0x40000000, 0x2ccccccd, 0x0ccccccd}};
  // Full-rate streams (shift 0) have one level in every region.
  const int32_t level = shift == 0 ? kLevel[0][0] : kLevel[shift][bin < 29 ? 0 : (bin < 37 ? 1 : 2)];
  return static_cast<int32_t>((static_cast<int64_t>(v) * level) >> 32);
}

// A Q30 mantissa at exponent e times the channel gain (mant x 2^gexp).
inline int32_t scale(int32_t m, int e, int32_t gmant, int gexp) {
  // Gain a power of two (0.5 x 2^gexp, no dynamic range): the product is
  // m x 2^30, the result exactly m shifted.
  if (gmant == 0x40000000) {
    const uint32_t k = static_cast<uint32_t>(1 + e - gexp);
    if (k < 32) return m >> k;
  }
  int sh = 31 + e - gexp;
  int64_t p = static_cast<int64_t>(m) * gmant;
  if (sh >= 63) return 0;
  if (sh >= 31) return static_cast<int32_t>(p >> sh);  // |p| < 2^62: no overflow
  if (sh >= 0) return sat(p >> sh);
  return sat(sh < -31 ? (p < 0 ? INT64_MIN : INT64_MAX) : p * (int64_t{1} << -sh));
}

}  // namespace

// Coupling coordinates of channel ch adjusted by the skip-field extension:
// per band an index round(g1 v) + 15 + round(g2 v) into 1 dB steps around
// unity, v the band's signed 4-bit value; g1 (eighths) 4 for a channel the
// output mode folds into others, g2 (eighths) the extension's 3-bit value
// (7: none).
void ac3dec_cpl_adjust(ac3dec_state_t* s, const ac3dec_settings_t* set, int ch, int32_t* co, int* sh) {
  static const int32_t kStep[31] = {// 10^((k - 15) / 20), Q27
                                    0x016c310e, 0x0198a135, 0x01ca7d76, 0x02026f31, 0x0241346f, 0x0287a26c, 0x02d6a867,
                                    0x032f52d0, 0x0392ced9, 0x04026e74, 0x047faccf, 0x050c335d, 0x05a9df7b, 0x065ac8c3,
                                    0x0721482c, 0x08000000, 0x08f9e4d0, 0x0a12477c, 0x0b4ce07c, 0x0caddc7b, 0x0e39ea8e,
                                    0x0ff64c17, 0x11e8e6a1, 0x141857ea, 0x168c0c5a, 0x194c583b, 0x1c629406, 0x1fd93c1f,
                                    0x23bc1479, 0x28185086, 0x2cfcc016};
  int g1 = ac3dec_channel_folded(s, set, ch) ? 4 : 0;
  int g2 = s->cplext_val == 7 ? 0 : s->cplext_val;
  auto round8 = [](int x) { return x >= 0 ? (x + 4) >> 3 : -((-x + 4) >> 3); };
  int bnd = -1;
  for (int sb = 0; sb < s->ncplsubnd; ++sb) {
    if (sb > 0 && s->cplbndstrc[sb]) continue;  // the band's first sub-band carries its value
    ++bnd;
    int v = (s->cplext_band[sb] & 15) - ((s->cplext_band[sb] & 8) << 1);
    int idx = round8(g1 * v) + 15 + round8(g2 * v);
    if (idx < 0 || idx > 30) {
      s->error |= 0x8;
      continue;
    }
    int64_t p = (static_cast<int64_t>(co[bnd]) * kStep[idx]) >> 27;
    while (p >= 0x40000000 || p < -0x40000000) p >>= 1, --sh[bnd];
    co[bnd] = static_cast<int32_t>(p);
  }
}

namespace {

// Allocation parameters of one channel: fine SNR offset fs, fast-gain code
// fg.
ba_params_t channel_params(const ac3dec_block_t* d, int fs, int fg) {
  ba_params_t p{};
  p.sdecay = d->sdecay, p.fdecay = d->fdecay, p.sgain = d->sgain, p.dbknee = d->dbknee, p.floor = d->floor;
  p.fgain = kFastGain[fg];
  p.snroffset = (((d->s->csnroffst - 15) << 4) + fs) << 2;
  return p;
}

// bap of bins start..end-1 of channel record ch (0 everywhere when every
// SNR offset is 0).
void allocate(const ac3dec_block_t* d, int ch, int start, int end, const ba_params_t& p) {
  if (end <= start) return;
  uint8_t* bap = d->s->bap[ch];
  if (d->all_zero) {
    for (int i = start; i < end; ++i) bap[i] = 0;
    return;
  }
  bit_allocation(d->s, d->s->exps[ch], bap, start, end, ch == 6, p);
}

}  // namespace

// Coefficients of the coupled channel ch from the coupling channel's
// mantissas at the reader, scaled by its coordinates (after the
// skip-field adjustment); zero-bit bins take dither when the channel asks
// for it.
void ac3dec_mant_cpl(ac3dec_block_t* d, int ch) {
  ac3dec_state_t* s = d->s;
  int32_t co[18];
  int sh[18];
  for (int bnd = 0; bnd < s->ncplbnd; ++bnd) co[bnd] = s->cplco[ch][bnd], sh[bnd] = s->cplsh[ch][bnd];
  if (s->cplext) ac3dec_cpl_adjust(s, d->set, ch, co, sh);
  ac3dec_mbits_t mb = d->mb;
  ac3dec_groups_t ms = d->gs;
  int16_t* dither = d->dither;
  const int shift = d->shift;
  const int32_t gm = s->gain_mant[ch];
  const int ge = s->gain_exp[ch];
  const int gsh = s->gain_shift[ch];  // the extra shift comes off each band's shift
  const int dith = s->dithflag[ch];
  const int8_t* ex = s->exps[5];
  const uint8_t* bap = s->bap[5];
  int32_t* out = s->coef[ch];
  // The 12 bins of a sub-band from i0 at coordinate c (Q27) and shift
  // sh, less the extra gain shift. kUnity: gain 0.5 x 2^1. kSat: the
  // product may leave 32 bits (a mantissa below 2^30 times a coordinate
  // below 2^30, shifted right by 27 + sh - gsh, fits when sh - gsh >= 2).
  auto bins = [&](auto unity, auto saturate, int i0, int32_t c, int r) {
    constexpr bool kUnity = decltype(unity)::value, kSat = decltype(saturate)::value;
    for (int i = i0; i < i0 + 12; ++i) {
      const int bp = bap[i];
      int32_t m;
      if (bp) {
        m = mantissa(&mb, &ms, bp);
      } else if (dith) {
        m = dither_value(dither, i, shift);
      } else {
        out[i] = 0;
        continue;
      }
      const int64_t p = (static_cast<int64_t>(m >> ex[i]) * c) >> r;
      const int32_t v = kSat ? sat(p) : static_cast<int32_t>(p);
      out[i] = kUnity ? v : scale(v, 0, gm, ge);
    }
  };
  auto unpack = [&](auto unity) {
    // Sub-band sb holds the 12 bins from cplstrtmant + 12 sb; a band
    // starts at every sub-band without the structure flag.
    for (int sb = 0, bnd = 0; sb < s->ncplsubnd; ++sb) {
      if (sb > 0 && !s->cplbndstrc[sb]) ++bnd;
      const int i0 = s->cplstrtmant + 12 * sb;
      const int r = sh[bnd] - gsh;
      if (r >= 2)
        bins(unity, std::false_type{}, i0, co[bnd], 27 + r);
      else
        bins(unity, std::true_type{}, i0, co[bnd], 27 + r);
    }
  };
  if (gm == 0x40000000 && ge == 1)
    unpack(std::true_type{});
  else
    unpack(std::false_type{});
  d->mb = mb;
  d->gs = ms;
}

void ac3dec_delta_ba(const int* offsets, const int* lengths, const int* values, int nseg, int16_t* delta, int* error) {
  for (int band = 0; band < 50; ++band) delta[band] = 0;
  int band = 0;
  for (int seg = 0; seg < nseg; ++seg) {
    band += offsets[seg];
    const int v = values[seg] >= 4 ? (values[seg] - 3) << 7 : (values[seg] - 4) << 7;
    for (int q = 0; q < lengths[seg]; ++q, ++band) {
      if (band >= 50) {
        *error |= 0x10;
        break;
      }
      delta[band] = static_cast<int16_t>(v);
    }
  }
}

void ac3dec_mant_fbw(ac3dec_block_t* d, int ch) {
  ac3dec_state_t* s = d->s;
  ac3dec_mbits_t mb = d->mb;
  ac3dec_groups_t ms = d->gs;
  int16_t* dither = d->dither;
  const int shift = d->shift;
  const int32_t gm = s->gain_mant[ch];
  const int ge = s->gain_exp[ch] + s->gain_shift[ch];
  const uint8_t* bap = s->bap[ch];
  const int8_t* ex = s->exps[ch];
  int32_t* co = s->coef[ch];
  const int dith = s->dithflag[ch];
  const int end = s->endmant[ch];
  // kUnity: gain 0.5 x 2^1 (no dynamic range, no dialogue
  // normalisation), a mantissa is shifted by its exponent (0..24) alone.
  auto unpack = [&](auto unity) {
    constexpr bool kUnity = decltype(unity)::value;
    for (int i = 0; i < end; ++i) {
      const int bp = bap[i];
      if (!bp && !dith) {
        co[i] = 0;
        continue;
      }
      const int32_t m = bp ? mantissa(&mb, &ms, bp) : dither_value(dither, i, shift);
      co[i] = kUnity ? m >> ex[i] : scale(m, ex[i], gm, ge);
    }
  };
  if (gm == 0x40000000 && ge == 1)
    unpack(std::true_type{});
  else
    unpack(std::false_type{});
  for (int i = end; i < 256; ++i) co[i] = 0;
  d->mb = mb;
  d->gs = ms;
}

void ac3dec_bap_mant_fbw(ac3dec_block_t* d, int ch) {
  const ac3dec_state_t* s = d->s;
  ba_params_t p = channel_params(d, s->fsnroffst[ch], s->fgaincod[ch]);
  p.delta = d->has_delta ? d->delta : nullptr;
  allocate(d, ch, 0, s->endmant[ch], p);
  ac3dec_mant_fbw(d, ch);
}

void ac3dec_bap_mant_cpl(ac3dec_block_t* d, int ch) {
  const ac3dec_state_t* s = d->s;
  ba_params_t p = channel_params(d, s->cplfsnroffst, s->cplfgaincod);
  p.fastleak = (s->cplfleak << 8) + 768;
  p.slowleak = (s->cplsleak << 8) + 768;
  p.delta = d->has_delta ? d->delta : nullptr;
  allocate(d, 5, s->cplstrtmant, s->cplendmant, p);
  ac3dec_mant_cpl(d, ch);
}

void ac3dec_bap_mant_lfe(ac3dec_block_t* d) {
  ac3dec_state_t* s = d->s;
  allocate(d, 6, 0, 7, channel_params(d, s->lfefsnroffst, s->lfefgaincod));
  ac3dec_mbits_t mb = d->mb;
  ac3dec_groups_t ms = d->gs;
  for (int i = 0; i < 7; ++i) {
    int bp = s->bap[6][i];
    s->coef[6][i] =
        bp ? scale(mantissa(&mb, &ms, bp), s->exps[6][i], s->gain_mant[6], s->gain_exp[6] + s->gain_shift[6]) : 0;
  }
  for (int i = 7; i < 256; ++i) s->coef[6][i] = 0;
  d->mb = mb;
  d->gs = ms;
}

namespace {

// Channel record ch silent after a failure.
int fail(ac3dec_block_t* d, int ch) {
  d->failed = 1;
  for (int32_t& v : d->s->coef[ch]) v = 0;
  return -1;
}

// The delta bit allocation of a channel (deltbae 0 reuse, 1 new) into
// d->delta.
void delta_of(ac3dec_block_t* d, int dbae, const int* off, const int* len, const int* ba, int nseg) {
  d->has_delta = dbae == 0 || dbae == 1;
  if (d->has_delta) ac3dec_delta_ba(off, len, ba, nseg, d->delta, &d->s->error);
}

}  // namespace

int ac3dec_channel(ac3dec_block_t* d, int ch) {
  ac3dec_state_t* s = d->s;
  if (d->failed) return fail(d, ch);
  if (s->chexpstr[ch]) {
    s->exps[ch][0] = static_cast<int8_t>(s->exprec[ch].absexp);
    if (ac3dec_exp_decode(d->b, &s->exprec[ch], s->exps[ch] + 1) < 0) return fail(d, ch);
  }
  // The kept bap values stand unless something they depend on is new.
  if (s->chexpstr[ch] || s->baie || s->snroffste || s->deltbaie) {
    delta_of(d, s->deltbae[ch], s->deltoffst[ch], s->deltlen[ch], s->deltba[ch], s->deltnseg[ch]);
    ac3dec_bap_mant_fbw(d, ch);
  } else {
    ac3dec_mant_fbw(d, ch);
  }
  if (!s->cplinu || !s->chincpl[ch]) return 0;
  if (d->cpl_read) {
    // The coupling mantissas again from where the first coupled channel
    // read them, then back to this channel's place in the stream.
    const ac3dec_mbits_t own_mb = d->mb;
    const ac3dec_groups_t own_gs = d->gs;
    d->mb = d->cpl_mb, d->gs = d->cpl_gs;
    ac3dec_mant_cpl(d, ch);
    d->mb = own_mb, d->gs = own_gs;
    return 0;
  }
  d->cpl_read = 1;
  d->cpl_mb = d->mb, d->cpl_gs = d->gs;
  if (s->cplexpstr && ac3dec_exp_decode(d->b, &s->exprec[5], s->exps[5] + s->cplstrtmant) < 0) return fail(d, ch);
  if (s->cplexpstr || s->baie || s->snroffste || s->cplleake || s->deltbaie) {
    delta_of(d, s->cpldeltbae, s->cpldeltoffst, s->cpldeltlen, s->cpldeltba, s->cpldeltnseg);
    ac3dec_bap_mant_cpl(d, ch);
  } else {
    ac3dec_mant_cpl(d, ch);
  }
  return 0;
}

int ac3dec_lfe(ac3dec_block_t* d) {
  ac3dec_state_t* s = d->s;
  if (d->failed) return fail(d, 6);
  if (s->lfeexpstr) {
    s->exps[6][0] = static_cast<int8_t>(s->exprec[6].absexp);
    if (ac3dec_exp_decode(d->b, &s->exprec[6], s->exps[6] + 1) < 0) return fail(d, 6);
  }
  ac3dec_bap_mant_lfe(d);
  return 0;
}

void ac3dec_rematrix(ac3dec_state_t* s) {
  static const int kStart[4] = {13, 25, 37, 61};
  // At unity gain without an extra shift the bins below the coupling
  // range hold mantissas and dither in [-2^30, 2^30): their sums and
  // differences fit 32 bits.
  const bool unity = s->gain_mant[0] == 0x40000000 && s->gain_exp[0] == 1 && s->gain_shift[0] == 0 &&
                     s->gain_mant[1] == 0x40000000 && s->gain_exp[1] == 1 && s->gain_shift[1] == 0;
  for (int r = 0; r < s->nrematbd; ++r) {
    if (!s->rematflg[r]) continue;
    int end = kRematEnd[r];
    int lim = s->cplinu ? s->cplstrtmant : (s->endmant[0] < s->endmant[1] ? s->endmant[0] : s->endmant[1]);
    if (end > lim) end = lim;
    int32_t *c0 = s->coef[0], *c1 = s->coef[1];
    if (unity) {
      for (int i = kStart[r]; i < end; ++i) {
        const int32_t l = c0[i], rr = c1[i];
        c0[i] = l + rr;
        c1[i] = l - rr;
      }
      continue;
    }
    for (int i = kStart[r]; i < end; ++i) {
      int32_t l = c0[i], rr = c1[i];
      c0[i] = sat(static_cast<int64_t>(l) + rr);
      c1[i] = sat(static_cast<int64_t>(l) - rr);
    }
  }
}

int ac3dec_decode_block(ac3dec_block_t* d) {
  ac3dec_state_t* s = d->s;
  const int nf = s->nfchans;
  // (1) the block's bit-allocation parameters and gains.
  d->shift = s->bsid == 9 ? 1 : (s->bsid == 10 ? 2 : 0);
  d->sdecay = kSlowDecay[s->sdcycod] >> d->shift;
  d->fdecay = kFastDecay[s->fdcycod] >> d->shift;
  d->sgain = kSlowGain[s->sgaincod];
  d->dbknee = kDbKnee[s->dbpbcod];
  d->floor = kFloor[s->floorcod];
  int all_zero = s->csnroffst == 0;
  for (int ch = 0; ch < nf; ++ch) all_zero = all_zero && s->fsnroffst[ch] == 0;
  if (s->cplinu) all_zero = all_zero && s->cplfsnroffst == 0;
  if (s->lfeon) all_zero = all_zero && s->lfefsnroffst == 0;
  d->all_zero = all_zero;
  ac3dec_block_gains(s, d->set);
  d->mb = mbits_open(d->b);
  d->gs = ac3dec_groups_t{};
  d->cpl_read = 0;
  d->failed = 0;
  // (2) no output has an input yet.
  ac3dec_out_t* o = d->out;
  for (uint8_t& r : o->received) r = 0;
  // (3) the full-bandwidth channels.
  auto transform_mix = [s, o](int ch) {
    ac3dec_imdct_block(s->coef[ch], s->blksw[ch], s->gain_shift[ch], o->delay[ch], o->pcm);
    ac3dec_mix_into(o, ac3dec_channel_role(s->acmod, ch));
  };
  if (s->rematinu) {
    ac3dec_channel(d, 0);
    ac3dec_channel(d, 1);
    ac3dec_rematrix(s);
    transform_mix(0);
    transform_mix(1);
  } else {
    for (int ch = 0; ch < nf; ++ch) {
      ac3dec_channel(d, ch);
      transform_mix(ch);
    }
  }
  // (4) the LFE channel.
  if (s->lfeon) {
    ac3dec_lfe(d);
    ac3dec_imdct_block(s->coef[6], 0, s->gain_shift[6], o->delay[5], o->pcm);
    ac3dec_mix_into(o, 5);
  }
  mbits_close(&d->mb, d->b);
  ac3dec_zero_idle(o);
  return d->failed || d->b->pos > d->b->end ? -1 : 0;
}

}  // namespace ac3dec
