/*
 * Scale factors, quantisation and noiseless coding of the AAC encoder.
 */
#include "aacenc_quant.h"

#include "aacenc_tables.h"
#include "fixpt.h"

namespace {

const uint32_t* const kBooks[12] = {nullptr,     aacenc_hcb1, aacenc_hcb2, aacenc_hcb3, aacenc_hcb4,  aacenc_hcb5,
                                    aacenc_hcb6, aacenc_hcb7, aacenc_hcb8, aacenc_hcb9, aacenc_hcb10, aacenc_hcb11};
const int8_t kLav[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};
const int8_t kUnsigned[12] = {0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1};
const int8_t kQuad[12] = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};

int abs16(int v) { return v < 0 ? -v : v; }

/* Codebook entry index of a quad or pair. */
int book_index(int cb, const int16_t* v) {
  int lav = kLav[cb];
  if (kQuad[cb]) {
    if (kUnsigned[cb]) return 27 * abs16(v[0]) + 9 * abs16(v[1]) + 3 * abs16(v[2]) + abs16(v[3]);
    return 27 * (v[0] + 1) + 9 * (v[1] + 1) + 3 * (v[2] + 1) + (v[3] + 1);
  }
  if (cb == 11) {
    int a = abs16(v[0]), b = abs16(v[1]);
    return 17 * (a > 16 ? 16 : a) + (b > 16 ? 16 : b);
  }
  if (kUnsigned[cb]) return (lav + 1) * abs16(v[0]) + abs16(v[1]);
  return (2 * lav + 1) * (v[0] + lav) + (v[1] + lav);
}

/* Bits of an escape sequence of a magnitude of 16 or more. */
int escape_bits(int a) {
  int n = 31 - __builtin_clz((unsigned)a);
  return 2 * n - 3;
}

/* Square root of |x| times 2^7.5, from a table on the top 7 bits of |x|
 * normalised by an even shift. */
int32_t root_line(int32_t x) {
  int32_t a = fx_abs(x);
  if (a == 0) return 0;
  int s = fx_norm(a) >> 1;
  int32_t v = a << (2 * s);
  return aacenc_sqrt_top[(v >> 24) - 32] >> s;
}

/* Cheapest book's bits of a section. */
int32_t min_bits(const int32_t* a) {
  int32_t m = AACENC_INVALID_BITS;
  for (int cb = 0; cb < 12; cb++) m = a[cb] < m ? a[cb] : m;
  return m;
}

/* Bit-count vector of two sections merged, saturating at
 * AACENC_INVALID_BITS (the loops of 12 run whole vector words). */
void merge_bits(int32_t* __restrict d, const int32_t* __restrict s) {
  for (int cb = 0; cb < 12; cb++) {
    int32_t m = d[cb] + s[cb];
    d[cb] = m > AACENC_INVALID_BITS ? AACENC_INVALID_BITS : m;
  }
}

/* Section side-information bits by section length: 4 bits of codebook
 * and the section-length words (escape value 31 for long blocks, 7 for
 * short ones). */
struct SideInfoTabs {
  int32_t long_tab[AACENC_SIDE_INFO_LONG];
  int32_t short_tab[AACENC_SIDE_INFO_SHORT];
  constexpr SideInfoTabs() : long_tab(), short_tab() {
    for (int n = 0; n < AACENC_SIDE_INFO_LONG; n++) long_tab[n] = 4 + 5 * (n / 31 + 1);
    for (int n = 0; n < AACENC_SIDE_INFO_SHORT; n++) short_tab[n] = 4 + 3 * (n / 7 + 1);
  }
};
constexpr SideInfoTabs kSideInfo;

/* Bits saved by merging two neighbouring sections: cost_ab is the sum of
 * both sections' cheapest bits and side information, side_m the side
 * information of the merged length. */
int32_t merge_gain(const int32_t* a, const int32_t* b, int32_t cost_ab, int32_t side_m) {
  int32_t cost_m = INT32_MAX;
  for (int cb = 0; cb < 12; cb++) {
    int32_t m = a[cb] + b[cb];
    cost_m = m < cost_m ? m : cost_m;
  }
  if (cost_m > AACENC_INVALID_BITS) cost_m = AACENC_INVALID_BITS;
  return cost_ab - (cost_m + side_m);
}

/* Integer cube root of n (n < 2^62). */
constexpr uint32_t icbrt64(uint64_t n) {
  uint64_t y = 0;
  for (int b = 20; b >= 0; b--) {
    uint64_t t = y | ((uint64_t)1 << b);
    if (t * t * t <= n) y = t;
  }
  return (uint32_t)y;
}

/* q^(4/3) in Q16 for the small magnitudes, built at compile time. */
struct Pow43Small {
  int32_t v[64];
  constexpr Pow43Small() : v() {
    for (int q = 0; q < 64; q++) v[q] = (int32_t)((int64_t)q * icbrt64((uint64_t)q << 48));
  }
};
constexpr Pow43Small kPow43Small;

/* Cube roots of q in Q16 for the magnitudes of most lines, built at
 * compile time. */
struct CbrtTab {
  uint32_t v[1024];
  constexpr CbrtTab() : v() {
    for (int q = 0; q < 1024; q++) v[q] = icbrt64((uint64_t)q << 48);
  }
};
constexpr CbrtTab kCbrt;

/* Cube root of q in Q16 for 1024 <= q < 8192: twice the table's root of
 * q / 8 (rounded down) is at most the root and less than 2^11 under it
 * (the root grows by less than 1505 over the 7 values dropped), so the
 * bits below 2^11 finish it. */
constexpr uint32_t cbrt_q16_mid(int32_t q) {
  uint64_t n = (uint64_t)q << 48;
  uint64_t y = (uint64_t)kCbrt.v[q >> 3] << 1;
  for (int b = 10; b >= 0; b--) {
    uint64_t t = y + ((uint64_t)1 << b);
    if (t * t * t <= n) y = t;
  }
  return (uint32_t)y;
}

