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

// Cost of reusing the reference exponents instead of sending these, and
// the reference becomes these exponents with their rises limited to +2.
// Cost of an exponent change by its size d (0..24): nothing up to 1, then
// 1, then 2 per step beyond 2: (d >= 2) + max(2 d - 5, 0). Taken eight
// bins at a time in eight 16-bit sums (at most 16 x 43 each) and without
// branches, once the limited exponents are known (their one serial step).
int change_cost(const int16_t* e, int16_t* __restrict ref, int n) {
  if (n <= 0) return 0;
  int16_t lim[128];
  int prev = e[0] - 2;  // the first exponent is not limited
  auto limit = [&prev, e, &lim](int k) {
    const int v = e[k] < prev + 2 ? e[k] : prev + 2;
    lim[k] = static_cast<int16_t>(v);
    prev = v;
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    limit(i);
    limit(i + 1);
    limit(i + 2);
    limit(i + 3);
  }
  for (; i < n; ++i) limit(i);
  auto one = [](int v, int r) {
    int d = v - r;
    d = d < 0 ? -d : d;
    const int over = 2 * d - 5;
    return (d >= 2) + (over > 0 ? over : 0);
  };
  int16_t lane[8] = {};
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    for (int j = 0; j < 8; ++j) {
      lane[j] = static_cast<int16_t>(lane[j] + one(lim[k + j], ref[k + j]));
      ref[k + j] = lim[k + j];
    }
  }
  int cost = 0;
  for (; k < n; ++k) {
    cost += one(lim[k], ref[k]);
    ref[k] = lim[k];
  }
  for (int j = 0; j < 8; ++j) cost += lane[j];
  return cost;
}

void exponent_strategy() {
  int budget = kExpBudget;
  for (int b = 0; b < kBlocks; ++b)
    for (int c = 0; c < kChans; ++c) g.newexp[b][c] = 0;
  auto give = [&](int b, int ch, bool forced) {
    if (g.newexp[b][ch]) return;
    if (!forced && budget <= 0) return;
    g.newexp[b][ch] = 1;
    --budget;
  };
  for (int ch = 0; ch < g.nfchans; ++ch) give(0, ch, true);
  // A channel whose coupling state changes has a new end mantissa.
  for (int b = 1; b < kBlocks; ++b)
    for (int ch = 0; ch < g.nfchans; ++ch)
      if (g.chincpl[b][ch] != g.chincpl[b - 1][ch]) give(b, ch, true);
  for (int b = 1; b < kBlocks; ++b)
    for (int ch = 0; ch < g.nfchans; ++ch)
      if (g.blksw[b][ch]) give(b, ch, false);
  for (int b = 0; b < kBlocks - 1; ++b)
    for (int ch = 0; ch < g.nfchans; ++ch)
      if (g.blksw[b][ch] && !g.blksw[b + 1][ch]) give(b + 1, ch, false);
  for (int ch = 0; ch < g.nfchans; ++ch) {
    int last = -1;
    for (int b = 1; b < kBlocks; ++b)
      if (g.pretrans[b][ch]) {
        give(b, ch, false);
        last = b;
      }
    if (last >= 0 && last + 2 < kBlocks) give(last + 2, ch, false);
  }
  // Change costs against the smoothed exponents of the previous block.
  int cost[kBlocks][kFbw] = {};
  int nexp[kFbw];
  for (int ch = 0; ch < g.nfchans; ++ch) {
    const int slot = g.slot_of[ch];
    for (int b = 0; b < kBlocks; ++b) {
      const int n = g.endmant[b][ch] < 128 ? g.endmant[b][ch] : 128;
      nexp[ch] = n;
      const int c = change_cost(g.exps[b][ch], g.exp_ref[slot], n);
      cost[b][ch] = g.newexp[b][ch] || b == 0 ? 0 : c;
    }
  }
  while (budget > 0) {
    int bb = -1, bc = -1;
    for (int b = 1; b < kBlocks; ++b)
      for (int ch = 0; ch < g.nfchans; ++ch) {
        if (cost[b][ch] == 0) continue;
        if (bb < 0 || static_cast<int64_t>(cost[b][ch]) * nexp[bc] > static_cast<int64_t>(cost[bb][bc]) * nexp[ch]) {
          bb = b;
          bc = ch;
        }
      }
    if (bb < 0) break;
    // Worth new exponents above 0.769 per exponent.
    if (static_cast<int64_t>(cost[bb][bc]) << 31 <= static_cast<int64_t>(0x626E978D) * nexp[bc]) break;
    give(bb, bc, false);
    cost[bb][bc] = 0;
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

  // Strategies from the run of blocks that use each set (A/52 codes: 1
  // D15, 2 D25, 3 D45). A set that serves four blocks or more is sent at
  // most twice a frame, so it takes the fine grid: its exponents cost
  // little per block, and coarse ones would lower the exponents of a
  // tone's neighbours and spend mantissa bits there in every block it
  // serves. A set sent for one block alone takes the coarse grid.
  for (int c = 0; c < kChans; ++c) {
    const bool present = c < g.nfchans || (c == kLfe && g.lfeon) || c == kCpl;
    for (int b = kBlocks - 1; b >= 0; --b) {
      g.expstr[b][c] = 0;
      if (!present || !g.newexp[b][c]) continue;
      int run = 1;
      while (b + run < kBlocks && !g.newexp[b + run][c] && (c != kCpl || g.cplinu[b + run])) ++run;
      int s = run == 1 ? 3 : (run <= 3 ? 2 : 1);
      if (c < kFbw && g.blksw[b][c] && s == 3) s = 2;  // no D45 for a short block
      if (c == kLfe) s = 1;
      g.expstr[b][c] = static_cast<uint8_t>(s);
    }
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
