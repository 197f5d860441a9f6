// AC-3 encoder coding decisions: channel bandwidths, coupling use and
// coordinates, rematrixing (2/0), exponent strategies, exponent sets and
// their grouping.
#include <string.h>

#include <algorithm>

#include "src/audio/ac3enc/ac3enc_cpl.h"
#include "src/audio/ac3enc/ac3enc_kernels.h"
#include "src/audio/ac3enc/ac3enc_state.h"
#include "src/audio/ac3enc/ac3enc_tables.h"

namespace ac3enc {

namespace {

constexpr int kExpBudget = 16;

void bandwidth() {
  const int endfb = 3 * g.chbwcod + 73;
  for (int b = 0; b < kBlocks; ++b) {
    for (int ch = 0; ch < g.nfchans; ++ch) {
      g.startmant[b][ch] = 0;
      g.endmant[b][ch] = static_cast<int16_t>(g.chincpl[b][ch] ? g.cplstrtmant : endfb);
    }
    g.startmant[b][kCpl] = g.cplstrtmant;
    g.endmant[b][kCpl] = g.cplendmant;
    g.startmant[b][kLfe] = 0;
    g.endmant[b][kLfe] = 7;
  }
}

void coupling_use() {
  for (int b = 0; b < kBlocks; ++b) {
    g.cplinu[b] = 0;
    for (int ch = 0; ch < kFbw; ++ch) g.chincpl[b][ch] = 0;
    if (!g.cpl_table) continue;
    int n = 0;
    for (int ch = 0; ch < g.nfchans; ++ch) n += !g.blksw[b][ch];
    if (n < 2) continue;
    g.cplinu[b] = 1;
    for (int ch = 0; ch < g.nfchans; ++ch) g.chincpl[b][ch] = static_cast<uint8_t>(!g.blksw[b][ch]);
  }
  for (int b = 0; b < kBlocks; ++b) {
    bool changed = b == 0 || g.cplinu[b] != g.cplinu[b - 1];
    for (int ch = 0; !changed && ch < g.nfchans; ++ch) changed = g.chincpl[b][ch] != g.chincpl[b - 1][ch];
    g.cplstre[b] = static_cast<uint8_t>(changed);
  }
}

// Coupling coordinates and the coupling channel of every coupled block,
// in three steps (cpl_powers, cpl_sharing, cpl_coordinates) that keep their
// intermediate values here.
//
// Channel powers per band are taken on the coefficients normalised by one
// common left shift of the frame's coupling region. A coordinate is
// sqrt(channel power / summed power of the coupled channels) over a run of
// blocks that share coordinates; the coupling channel (the coupled
// channels' sum) is then scaled per band and run so that its power is that
// summed power (its gain limited so no coefficient overflows), which is
// what a decoder multiplies by the coordinates.
struct CplWork {
  int norm;                                      // common normalisation shift
  uint64_t pw[kBlocks][kFbw][kMaxCplBands];      // band powers per channel
  uint64_t sum[kBlocks][kMaxCplBands];           // and their sum / 8
  uint32_t single[kBlocks][kFbw][kMaxCplBands];  // one block's coordinates
  bool starts[kBlocks];                          // run starts
};
CplWork cw;

bool any_coupled() {
  for (int b = 0; b < kBlocks; ++b)
    if (g.cplinu[b]) return true;
  return false;
}

}  // namespace

// The common normalisation shift and the band powers of every coupled
// block: each coupled channel and their sum.
void cpl_powers() {
  if (!any_coupled()) return;
  const int s0 = g.cplstrtmant, n = g.cplendmant - g.cplstrtmant, nb = g.ncplbnd;
  uint32_t acc = 0;
  for (int b = 0; b < kBlocks; ++b)
    for (int ch = 0; ch < g.nfchans; ++ch)
      if (g.cplinu[b] && g.chincpl[b][ch])
        for (int k = s0; k < s0 + n; ++k) acc |= static_cast<uint32_t>(g.coef[b][ch][k] ^ (g.coef[b][ch][k] >> 31));
  const int norm = acc == 0 ? 0 : __builtin_clz(acc) - 1;
  cw.norm = norm;
  uint64_t(*pw)[kFbw][kMaxCplBands] = cw.pw;
  uint64_t(*sum)[kMaxCplBands] = cw.sum;
  int32_t tmp[256];
  for (int b = 0; b < kBlocks; ++b) {
    for (int i = 0; i < nb; ++i) sum[b][i] = 0;
    if (!g.cplinu[b]) continue;
    for (int ch = 0; ch < g.nfchans; ++ch) {
      if (!g.chincpl[b][ch]) continue;
      for (int k = s0; k < s0 + n; ++k) tmp[k] = static_cast<int32_t>(static_cast<uint32_t>(g.coef[b][ch][k]) << norm);
      ac3enc_cpl_band_energy(tmp, pw[b][ch], g.cplbnd_sub, nb, s0);
      for (int i = 0; i < nb; ++i) sum[b][i] += pw[b][ch][i] >> 3;  // up to five channels
    }
  }
}

// Coordinate sharing: the run starts. First every coupled block alone,
// then a block with cplstre 0 whose coordinates did not change keeps the
// previous ones.
void cpl_sharing() {
  if (!any_coupled()) return;
  const int nb = g.ncplbnd;
  uint64_t(*pw)[kFbw][kMaxCplBands] = cw.pw;
  uint32_t(*single)[kFbw][kMaxCplBands] = cw.single;
  bool* starts = cw.starts;
  memset(single, 0, sizeof cw.single);
  for (int b = 0; b < kBlocks; ++b) {
    if (!g.cplinu[b]) continue;
    for (int ch = 0; ch < g.nfchans; ++ch) {
      if (!g.chincpl[b][ch]) continue;
      uint64_t p[kMaxCplBands];
      for (int i = 0; i < nb; ++i) p[i] = pw[b][ch][i] >> 3;
      ac3enc_cpl_coord(p, cw.sum[b], single[b][ch], nb);
    }
  }
  for (int b = 0; b < kBlocks; ++b) {
    starts[b] = g.cplinu[b] && (b == 0 || !g.cplinu[b - 1] || g.cplstre[b]);
    if (!g.cplinu[b] || starts[b]) continue;
    for (int ch = 0; ch < g.nfchans && !starts[b]; ++ch) {
      if (!g.chincpl[b][ch]) continue;
      if (!g.chincpl[b - 1][ch]) starts[b] = true;
      for (int i = 0; i < nb && !starts[b]; ++i)
        starts[b] = ac3enc_cpl_coord_changed(single[b][ch][i], single[b - 1][ch][i]);
    }
  }
}

// Per run of blocks that share coordinates: the coordinates over the run's
// powers and their codes, and the coupling channel with its gain.
void cpl_coordinates() {
  if (!any_coupled()) return;
  const int s0 = g.cplstrtmant, n = g.cplendmant - g.cplstrtmant, nb = g.ncplbnd, norm = cw.norm;
  uint64_t(*pw)[kFbw][kMaxCplBands] = cw.pw;
  uint64_t(*sum)[kMaxCplBands] = cw.sum;
  const bool* starts = cw.starts;
  // Coupling channel of every coupled block, at the normalised scale / 8.
  for (int b = 0; b < kBlocks; ++b) {
    if (!g.cplinu[b]) continue;
    const int32_t* chans[kFbw];
    int m = 0;
    for (int ch = 0; ch < g.nfchans; ++ch)
      if (g.chincpl[b][ch]) chans[m++] = g.coef[b][ch];
    ac3enc_cpl_sum(chans, m, g.cplcoef[b], s0, n, 3, norm);
  }
  // Per run: coordinates over the run's powers, then the coupling
  // channel's gain.
  for (int b = 0; b < kBlocks;) {
    if (!starts[b]) {
      ++b;
      continue;
    }
    int e = b + 1;
    while (e < kBlocks && g.cplinu[e] && !starts[e]) ++e;
    uint64_t srun[kMaxCplBands] = {};
    for (int r = b; r < e; ++r)
      for (int i = 0; i < nb; ++i) srun[i] += sum[r][i];
    for (int ch = 0; ch < g.nfchans; ++ch) {
      for (int r = b; r < e; ++r) g.cplcoe[r][ch] = static_cast<uint8_t>(r == b && g.chincpl[r][ch]);
      if (!g.chincpl[b][ch]) continue;
      uint64_t prun[kMaxCplBands] = {};
      for (int r = b; r < e; ++r)
        for (int i = 0; i < nb; ++i) prun[i] += pw[r][ch][i] >> 3;
      uint32_t coord[kMaxCplBands];
      ac3enc_cpl_coord(prun, srun, coord, nb);
      ac3enc_cpl_code_coords(coord, nb, &g.mstrcplco[b][ch], g.cplcoexp[b][ch], g.cplcomant[b][ch]);
      for (int r = b + 1; r < e; ++r) {
        g.mstrcplco[r][ch] = g.mstrcplco[b][ch];
        for (int i = 0; i < nb; ++i) {
          g.cplcoexp[r][ch][i] = g.cplcoexp[b][ch][i];
          g.cplcomant[r][ch][i] = g.cplcomant[b][ch][i];
        }
      }
    }
    // The coupling channel's band powers and peaks over the run against
    // the summed channel powers (normalised scale: the channel is / 8).
    uint64_t pc[kMaxCplBands] = {}, cur[kMaxCplBands];
    for (int r = b; r < e; ++r) {
      ac3enc_cpl_band_energy(g.cplcoef[r], cur, g.cplbnd_sub, nb, s0);
      for (int i = 0; i < nb; ++i) pc[i] += cur[i];
    }
    int32_t* rows[kBlocks];
    for (int r = 0; r < kBlocks; ++r) rows[r] = g.cplcoef[r];
    uint32_t peak[kMaxCplBands], wa[kMaxCplBands], wb[kMaxCplBands];
    ac3enc_cpl_band_peak(rows, peak, g.cplbnd_sub, nb, e - b, b, 0, s0);
    for (int i = 0; i < nb; ++i) {
      peak[i] >>= norm;
      // Both powers to 31-bit words by one shift (the summed powers were
      // taken / 8 for five channels; the ratio carries that factor back).
      const uint64_t sa = srun[i] << 3, sb = pc[i];
      const uint64_t big = sa > sb ? sa : sb;
      int sh = 0;
      while ((big >> sh) > 0x7fffffffu) ++sh;
      wa[i] = static_cast<uint32_t>(sa >> sh);
      wb[i] = static_cast<uint32_t>(sb >> sh);
    }
    int32_t gain[kMaxCplBands];
    ac3enc_cpl_coord_signed(wa, wb, gain, peak, nb);
    ac3enc_cpl_apply(rows, gain, g.cplbnd_sub, nb, e - b, b, 0, s0, norm);
    b = e;
  }
}

namespace {

void coupling_coords() {
  cpl_powers();
  cpl_sharing();
  cpl_coordinates();
}

// Rematrixing bands of A/52 (start bins; the last ends at the end mantissa).
constexpr int kRematStart[5] = {13, 25, 37, 61, 253};

// Level of a 64-bit energy in halvings: leading zeros of the upper word
// minus hi_off, or of the lower word plus 32 - hi_off when the upper word
// is 0; at most 48.
int remat_level(uint64_t e, int hi_off) {
  const uint32_t hi = static_cast<uint32_t>(e >> 32), lo = static_cast<uint32_t>(e);
  int n;
  if (hi)
    n = __builtin_clz(hi) - hi_off;
  else
    n = lo ? __builtin_clz(lo) + 32 - hi_off : 48;
  return n > 48 ? 48 : n;
}

void rematrix() {
  for (int b = 0; b < kBlocks; ++b) {
    g.rematstr[b] = 0;
    for (int i = 0; i < 4; ++i) g.rematflg[b][i] = 0;
  }
  if (g.acmod != 2) return;
  for (int b = 0; b < kBlocks; ++b) {
    const bool allowed = g.dithflag[b][0] == g.dithflag[b][1] && !g.blksw[b][0] && !g.blksw[b][1];
    int32_t* l = g.coef[b][0];
    int32_t* r = g.coef[b][1];
    const int end = g.endmant[b][0] < g.endmant[b][1] ? g.endmant[b][0] : g.endmant[b][1];
    for (int i = 0; i < 4; ++i) {
      uint8_t flag = 0;
      if (allowed) {
        const int s = kRematStart[i];
        const int e = kRematStart[i + 1] < end ? kRematStart[i + 1] : end;
        // Band energies (coefficients / 16, 64-bit): left, right, and the
        // sum and difference channels from the cross term.
        uint64_t el = 0, er = 0;
        int64_t x = 0;
        for (int k = s; k < e; ++k) {
          const int64_t a = l[k] >> 4, c = r[k] >> 4;
          el += static_cast<uint64_t>(a * a);
          er += static_cast<uint64_t>(c * c);
          x += a * c;
        }
        const uint64_t es = el + er + 2 * static_cast<uint64_t>(x), ed = el + er - 2 * static_cast<uint64_t>(x);
        // Levels in halvings (larger = smaller energy); sum and difference
        // two halvings lower for their doubled amplitude.
        const int a = std::max(remat_level(el, 10), remat_level(er, 10));
        const int sd = std::max(remat_level(es, 8), remat_level(ed, 8));
        // Two steps of hysteresis unless the band was rematrixed before.
        flag = static_cast<uint8_t>(g.prev_rematflg[i] ? a < sd : a + 1 < sd - 1);
        if (flag) {
          for (int k = s; k < e; ++k) {
            const int32_t lk = l[k], c = r[k];
            l[k] = (lk >> 1) - (c >> 1) + c;
            r[k] = (lk >> 1) - (c >> 1);
          }
        }
      }
      g.rematflg[b][i] = flag;
      g.prev_rematflg[i] = flag;
    }
    bool differs = b == 0;
    for (int i = 0; i < 4 && !differs; ++i) differs = g.rematflg[b][i] != g.rematflg[b - 1][i];
    g.rematstr[b] = static_cast<uint8_t>(differs);
  }
}

void extract_exponents() {
  for (int b = 0; b < kBlocks; ++b) {
    for (int ch = 0; ch < g.nfchans; ++ch) ac3enc_exp_extract(g.coef[b][ch], g.exps[b][ch], g.endmant[b][ch], 24);
    if (g.cplinu[b])
      ac3enc_exp_extract(g.cplcoef[b] + g.cplstrtmant, g.exps[b][kCpl] + g.cplstrtmant, g.cplendmant - g.cplstrtmant,
                         24);
    if (g.lfeon) ac3enc_exp_extract(g.coef[b][5], g.exps[b][kLfe], 7, 24);
  }
}

// e[k] = min(e[k], x[k]) for k in start..end-1, eight at a time where it
// can (rows of different blocks: no overlap).
void lower_to(int16_t* __restrict e, const int16_t* __restrict x, int start, int end) {
  int k = start;
  for (; k + 8 <= end; k += 8)
    for (int j = 0; j < 8; ++j) e[k + j] = x[k + j] < e[k + j] ? x[k + j] : e[k + j];
  for (; k < end; ++k) e[k] = x[k] < e[k] ? x[k] : e[k];
}

// Exponent strategies by cost. Each new set of a channel costs its
// exponent bits; each block that uses a set coded coarser or lower than
// its own exponents spends mantissa bits on it: a bin whose exponent is
// lowered by d needs d more bits for the same step (one bit per 6 dB) when
// it carries bits at all. Per channel the runs of blocks that share a set
// and the strategy of each are chosen to make the sum smallest (six
// blocks: 21 runs of three strategies), with the bins' share that carried
// bits in the previous frame weighting the mantissa side, so that a low
// rate spends less on exponents.

// The exponents of a set after the strategy's grouping and the +-2 rule
// (lowering only: the largest sequence under the group minima whose steps
// are at most 2), summed over its bins: size 1, 2 or 4 bins per group,
// first the absolute exponent alone.
int32_t shaped_sum(const int16_t* m, int n, int size) {
  int16_t gv[256];
  const int groups = (n - 1) / size;
  gv[0] = m[0] > 15 ? 15 : m[0];
  for (int i = 0; i < groups; ++i) {
    const int16_t* p = m + 1 + i * size;
    int16_t v = p[0];
    for (int j = 1; j < size; ++j) v = p[j] < v ? p[j] : v;
    gv[i + 1] = v;
  }
  for (int i = 1; i <= groups; ++i)
    if (gv[i] > gv[i - 1] + 2) gv[i] = static_cast<int16_t>(gv[i - 1] + 2);
  int32_t sum = gv[groups];
  for (int i = groups - 1; i >= 0; --i) {
    if (gv[i] > gv[i + 1] + 2) gv[i] = static_cast<int16_t>(gv[i + 1] + 2);
    sum += gv[i] * (i == 0 ? 1 : size);
  }
  return sum;
}

// Exponent bits of one new set of n bins at a strategy (size 1, 2, 4):
// absolute exponent, groups, gain range and bandwidth code.
int set_bits(int n, int size, bool coupled) { return 4 + 7 * ((n - 1) / size / 3) + 2 + (coupled ? 0 : 6); }

// Chooses new-exponent blocks and strategies of full-band channel ch
// (forced: the blocks that must start a set) at side-bit weight lambda
// (Q4) and mantissa weight share (Q8). Returns the sets it uses.
int plan_channel(int ch, const uint8_t* forced, int lambda, int share) {
  int32_t total[kBlocks];
  for (int b = 0; b < kBlocks; ++b) {
    int32_t t = 0;
    const int16_t* e = g.exps[b][ch];
    for (int k = 0; k < g.endmant[b][ch]; ++k) t += e[k];
    total[b] = t;
  }
  // cost[i][j][s]: blocks i..j in one set of strategy s (0 D15, 1 D25,
  // 2 D45); -1 where not allowed.
  int32_t cost[kBlocks][kBlocks][3];
  for (int i = 0; i < kBlocks; ++i)
    for (int j = 0; j < kBlocks; ++j)
      for (int s = 0; s < 3; ++s) cost[i][j][s] = -1;
  static constexpr int kSize[3] = {1, 2, 4};
  int16_t m[256];
  for (int i = 0; i < kBlocks; ++i) {
    int32_t sum = 0;
    const int n = g.endmant[i][ch];
    for (int j = i; j < kBlocks; ++j) {
      if (j > i && forced[j]) break;  // a forced block starts its own set
      if (g.endmant[j][ch] != n) break;
      const int16_t* e = g.exps[j][ch];
      if (j == i)
        memcpy(m, e, sizeof(m[0]) * static_cast<size_t>(n));
      else
        lower_to(m, e, 0, n);
      sum += total[j];
      const int blocks = j - i + 1;
      for (int s = 0; s < 3; ++s) {
        if (s == 2 && g.blksw[i][ch]) continue;  // no D45 for a short block
        const int32_t excess = sum - blocks * shaped_sum(m, n, kSize[s]);
        cost[i][j][s] = ((lambda * set_bits(n, kSize[s], g.chincpl[i][ch])) >> 4) + ((excess * share) >> 8);
      }
    }
  }
  int32_t best[kBlocks + 1];
  int from[kBlocks + 1], strat[kBlocks + 1];
  best[0] = 0;
  for (int j = 0; j < kBlocks; ++j) {
    best[j + 1] = INT32_MAX;
    for (int i = j; i >= 0; --i) {
      if (best[i] == INT32_MAX) continue;
      for (int s = 0; s < 3; ++s) {
        if (cost[i][j][s] < 0) continue;
        const int32_t c = best[i] + cost[i][j][s];
        if (c < best[j + 1]) {
          best[j + 1] = c;
          from[j + 1] = i;
          strat[j + 1] = s;
        }
      }
      if (forced[i]) break;  // no run reaches back over a forced block
    }
  }
  int sets = 0;
  for (int b = 0; b < kBlocks; ++b) g.expstr[b][ch] = 0, g.newexp[b][ch] = 0;
  for (int j = kBlocks; j > 0; j = from[j]) {
    const int i = from[j];
    g.newexp[i][ch] = 1;
    g.expstr[i][ch] = static_cast<uint8_t>(strat[j] + 1);
    ++sets;
  }
  return sets;
}

void exponent_strategy() {
  for (int b = 0; b < kBlocks; ++b)
    for (int c = 0; c < kChans; ++c) g.newexp[b][c] = g.expstr[b][c] = 0;
  // Blocks that must start a set: block 0, a short block and the long
  // block after it, and a block whose coupling changes the channel's end.
  uint8_t forced[kFbw][kBlocks] = {};
  for (int ch = 0; ch < g.nfchans; ++ch) {
    forced[ch][0] = 1;
    for (int b = 1; b < kBlocks; ++b)
      forced[ch][b] =
          static_cast<uint8_t>(g.blksw[b][ch] || g.blksw[b - 1][ch] || g.chincpl[b][ch] != g.chincpl[b - 1][ch]);
  }
  // The side weight doubles until the sets fit the budget and their bits
  // leave at least half the frame to the rest.
  for (int lambda = 16; lambda <= 16 << 6; lambda *= 2) {
    int sets = 0;
    int32_t bits = 0;
    for (int ch = 0; ch < g.nfchans; ++ch) {
      sets += plan_channel(ch, forced[ch], lambda, g.bits_share[g.slot_of[ch]]);
      for (int b = 0; b < kBlocks; ++b)
        if (g.expstr[b][ch]) {
          const int s = g.expstr[b][ch];
          bits += set_bits(g.endmant[b][ch], s == 1 ? 1 : (s == 2 ? 2 : 4), g.chincpl[b][ch]);
        }
    }
    if (sets <= kExpBudget && bits <= g.T / 2) break;
  }
  // Coupling channel: new exponents where coupling starts or its set of
  // channels changes; LFE in block 0 only.
  for (int b = 0; b < kBlocks; ++b) {
    if (!g.cplinu[b]) continue;
    bool start = b == 0 || !g.cplinu[b - 1];
    for (int ch = 0; !start && ch < g.nfchans; ++ch) start = g.chincpl[b][ch] != g.chincpl[b - 1][ch];
    if (start) g.newexp[b][kCpl] = 1;
  }
  if (g.lfeon) g.newexp[0][kLfe] = 1;

  // Strategies of the coupling channel from the run of blocks that use
  // each set (A/52 codes: 1 D15, 2 D25, 3 D45): a set that serves four
  // blocks or more takes the fine grid, one sent for one block alone the
  // coarse one. The LFE's single set is D15.
  for (int c = kCpl; c < kChans; ++c) {
    const bool present = (c == kLfe && g.lfeon) || c == kCpl;
    for (int b = kBlocks - 1; b >= 0; --b) {
      g.expstr[b][c] = 0;
      if (!present || !g.newexp[b][c]) continue;
      int run = 1;
      while (b + run < kBlocks && !g.newexp[b + run][c] && (c != kCpl || g.cplinu[b + run])) ++run;
      int s = run == 1 ? 3 : (run <= 3 ? 2 : 1);
      if (c == kLfe) s = 1;
      g.expstr[b][c] = static_cast<uint8_t>(s);
    }
  }
}

// Exponent sets: the smallest exponents of the blocks that share a set,
// shaped to the strategy and copied to the reusing blocks.
void exponent_sets() {
  for (int c = 0; c < kChans; ++c) {
    if (c >= g.nfchans && c != kCpl && !(c == kLfe && g.lfeon)) continue;
    for (int b = 0; b < kBlocks; ++b) {
      if (!g.expstr[b][c]) continue;
      if (c == kCpl && !g.cplinu[b]) continue;
      const int start = g.startmant[b][c], end = g.endmant[b][c];
      int16_t* e = g.exps[b][c];
      int last = b;
      while (last + 1 < kBlocks && !g.newexp[last + 1][c] && (c != kCpl || g.cplinu[last + 1])) ++last;
      for (int r = b + 1; r <= last; ++r) lower_to(e, g.exps[r][c], start, end);
      if (c < kFbw) {
        int gr = g.gainrng[b][c];
        for (int r = b + 1; r <= last; ++r)
          if (g.gainrng[r][c] < gr) gr = g.gainrng[r][c];
        for (int r = b; r <= last; ++r) g.gainrng[r][c] = static_cast<int16_t>(gr);
      }
      const int s = g.expstr[b][c];
      const int size = s == 1 ? 1 : (s == 2 ? 2 : 4);
      int16_t dc;
      int first;
      if (c == kCpl) {
        dc = static_cast<int16_t>(e[start] & ~1);
        first = start;
      } else {
        dc = e[0];
        first = 1;
      }
      const int count = (end - first) / size;
      ac3enc_exp_strategy(&dc, e + first, s, count, c == kCpl);
      if (c != kCpl) e[0] = dc;
      g.absexp[b][c] = dc;
      g.ngrps[b][c] = static_cast<int16_t>(count / 3);  // grouped before packing
      for (int r = b + 1; r <= last; ++r) memcpy(g.exps[r][c] + start, e + start, sizeof(e[0]) * (end - start));
    }
  }
}

}  // namespace

void decide_step(int step) {
  switch (step) {
    case 0: coupling_use(); break;
    case 1: bandwidth(); break;
    case 2: rematrix(); break;
    case 3: coupling_coords(); break;
    case 4: extract_exponents(); break;
    case 5: exponent_strategy(); break;
    case 6: exponent_sets(); break;
    default: break;
  }
}

void decide_frame() {
  for (int step = 0; step < kDecideSteps; ++step) decide_step(step);
}

}  // namespace ac3enc