constexpr bool cbrt_q16_mid_exact() {
  for (int32_t q = 1024; q < 8192; q++)
    if (cbrt_q16_mid(q) != icbrt64((uint64_t)q << 48)) return false;
  return true;
}
static_assert(cbrt_q16_mid_exact(), "the finished cube roots are the whole search's");

/* q^(4/3) in Q16 for q <= 32767. */
int64_t pow43_q16(int32_t q) {
  if (q < 64) return kPow43Small.v[q];
  if (q < 1024) return (int64_t)q * kCbrt.v[q];
  if (q < 8192) return (int64_t)q * cbrt_q16_mid(q);
  return (int64_t)q * icbrt64((uint64_t)q << 48);
}

/* 2^(k/4) in Q14, k = 0..3. */
constexpr int32_t kQuarterPow2[4] = {16384, 19484, 23170, 27554};

/* pow43_q16(q) x 2^(k/4) in Q30 for the small magnitudes, k = 0..3. */
struct Pow43Quarters {
  int64_t v[4][64];
  constexpr Pow43Quarters() : v() {
    for (int k = 0; k < 4; k++)
      for (int q = 0; q < 64; q++) v[k][q] = kPow43Small.v[q] * (int64_t)kQuarterPow2[k];
  }
};
constexpr Pow43Quarters kPow43Quarters;

/* Reconstruction |x'| = q^(4/3) 2^(gain/4) of a quantised magnitude, in
 * spectrum units, saturated to 32 bits. */
int32_t reconstruct(int32_t q, int32_t gain) {
  if (q == 0) return 0;
  int64_t v = pow43_q16(q) * kQuarterPow2[gain & 3]; /* Q30 */
  int sh = (gain >> 2) - 30;
  if (sh >= 0) {
    if (sh > 30 || v > ((int64_t)INT32_MAX >> sh)) return INT32_MAX;
    return (int32_t)(v << sh);
  }
  if (-sh > 62) return 0;
  v = (v + ((int64_t)1 << (-sh - 1))) >> -sh;
  return v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

}  // namespace

/* Smallest magnitude that does not quantise to zero at a gain: values
 * below 2^(gain/4) / 2 do. */
static int32_t zero_limit(int32_t gain) {
  int32_t gm4 = gain - 4, k = gm4 >> 2, f = gm4 & 3;
  if (k >= 31) return INT32_MAX;
  if (k < 0) return 0;
  if (f == 0) return (int32_t)1 << k;
  return fx_pow2_table[64 * (4 - f)] >> (30 - k); /* 2^(-(4 - f)/4) in Q30 */
}

/* The interpolated 3/4 power of the mantissa of a magnitude a > 0
 * normalised by nrm (Q31, positive). */
static inline int32_t mantissa_pow34(int32_t a, int nrm) {
  int32_t m = a << nrm;
  int idx = (m >> 22) - 256;
  int32_t frac = (m >> 6) & 0xffff;
  int32_t p0 = aacenc_pow34[idx], p1 = aacenc_pow34[idx + 1];
  return p0 + (int32_t)(((int64_t)(p1 - p0) * frac) >> 16);
}

/* Quantised magnitude from the mantissa's power p and the exponent ex =
 * 12 (31 - nrm) - 3 gain. p and the table's factors are positive and
 * below 2^31, so the Q31 product's doubled high word cannot saturate. */
static inline int32_t quantize_pow34(int32_t p, int32_t ex) {
  int32_t ei = ex >> 4, ef = ex & 15;
  int32_t r, shift;
  if (ef) {
    r = (int32_t)((uint32_t)(((int64_t)p * aacenc_pow2_16[16 - ef]) >> 32) << 1);
    shift = ei - 30;
  } else {
    r = p;
    shift = ei - 31;
  }
  if (shift > -2) return 32767;
  if (-shift > 31) return 0;
  int s = -shift;
  int64_t v = ((int64_t)r + ((int64_t)0x33e425c0 >> (31 - s))) >> s;
  return v > 32767 ? 32767 : (int32_t)v;
}

/* Quantised magnitude of a non-zero magnitude a at or above the gain's
 * zero limit. */
static inline int32_t quantize_magnitude(int32_t a, int32_t gain) {
  int nrm = __builtin_clz((uint32_t)a) - 1;
  return quantize_pow34(mantissa_pow34(a, nrm), 12 * (31 - nrm) - 3 * gain);
}

/* Quantisation error energy of a band as a 64-bit sum of squares of the
 * spectrum words (the units of the band energies), saturating. The sum
 * only grows: once it passes stop the caller's decision is made, and the
 * partial sum (above stop) is returned. Each line is quantised as
 * aacenc_quantize_lines does and reconstructed in the same pass. */
static uint64_t fine_distortion(const int32_t* x, int width, int32_t gain, uint64_t stop = UINT64_MAX) {
  const int kChunk = 16;
  const int32_t zero_below = zero_limit(gain);
  uint64_t d = 0;
  for (int o = 0; o < width; o += kChunk) {
    int n = width - o < kChunk ? width - o : kChunk;
    for (int i = o; i < o + n; i++) {
      int32_t a = fx_abs(x[i]);
      int64_t e = a;
      if (a >= zero_below && a != 0) e -= reconstruct(quantize_magnitude(a, gain), gain);
      uint64_t e2 = (uint64_t)(e * e);
      d = d > UINT64_MAX - e2 ? UINT64_MAX : d + e2;
    }
    if (d > stop) break;
  }
  return d;
}

/* A band's lines made ready for trial quantisations at many gains: each
 * line's magnitude, the interpolated 3/4 power of its normalised mantissa
 * and 12 x its exponent (what quantize_magnitude computes before it looks
 * at the gain). */
const int kPreparedMax = 128;
struct PreparedBand {
  int width;
  int32_t a[kPreparedMax], p[kPreparedMax];
  int16_t e12[kPreparedMax];
};

