#include "mpa_layer3.h"

#include <string.h>

#include "acodec_tables.h"
#include "mpa_tables.h"
#include "mpa_twiddles.h"
#include "mpa_transform.h"

namespace mpadec {

namespace {

int32_t sat32(int64_t x) {
  return x > 0x7fffffff ? 0x7fffffff : (x < -0x7fffffffll - 1 ? -0x7fffffff - 1 : static_cast<int32_t>(x));
}
int32_t mul_q31(int32_t a, int32_t b) { return sat32((static_cast<int64_t>(a) * b) >> 31); }

// Scale-factor band boundaries by sampling index (long: 23, short: 14).
const uint16_t kLong[9][23] = {
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
};
const uint16_t kShort[9][14] = {
    {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
    {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192},
};
const uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
const uint8_t kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                              {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
const uint8_t kLsfSfb[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

struct huff_desc_t {
  const uint16_t* lut;
  uint8_t first;  // bits of the first lookup level
  uint8_t linbits;
};
const huff_desc_t kTables[32] = {
    {nullptr, 0, 0},        {mpa_huff_lut1, 3, 0},  {mpa_huff_lut2, 6, 0},   {mpa_huff_lut3, 6, 0},
    {nullptr, 0, 0},        {mpa_huff_lut5, 8, 0},  {mpa_huff_lut6, 7, 0},   {mpa_huff_lut7, 8, 0},
    {mpa_huff_lut8, 8, 0},  {mpa_huff_lut9, 8, 0},  {mpa_huff_lut10, 8, 0},  {mpa_huff_lut11, 8, 0},
    {mpa_huff_lut12, 8, 0}, {mpa_huff_lut13, 8, 0}, {nullptr, 0, 0},         {mpa_huff_lut15, 8, 0},
    {mpa_huff_lut16, 8, 1}, {mpa_huff_lut16, 8, 2}, {mpa_huff_lut16, 8, 3},  {mpa_huff_lut16, 8, 4},
    {mpa_huff_lut16, 8, 6}, {mpa_huff_lut16, 8, 8}, {mpa_huff_lut16, 8, 10}, {mpa_huff_lut16, 8, 13},
    {mpa_huff_lut24, 8, 4}, {mpa_huff_lut24, 8, 5}, {mpa_huff_lut24, 8, 6},  {mpa_huff_lut24, 8, 7},
    {mpa_huff_lut24, 8, 8}, {mpa_huff_lut24, 8, 9}, {mpa_huff_lut24, 8, 11}, {mpa_huff_lut24, 8, 13},
};

// Bit reader with an end position; bits at or after the end read as 0.
// Main data are read four bytes at a time (the main-data buffer has room
// for the bytes past the end); the side information byte by byte.
struct reader_t {
  const uint8_t* buf;
  int32_t pos, end;  // bits
};
uint32_t peek_bytes(const reader_t* r, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    int32_t p = r->pos + i;
    uint32_t bit = p < r->end ? (r->buf[p >> 3] >> (7 - (p & 7))) & 1 : 0;
    v = (v << 1) | bit;
  }
  return v;
}
uint32_t get_bytes(reader_t* r, int n) {
  uint32_t v = peek_bytes(r, n);
  r->pos += n;
  return v;
}
// Next n bits (1..24) of the main data. Checked: the end may be near
// (callers that know at least n bits are left pass false).
template <bool Checked = true>
__attribute__((always_inline)) inline uint32_t peek(const reader_t* r, int n) {
  int32_t left = r->end - r->pos;
  if (Checked && left <= 0) return 0;
  const uint8_t* p = r->buf + (r->pos >> 3);
  uint32_t w = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | p[3];
  uint32_t v = (w << (r->pos & 7)) >> (32 - n);
  if (Checked && left < n) v &= ~((1u << (n - left)) - 1);
  return v;
}
template <bool Checked = true>
__attribute__((always_inline)) inline uint32_t get(reader_t* r, int n) {
  if (n == 0) return 0;
  uint32_t v = peek<Checked>(r, n);
  r->pos += n;
  return v;
}
// One Huffman code through the lookup levels of `lut` (first level w bits).
template <bool Checked = true>
__attribute__((always_inline)) inline int huff(reader_t* r, const uint16_t* lut, int w) {
  uint32_t e = lut[peek<Checked>(r, w)];
  while (e & 0x8000) {
    r->pos += w;
    w = static_cast<int>((e >> 12) & 7);
    e = lut[(e & 0xfff) + peek<Checked>(r, w)];
  }
  r->pos += static_cast<int32_t>(e >> 8);
  return static_cast<int>(e & 0xff);
}

int bit_length(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// sign(q) |q|^(4/3) 2^(a/4), Q28, saturating.
__attribute__((noinline)) int32_t requant(int32_t q, int32_t a) {
  if (q == 0) return 0;
  uint32_t m = static_cast<uint32_t>(q < 0 ? -q : q);
  int l = bit_length(m);
  if (l > 14) l = 14, m = 16383;
  uint32_t n = m << (31 - l);
  int i = static_cast<int>((n >> 22) & 0xff), f = static_cast<int>((n >> 18) & 0xf);
  int32_t t = acodec::aac_pow43_table[i];
  if (f) t += static_cast<int32_t>((static_cast<int64_t>(acodec::aac_pow43_table[i + 1] - t) * f) >> 4);
  int32_t g = mul_q31(t, mpa_pow43_frac[l]);  // |q|^(4/3) = g 2^exp
  int qq = (a + 3) >> 2;                      // a = 4 qq - r
  int r = 4 * qq - a;
  g = mul_q31(g, mpa_pow2_quarter[r]);
  int shift = mpa_pow43_exp[l] + qq - 3;  // Q31 -> Q28
  int32_t v;
  if (shift >= 0) {
    v = shift >= 31 || (g >> (31 - shift)) != 0 ? 0x7fffffff : g << shift;
  } else {
    v = -shift >= 31 ? 0 : g >> -shift;
  }
  return q < 0 ? -v : v;
}

void read_scalefactors_mpeg1(reader_t* r, mpa_l3_state_t* st, const mpa_side_info_t* si, int gr, int ch) {
  const mpa_granule_t& g = si->gr[gr][ch];
  int s1 = kSlen[0][g.scalefac_compress], s2 = kSlen[1][g.scalefac_compress];
  if (g.window_switching && g.block_type == 2) {
    int sfb = 0;
    if (g.mixed) {
      for (; sfb < 8; ++sfb) st->sf_long[ch][sfb] = static_cast<int16_t>(get(r, s1));
      sfb = 3;
    }
    for (; sfb < 12; ++sfb)
      for (int w = 0; w < 3; ++w) st->sf_short[ch][sfb][w] = static_cast<int16_t>(get(r, sfb < 6 ? s1 : s2));
    for (int w = 0; w < 3; ++w) st->sf_short[ch][12][w] = 0;
    return;
  }
  static const int kGroups[5] = {0, 6, 11, 16, 21};
  for (int grp = 0; grp < 4; ++grp) {
    if (gr == 1 && si->scfsi[ch][grp]) continue;  // kept from granule 0
    for (int sfb = kGroups[grp]; sfb < kGroups[grp + 1]; ++sfb)
      st->sf_long[ch][sfb] = static_cast<int16_t>(get(r, grp < 2 ? s1 : s2));
  }
  st->sf_long[ch][21] = 0;
}

// MPEG-2 scale factors; is_right: the right channel of an intensity frame.
void read_scalefactors_lsf(reader_t* r, mpa_l3_state_t* st, const mpa_granule_t& g, int ch, int is_right,
                           int* max_pos) {
  int slen[4] = {0, 0, 0, 0};
  int table = 0;
  int sfc = g.scalefac_compress;
  if (!is_right) {
    if (sfc < 400) {
      slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2, slen[3] = sfc & 3;
      table = 0;
    } else if (sfc < 500) {
      sfc -= 400;
      slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc & 3;
      table = 1;
    } else {
      sfc -= 500;
      slen[0] = sfc / 3, slen[1] = sfc % 3;
      table = 2;
    }
  } else {
    int isfc = sfc >> 1;
    if (isfc < 180) {
      slen[0] = isfc / 36, slen[1] = (isfc % 36) / 6, slen[2] = (isfc % 36) % 6;
      table = 3;
    } else if (isfc < 244) {
      isfc -= 180;
      slen[0] = (isfc % 64) >> 4, slen[1] = (isfc % 16) >> 2, slen[2] = isfc % 4;
      table = 4;
    } else {
      isfc -= 244;
      slen[0] = isfc / 3, slen[1] = isfc % 3;
      table = 5;
    }
  }
  int kind = (g.window_switching && g.block_type == 2) ? (g.mixed ? 2 : 1) : 0;
  int vals[40];
  int maxv[40];
  int n = 0;
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < kLsfSfb[table][kind][p] && n < 39; ++i) {
      vals[n] = static_cast<int>(get(r, slen[p]));
      maxv[n] = (1 << slen[p]) - 1;
      ++n;
    }
  int k = 0;
  if (kind == 0) {
    for (int sfb = 0; sfb < 21; ++sfb, ++k) {
      st->sf_long[ch][sfb] = static_cast<int16_t>(k < n ? vals[k] : 0);
      max_pos[sfb] = k < n ? maxv[k] : 0;
    }
    st->sf_long[ch][21] = 0;
    max_pos[21] = max_pos[20];
  } else {
    int sfb = 0;
    if (kind == 2) {
      for (; sfb < 6; ++sfb, ++k) {
        st->sf_long[ch][sfb] = static_cast<int16_t>(k < n ? vals[k] : 0);
        max_pos[sfb] = k < n ? maxv[k] : 0;
      }
      sfb = 3;
    }
    for (; sfb < 12; ++sfb)
      for (int w = 0; w < 3; ++w, ++k) {
        st->sf_short[ch][sfb][w] = static_cast<int16_t>(k < n ? vals[k] : 0);
        max_pos[22 + sfb * 3 + w] = k < n ? maxv[k] : 0;
      }
    for (int w = 0; w < 3; ++w) {
      st->sf_short[ch][12][w] = 0;
      max_pos[22 + 36 + w] = max_pos[22 + 33 + w];
    }
  }
}

// One pair of a table without linbits: the code, then a sign bit per
// nonzero value (y's last). At most 21 bits.
template <bool Checked>
__attribute__((always_inline)) inline void plain_pair(reader_t* r, const uint16_t* lut, int w, int32_t* out) {
  int v = huff<Checked>(r, lut, w);
  int x = v >> 4, y = v & 15;
  if (v) {
    int n = (x != 0) + (y != 0);
    uint32_t sg = get<Checked>(r, n);
    if (y && (sg & 1)) y = -y;
    if (x && (sg >> (n - 1))) x = -x;
  }
  out[0] = x;
  out[1] = y;
}

// One pair of a table with `lin` linbits: at most 47 bits.
template <bool Checked>
__attribute__((always_inline)) inline void linbits_pair(reader_t* r, const uint16_t* lut, int w, int lin,
                                                        int32_t* out) {
  int v = huff<Checked>(r, lut, w);
  int x = v >> 4, y = v & 15;
  if (x == 15) x += static_cast<int>(get<Checked>(r, lin));
  if (x && get<Checked>(r, 1)) x = -x;
  if (y == 15) y += static_cast<int>(get<Checked>(r, lin));
  if (y && get<Checked>(r, 1)) y = -y;
  out[0] = x;
  out[1] = y;
}

// Huffman values of one granule and channel up to the end of part2_3.
// The reader is worked on in a local copy (stores into is[] cannot change
// it) and written back at the end.
int decode_values(reader_t* rp, mpa_l3_state_t* st, const mpa_header_state_t* hs, const mpa_granule_t& g) {
  reader_t r = *rp;
  int32_t* is = st->is;
  for (int i = 0; i < 576; ++i) is[i] = 0;
  int bv = g.big_values * 2 > 576 ? 576 : g.big_values * 2;
  int32_t r1, r2;
  mpa_l3_regions(hs->sampling_index, g, &r1, &r2);
  const int region_end[3] = {r1 < bv ? r1 : bv, r2 < bv ? r2 : bv, bv};
  int i = 0;
  for (int reg = 0; reg < 3; ++reg) {
    int to = region_end[reg];
    if (i >= to) continue;
    const huff_desc_t& t = kTables[g.table_select[reg] & 31];
    if (!t.lut) {  // table 0: zeros
      i = to;
      continue;
    }
    const uint16_t* lut = t.lut;
    int w = t.first;
    // Pairs far enough from the end read without end checks.
    if (!t.linbits) {
      for (; i < to; i += 2) {
        if (r.end - r.pos >= 32)
          plain_pair<false>(&r, lut, w, is + i);
        else
          plain_pair<true>(&r, lut, w, is + i);
      }
      continue;
    }
    int lin = t.linbits;
    for (; i < to; i += 2) {
      if (r.end - r.pos >= 48)
        linbits_pair<false>(&r, lut, w, lin, is + i);
      else
        linbits_pair<true>(&r, lut, w, lin, is + i);
    }
  }
  i = bv;
  int last = i;
  while (i + 4 <= 576 && r.pos < r.end) {
    int v = g.count1table_select ? 15 - static_cast<int>(get(&r, 4)) : huff(&r, mpa_huff_lut_count1a, 6);
    // One sign bit per nonzero value, in order.
    static const uint8_t kOnes[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    int n = kOnes[v & 15];
    uint32_t sg = get(&r, n) << (4 - n);
    if (r.pos > r.end) break;  // the last quadruple ran past the end: dropped
    for (int k = 0; k < 4; ++k) {
      int bit = 8 >> k;
      int32_t q = 0;
      if (v & bit) {
        q = (sg & 8) ? -1 : 1;
        sg <<= 1;
      }
      is[i + k] = q;
    }
    i += 4;
    last = i;
  }
  rp->pos = r.pos;
  return last;
}

// Requantised lines are limited to +-4 (Q28 2^30): sums and rotations of
// two lines in the stereo and alias stages then stay inside 32 bits.
constexpr int32_t kLineMax = 1 << 30;

// 2^(a/4) of a band as 2^(-r/4) (Q31) and the shift taking
// k^(4/3) (Q19) x 2^(-r/4) (Q31) to Q28.
struct band_gain_t {
  int32_t a, m, sh;
};
band_gain_t band_gain(int32_t a) {
  int32_t qq = (a + 3) >> 2;
  return {a, mpa_pow2_quarter[4 * qq - a], 22 - qq};
}

// The magnitudes of the results are ORed into *mag.
__attribute__((always_inline)) inline int32_t requant_line(int32_t q, const band_gain_t& g, int32_t* mag) {
  if (q == 0) return 0;
  int32_t k = q < 0 ? -q : q;
  int32_t v;
  if (k >= 256) {
    v = requant(k, g.a);
    if (v > kLineMax) v = kLineMax;
  } else if (g.sh <= 0) {
    v = kLineMax;  // k^(4/3) 2^(a/4) >= 2^(a/4) >= 4
  } else if (g.sh > 62) {
    v = 0;
  } else {
    int64_t p = (static_cast<int64_t>(mpa_pow43_small[k]) * g.m + (1ll << (g.sh - 1))) >> g.sh;
    v = p > kLineMax ? kLineMax : static_cast<int32_t>(p);
  }
  *mag |= v;
  return q < 0 ? -v : v;
}

// n lines of one band; the usual gains (shift 1..62) in a loop of their own.
__attribute__((always_inline)) inline void requant_band(const int32_t* is, int32_t* xr, int n, const band_gain_t& g,
                                                        int32_t* mag) {
  if (g.sh <= 0 || g.sh > 62) {
    for (int i = 0; i < n; ++i) xr[i] = requant_line(is[i], g, mag);
    return;
  }
  const int64_t m = g.m, round = 1ll << (g.sh - 1);
  const int sh = g.sh;
  int32_t any = 0;
  for (int i = 0; i < n; ++i) {
    int32_t q = is[i];
    if (q == 0) {
      xr[i] = 0;
      continue;
    }
    int32_t k = q < 0 ? -q : q;
    int32_t v;
    if (k < 256) {
      int64_t p = (mpa_pow43_small[k] * m + round) >> sh;
      v = p > kLineMax ? kLineMax : static_cast<int32_t>(p);
    } else {
      v = requant(k, g.a);
      if (v > kLineMax) v = kLineMax;
    }
    any |= v;
    xr[i] = q < 0 ? -v : v;
  }
  *mag |= any;
}

// Lines from `end` on are zero (no Huffman values there). Returns the
// magnitudes of the lines ORed together.
int32_t requantize(mpa_l3_state_t* st, const mpa_header_state_t* hs, const mpa_granule_t& g, int ch, int end) {
  int32_t* xr = st->xr[ch];
  int32_t mag = 0;
  const int32_t* is = st->is;
  int gain = g.global_gain - 210;
  int mult = g.scalefac_scale ? 4 : 2;
  const uint16_t* lb = kLong[hs->sampling_index];
  const uint16_t* sb = kShort[hs->sampling_index];
  if (!(g.window_switching && g.block_type == 2)) {
    for (int sfb = 0; sfb < 22 && lb[sfb] < end; ++sfb) {
      band_gain_t bg = band_gain(gain - mult * (st->sf_long[ch][sfb] + (g.preflag ? kPretab[sfb] : 0)));
      requant_band(is + lb[sfb], xr + lb[sfb], lb[sfb + 1] - lb[sfb], bg, &mag);
    }
    int from = 0;
    while (from < 22 && lb[from] < end) ++from;
    for (int i = lb[from]; i < 576; ++i) xr[i] = 0;
    return mag;
  }
  int i = 0;
  int sfb = 0;
  if (g.mixed) {
    int long_end = hs->lsf ? 6 : 8;
    for (; sfb < long_end; ++sfb) {
      band_gain_t bg = band_gain(gain - mult * (st->sf_long[ch][sfb] + (g.preflag ? kPretab[sfb] : 0)));
      for (i = lb[sfb]; i < lb[sfb + 1]; ++i) xr[i] = requant_line(is[i], bg, &mag);
    }
    sfb = 3;
    i = sb[3] * 3;
  }
  for (; sfb < 13 && i < end; ++sfb) {
    int width = sb[sfb + 1] - sb[sfb];
    for (int w = 0; w < 3; ++w) {
      band_gain_t bg = band_gain(gain - 8 * g.subblock_gain[w] - mult * st->sf_short[ch][sfb][w]);
      for (int k = 0; k < width && i < 576; ++k, ++i) xr[i] = requant_line(is[i], bg, &mag);
    }
  }
  for (; i < 576; ++i) xr[i] = 0;
  return mag;
}

// Highest line (exclusive) with a nonzero value.
int last_nonzero(const int32_t* x, int n) {
  while (n > 0 && x[n - 1] == 0) --n;
  return n;
}

// Lines within +-2^30 give results within +-2^30 sqrt(2).
void ms_line(int32_t* l, int32_t* r) {
  const int64_t k = 0x5a82799a;  // 1/sqrt(2)
  int64_t m = *l, s = *r;
  *l = static_cast<int32_t>(((m + s) * k) >> 31);
  *r = static_cast<int32_t>(((m - s) * k) >> 31);
}

void stereo(mpa_l3_state_t* st, const mpa_header_state_t* hs, const mpa_granule_t& g, const int* max_pos) {
  int32_t* l = st->xr[0];
  int32_t* r = st->xr[1];
  int ms = hs->mode == 1 && (hs->mode_extension & 2);
  int intensity = hs->mode == 1 && (hs->mode_extension & 1);
  if (!intensity) {
    // Lines from the larger end of the two channels on are zero in both.
    int end = st->nonzero[0] > st->nonzero[1] ? st->nonzero[0] : st->nonzero[1];
    if (ms)
      for (int i = 0; i < end; ++i) ms_line(l + i, r + i);
    return;
  }
  // Intensity: bands of the right channel above its last nonzero line.
  const uint16_t* lb = kLong[hs->sampling_index];
  const uint16_t* sb = kShort[hs->sampling_index];
  int32_t i0 = (g.scalefac_compress & 1) ? 0x5a82799a : 0x6ba27e65;  // 2^-1/2, 2^-1/4 (MPEG-2)
  auto apply = [&](int start, int end, int pos, int illegal) {
    if (illegal) {
      if (ms)
        for (int i = start; i < end; ++i) ms_line(l + i, r + i);
      return;
    }
    int32_t kl = 0x7fffffff, kr = 0x7fffffff;
    if (!hs->lsf) {
      kl = mpa_is_left[pos];
      kr = mpa_is_right[pos];
    } else if (pos) {
      int32_t f = 0x7fffffff;
      for (int n = 0; n < (pos + 1) / 2; ++n) f = mul_q31(f, i0);
      if (pos & 1)
        kl = f;
      else
        kr = f;
    }
    for (int i = start; i < end; ++i) {
      int32_t v = l[i];
      l[i] = mul_q31(v, kl);
      r[i] = mul_q31(v, kr);
    }
  };
  if (g.window_switching && g.block_type == 2) {
    for (int w = 0; w < 3; ++w) {
      // Last nonzero short band of this window in the right channel.
      int first = g.mixed ? 3 : 0;
      int bound = first;
      for (int sfb = first; sfb < 13; ++sfb) {
        int base = sb[sfb] * 3 + (sb[sfb + 1] - sb[sfb]) * w;
        for (int k = 0; k < sb[sfb + 1] - sb[sfb]; ++k)
          if (r[base + k]) bound = sfb + 1;
      }
      for (int sfb = first; sfb < 13; ++sfb) {
        int width = sb[sfb + 1] - sb[sfb];
        int base = sb[sfb] * 3 + width * w;
        if (sfb < bound) {
          if (ms)
            for (int k = 0; k < width; ++k) ms_line(l + base + k, r + base + k);
          continue;
        }
        int psfb = sfb < 12 ? sfb : 11;
        int pos = st->sf_short[1][psfb][w];
        int illegal = hs->lsf ? pos == max_pos[22 + psfb * 3 + w] : pos >= 7;
        apply(base, base + width, pos, illegal);
      }
    }
    if (g.mixed && ms)
      for (int i = 0; i < sb[3] * 3; ++i) ms_line(l + i, r + i);
    return;
  }
  int nz = last_nonzero(r, 576);
  int bound = 0;
  while (bound < 22 && lb[bound] < nz) ++bound;
  if (bound > 0 && lb[bound] > nz) {
  }
  for (int sfb = 0; sfb < 22; ++sfb) {
    if (lb[sfb + 1] <= nz) {
      if (ms)
        for (int i = lb[sfb]; i < lb[sfb + 1]; ++i) ms_line(l + i, r + i);
      continue;
    }
    if (lb[sfb] < nz) {  // band holding the last nonzero line: not intensity
      if (ms)
        for (int i = lb[sfb]; i < lb[sfb + 1]; ++i) ms_line(l + i, r + i);
      continue;
    }
    int psfb = sfb < 21 ? sfb : 20;
    int pos = st->sf_long[1][psfb];
    int illegal = hs->lsf ? pos == max_pos[psfb] : pos >= 7;
    apply(lb[sfb], lb[sfb + 1], pos, illegal);
  }
}

void reorder(int32_t* xr, const mpa_header_state_t* hs, const mpa_granule_t& g) {
  const uint16_t* sb = kShort[hs->sampling_index];
  int32_t tmp[576];
  int first = g.mixed ? 3 : 0;
  int start = sb[first] * 3;
  for (int i = start; i < 576; ++i) tmp[i] = xr[i];
  for (int sfb = first; sfb < 13; ++sfb) {
    int width = sb[sfb + 1] - sb[sfb];
    int base = sb[sfb] * 3;
    for (int w = 0; w < 3; ++w)
      for (int k = 0; k < width; ++k) xr[base + 3 * k + w] = tmp[base + w * width + k];
  }
}

// Butterflies between subbands; those above line `end` see only zeros.
void antialias(int32_t* xr, const mpa_granule_t& g, int end) {
  int limit = 32;
  if (g.window_switching && g.block_type == 2) {
    if (!g.mixed) return;
    limit = 2;
  }
  if ((end + 7) / 18 + 1 < limit) limit = (end + 7) / 18 + 1;
  for (int sb = 1; sb < limit; ++sb)
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      // |cs| + |ca| <= 1.372: lines within +-2^30 sqrt(2) stay inside 32 bits.
      int64_t a = xr[18 * sb - 1 - i], b = xr[18 * sb + i];
      xr[18 * sb - 1 - i] = static_cast<int32_t>((a * mpa_alias_cs[i] - b * mpa_alias_ca[i]) >> 31);
      xr[18 * sb + i] = static_cast<int32_t>((b * mpa_alias_cs[i] + a * mpa_alias_ca[i]) >> 31);
    }
}

// Q28 -> Q24 (rounded), limited to +-3 (a line that loud clips the output
// anyway): the 18 lines of a block keep every DCT value below
// sqrt(2) x 54, each output below 54 and the sum of two overlapping
// windowed outputs below 108, all inside 2^7 (Q24, 32 bits).
constexpr int32_t kImdctMax = 3 << 28;
int32_t clamp3(int32_t v) { return v > kImdctMax ? kImdctMax : (v < -kImdctMax ? -kImdctMax : v); }
int32_t to_q24(int32_t v) {
  v = clamp3(v);
  return (v >> 4) + ((v >> 3) & 1);
}

// Windowed IMDCT output, Q24 x Q31 -> Q24.
int32_t windowed(int32_t y, int32_t w) { return static_cast<int32_t>((static_cast<int64_t>(y) * w + (1 << 30)) >> 31); }

// 36-point IMDCT of 18 lines, windowed: the outputs are the DCT-IV y of
// the lines unfolded, z[p] = y[p + 9] (p < 9), -y[26 - p] (9..26),
// -y[p - 27] (27..35), the signs in the window. y[p] for output p:
constexpr int imdct_y(int p) { return p < 9 ? p + 9 : (p < 27 ? 26 - p : p - 27); }
// and where the DCT's last rotation finds its complex value.
constexpr int imdct_at(int p) { return mpa_fft9_at(imdct_y(p) & 1 ? (17 - imdct_y(p)) / 2 : imdct_y(p) / 2); }

// z[p] from the DCT's values before its last rotation: the rotation and
// the window in one product pair of mpa_imdct_win_rot (Q24 x Q31 -> Q24).
template <int V>
__attribute__((always_inline)) inline int32_t imdct_out(const int32_t* re, const int32_t* im, int p) {
  const int32_t* rot = mpa_imdct_win_rot + 72 * V;
  int j = imdct_at(p);
  return static_cast<int32_t>(
      (static_cast<int64_t>(re[j]) * rot[2 * p] + static_cast<int64_t>(im[j]) * rot[2 * p + 1] + (1 << 30)) >> 31);
}

// 36-point IMDCT of 18 lines (Q28) with window V (subband parity x 4 +
// block type), overlapped: z[0..17] plus the kept overlap go to out[0],
// out[32], ..., z[18..35] become the overlap. `clamp`: lines may exceed
// +-3 (else they are known to stay inside).
template <int V>
void imdct36(const int32_t* x, int clamp, int32_t* out, int32_t* ov) {
  int32_t re[9], im[9];
  if (clamp) {
    int32_t c[18];
    for (int k = 0; k < 18; ++k) c[k] = clamp3(x[k]);
    mpa_dct4_18_q28_first(c, re, im);
  } else {
    mpa_dct4_18_q28_first(x, re, im);
  }
#pragma GCC unroll 18
  for (int p = 0; p < 18; ++p) out[32 * p] = imdct_out<V>(re, im, p) + ov[p];
#pragma GCC unroll 18
  for (int p = 18; p < 36; ++p) ov[p - 18] = imdct_out<V>(re, im, p);
}

// The long-block windows by subband parity and block type 0, 1 or 3.
void (*const kImdct36[8])(const int32_t*, int, int32_t*, int32_t*) = {
    imdct36<0>, imdct36<1>, nullptr, imdct36<3>, imdct36<4>, imdct36<5>, nullptr, imdct36<7>,
};

// Three 12-point IMDCTs of the interleaved short-window lines, windowed
// and overlapped at 6, 12 and 18 (the same unfolding of a 6-point DCT-IV).
void imdct12x3(const int32_t* x, const int32_t* win, int32_t* z) {
  for (int i = 0; i < 36; ++i) z[i] = 0;
  for (int w = 0; w < 3; ++w) {
    int32_t y[6];
    for (int k = 0; k < 6; ++k) y[k] = to_q24(x[3 * k + w]);
    mpa_dct4_6(y);
    int32_t* o = z + 6 + 6 * w;
    for (int i = 0; i < 3; ++i) {
      o[i] += windowed(y[3 + i], win[i]);
      o[3 + i] += windowed(y[5 - i], win[3 + i]);
      o[6 + i] = windowed(y[2 - i], win[6 + i]);
      o[9 + i] = windowed(y[i], win[9 + i]);
    }
  }
}

// IMDCT, window and overlap of every subband into the slots of st->sb. The
// odd subbands' windows negate their odd outputs (frequency inversion),
// the kept overlap included. `loud`: some line may exceed +-3; lines from
// nz on are zero.
void hybrid(mpa_l3_state_t* st, const mpa_granule_t& g, int ch, int loud, int nz) {
  const int32_t* xr = st->xr[ch];
  for (int sb = 0; sb < 32; ++sb) {
    int bt = (g.window_switching && !(g.mixed && sb < 2)) ? g.block_type : 0;
    const int32_t* x = xr + 18 * sb;
    const int32_t* win = mpa_imdct_win_signed + ((sb & 1) * 4 + bt) * 36;
    int32_t* ov = st->overlap[ch][sb];
    if (18 * sb >= nz) {
      for (int i = 0; i < 18; ++i) {
        st->sb[ch][i][sb] = ov[i];
        ov[i] = 0;
      }
      continue;
    }
    if (bt != 2) {
      kImdct36[(sb & 1) * 4 + bt](x, loud, &st->sb[ch][0][sb], ov);
      continue;
    }
    int32_t z[36];
    imdct12x3(x, win, z);
    for (int i = 0; i < 18; ++i) {
      st->sb[ch][i][sb] = z[i] + ov[i];
      ov[i] = z[18 + i];
    }
  }
}

}  // namespace

void mpa_l3_regions(int sampling_index, const mpa_granule_t& g, int32_t* r1, int32_t* r2) {
  if (g.window_switching && g.block_type == 2) {
    // Short (and mixed) blocks: region 0 holds the first three short bands
    // of all three windows, which at 8 kHz is twice the lines of the other
    // rates; region 1 runs to the end.
    *r1 = kShort[sampling_index][3] * 3;
    *r2 = 576;
    return;
  }
  const uint16_t* lb = kLong[sampling_index];
  int a = g.region0_count + 1, b = g.region0_count + g.region1_count + 2;
  *r1 = lb[a > 22 ? 22 : a];
  *r2 = lb[b > 22 ? 22 : b];
}

int mpa_l3_side_info(const mpa_header_state_t* hs, const uint8_t* p, mpa_side_info_t* si) {
  int nch = hs->channels;
  int bytes = hs->lsf ? (nch == 1 ? 9 : 17) : (nch == 1 ? 17 : 32);
  reader_t r{p, 0, bytes * 8};
  si->main_data_begin = static_cast<int32_t>(get_bytes(&r, hs->lsf ? 8 : 9));
  get_bytes(&r, hs->lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
  if (!hs->lsf)
    for (int ch = 0; ch < nch; ++ch)
      for (int b = 0; b < 4; ++b) si->scfsi[ch][b] = static_cast<int32_t>(get_bytes(&r, 1));
  int grs = hs->lsf ? 1 : 2;
  for (int gr = 0; gr < grs; ++gr)
    for (int ch = 0; ch < nch; ++ch) {
      mpa_granule_t& g = si->gr[gr][ch];
      g.part2_3_length = static_cast<int32_t>(get_bytes(&r, 12));
      g.big_values = static_cast<int32_t>(get_bytes(&r, 9));
      g.global_gain = static_cast<int32_t>(get_bytes(&r, 8));
      g.scalefac_compress = static_cast<int32_t>(get_bytes(&r, hs->lsf ? 9 : 4));
      g.window_switching = static_cast<int32_t>(get_bytes(&r, 1));
      if (g.window_switching) {
        g.block_type = static_cast<int32_t>(get_bytes(&r, 2));
        g.mixed = static_cast<int32_t>(get_bytes(&r, 1));
        for (int k = 0; k < 2; ++k) g.table_select[k] = static_cast<int32_t>(get_bytes(&r, 5));
        g.table_select[2] = 0;
        for (int k = 0; k < 3; ++k) g.subblock_gain[k] = static_cast<int32_t>(get_bytes(&r, 3));
        if (g.block_type == 0) g.block_type = 1;  // reserved: treated as a start block
        g.region0_count = (g.block_type == 2 && !g.mixed) ? 8 : 7;
        g.region1_count = 36;
      } else {
        g.block_type = 0;
        g.mixed = 0;
        for (int k = 0; k < 3; ++k) g.table_select[k] = static_cast<int32_t>(get_bytes(&r, 5));
        for (int k = 0; k < 3; ++k) g.subblock_gain[k] = 0;
        g.region0_count = static_cast<int32_t>(get_bytes(&r, 4));
        g.region1_count = static_cast<int32_t>(get_bytes(&r, 3));
      }
      g.preflag = hs->lsf ? 0 : static_cast<int32_t>(get_bytes(&r, 1));
      g.scalefac_scale = static_cast<int32_t>(get_bytes(&r, 1));
      g.count1table_select = static_cast<int32_t>(get_bytes(&r, 1));
    }
  return bytes;
}

int mpa_l3_decode(mpa_header_state_t* hs, mpa_l3_state_t* st, mpa_synth_t* syn, const uint8_t* frame, int32_t frame_len,
                  int16_t* pcm) {
  int nch = hs->channels;
  int off = 4 + (hs->crc_present ? 2 : 0);
  mpa_side_info_t si;
  int side = mpa_l3_side_info(hs, frame + off, &si);
  off += side;
  int32_t md_len = frame_len - off;
  if (md_len < 0) md_len = 0;
  if (md_len > 2048) md_len = 2048;
  uint8_t* md = st->main_data + 512;
  memcpy(md, frame + off, static_cast<size_t>(md_len));
  int ok = mpa_main_data_prepend(hs, md, si.main_data_begin);
  mpa_main_data_save(hs, frame + off, md_len);
  int grs = hs->lsf ? 1 : 2;
  uint32_t pcm_off = 0;
  reader_t r{st->main_data, (512 - si.main_data_begin) * 8, (512 + md_len) * 8};
  for (int gr = 0; gr < grs; ++gr) {
    int max_pos[64] = {0};
    int32_t mag[2] = {0, 0};
    for (int ch = 0; ch < nch; ++ch) {
      mpa_granule_t& g = si.gr[gr][ch];
      if (ok < 0) {
        for (auto& v : st->xr[ch]) v = 0;
        st->nonzero[ch] = 0;
        continue;
      }
      int32_t start = r.pos;
      reader_t part = r;
      part.end = start + g.part2_3_length;
      if (part.end > r.end) part.end = r.end;
      if (hs->lsf)
        read_scalefactors_lsf(&part, st, g, ch, ch == 1 && hs->mode == 1 && (hs->mode_extension & 1), max_pos);
      else
        read_scalefactors_mpeg1(&part, st, &si, gr, ch);
      if (part.pos > part.end) part.pos = part.end;
      int end = decode_values(&part, st, hs, g);
      mag[ch] = requantize(st, hs, g, ch, end);
      st->nonzero[ch] = static_cast<int16_t>(end);
      r.pos = start + g.part2_3_length;
    }
    if (nch == 2 && ok >= 0) stereo(st, hs, si.gr[gr][1], max_pos);
    // Lines below 1.0 stay below 1.94 through the stereo and alias stages
    // (no limiting needed before the IMDCT); stereo processing mixes the
    // channels.
    int loud[2] = {mag[0] >= (1 << 28), mag[1] >= (1 << 28)};
    if (nch == 2 && hs->mode == 1) loud[0] = loud[1] = loud[0] | loud[1];
    for (int ch = 0; ch < nch; ++ch) {
      const mpa_granule_t& g = si.gr[gr][ch];
      // Lines from `bound` on are zero: past the channel's last Huffman
      // value, or the larger of the two where stereo processing mixes them;
      // reordering moves lines anywhere in the short bands.
      int bound = st->nonzero[ch];
      if (nch == 2 && hs->mode == 1) bound = st->nonzero[0] > st->nonzero[1] ? st->nonzero[0] : st->nonzero[1];
      if (g.window_switching && g.block_type == 2 && ok >= 0) {
        reorder(st->xr[ch], hs, g);
        bound = 576;
      }
      int end = last_nonzero(st->xr[ch], bound);
      antialias(st->xr[ch], g, end);
      // The butterflies reach at most 14 lines past the last nonzero one.
      hybrid(st, g, ch, loud[ch], last_nonzero(st->xr[ch], end + 15 < 576 ? end + 15 : 576));
    }
    // Both channels of a slot together: they share the window values.
    for (int t = 0; t < 18; ++t) {
      if (nch == 1) {
        mpadec_synth_mono(syn, st->sb[0][t], pcm, &pcm_off);
      } else {
        mpadec_synth_stereo(syn, st->sb[0][t], st->sb[1][t], pcm, &pcm_off);
      }
    }
  }
  return ok;
}

}  // namespace mpadec
