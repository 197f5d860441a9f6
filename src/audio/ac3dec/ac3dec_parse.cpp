#include "ac3dec_parse.h"

#include "ac3dec_mix.h"

#include <type_traits>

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
const int kNfchans[8] = {2, 1, 2, 3, 3, 4, 4, 5};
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
  int deltbae, deltnseg;
  const int *offst, *len, *ba;
};

void bit_allocation(const ac3dec_state_t* s, const int8_t* exps, uint8_t* bap, int start, int end, int is_lfe,
                    int is_cpl, const ba_params_t& p) {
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
  if (p.deltbae == 0 || p.deltbae == 1) {
    int band = 0;
    for (int seg = 0; seg < p.deltnseg; ++seg) {
      band += p.offst[seg];
      int delta = p.ba[seg] >= 4 ? (p.ba[seg] - 3) << 7 : (p.ba[seg] - 4) << 7;
      for (int q = 0; q < p.len[seg]; ++q, ++band)
        if (band < 50) mask[band] += delta;
    }
  }
  (void)is_cpl;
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

// ac3dec_get_bits for 1..24 bits, inline where the four bytes holding
// them lie inside the frame (the side information's reads).
inline uint32_t read_bits(ac3dec_bits_t* b, int n) {
  const int32_t pos = b->pos, byte = pos >> 3;
  if (pos >= 0 && pos + n <= b->end && byte + 3 <= (b->end - 1) >> 3) {
    const uint8_t* p = b->p;
    const int32_t sw = b->swap;
    const uint32_t w = static_cast<uint32_t>(p[byte ^ sw]) << 24 | static_cast<uint32_t>(p[(byte + 1) ^ sw]) << 16 |
                       static_cast<uint32_t>(p[(byte + 2) ^ sw]) << 8 | p[(byte + 3) ^ sw];
    b->pos = pos + n;
    return (w << (pos & 7)) >> (32 - n);
  }
  return ac3dec_get_bits(b, n);
}

// Exponents from the groups at the reader: absolute exponent, then
// ngrps 7-bit groups of three differences, each used grpsize times.
// The three exponent differences (-2..2) of each 7-bit group code below 125.
struct exp_deltas_t {
  int8_t d[125][3];
  constexpr exp_deltas_t() : d() {
    for (int v = 0; v < 125; ++v) {
      d[v][0] = static_cast<int8_t>(v / 25 - 2);
      d[v][1] = static_cast<int8_t>((v % 25) / 5 - 2);
      d[v][2] = static_cast<int8_t>(v % 5 - 2);
    }
  }
};
constexpr exp_deltas_t kExpDeltas;

// Groups of kGroup (1, 2 or 4) exponents per difference.
template <int kGroup>
int decode_exp_groups(ac3dec_bits_t* b, int absexp, int ngrps, int8_t* out) {
  int prev = absexp;
  for (int g = 0; g < ngrps; ++g) {
    int v = static_cast<int>(read_bits(b, 7));
    if (v >= 125) return -1;
    for (int m = 0; m < 3; ++m) {
      prev += kExpDeltas.d[v][m];
      if (prev < 0 || prev > 24) return -1;
      for (int r = 0; r < kGroup; ++r) out[r] = static_cast<int8_t>(prev);
      out += kGroup;
    }
  }
  return 0;
}

int decode_exps(ac3dec_bits_t* b, int absexp, int ngrps, int grpsize, int8_t* out) {
  if (grpsize == 1) return decode_exp_groups<1>(b, absexp, ngrps, out);
  if (grpsize == 2) return decode_exp_groups<2>(b, absexp, ngrps, out);
  return decode_exp_groups<4>(b, absexp, ngrps, out);
}

// The mantissas' bit reader: the next bits left-aligned in a 64-bit word,
// refilled four bytes at a time inside the frame (bytes and bits past its
// end read as 0, as in ac3dec_get_bits). The stream position is
// byte x 8 - n at any time.
struct mbits_t {
  uint64_t acc;
  int32_t n;     // bits held in acc
  int32_t byte;  // next byte to load
  int32_t full;  // bytes wholly inside the frame
  const uint8_t* p;
  int32_t sw, end;
};

// The byte j of the frame with the bits past its end cleared.
uint32_t tail_byte(const mbits_t* r, int32_t j) {
  const int32_t left = r->end - 8 * j;
  if (j < 0 || left <= 0) return 0;
  const uint32_t v = r->p[j ^ r->sw];
  return left >= 8 ? v : v & (0xffu << (8 - left));
}

void mbits_refill(mbits_t* r) {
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
inline uint32_t bits(mbits_t* r, int n) {
  if (r->n < n) mbits_refill(r);
  const uint32_t v = static_cast<uint32_t>(r->acc >> (64 - n));
  r->acc <<= n;
  r->n -= n;
  return v;
}

mbits_t mbits_open(const ac3dec_bits_t* b) {
  mbits_t r{0, 0, b->pos >> 3, b->end >> 3, b->p, b->swap, b->end};
  const int skip = b->pos & 7;
  if (skip) {
    mbits_refill(&r);
    r.acc <<= skip;
    r.n -= skip;
  }
  return r;
}

void mbits_close(const mbits_t* r, ac3dec_bits_t* b) { b->pos = r->byte * 8 - r->n; }

struct mant_state_t {
  int n1, n2, n4;
  int32_t v1[3], v2[3], v4[2];
};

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

__attribute__((always_inline)) inline int32_t mantissa(mbits_t* b, mant_state_t* ms, int bap) {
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

// The block's mantissas in stream order, the coupling channel after the
// first coupled channel, scaled by their exponents and the channel gains
// into s->coef; zero-bit bins with dither take the generator's values
// (shift: the reduced-rate dither level row); decoupling applied.
void unpack_mantissas(ac3dec_state_t* s, ac3dec_bits_t* b, const ac3dec_settings_t* set, int16_t* dither, int shift) {
  const int nf = s->nfchans;
  mant_state_t ms{};
  mbits_t mb = mbits_open(b);
  int got_cpl = 0;
  int32_t cplm[256];
  const int32_t kNoBits = -0x7fffffff - 1;  // marks a zero-bit coupling bin
  for (int ch = 0; ch < nf; ++ch) {
    const int32_t gm = s->gain_mant[ch];
    const int ge = s->gain_exp[ch];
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
    for (int i = s->endmant[ch]; i < 256; ++i) s->coef[ch][i] = 0;
    if (s->cplinu && s->chincpl[ch] && !got_cpl) {
      for (int i = s->cplstrtmant; i < s->cplendmant; ++i) {
        int bp = s->bap[5][i];
        cplm[i] = bp ? mantissa(&mb, &ms, bp) >> s->exps[5][i] : kNoBits;
      }
      got_cpl = 1;
    }
  }
  if (s->cplinu) {  // decoupling
    for (int ch = 0; ch < nf; ++ch) {
      if (!s->chincpl[ch]) continue;
      int32_t co[18];
      int sh[18];
      for (int bnd = 0; bnd < s->ncplbnd; ++bnd) co[bnd] = s->cplco[ch][bnd], sh[bnd] = s->cplsh[ch][bnd];
      if (s->cplext) ac3dec_cpl_adjust(s, set, ch, co, sh);
      // Sub-band sb holds the 12 bins from cplstrtmant + 12 sb; a band
      // starts at every sub-band without the structure flag.
      const int32_t gm = s->gain_mant[ch];
      const int ge = s->gain_exp[ch];
      const int dith = s->dithflag[ch];
      const int8_t* ex = s->exps[5];
      int32_t* out = s->coef[ch];
      const bool unity = gm == 0x40000000 && ge == 1;
      for (int sb = 0, bnd = 0; sb < s->ncplsubnd; ++sb) {
        if (sb > 0 && !s->cplbndstrc[sb]) ++bnd;
        const int32_t c = co[bnd];
        const int r = 27 + sh[bnd];
        const int i0 = s->cplstrtmant + 12 * sb;
        for (int i = i0; i < i0 + 12; ++i) {
          int32_t m = cplm[i];
          if (m == kNoBits) m = dith ? dither_value(dither, i, shift) >> ex[i] : 0;
          const int32_t v = sat((static_cast<int64_t>(m) * c) >> r);
          out[i] = unity ? v : scale(v, 0, gm, ge);
        }
      }
    }
  }
  if (s->lfeon) {
    for (int i = 0; i < 7; ++i) {
      int bp = s->bap[6][i];
      s->coef[6][i] = bp ? scale(mantissa(&mb, &ms, bp), s->exps[6][i], s->gain_mant[6], s->gain_exp[6]) : 0;
    }
    for (int i = 7; i < 256; ++i) s->coef[6][i] = 0;
  }
  mbits_close(&mb, b);
}

}  // namespace

void ac3dec_dynrng_gain(int32_t drc, int dialnorm, int dialnorm_on, int32_t user_gain, int32_t* mant, int* exp) {
  int32_t m = 0x40000000 + static_cast<int32_t>(((static_cast<uint32_t>(drc) >> 7) & 0xfffff) << 10);
  int e = (drc >> 27) + 1;
  if (dialnorm_on) {
    // 10^((dialnorm - 31) / 20): 6 dB per exponent step, a mantissa per dB.
    static const int32_t kDb[6] = {0x7fffffff, 0x721482c0, 0x65ac8c2f, 0x5a9df7ac, 0x50c335d4, 0x47faccf0};
    int att = 31 - (dialnorm == 0 ? 31 : dialnorm);
    if (kDb[att % 6] != 0x7fffffff) m = static_cast<int32_t>((static_cast<int64_t>(m) * kDb[att % 6]) >> 31);
    e -= att / 6;
  }
  if (user_gain != 0x7fffffff) m = static_cast<int32_t>((static_cast<int64_t>(m) * user_gain) >> 31);
  if (m <= 0) {
    *mant = 0;
    *exp = -64;
    return;
  }
  while (m < 0x40000000) m <<= 1, --e;
  *mant = m;
  *exp = e;
}

void ac3dec_block_gains(ac3dec_state_t* s, const ac3dec_settings_t* set) {
  int32_t gm[2];
  int ge[2];
  for (int prog = 0; prog < (s->acmod == 0 ? 2 : 1); ++prog) {
    int compre = prog ? s->compr2e : s->compre;
    int32_t w;
    if (set->comp_mode == 3 && compre) {
      w = static_cast<int32_t>(static_cast<int8_t>(prog ? s->compr2 : s->compr)) * (1 << 23);
    } else {
      w = (prog ? s->dynrng2 : s->dynrng) * (1 << 14);
      if (set->comp_mode < 2) {  // custom modes scale the cut and the boost
        int32_t k = w < 0 ? set->cut : set->boost;
        if (k != 0x7fffffff) w = static_cast<int32_t>((static_cast<int64_t>(w) * k) >> 31);
      }
    }
    w &= ~0x7f;
    ac3dec_dynrng_gain(w, prog ? s->dialnorm2 : s->dialnorm, set->comp_mode != 0, set->user_gain, &gm[prog], &ge[prog]);
  }
  for (int ch = 0; ch < 7; ++ch) {
    int prog = s->acmod == 0 && ch == 1 ? 1 : 0;
    s->gain_mant[ch] = gm[prog];
    s->gain_exp[ch] = ge[prog];
  }
}

// n (0..24) bits MSB first; bits past the end read as 0.
uint32_t ac3dec_get_bits(ac3dec_bits_t* b, int n) {
  if (n <= 0) return 0;
  const int32_t pos = b->pos;
  b->pos += n;
  if (pos + n <= b->end && pos >= 0) {
    // Four bytes from the byte holding the first bit (the frame buffer is
    // read only inside the frame: the bytes past its end count as 0).
    const int32_t byte = pos >> 3, last = (b->end - 1) >> 3;
    const uint8_t* p = b->p;
    const int32_t sw = b->swap;
    uint32_t w;
    if (byte + 3 <= last) {
      w = static_cast<uint32_t>(p[byte ^ sw]) << 24 | static_cast<uint32_t>(p[(byte + 1) ^ sw]) << 16 |
          static_cast<uint32_t>(p[(byte + 2) ^ sw]) << 8 | p[(byte + 3) ^ sw];
    } else {
      w = 0;
      for (int i = 0; i < 4; ++i) w = (w << 8) | (byte + i <= last ? p[(byte + i) ^ sw] : 0u);
    }
    return (w << (pos & 7)) >> (32 - n);
  }
  uint32_t v = 0;
  for (int32_t q = pos; q < pos + n; ++q)
    v = (v << 1) | (q >= 0 && q < b->end ? (b->p[(q >> 3) ^ b->swap] >> (7 - (q & 7))) & 1u : 0u);
  return v;
}

void ac3dec_skip_bits(ac3dec_bits_t* b, int32_t n) { b->pos += n > 0 ? n : 0; }

int ac3dec_frame_words(int fscod, int frmsizecod) {
  if (fscod > 2 || frmsizecod >= 38) return 0;
  int br = ac3enc::kBitrateKbps[frmsizecod >> 1];
  if (fscod == 0) return br * 2;
  if (fscod == 2) return br * 3;
  return br * 96000 / 44100 + (frmsizecod & 1);
}

int ac3dec_parse_bsi(ac3dec_state_t* s, ac3dec_bits_t* b) {
  if (ac3dec_get_bits(b, 16) != 0x0b77) return 1;
  ac3dec_skip_bits(b, 16);  // crc1
  s->fscod = static_cast<int>(ac3dec_get_bits(b, 2));
  s->frmsizecod = static_cast<int>(ac3dec_get_bits(b, 6));
  s->bsid = static_cast<int>(ac3dec_get_bits(b, 5));
  s->bsmod = static_cast<int>(ac3dec_get_bits(b, 3));
  s->acmod = static_cast<int>(ac3dec_get_bits(b, 3));
  if (s->fscod == 3) return 2;
  if (s->frmsizecod >= 38) return 3;
  if (s->bsid > 10) return 4;
  s->nfchans = kNfchans[s->acmod];
  s->cmixlev = s->surmixlev = s->dsurmod = 0;
  if ((s->acmod & 1) && s->acmod != 1) s->cmixlev = static_cast<int>(ac3dec_get_bits(b, 2));
  if (s->acmod & 4) s->surmixlev = static_cast<int>(ac3dec_get_bits(b, 2));
  if (s->acmod == 2) s->dsurmod = static_cast<int>(ac3dec_get_bits(b, 2));
  s->lfeon = static_cast<int>(ac3dec_get_bits(b, 1));
  s->compre = s->compr2e = 0;
  s->compr = s->compr2 = 0;
  s->audprodie = 0;
  for (int pass = 0; pass < (s->acmod == 0 ? 2 : 1); ++pass) {
    int dn = static_cast<int>(ac3dec_get_bits(b, 5));
    int ce = static_cast<int>(ac3dec_get_bits(b, 1));
    int c = ce ? static_cast<int>(ac3dec_get_bits(b, 8)) : 0;
    if (pass == 0) {
      s->dialnorm = dn, s->compre = ce, s->compr = c;
    } else {
      s->dialnorm2 = dn, s->compr2e = ce, s->compr2 = c;
    }
    if (ac3dec_get_bits(b, 1)) ac3dec_skip_bits(b, 8);  // langcod
    if (ac3dec_get_bits(b, 1)) {
      int v = static_cast<int>(ac3dec_get_bits(b, 7));
      if (pass == 0) s->mixlevel = v >> 2, s->roomtyp = v & 3, s->audprodie = 1;
    }
  }
  if (s->acmod != 0) s->dialnorm2 = s->dialnorm;
  s->copyrightb = static_cast<int>(ac3dec_get_bits(b, 1));
  s->origbs = static_cast<int>(ac3dec_get_bits(b, 1));
  s->xbsi1e = 0;
  if (s->bsid == 6) {
    s->xbsi1e = static_cast<int>(ac3dec_get_bits(b, 1));
    if (s->xbsi1e) {
      if (s->acmod >= 3) {
        s->dmixmod = static_cast<int>(ac3dec_get_bits(b, 2));
        s->ltrtcmixlev = static_cast<int>(ac3dec_get_bits(b, 3));
        s->ltrtsurmixlev = static_cast<int>(ac3dec_get_bits(b, 3));
        s->lorocmixlev = static_cast<int>(ac3dec_get_bits(b, 3));
        s->lorosurmixlev = static_cast<int>(ac3dec_get_bits(b, 3));
        if (s->ltrtsurmixlev < 3) s->ltrtsurmixlev = 3;
        if (s->lorosurmixlev < 3) s->lorosurmixlev = 3;
      } else {
        s->xbsi1e = 0;  // no levels for streams that need no downmix
        ac3dec_skip_bits(b, 14);
      }
    }
    if (ac3dec_get_bits(b, 1)) ac3dec_skip_bits(b, 14);  // xbsi2: dsurexmod, dheadphonmod, adconvtyp, xbsi2, encinfo
  } else {
    if (ac3dec_get_bits(b, 1)) ac3dec_skip_bits(b, 14);  // timecod1
    if (ac3dec_get_bits(b, 1)) ac3dec_skip_bits(b, 14);  // timecod2
  }
  if (ac3dec_get_bits(b, 1)) ac3dec_skip_bits(b, (static_cast<int>(ac3dec_get_bits(b, 6)) + 1) * 8);
  // Per-frame values the blocks start from.
  s->dynrng = s->dynrng2 = 0;
  s->cplext = 0;
  s->cplext_val = 7;
  for (int& v : s->cplext_band) v = 0;
  return 0;
}

int ac3dec_parse_audblk(ac3dec_state_t* s, ac3dec_bits_t* b, int blk, const ac3dec_settings_t* set, int16_t* dither) {
  int nf = s->nfchans;
  if (blk == 0)
    for (int ch = 0; ch < 7; ++ch) s->ba_valid[ch] = 0;
  for (int ch = 0; ch < nf; ++ch) s->blksw[ch] = static_cast<int>(read_bits(b, 1));
  for (int ch = 0; ch < nf; ++ch) s->dithflag[ch] = static_cast<int>(read_bits(b, 1));
  for (int pass = 0; pass < (s->acmod == 0 ? 2 : 1); ++pass)
    if (read_bits(b, 1)) {
      int v = static_cast<int>(static_cast<int8_t>(read_bits(b, 8))) << 8;  // left-aligned
      if (pass == 0) {
        s->dynrng = v;
        if (s->acmod != 0) s->dynrng2 = v;
      } else {
        s->dynrng2 = v;
      }
    }
  if (read_bits(b, 1)) {  // cplstre
    s->cplinu = static_cast<int>(read_bits(b, 1));
    if (s->cplinu) {
      for (int ch = 0; ch < nf; ++ch) s->chincpl[ch] = static_cast<int>(read_bits(b, 1));
      s->phsflginu = s->acmod == 2 ? static_cast<int>(read_bits(b, 1)) : 0;
      s->cplbegf = static_cast<int>(read_bits(b, 4));
      s->cplendf = static_cast<int>(read_bits(b, 4));
      s->ncplsubnd = 3 + s->cplendf - s->cplbegf;
      if (s->ncplsubnd < 1) {
        s->cplinu = 0;  // never leave a coupling range that ends before it starts
        return -1;
      }
      s->ncplbnd = s->ncplsubnd;
      s->cplbndstrc[0] = 0;
      for (int bnd = 1; bnd < s->ncplsubnd; ++bnd) {
        s->cplbndstrc[bnd] = static_cast<int>(read_bits(b, 1));
        s->ncplbnd -= s->cplbndstrc[bnd];
      }
      s->cplstrtmant = 12 * s->cplbegf + 37;
      s->cplendmant = 12 * (s->cplendf + 3) + 37;
    } else {
      for (int ch = 0; ch < nf; ++ch) s->chincpl[ch] = 0;
    }
  } else if (blk == 0) {
    return -1;
  }
  if (s->cplinu) {
    int any = 0;
    for (int ch = 0; ch < nf; ++ch) {
      if (!s->chincpl[ch]) continue;
      if (read_bits(b, 1)) {  // cplcoe
        any = 1;
        int mstr = static_cast<int>(read_bits(b, 2));
        for (int bnd = 0; bnd < s->ncplbnd; ++bnd) {
          int e = static_cast<int>(read_bits(b, 4));
          int m = static_cast<int>(read_bits(b, 4));
          // cplco = mant/16 (exp 15) or (mant + 16)/32, >> (exp + 3 mstr), times 8:
          // a Q27 mantissa and its shift, applied after the product so
          // small coordinates keep their bits.
          s->cplco[ch][bnd] = (e == 15 ? m << 23 : (m + 16) << 22) << 3;
          s->cplsh[ch][bnd] = e + 3 * mstr;
        }
      }
    }
    if (s->acmod == 2 && s->phsflginu && any)
      for (int bnd = 0; bnd < s->ncplbnd; ++bnd)
        if (read_bits(b, 1)) s->cplco[1][bnd] = -s->cplco[1][bnd];
  }
  if (s->acmod == 2 && read_bits(b, 1)) {  // rematstr
    s->nrematbd = !s->cplinu ? 4 : (s->cplbegf > 2 ? 4 : (s->cplbegf > 0 ? 3 : 2));
    for (int r = 0; r < s->nrematbd; ++r) s->rematflg[r] = static_cast<int>(read_bits(b, 1));
  }
  if (s->cplinu) s->cplexpstr = static_cast<int>(read_bits(b, 2));
  for (int ch = 0; ch < nf; ++ch) s->chexpstr[ch] = static_cast<int>(read_bits(b, 2));
  if (s->lfeon) s->lfeexpstr = static_cast<int>(read_bits(b, 1));
  if (blk == 0) {  // the first block of a frame carries new exponents for every channel in use
    if (s->cplinu && !s->cplexpstr) return -1;
    for (int ch = 0; ch < nf; ++ch)
      if (!s->chexpstr[ch]) return -1;
    if (s->lfeon && !s->lfeexpstr) return -1;
  }
  for (int ch = 0; ch < nf; ++ch)
    if (s->chexpstr[ch] && !s->chincpl[ch]) {
      int bw = static_cast<int>(read_bits(b, 6));
      if (bw > 60) return -1;  // kept out of the state: later blocks reuse it
      s->chbwcod[ch] = bw;
    }
  for (int ch = 0; ch < nf; ++ch)
    s->endmant[ch] = s->chincpl[ch] && s->cplinu ? s->cplstrtmant : 37 + 3 * (s->chbwcod[ch] + 12);
  if (s->cplinu && s->cplexpstr) {
    s->ba_valid[5] = 0;
    int abs = static_cast<int>(read_bits(b, 4)) << 1;
    int gs = 1 << (s->cplexpstr - 1);
    int ngrps = (s->cplendmant - s->cplstrtmant) / (3 * gs);
    if (decode_exps(b, abs, ngrps, gs, s->exps[5] + s->cplstrtmant) < 0) return -1;
  }
  for (int ch = 0; ch < nf; ++ch) {
    if (!s->chexpstr[ch]) continue;
    s->ba_valid[ch] = 0;
    int gs = 1 << (s->chexpstr[ch] - 1);
    int end = s->endmant[ch];
    int ngrps = (end - 1 + 3 * gs - 3) / (3 * gs);
    s->exps[ch][0] = static_cast<int8_t>(read_bits(b, 4));
    if (decode_exps(b, s->exps[ch][0], ngrps, gs, s->exps[ch] + 1) < 0) return -1;
    ac3dec_skip_bits(b, 2);  // gainrng
  }
  if (s->lfeon && s->lfeexpstr) {
    s->ba_valid[6] = 0;
    s->exps[6][0] = static_cast<int8_t>(read_bits(b, 4));
    if (decode_exps(b, s->exps[6][0], 2, 1, s->exps[6] + 1) < 0) return -1;
  }
  if (read_bits(b, 1)) {  // baie
    s->sdcycod = static_cast<int>(read_bits(b, 2));
    s->fdcycod = static_cast<int>(read_bits(b, 2));
    s->sgaincod = static_cast<int>(read_bits(b, 2));
    s->dbpbcod = static_cast<int>(read_bits(b, 2));
    s->floorcod = static_cast<int>(read_bits(b, 3));
  } else if (blk == 0) {
    return -1;
  }
  if (read_bits(b, 1)) {  // snroffste
    s->csnroffst = static_cast<int>(read_bits(b, 6));
    if (s->cplinu) {
      s->cplfsnroffst = static_cast<int>(read_bits(b, 4));
      s->cplfgaincod = static_cast<int>(read_bits(b, 3));
    }
    for (int ch = 0; ch < nf; ++ch) {
      s->fsnroffst[ch] = static_cast<int>(read_bits(b, 4));
      s->fgaincod[ch] = static_cast<int>(read_bits(b, 3));
    }
    if (s->lfeon) {
      s->lfefsnroffst = static_cast<int>(read_bits(b, 4));
      s->lfefgaincod = static_cast<int>(read_bits(b, 3));
    }
  } else if (blk == 0) {
    return -1;
  }
  if (s->cplinu && read_bits(b, 1)) {  // cplleake
    s->cplfleak = static_cast<int>(read_bits(b, 3));
    s->cplsleak = static_cast<int>(read_bits(b, 3));
  }
  if (blk == 0) {
    s->cpldeltbae = 2;
    for (int ch = 0; ch < nf; ++ch) s->deltbae[ch] = 2;
  }
  if (read_bits(b, 1)) {  // deltbaie
    if (s->cplinu) s->cpldeltbae = static_cast<int>(read_bits(b, 2));
    for (int ch = 0; ch < nf; ++ch) s->deltbae[ch] = static_cast<int>(read_bits(b, 2));
    if (s->cplinu && s->cpldeltbae == 1) {
      s->cpldeltnseg = static_cast<int>(read_bits(b, 3)) + 1;
      for (int g = 0; g < s->cpldeltnseg; ++g) {
        s->cpldeltoffst[g] = static_cast<int>(read_bits(b, 5));
        s->cpldeltlen[g] = static_cast<int>(read_bits(b, 4));
        s->cpldeltba[g] = static_cast<int>(read_bits(b, 3));
      }
    }
    for (int ch = 0; ch < nf; ++ch)
      if (s->deltbae[ch] == 1) {
        s->deltnseg[ch] = static_cast<int>(read_bits(b, 3)) + 1;
        for (int g = 0; g < s->deltnseg[ch]; ++g) {
          s->deltoffst[ch][g] = static_cast<int>(read_bits(b, 5));
          s->deltlen[ch][g] = static_cast<int>(read_bits(b, 4));
          s->deltba[ch][g] = static_cast<int>(read_bits(b, 3));
        }
      }
  }
  if (read_bits(b, 1)) {  // skip field
    int32_t skip = static_cast<int32_t>(read_bits(b, 9)) * 8;
    if (skip > 0 && s->cplinu) {
      // Coupling extension in the first bits of the skip data.
      int32_t at = b->pos;
      s->cplext = static_cast<int>(read_bits(b, 1));
      if (s->cplext) {
        s->cplext_val = static_cast<int>(read_bits(b, 3));
        if (read_bits(b, 1)) {
          for (int sb = 0; sb < s->ncplsubnd; ++sb)
            s->cplext_band[sb] =
                sb > 0 && s->cplbndstrc[sb] ? s->cplext_band[sb - 1] : static_cast<int>(read_bits(b, 4));
        } else {
          int v = static_cast<int>(read_bits(b, 4));
          for (int sb = 0; sb < s->ncplsubnd; ++sb) s->cplext_band[sb] = v;
        }
      }
      skip -= b->pos - at;
      if (skip < 0) return -1;  // the extension ran past the skip data
    }
    ac3dec_skip_bits(b, skip);
  }
  // Bit allocation (recomputed every block: cheap enough, always right).
  int shift = s->bsid == 9 ? 1 : (s->bsid == 10 ? 2 : 0);
  ba_params_t p{};
  p.sdecay = kSlowDecay[s->sdcycod] >> shift;
  p.fdecay = kFastDecay[s->fdcycod] >> shift;
  p.sgain = kSlowGain[s->sgaincod];
  p.dbknee = kDbKnee[s->dbpbcod];
  p.floor = kFloor[s->floorcod];
  int all_zero = s->csnroffst == 0;
  for (int ch = 0; ch < nf; ++ch) all_zero = all_zero && s->fsnroffst[ch] == 0;
  if (s->cplinu) all_zero = all_zero && s->cplfsnroffst == 0;
  if (s->lfeon) all_zero = all_zero && s->lfefsnroffst == 0;
  for (int ch = 0; ch < 7; ++ch) {
    int start = 0, end = 0, fs = 0, fg = 0;
    const int *off = nullptr, *len = nullptr, *ba = nullptr;
    int dbae = 2, nseg = 0;
    if (ch < nf) {
      end = s->endmant[ch], fs = s->fsnroffst[ch], fg = s->fgaincod[ch];
      dbae = s->deltbae[ch], nseg = s->deltnseg[ch], off = s->deltoffst[ch], len = s->deltlen[ch], ba = s->deltba[ch];
    } else if (ch == 5 && s->cplinu) {
      start = s->cplstrtmant, end = s->cplendmant, fs = s->cplfsnroffst, fg = s->cplfgaincod;
      dbae = s->cpldeltbae, nseg = s->cpldeltnseg, off = s->cpldeltoffst, len = s->cpldeltlen, ba = s->cpldeltba;
      p.fastleak = (s->cplfleak << 8) + 768;
      p.slowleak = (s->cplsleak << 8) + 768;
    } else if (ch == 6 && s->lfeon) {
      end = 7, fs = s->lfefsnroffst, fg = s->lfefgaincod;
    } else {
      continue;
    }
    if (end <= start) continue;
    // New delta information (deltbae 1) always allocates again.
    const int key[14] = {start,
                         end,
                         all_zero,
                         s->csnroffst,
                         fs,
                         fg,
                         s->sdcycod,
                         s->fdcycod,
                         s->sgaincod,
                         s->dbpbcod,
                         s->floorcod,
                         dbae,
                         p.fastleak * (ch == 5),
                         p.slowleak * (ch == 5)};
    bool same = s->ba_valid[ch] && dbae != 1;
    for (int i = 0; same && i < 14; ++i) same = key[i] == s->ba_key[ch][i];
    if (same) continue;
    for (int i = 0; i < 14; ++i) s->ba_key[ch][i] = key[i];
    s->ba_valid[ch] = 1;
    if (all_zero) {
      for (int i = start; i < end; ++i) s->bap[ch][i] = 0;
      continue;
    }
    p.fgain = kFastGain[fg];
    p.snroffset = (((s->csnroffst - 15) << 4) + fs) << 2;
    p.deltbae = dbae, p.deltnseg = nseg, p.offst = off, p.len = len, p.ba = ba;
    bit_allocation(s, s->exps[ch], s->bap[ch], start, end, ch == 6, ch == 5, p);
  }
  ac3dec_block_gains(s, set);
  unpack_mantissas(s, b, set, dither, shift);
  if (s->acmod == 2) {  // rematrixing
    static const int kStart[4] = {13, 25, 37, 61};
    // At unity gain the bins below the coupling range hold mantissas and
    // dither in [-2^30, 2^30): their sums and differences fit 32 bits.
    const bool unity =
        s->gain_mant[0] == 0x40000000 && s->gain_exp[0] == 1 && s->gain_mant[1] == 0x40000000 && s->gain_exp[1] == 1;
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
  return b->pos > b->end ? -1 : 0;
}

}  // namespace ac3dec