/* The lines of a band (width at most kPreparedMax). */
static void prepare_band(PreparedBand* pb, const int32_t* x, int width) {
  pb->width = width;
  for (int i = 0; i < width; i++) {
    int32_t a = fx_abs(x[i]);
    int nrm = fx_norm(a);
    pb->a[i] = a;
    pb->p[i] = a ? mantissa_pow34(a, nrm) : 0; /* a zero line is never quantised */
    pb->e12[i] = (int16_t)(12 * (31 - nrm));
  }
}

/* fine_distortion of a prepared band: the same sums and the same stops.
 * Fast: the reconstruction's right shift rs of the gain is 1..62 (every
 * gain but the extremes), and a magnitude's reconstruction is its q^(4/3)
 * x 2^(gain/4) rounded by that shift (zero for q = 0). */
template <bool kFast>
static uint64_t prepared_sum(const PreparedBand* pb, int32_t gain, uint64_t stop) {
  const int kChunk = 16;
  const int width = pb->width;
  int32_t zero_below = zero_limit(gain);
  if (zero_below < 1) zero_below = 1;
  const int32_t g3 = 3 * gain;
  const int32_t quarter = kQuarterPow2[gain & 3];
  const int64_t* small = kPow43Quarters.v[gain & 3];
  const int rs = 30 - (gain >> 2);
  const int64_t half = kFast ? (int64_t)1 << (rs - 1) : 0;
  uint64_t d = 0;
  for (int o = 0; o < width; o += kChunk) {
    int end = width - o < kChunk ? width : o + kChunk;
    for (int i = o; i < end; i++) {
      int32_t a = pb->a[i];
      int64_t e = a;
      if (a >= zero_below) {
        int32_t q = quantize_pow34(pb->p[i], pb->e12[i] - g3);
        if (kFast) {
          int64_t v = ((q < 64 ? small[q] : pow43_q16(q) * quarter) + half) >> rs;
          e -= v > INT32_MAX ? INT32_MAX : v;
        } else {
          e -= reconstruct(q, gain);
        }
      }
      uint64_t e2 = (uint64_t)(e * e);
      d = d > UINT64_MAX - e2 ? UINT64_MAX : d + e2;
    }
    if (d > stop) break;
  }
  return d;
}

static uint64_t prepared_distortion(const PreparedBand* pb, int32_t gain, uint64_t stop = UINT64_MAX) {
  const int rs = 30 - (gain >> 2);
  return rs > 0 && rs <= 62 ? prepared_sum<true>(pb, gain, stop) : prepared_sum<false>(pb, gain, stop);
}

/* A band's lines for the gain searches: prepared at the first trial when
 * there is room for them. */
struct BandLines {
  const int32_t* x;
  int width;
  PreparedBand* pb;
  bool ready;
  uint64_t distortion(int32_t gain, uint64_t stop = UINT64_MAX) {
    if (!pb) return fine_distortion(x, width, gain, stop);
    if (!ready) {
      prepare_band(pb, x, width);
      ready = true;
    }
    return prepared_distortion(pb, gain, stop);
  }
};

int64_t aacenc_sfb_distortion(const int32_t* lines, int width, int32_t gain) {
  uint64_t d = fine_distortion(lines, width, gain);
  return d > (uint64_t)AACENC_NRG_MAX ? AACENC_NRG_MAX : (int64_t)d;
}

void aacenc_calc_form_factor(const aacenc_psy_out_channel* psy, int n_ch, int32_t ff[][AACENC_MAX_GROUPED_SFB],
                             int32_t nl[][AACENC_MAX_GROUPED_SFB]) {
  for (int ch = 0; ch < n_ch; ch++) {
    const aacenc_psy_out_channel* p = &psy[ch];
    for (int g = 0; g < p->sfb_count; g += p->sfb_per_group) {
      for (int b = 0; b < p->sfb_per_group; b++) {
        int i = g + b;
        if (b >= p->max_sfb_per_group || p->sfb_energy[i] <= p->sfb_threshold[i]) {
          ff[ch][i] = 1;
          nl[ch][i] = 0;
          continue;
        }
        int32_t sum = 0;
        int width = p->sfb_offsets[i + 1] - p->sfb_offsets[i];
        for (int k = p->sfb_offsets[i]; k < p->sfb_offsets[i + 1]; k++) sum += root_line(p->spectrum[k]);
        ff[ch][i] = sum > 0 ? sum : 1;
        int32_t q = aacenc_nrg_root4(p->sfb_energy[i] / width) >> 8;
        int32_t lines = q > 0 ? sum / q : width;
        nl[ch][i] = lines > width ? width : lines;
      }
    }
  }
}

/* Gain of a weak band (energy below AACENC_FINE_ENERGY, where the form
 * factor's estimate is too coarse): the energy is weighed against the
 * larger of 1/8 of its threshold and the floor of the 16-bit PCM's
 * rounding noise, and the band takes the coarsest gain whose noise stays
 * within it.
 * Returns -32768 when the band is not worth coding (its energy is within
 * that limit). */
static int32_t fine_gain(const aacenc_psy_out_channel* p, int i, BandLines& lines, int32_t g_min, int32_t g_max) {
  int width = lines.width;
  uint64_t e = (uint64_t)p->sfb_energy[i];
  /* Rounding noise of 16-bit PCM: about 21 energy units per line at
   * spectrum scale 0 (2 x mdct_scale bits less per scale step). */
  int sh = 31 - 2 * p->mdct_scale;
  uint64_t floor_line = sh >= 0 ? (uint64_t)21 << sh : (uint64_t)21 >> -sh;
  uint64_t limit = floor_line * (uint64_t)width;
  /* The masking threshold of a weak band comes from the spreading of its
   * loud neighbours, which over-states what a tone masks (a tone masks
   * noise far less than noise does): the band keeps its noise about 9 dB
   * (a factor 8) under it, at a cost of a few small magnitudes. */
  uint64_t t = (uint64_t)p->sfb_threshold[i] >> 3;
  if (t > limit) limit = t;
  if (e <= limit) return -32768;
  if (g_min > g_max) return g_max;
  /* The noise grows with the gain: bisect for the coarsest gain within
   * the limit. */
  int32_t lo = g_min, hi = g_max;
  if (lines.distortion(lo, limit) > limit) return lo;
  while (hi - lo > 1) {
    int32_t mid = (lo + hi) >> 1;
    if (lines.distortion(mid, limit) <= limit)
      lo = mid;
    else
      hi = mid;
  }
  return lines.distortion(hi, limit) <= limit ? hi : lo;
}

