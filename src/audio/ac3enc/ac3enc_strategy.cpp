// AC-3 encoder coding decisions: channel bandwidths, coupling use and
// coordinates, rematrixing (2/0), exponent strategies, exponent sets and
// their grouping.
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

// Coupling channel and coordinates of every coupled block.
void coupling_coords() {
  uint32_t prev_coord[kFbw][kMaxCplBands] = {};
  for (int b = 0; b < kBlocks; ++b) {
    if (!g.cplinu[b]) continue;
    const int32_t* chans[kFbw];
    int n = 0;
    for (int ch = 0; ch < g.nfchans; ++ch)
      if (g.chincpl[b][ch]) chans[n++] = g.coef[b][ch];
    ac3enc_cpl_sum(chans, n, g.cplcoef[b], g.cplstrtmant, g.cplendmant - g.cplstrtmant, 2);
    uint64_t ecpl[kMaxCplBands];
    ac3enc_cpl_band_energy(g.cplcoef[b], ecpl, g.cplbnd_sub, g.ncplbnd, g.cplstrtmant);
    uint32_t coord[kFbw][kMaxCplBands] = {};
    bool changed = g.cplstre[b] != 0;
    for (int ch = 0; ch < g.nfchans; ++ch) {
      if (!g.chincpl[b][ch]) continue;
      uint64_t ech[kMaxCplBands];
      ac3enc_cpl_band_energy(g.coef[b][ch], ech, g.cplbnd_sub, g.ncplbnd, g.cplstrtmant);
      ac3enc_cpl_coord(ech, ecpl, coord[ch], g.ncplbnd);
      if (b == 0 || !g.chincpl[b - 1][ch]) changed = true;
      for (int i = 0; i < g.ncplbnd && !changed; ++i)
        changed = ac3enc_cpl_coord_changed(coord[ch][i], prev_coord[ch][i]);
    }
    for (int ch = 0; ch < g.nfchans; ++ch) {
      if (!g.chincpl[b][ch]) {
        g.cplcoe[b][ch] = 0;
        continue;
      }
      g.cplcoe[b][ch] = static_cast<uint8_t>(changed);
      if (!changed) {
        g.mstrcplco[b][ch] = g.mstrcplco[b - 1][ch];
        for (int i = 0; i < g.ncplbnd; ++i) {
          g.cplcoexp[b][ch][i] = g.cplcoexp[b - 1][ch][i];
          g.cplcomant[b][ch][i] = g.cplcomant[b - 1][ch][i];
        }
        continue;
      }
      ac3enc_cpl_code_coords(coord[ch], g.ncplbnd, &g.mstrcplco[b][ch], g.cplcoexp[b][ch], g.cplcomant[b][ch]);
      for (int i = 0; i < g.ncplbnd; ++i) prev_coord[ch][i] = coord[ch][i];
    }
  }
}

// Rematrixing bands of A/52 (start bins; the last ends at the end mantissa).
constexpr int kRematStart[5] = {13, 25, 37, 61, 253};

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
        int64_t el = 0, er = 0, es = 0, ed = 0;
        for (int k = s; k < e; ++k) {
          const int64_t a = l[k] >> 8, c = r[k] >> 8;
          el += a * a;
          er += c * c;
          es += (a + c) * (a + c);
          ed += (a - c) * (a - c);
        }
        // Sum and difference at half amplitude: quarter energy.
        const int64_t lr = el < er ? el : er;
        const int64_t sd = (es < ed ? es : ed) >> 2;
        // Two steps of hysteresis unless the band was rematrixed before.
        flag = static_cast<uint8_t>(g.prev_rematflg[i] ? sd < lr : 2 * sd < lr);
        if (flag) {
          for (int k = s; k < e; ++k) {
            const int32_t a = l[k], c = r[k];
            l[k] = (a >> 1) - (c >> 1) + c;
            r[k] = (a >> 1) - (c >> 1);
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

// Cost of reusing the reference exponents instead of sending these.
int change_cost(const int16_t* e, int16_t* ref, int n) {
  int cost = 0;
  int prev = e[0];
  for (int k = 0; k < n; ++k) {
    int v = e[k];
    if (k > 0 && v > prev + 2) v = prev + 2;
    prev = v;
    int d = v - ref[k];
    if (d < 0) d = -d;
    cost += d <= 1 ? 0 : (d == 2 ? 1 : 2 * (d - 2));
    ref[k] = static_cast<int16_t>(v);
  }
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

  // Strategies from the run of blocks that use each set.
  for (int c = 0; c < kChans; ++c) {
    const bool present = c < g.nfchans || (c == kLfe && g.lfeon) || c == kCpl;
    for (int b = kBlocks - 1; b >= 0; --b) {
      g.expstr[b][c] = 0;
      if (!present || !g.newexp[b][c]) continue;
      int run = 1;
      while (b + run < kBlocks && !g.newexp[b + run][c] && (c != kCpl || g.cplinu[b + run])) ++run;
      int s = run == 1 ? 1 : (run <= 3 ? 2 : 3);
      if (c < kFbw && g.blksw[b][c] && s == 3) s = 2;  // no D45 for a short block
      if (c == kLfe) s = 1;
      g.expstr[b][c] = static_cast<uint8_t>(s);
    }
  }
}

// Exponent sets: the smallest exponents of the blocks that share a set,
// shaped to the strategy, grouped, and copied to the reusing blocks.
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
      for (int r = b + 1; r <= last; ++r)
        for (int k = start; k < end; ++k)
          if (g.exps[r][c][k] < e[k]) e[k] = g.exps[r][c][k];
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
      const int ng = count / 3;
      g.ngrps[b][c] = static_cast<int16_t>(ng);
      int16_t* gp = g.grp[b][c];
      for (int i = 0; i < count; ++i) gp[i] = e[first + i * size];
      ac3enc_exp_group(dc, gp, 1, count, ng);
      for (int r = b + 1; r <= last; ++r)
        for (int k = start; k < end; ++k) g.exps[r][c][k] = e[k];
    }
  }
}

}  // namespace

void decide_frame() {
  coupling_use();
  bandwidth();
  rematrix();
  coupling_coords();
  extract_exponents();
  exponent_strategy();
  exponent_sets();
}

}  // namespace ac3enc