/* Gain of an active band from its threshold and form factor. */
static int32_t estimate_gain(const aacenc_psy_out_channel* p, int32_t ff, int i, int32_t g_min, int32_t g_lo,
                             int32_t g_hi) {
  int32_t est = 110 + 2 * (aacenc_nrg_ld4(p->sfb_threshold[i]) - fx_ilog4(ff)) / 3;
  int32_t v = est > g_min ? est : g_min;
  if (v < g_lo) v = g_lo;
  if (v > g_hi) v = g_hi;
  return v;
}

/* d > 1.25 t, as t < 0.8 d. */
static int above_125(uint64_t d, uint64_t t) { return t < d - d / 5; }

/* Improvement of an estimated gain v by trial quantisations. A band whose
 * noise is more than 1.25 times its threshold tries up to three coarser
 * gains while the noise stays that high (the quantiser's rounding can make
 * a coarser gain land closer) and then one finer gain, keeping the lowest
 * noise. Any other band tries the three next coarser
 * gains and takes each whose noise stays below its threshold and within
 * 1.25 times the noise at the estimate, to save bits for other bands.
 * *best_d_out is the noise at the gain returned. */
static int32_t improve_gain(const aacenc_psy_out_channel* p, int i, BandLines& lines, int32_t v, int32_t g_min,
                            int32_t g_hi, uint64_t* best_d_out) {
  uint64_t t = (uint64_t)p->sfb_threshold[i];
  uint64_t d = lines.distortion(v);
  int32_t best = v;
  uint64_t best_d = d;
  if (!above_125(d, t)) {
    *best_d_out = d;
    /* allowed = min(d, 0.8 t); a gain is taken when 0.8 d' < allowed. */
    uint64_t allowed = t - t / 5 < d ? t - t / 5 : d;
    /* Past 1.25 allowed, 0.8 d' is no longer below it. */
    uint64_t stop = allowed + allowed / 4 + 1;
    for (int32_t g = v + 1; g <= v + 3 && g <= g_hi; g++) {
      uint64_t dd = lines.distortion(g, stop);
      if (dd - dd / 5 < allowed) {
        best = g;
        best_d = dd;
      }
    }
    *best_d_out = best_d;
    return best;
  }
  int32_t g = v;
  uint64_t dd = d;
  for (int n = 0; n < 3 && above_125(dd, t) && g < g_hi; n++) {
    dd = lines.distortion(++g);
    if (dd < best_d) {
      best_d = dd;
      best = g;
    }
  }
  if (above_125(best_d, t) && v > g_min) {
    dd = lines.distortion(v - 1);
    if (dd < best_d) {
      best = v - 1;
      best_d = dd;
    }
  }
  *best_d_out = best_d;
  return best;
}

/* Assimilation of the scale factors (effort 2): a band's gain moves
 * towards its finer neighbours, and runs of bands down to a common level,
 * where the scale-factor bits saved pay for most of the finer
 * quantisation. Costs are in 1/80 bit: 80 x the scale-factor difference
 * bits to the neighbours plus 7 x the band's PE,
 * relevant_lines x g(8 c - 3 v), where c = (ld4(energy) - ld4(ff) + 165) / 4
 * (the level of the band's energy on the gain scale of estimate_gain) and
 * g(y) = y for y >= 24, else (y + 21) / 2. */
struct AssimBand {
  int32_t valid, g_min, nl, c8;
  uint64_t dist; /* noise at the band's gain */
};

static int32_t assim_pe(const AssimBand* b, int32_t v) {
  int32_t y = b->c8 - 3 * v;
  int32_t g = y >= 24 ? y : (y + 21) / 2;
  return 7 * b->nl * g;
}

/* Bits (x 80) of the difference from gain a to gain b; a difference the
 * syntax cannot carry counts as very expensive. */
static int32_t assim_delta(int32_t a, int32_t b) {
  int32_t bits = aacenc_scf_delta_bits(b - a);
  return bits == AACENC_INVALID_BITS ? 80 * 1000 : 80 * bits;
}

static void assimilate(const aacenc_psy_out_channel* p, int32_t* gain, AssimBand* ab) {
  int n = p->sfb_count;
  /* Single bands between two valid neighbours: candidates from one step
   * finer down to the finer neighbour's gain, while the cost grows by at
   * most 9 bits; a candidate is taken when it is less noisy. */
  for (int i = 1; i + 1 < n; i++) {
    if (!ab[i].valid || !ab[i - 1].valid || !ab[i + 1].valid) continue;
    int32_t v0 = gain[i], l = gain[i - 1], r = gain[i + 1];
    int32_t lower = l < r ? l : r;
    if (lower < ab[i].g_min) lower = ab[i].g_min;
    int32_t accepted = 0;
    int32_t cost_cur = assim_delta(l, v0) + assim_delta(v0, r) + assim_pe(&ab[i], v0);
    const int32_t* x = p->spectrum + p->sfb_offsets[i];
    int width = p->sfb_offsets[i + 1] - p->sfb_offsets[i];
    for (int32_t c = v0 - 1; c >= lower; c--) {
      int32_t cost_c = assim_delta(l, c) + assim_delta(c, r) + assim_pe(&ab[i], c);
      int32_t change = cost_c - cost_cur + accepted;
      if (change > 9 * 80) break;
      if (ab[i].dist == 0) break;
      uint64_t d = fine_distortion(x, width, c, ab[i].dist - 1);
      if (d < ab[i].dist) {
        ab[i].dist = d;
        gain[i] = c;
        cost_cur = cost_c;
        accepted = change;
      }
    }
  }
  /* Runs: at each level f from the largest gain down, every run of
   * neighbouring valid bands above f that may go to f (no band's smallest
   * gain above it) is tried at f. The run is set to f when the cost, with
   * the changes accepted so far, grows by less than 10 bits, no band's
   * noise exceeds its threshold and the summed noise does not grow. */
  int32_t high = INT32_MIN, low = INT32_MAX;
  for (int i = 0; i < n; i++)
    if (ab[i].valid) {
      if (gain[i] > high) high = gain[i];
      if (gain[i] < low) low = gain[i];
    }
  if (high < low) return;
  int32_t accepted = 0;
  for (int32_t f = high - 1; f >= low; f--) {
    for (int i = 0; i < n;) {
      if (!ab[i].valid || gain[i] <= f) {
        i++;
        continue;
      }
      int j = i, movable = 1;
      while (j < n && ab[j].valid && gain[j] > f) {
        if (ab[j].g_min > f) movable = 0;
        j++;
      }
      int first = i;
      i = j;
      if (!movable) continue;
      int32_t before = 0, after = 0;
      if (first > 0 && ab[first - 1].valid) {
        before += assim_delta(gain[first - 1], gain[first]);
        after += assim_delta(gain[first - 1], f);
      }
      if (j < n && ab[j].valid) {
        before += assim_delta(gain[j - 1], gain[j]);
        after += assim_delta(f, gain[j]);
      }
      for (int k = first; k < j; k++) {
        if (k + 1 < j) {
          before += assim_delta(gain[k], gain[k + 1]);
          after += assim_delta(f, f);
        }
        before += assim_pe(&ab[k], gain[k]);
        after += assim_pe(&ab[k], f);
      }
      int32_t change = after - before + accepted;
      if (change >= 10 * 80) continue;
      uint64_t d_new[AACENC_MAX_GROUPED_SFB], sum_old = 0, sum_new = 0;
      int ok = 1;
      for (int k = first; k < j && ok; k++) {
        d_new[k] = fine_distortion(p->spectrum + p->sfb_offsets[k], p->sfb_offsets[k + 1] - p->sfb_offsets[k], f,
                                   (uint64_t)p->sfb_threshold[k]);
        if (d_new[k] > (uint64_t)p->sfb_threshold[k]) ok = 0;
        sum_old += ab[k].dist;
        sum_new += d_new[k];
      }
      if (!ok || sum_new > sum_old) continue;
      for (int k = first; k < j; k++) {
        gain[k] = f;
        ab[k].dist = d_new[k];
      }
      accepted = change;
    }
  }
}

void aacenc_estimate_scale_factors(const aacenc_psy_out_channel* psy, aacenc_qc_out_channel* qc,
                                   int32_t ff[][AACENC_MAX_GROUPED_SFB], int32_t nl[][AACENC_MAX_GROUPED_SFB], int n_ch,
                                   int effort) {
  for (int ch = 0; ch < n_ch; ch++) {
    const aacenc_psy_out_channel* p = &psy[ch];
    aacenc_qc_out_channel* q = &qc[ch];
    int32_t gain[AACENC_MAX_GROUPED_SFB];
    AssimBand ab[AACENC_MAX_GROUPED_SFB];
    PreparedBand prepared;
    /* The transmitted scale factor is gain + 44 + 4 x scale: keep it in
     * the 8 bits of the syntax. */
    int32_t g_lo = -44 - 4 * p->mdct_scale, g_hi = 211 - 4 * p->mdct_scale;
    int32_t low = INT32_MAX, high = INT32_MIN;
    for (int g = 0; g < p->sfb_count; g += p->sfb_per_group) {
      for (int b = 0; b < p->sfb_per_group; b++) {
        int i = g + b;
        gain[i] = -32768;
        ab[i].valid = 0;
        if (b >= p->max_sfb_per_group) continue;
        int32_t max_spec = 0;
        for (int k = p->sfb_offsets[i]; k < p->sfb_offsets[i + 1]; k++) {
          int32_t a = fx_abs(p->spectrum[k]);
          if (a > max_spec) max_spec = a;
        }
        if (max_spec == 0) continue;
        const int width = p->sfb_offsets[i + 1] - p->sfb_offsets[i];
        BandLines lines = {p->spectrum + p->sfb_offsets[i], width, width <= kPreparedMax ? &prepared : nullptr, false};
        /* Largest magnitude below 8192: gain >= 4 log2(max) - 4 log2(8191^(4/3)). */
        int32_t g_min = fx_ilog4(max_spec) + 124 - 69 + 1;
        int32_t v;
        if (p->sfb_energy[i] < AACENC_FINE_ENERGY) {
          v = fine_gain(p, i, lines, g_min > g_lo ? g_min : g_lo, g_hi);
        } else if (p->sfb_energy[i] <= p->sfb_threshold[i]) {
          v = -32768;
        } else {
          v = estimate_gain(p, ff[ch][i], i, g_min, g_lo, g_hi);
          if (effort >= 1) {
            uint64_t d;
            v = improve_gain(p, i, lines, v, g_min > g_lo ? g_min : g_lo, g_hi, &d);
            if (effort >= 2) {
              ab[i].valid = 1;
              ab[i].g_min = g_min > g_lo ? g_min : g_lo;
              ab[i].nl = nl[ch][i];
              ab[i].c8 = 8 * ((aacenc_nrg_ld4(p->sfb_energy[i]) - fx_ilog4(ff[ch][i]) + 165) / 4);
              ab[i].dist = d;
            }
          }
        }
        if (v == -32768) {
          /* Not coded: its lines are zeroed. */
          for (int k = p->sfb_offsets[i]; k < p->sfb_offsets[i + 1]; k++) p->spectrum[k] = 0;
          continue;
        }
        gain[i] = v;
      }
    }
    if (effort >= 2) assimilate(p, gain, ab);
    for (int i = 0; i < p->sfb_count; i++) {
      if (gain[i] == -32768) continue;
      if (gain[i] < low) low = gain[i];
      if (gain[i] > high) high = gain[i];
    }
    if (low == INT32_MAX) {
      q->global_gain = 0;
      for (int i = 0; i < p->sfb_count; i++) q->scf[i] = 0;
      for (int i = 0; i < 1024; i++) q->quant_spec[i] = 0;
      continue;
    }
    int32_t top = low + 60 < high ? low + 60 : high;
    q->global_gain = top;
    int32_t prev = top;
    for (int i = 0; i < p->sfb_count; i++) {
      if (gain[i] == -32768) {
        q->scf[i] = (int16_t)(q->global_gain - prev);
        continue;
      }
      int32_t v = gain[i] > top ? top : gain[i];
      prev = v;
      q->scf[i] = (int16_t)(q->global_gain - v);
    }
  }
}

int32_t aacenc_quantize_lines(int32_t gain, int n, const int32_t* x, int16_t* out) {
  int32_t max = 0;
  int32_t zero_below = zero_limit(gain);
  if (zero_below < 1) zero_below = 1;
  for (int i = 0; i < n; i++) {
    int32_t a = fx_abs(x[i]);
    if (a < zero_below) {
      out[i] = 0;
      continue;
    }
    int32_t qv = quantize_magnitude(a, gain);
    out[i] = (int16_t)(x[i] < 0 ? -qv : qv);
    if (qv > max) max = qv;
  }
  return max;
}

int32_t aacenc_quantize_spectrum(const aacenc_psy_out_channel* p, int32_t global_gain, const int16_t* scf, int16_t* qs,
                                 int16_t* max_value) {
  int32_t max = 0;
  for (int i = 0; i < 1024; i++) qs[i] = 0;
  for (int g = 0; g < p->sfb_count; g += p->sfb_per_group) {
    for (int b = 0; b < p->sfb_per_group; b++) {
      int i = g + b;
      max_value[i] = 0;
      if (b >= p->max_sfb_per_group) continue;
      int o = p->sfb_offsets[i];
      int32_t m = aacenc_quantize_lines(global_gain - scf[i], p->sfb_offsets[i + 1] - o, p->spectrum + o, qs + o);
      max_value[i] = (int16_t)(m > 32767 ? 32767 : m);
      if (m > max) max = m;
    }
  }
  return max;
}

int32_t aacenc_requantize_spectrum(const aacenc_psy_out_channel* p, int32_t global_gain, const int16_t* scf,
                                   int16_t* qs, int16_t* max_value, int16_t* band_gain, int fresh) {
  int32_t max = 0;
  if (fresh)
    for (int i = 0; i < 1024; i++) qs[i] = 0;
  for (int g = 0; g < p->sfb_count; g += p->sfb_per_group) {
    for (int b = 0; b < p->sfb_per_group; b++) {
      int i = g + b;
      if (b >= p->max_sfb_per_group) {
        max_value[i] = 0;
        band_gain[i] = INT16_MIN;
        continue;
      }
      int32_t gain = global_gain - scf[i];
      if (fresh || gain == INT16_MIN || gain != band_gain[i]) {
        int o = p->sfb_offsets[i];
        int32_t m = aacenc_quantize_lines(gain, p->sfb_offsets[i + 1] - o, p->spectrum + o, qs + o);
        max_value[i] = (int16_t)(m > 32767 ? 32767 : m);
        band_gain[i] = (int16_t)(gain >= INT16_MIN && gain <= INT16_MAX ? gain : INT16_MIN);
      }
      if (max_value[i] > max) max = max_value[i];
    }
  }
  return max;
}

/* The pair books' bits of a band whose first book that can code it is
 * kFirst (5, 7, 9 or 11): books kFirst..11 into bc (the books below are
 * left as they are); returns the band's sign bits. */
template <int kFirst>
static int32_t pair_bits(const int16_t* v, int width, int32_t bc[12]) {
  int32_t signs = 0, esc = 0, b5 = 0, b6 = 0, b7 = 0, b8 = 0, b9 = 0, b10 = 0, b11 = 0;
  for (int i = 0; i < width; i += 2) {
    int x = v[i], y = v[i + 1];
    int a = abs16(x), b = abs16(y);
    signs += (a != 0) + (b != 0);
    if (a >= 16) esc += escape_bits(a);
    if (b >= 16) esc += escape_bits(b);
    if (kFirst <= 5) {
      int k = 9 * x + y + 40;
      b5 += (int32_t)(aacenc_hcb5[k] >> 24);
      b6 += (int32_t)(aacenc_hcb6[k] >> 24);
    }
    if (kFirst <= 7) {
      int k = 8 * a + b;
      b7 += (int32_t)(aacenc_hcb7[k] >> 24);
      b8 += (int32_t)(aacenc_hcb8[k] >> 24);
    }
    if (kFirst <= 9) {
      int k = 13 * a + b;
      b9 += (int32_t)(aacenc_hcb9[k] >> 24);
      b10 += (int32_t)(aacenc_hcb10[k] >> 24);
    }
    b11 += (int32_t)(aacenc_hcb11[17 * (a > 16 ? 16 : a) + (b > 16 ? 16 : b)] >> 24);
  }
  if (kFirst <= 5) {
    bc[5] = b5;
    bc[6] = b6;
  }
  if (kFirst <= 7) {
    bc[7] = b7 + signs;
    bc[8] = b8 + signs;
  }
  if (kFirst <= 9) {
    bc[9] = b9 + signs;
    bc[10] = b10 + signs;
  }
  bc[11] = b11 + signs + esc;
  return signs;
}

/* aacenc_bit_count's counts; returns the first cheapest book (the books
 * below the first that can code the band count AACENC_INVALID_BITS). */
static int band_bits(const int16_t* v, int width, int max_value, int32_t bc[12]) {
  if (max_value == 0) {
    /* All zero: every book codes its zero word width / 4 or width / 2
     * times. */
    int q = width >> 2, d = width >> 1;
    bc[0] = 0;
    bc[1] = q * (int32_t)(aacenc_hcb1[40] >> 24);
    bc[2] = q * (int32_t)(aacenc_hcb2[40] >> 24);
    bc[3] = q * (int32_t)(aacenc_hcb3[0] >> 24);
    bc[4] = q * (int32_t)(aacenc_hcb4[0] >> 24);
    bc[5] = d * (int32_t)(aacenc_hcb5[40] >> 24);
    bc[6] = d * (int32_t)(aacenc_hcb6[40] >> 24);
    bc[7] = d * (int32_t)(aacenc_hcb7[0] >> 24);
    bc[8] = d * (int32_t)(aacenc_hcb8[0] >> 24);
    bc[9] = d * (int32_t)(aacenc_hcb9[0] >> 24);
    bc[10] = d * (int32_t)(aacenc_hcb10[0] >> 24);
    bc[11] = d * (int32_t)(aacenc_hcb11[0] >> 24);
    return 0;
  }
  for (int cb = 0; cb < 12; cb++) bc[cb] = AACENC_INVALID_BITS;
  int first;
  if (max_value <= 1)
    first = 1;
  else if (max_value == 2)
    first = 3;
  else if (max_value <= 4)
    first = 5;
  else if (max_value <= 7)
    first = 7;
  else if (max_value <= 12)
    first = 9;
  else
    first = 11;
  /* Books 1/2, 3/4, 5/6, 7/8 and 9/10 share their index layout: one
   * lookup index serves both books of a pair. Quads in one pass, pairs
   * (with the sign and escape bits) in another. */
  if (first <= 3) {
    int32_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;
    for (int i = 0; i < width; i += 4) {
      int a0 = abs16(v[i]), a1 = abs16(v[i + 1]), a2 = abs16(v[i + 2]), a3 = abs16(v[i + 3]);
      int u = 27 * a0 + 9 * a1 + 3 * a2 + a3;
      b3 += (int32_t)(aacenc_hcb3[u] >> 24);
      b4 += (int32_t)(aacenc_hcb4[u] >> 24);
      if (first == 1) {
        int sgn = 27 * v[i] + 9 * v[i + 1] + 3 * v[i + 2] + v[i + 3] + 40;
        b1 += (int32_t)(aacenc_hcb1[sgn] >> 24);
        b2 += (int32_t)(aacenc_hcb2[sgn] >> 24);
      }
    }
    if (first == 1) {
      bc[1] = b1;
      bc[2] = b2;
    }
    bc[3] = b3;
    bc[4] = b4;
  }
  /* The pairs' loop for the first book, so that it carries no tests of
   * the books it counts. */
  int32_t signs;
  if (first <= 5)
    signs = pair_bits<5>(v, width, bc);
  else if (first <= 7)
    signs = pair_bits<7>(v, width, bc);
  else if (first <= 9)
    signs = pair_bits<9>(v, width, bc);
  else
    signs = pair_bits<11>(v, width, bc);
  if (first <= 3) {
    bc[3] += signs;
    bc[4] += signs;
  }
  int book = first;
  for (int cb = first + 1; cb < 12; cb++)
    if (bc[cb] < bc[book]) book = cb;
  return book;
}

void aacenc_bit_count(const int16_t* v, int width, int max_value, int32_t bc[12]) {
  band_bits(v, width, max_value, bc);
}

void aacenc_init_side_info_tabs(int32_t side_info_tab_long[AACENC_SIDE_INFO_LONG],
                                int32_t side_info_tab_short[AACENC_SIDE_INFO_SHORT]) {
  for (int n = 0; n < AACENC_SIDE_INFO_LONG; n++) side_info_tab_long[n] = kSideInfo.long_tab[n];
  for (int n = 0; n < AACENC_SIDE_INFO_SHORT; n++) side_info_tab_short[n] = kSideInfo.short_tab[n];
}

int32_t aacenc_side_info_bits(int32_t block_type, int32_t n) {
  if (block_type == AACENC_SHORT)
    return n >= 0 && n < AACENC_SIDE_INFO_SHORT ? kSideInfo.short_tab[n] : 4 + 3 * (n / 7 + 1);
  return n >= 0 && n < AACENC_SIDE_INFO_LONG ? kSideInfo.long_tab[n] : 4 + 5 * (n / 31 + 1);
}

int32_t aacenc_scf_delta_bits(int32_t delta) {
  if (delta < -60 || delta > 60) return AACENC_INVALID_BITS;
  return (int32_t)(aacenc_huff_sf[delta + 60] >> 24);
}

int32_t aacenc_scf_deltas(const aacenc_section_data* sd, const int16_t* scf, const int16_t* max_value, int16_t* delta) {
  int32_t bits = 0;
  int prev = -1;
  for (int s = 0; s < sd->no_of_sections; s++) {
    const aacenc_section_info* si = &sd->section_info[s];
    for (int i = si->sfb_start; i < si->sfb_start + si->sfb_cnt; i++) {
      delta[i] = 0;
      if (si->code_book == 0) continue;
      if (prev < 0) prev = scf[i];
      if (max_value[i] == 0) {
        bits += aacenc_scf_delta_bits(0);
        continue;
      }
      /* Transmitted value = global - scf: difference to the previous. */
      int d = prev - scf[i];
      delta[i] = (int16_t)d;
      prev = scf[i];
      bits += aacenc_scf_delta_bits(d);
    }
  }
  return bits;
}

int32_t aacenc_dyn_bit_count(const int16_t* qs, const int16_t* max_value, const int16_t* scf,
                             const aacenc_psy_out_channel* p, aacenc_section_data* sd) {
  sd->block_type = p->window_sequence;
  sd->sfb_cnt = p->sfb_count;
  sd->sfb_per_group = p->sfb_per_group;
  sd->max_sfb_per_group = p->max_sfb_per_group;
  sd->no_of_sections = 0;
  sd->huffman_bits = 0;
  sd->side_info_bits = 0;
  /* Lengths stay within one group: 51 bands long, 15 short. */
  const int32_t* side = sd->block_type == AACENC_SHORT ? kSideInfo.short_tab : kSideInfo.long_tab;
  int32_t bc[AACENC_MAX_SFB_LONG][12];
  int32_t len[AACENC_MAX_SFB_LONG];
  for (int g = 0; g < p->sfb_count; g += p->sfb_per_group) {
    int n = p->max_sfb_per_group;
    if (n == 0) continue;
    /* Every band its own section with its cheapest book (the first
     * minimum); a band whose cheapest book is that of the section before
     * joins it. Sections are kept by their first bands. */
    int m = 0, prev_book = -1;
    for (int b = 0; b < n; b++) {
      int i = g + b;
      int o = p->sfb_offsets[i];
      int32_t v[12];
      int book = band_bits(qs + o, p->sfb_offsets[i + 1] - o, max_value[i], v);
      if (book == prev_book) {
        merge_bits(bc[m - 1], v);
        len[m - 1]++;
        continue;
      }
      for (int cb = 0; cb < 12; cb++) bc[m][cb] = v[cb];
      len[m++] = 1;
      prev_book = book;
    }
    /* Merge while some neighbours gain. Sections are a list over their
     * first bands; cost is a section's cheapest bits plus its side
     * information, gain[k] what merging section k with the next saves
     * (INT32_MIN for a section with no next one and for merged-away
     * ones), so the best pair is the first largest entry of one array and
     * only the merged section's pairs are recounted. */
    int next[AACENC_MAX_SFB_LONG + 1], prev[AACENC_MAX_SFB_LONG + 1];
    int32_t gain[AACENC_MAX_SFB_LONG], cost[AACENC_MAX_SFB_LONG];
    for (int b = 0; b < m; b++) {
      next[b] = b + 1;
      prev[b] = b - 1;
      cost[b] = min_bits(bc[b]) + side[len[b]];
    }
    for (int b = 0; b + 1 < m; b++)
      gain[b] = merge_gain(bc[b], bc[b + 1], cost[b] + cost[b + 1], side[len[b] + len[b + 1]]);
    gain[m - 1] = INT32_MIN;
    for (;;) {
      int best = -1;
      int32_t best_gain = 0;
      for (int k = 0; k < m; k++)
        if (gain[k] > best_gain) {
          best_gain = gain[k];
          best = k;
        }
      if (best < 0) break;
      int gone = next[best];
      merge_bits(bc[best], bc[gone]);
      len[best] += len[gone];
      cost[best] = min_bits(bc[best]) + side[len[best]];
      gain[gone] = INT32_MIN;
      int q = next[gone];
      next[best] = q;
      if (q < m) prev[q] = best;
      int pv = prev[best];
      if (pv >= 0) gain[pv] = merge_gain(bc[pv], bc[best], cost[pv] + cost[best], side[len[pv] + len[best]]);
      gain[best] = q < m ? merge_gain(bc[best], bc[q], cost[best] + cost[q], side[len[best] + len[q]]) : INT32_MIN;
    }
    int start = 0;
    for (int k = 0; k < m; k = next[k]) {
      int32_t c = AACENC_INVALID_BITS;
      int bk = 11;
      for (int cb = 0; cb < 12; cb++)
        if (bc[k][cb] < c) {
          c = bc[k][cb];
          bk = cb;
        }
      aacenc_section_info* si = &sd->section_info[sd->no_of_sections++];
      si->code_book = bk;
      si->sfb_start = g + start;
      start += len[k];
      si->sfb_cnt = len[k];
      si->section_bits = c;
      sd->huffman_bits += c;
      sd->side_info_bits += side[len[k]];
    }
  }
  int16_t delta[AACENC_MAX_GROUPED_SFB];
  sd->scalefac_bits = aacenc_scf_deltas(sd, scf, max_value, delta);
  sd->first_scf = 0;
  for (int s = 0; s < sd->no_of_sections; s++)
    if (sd->section_info[s].code_book) {
      sd->first_scf = sd->section_info[s].sfb_start;
      break;
    }
  return sd->huffman_bits + sd->side_info_bits + sd->scalefac_bits;
}

int aacenc_code_scf_delta(int32_t delta, acodec_bitbuf* bb) {
  if (delta < -60 || delta > 60) return 1;
  uint32_t e = aacenc_huff_sf[delta + 60];
  acodec_bitbuf_put(bb, e & 0xffffff, (int32_t)(e >> 24));
  return 0;
}

void aacenc_code_values(const int16_t* v, int width, int cb, acodec_bitbuf* bb) {
  if (cb == 0) return;
  const uint32_t* t = kBooks[cb];
  int step = kQuad[cb] ? 4 : 2;
  for (int i = 0; i < width; i += step) {
    uint32_t e = t[book_index(cb, v + i)];
    /* The codeword (at most 16 bits) and the sign bits of its non-zero
     * values go out as one word. */
    uint32_t word = e & 0xffffff;
    int32_t len = (int32_t)(e >> 24);
    if (kUnsigned[cb])
      for (int k = 0; k < step; k++)
        if (v[i + k]) {
          word = word << 1 | (uint32_t)(v[i + k] < 0);
          len++;
        }
    acodec_bitbuf_put(bb, word, len);
    if (cb != 11) continue;
    for (int k = 0; k < step; k++) {
      int a = abs16(v[i + k]);
      if (a < 16) continue;
      /* Escape: n - 4 ones and a zero, then the n bits of the magnitude,
       * as one word (n < 15: at most 25 bits). */
      int n = 31 - __builtin_clz((unsigned)a);
      uint32_t prefix = ((1u << (n - 4)) - 1) << 1;
      acodec_bitbuf_put(bb, prefix << n | ((uint32_t)a & ((1u << n) - 1)), 2 * n - 3);
    }
  }
}

int32_t aacenc_count_static_bits(const aacenc_psy_out_channel* psy, int n_ch, const aacenc_psy_out_element* e) {
  int32_t tns = 0;
  for (int ch = 0; ch < n_ch; ch++) tns += aacenc_count_tns_bits(psy[ch].tns_info, psy[ch].window_sequence);
  if (n_ch == 1) return tns + (psy[0].window_sequence == AACENC_SHORT ? 33 : 29);
  int32_t bits = 32;
  if (e->ms_digest == 1) bits += psy[0].max_sfb_per_group * psy[0].no_of_groups;
  bits += psy[0].window_sequence == AACENC_SHORT ? 15 : 11;
  return bits + tns;
}
