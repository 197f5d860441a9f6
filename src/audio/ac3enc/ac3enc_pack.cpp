// AC-3 encoder bit allocation, SNR offset search and frame packing: the
// masking curves, the sync and bit-stream information, the side
// information count and fit, one SNR offset for the frame, skip fields,
// the audio blocks with their mantissas, padding and the two CRC words.
#include <string.h>

#include "src/audio/ac3enc/ac3enc_kernels.h"
#include "src/audio/ac3enc/ac3enc_state.h"
#include "src/audio/ac3enc/ac3enc_tables.h"

using namespace ac3enc;

namespace {

// Fixed bit-allocation parameters: sdcycod 2, fdcycod 1, sgaincod 1,
// dbpbcod 3, floorcod 7, fgaincod 4. The knee of 0xb00 (dbpbcod 3 rather
// than 2) lifts the mask of quiet bands a little more, which moves bits to
// the loud ones, where the coded signal's error is mostly heard and
// measured.
constexpr int kSdecay = 0x13, kFdecay = 0x53, kSgain = 0x4d8;
constexpr int kDbpbcod = 3, kDbknee = 0xb00;
constexpr int kFloor = -2048, kFgain = 0x280;

// Bit output that can only count: side information is measured by
// running the same writer as the packing.
bool g_counting;
int32_t g_count;

inline void put(uint32_t v, int n) {
  if (g_counting)
    g_count += n;
  else
    ac3enc_put(v, n);
}

int32_t bits_written() { return static_cast<int32_t>(ac3enc_bits.ptr - g.output) * 16 + ac3enc_bits.used; }

// The fields of block b other than its mantissas: side information and
// skip field.
void block_fields(int b) {
  const int nfb = g.nfchans;
  for (int ch = 0; ch < nfb; ++ch) put(g.blksw[b][ch], 1);
  for (int ch = 0; ch < nfb; ++ch) put(g.dithflag[b][ch], 1);
  const int dynrnge = b == 0 ? g.dynrng[0] != 0 : g.dynrng[b] != g.dynrng[b - 1];
  put(static_cast<uint32_t>(dynrnge), 1);
  if (dynrnge) put(static_cast<uint16_t>(g.dynrng[b]) >> 8, 8);
  if (g.acmod == 0) {
    const int e2 = b == 0 ? g.dynrng2[0] != 0 : g.dynrng2[b] != g.dynrng2[b - 1];
    put(static_cast<uint32_t>(e2), 1);
    if (e2) put(static_cast<uint16_t>(g.dynrng2[b]) >> 8, 8);
  }
  // Coupling strategy.
  put(g.cplstre[b], 1);
  if (g.cplstre[b]) {
    put(g.cplinu[b], 1);
    if (g.cplinu[b]) {
      for (int ch = 0; ch < nfb; ++ch) put(g.chincpl[b][ch], 1);
      if (g.acmod == 2) put(0, 1);  // phsflginu
      put(static_cast<uint32_t>(g.cplbegf), 4);
      put(static_cast<uint32_t>(g.cplendf), 4);
      for (int s = g.cplbegf + 1; s < g.cplendf + 3; ++s) put(kCplBndStrc[s], 1);
    }
  }
  if (g.cplinu[b]) {
    for (int ch = 0; ch < nfb; ++ch) {
      if (!g.chincpl[b][ch]) continue;
      put(g.cplcoe[b][ch], 1);
      if (!g.cplcoe[b][ch]) continue;
      put(static_cast<uint32_t>(g.mstrcplco[b][ch]), 2);
      for (int i = 0; i < g.ncplbnd; ++i) {
        put(static_cast<uint32_t>(g.cplcoexp[b][ch][i]), 4);
        put(static_cast<uint32_t>(g.cplcomant[b][ch][i]), 4);
      }
    }
  }
  if (g.acmod == 2) {
    put(g.rematstr[b], 1);
    if (g.rematstr[b])
      for (int i = 0; i < 4; ++i) put(g.rematflg[b][i], 1);
  }
  // Exponent strategies.
  if (g.cplinu[b]) put(g.expstr[b][kCpl], 2);
  for (int ch = 0; ch < nfb; ++ch) put(g.expstr[b][ch], 2);
  if (g.lfeon) put(g.expstr[b][kLfe], 1);
  for (int ch = 0; ch < nfb; ++ch)
    if (g.expstr[b][ch] && !g.chincpl[b][ch]) put(static_cast<uint32_t>(g.chbwcod), 6);
  // Exponents.
  if (g.cplinu[b] && g.expstr[b][kCpl]) {
    put(static_cast<uint32_t>(g.absexp[b][kCpl] >> 1), 4);
    for (int i = 0; i < g.ngrps[b][kCpl]; ++i) put(static_cast<uint32_t>(g.grp[b][kCpl][i]), 7);
  }
  for (int ch = 0; ch < nfb; ++ch) {
    if (!g.expstr[b][ch]) continue;
    put(static_cast<uint32_t>(g.absexp[b][ch]), 4);
    for (int i = 0; i < g.ngrps[b][ch]; ++i) put(static_cast<uint32_t>(g.grp[b][ch][i]), 7);
    put(static_cast<uint32_t>(g.gainrng[b][ch]), 2);
  }
  if (g.lfeon && g.expstr[b][kLfe]) {
    put(static_cast<uint32_t>(g.absexp[b][kLfe]), 4);
    for (int i = 0; i < 2; ++i) put(static_cast<uint32_t>(g.grp[b][kLfe][i]), 7);
  }
  // Bit-allocation information.
  put(g.baie[b], 1);
  if (g.baie[b]) {
    put(2, 2);
    put(1, 2);
    put(1, 2);
    put(kDbpbcod, 2);
    put(7, 3);
  }
  put(g.snroffste[b], 1);
  if (g.snroffste[b]) {
    put(static_cast<uint32_t>(g.csnroffst[b]), 6);
    if (g.cplinu[b]) {
      put(static_cast<uint32_t>(g.fsnroffst[b][kCpl]), 4);
      put(4, 3);
    }
    for (int ch = 0; ch < nfb; ++ch) {
      put(static_cast<uint32_t>(g.fsnroffst[b][ch]), 4);
      put(4, 3);
    }
    if (g.lfeon) {
      put(static_cast<uint32_t>(g.fsnroffst[b][kLfe]), 4);
      put(4, 3);
    }
  }
  if (g.cplinu[b]) {
    put(g.cplleake[b], 1);
    if (g.cplleake[b]) {
      put(static_cast<uint32_t>((g.cplfleak[b] - 768) >> 8), 3);
      put(static_cast<uint32_t>((g.cplsleak[b] - 768) >> 8), 3);
    }
  }
  put(g.deltbaie[b], 1);
  if (g.deltbaie[b]) {
    if (g.cplinu[b]) put(2, 2);
    for (int ch = 0; ch < nfb; ++ch) put(2, 2);
  }
  put(static_cast<uint32_t>(g.skiple[b]), 1);
  if (g.skiple[b]) {
    put(static_cast<uint32_t>(g.skipl[b]), 9);
    for (int i = 0; i < g.skipl[b]; ++i) put(i == 0 ? 0x00 : 0xaa, 8);
  }
}

int32_t count_block(int b) {
  g_counting = true;
  g_count = 0;
  block_fields(b);
  g_counting = false;
  return g_count;
}

// The masking curve of channel c in block b, or, when the block reuses
// the previous block's exponents over the same bins, that block's curve
// (the same exponents give the same curve). fl and sl: the leak values
// at the end, kept per channel for the reuse.
void channel_mask(int b, int c, int end, int16_t* fl, int16_t* sl) {
  if (b > 0 && !g.expstr[b][c] && g.endmant[b - 1][c] == end) {
    memcpy(g.psd[b][c], g.psd[b - 1][c], sizeof(g.psd[0][0][0]) * end);
    const int bndend = kMasktab[end - 1] + 1;
    memcpy(g.mask[b][c], g.mask[b - 1][c], sizeof(g.mask[0][0][0]) * bndend);
    memcpy(&g.runs[b][c], &g.runs[b - 1][c], sizeof(g.runs[0][0]));
    return;  // fl and sl still hold the previous block's values
  }
  *fl = -32768;
  *sl = -32768;
  ac3enc_mask(g.exps[b][c], g.psd[b][c], g.mask[b][c], 0, end, 0, kSdecay, kFdecay, kSgain, kFgain, kDbknee, fl, sl,
              g.fscod);
  ac3enc_bap_runs(g.psd[b][c], 0, end, &g.runs[b][c]);
}

int32_t mantissa_bits(const uint16_t* n) {
  return 5 * ((n[1] + 2) / 3) + 7 * ((n[2] + 2) / 3) + 3 * n[3] + 7 * ((n[4] + 1) / 2) + 4 * n[5] + 5 * n[6] +
         6 * n[7] + 7 * n[8] + 8 * n[9] + 9 * n[10] + 10 * n[11] + 11 * n[12] + 12 * n[13] + 14 * n[14] + 16 * n[15];
}

// Pointers of every block at the offsets in csnroffst/fsnroffst: into
// bap (the current buffer) or, with bap null, only the bits they take
// (g.used). A block with no new allocation repeats the previous one.
// Returns the bits to spare (< 0: over, from the first block past it).
int32_t allocate(int16_t (*bap)[kChans][256]) {
  int32_t spare = g.avail;
  uint16_t ch_hist[kChans][16];  // each channel's counts in the latest block
  for (int b = 0; b < kBlocks; ++b) {
    if (!g.newba[b]) {
      g.used[b] = g.used[b - 1];
      if (bap)
        for (int c = 0; c < kChans; ++c)
          for (int k = 0; k < 256; ++k) bap[b][c][k] = bap[b - 1][c][k];
    } else {
      const int skip = g.csnroffst[b] == 0 && g.fsnroffst[b][0] == 0;
      const int snroffset = 4 * (16 * g.csnroffst[b] + g.fsnroffst[b][0] - 240);
      uint16_t hist[16] = {};
      // Channel c over bins start..end-1. A full-band or LFE channel that
      // reuses the previous block's exponents at the same offsets has the
      // previous block's masking curve (see masks), hence its pointers.
      auto channel = [&](int c, int start, int end) {
        const bool same = b > 0 && c != kCpl && !g.expstr[b][c] && g.endmant[b - 1][c] == end &&
                          g.csnroffst[b] == g.csnroffst[b - 1] && g.fsnroffst[b][c] == g.fsnroffst[b - 1][c];
        if (same) {
          if (bap)
            for (int k = start; k < end; ++k) bap[b][c][k] = bap[b - 1][c][k];
        } else {
          for (int i = 0; i < 16; ++i) ch_hist[c][i] = 0;
          if (bap || skip || kFloor != -2048)
            ac3enc_bap(bap ? bap[b][c] : nullptr, g.psd[b][c], g.mask[b][c], snroffset, kFloor, skip, ch_hist[c], start,
                       end, kMasktab[start], 0);
          else  // counting only: by the psd runs of masks
            ac3enc_bap_count(&g.runs[b][c], g.mask[b][c], snroffset, ch_hist[c], start, end);
        }
        for (int i = 0; i < 16; ++i) hist[i] = static_cast<uint16_t>(hist[i] + ch_hist[c][i]);
      };
      if (g.cplinu[b]) channel(kCpl, g.cplstrtmant, g.cplendmant);
      for (int ch = 0; ch < g.nfchans; ++ch) channel(ch, 0, g.endmant[b][ch]);
      if (g.lfeon) channel(kLfe, 0, 7);
      g.used[b] = skip ? 0 : mantissa_bits(hist);
    }
    spare -= g.used[b];
    if (spare < 0 && !bap) return spare;
  }
  return spare;
}

// The slots of a block to write, as ac3enc_mant_quant_list lists
// them (at most one per bin of every channel), and their count.
uint32_t g_mant_list[kChans * 256];
int g_mant_count;

}  // namespace

// Block b's coefficients shifted left by their exponents, in place: each
// full-band channel over 0..endmant-1, the coupling channel over its range
// with the coupling exponents, the LFE's 7.
void ac3_enc_normalise_block(int b) {
  for (int ch = 0; ch < g.nfchans; ++ch) ac3enc_mant_norm(g.coef[b][ch], g.exps[b][ch], 0, g.endmant[b][ch]);
  if (g.cplinu[b]) ac3enc_mant_norm(g.cplcoef[b], g.exps[b][kCpl], g.startmant[b][kCpl], g.endmant[b][kCpl]);
  if (g.lfeon) ac3enc_mant_norm(g.coef[b][5], g.exps[b][kLfe], 0, g.endmant[b][kLfe]);
}

// Bit-allocation flags and masking curves of all blocks.
void ac3_enc_masks() {
  int16_t leak_f[kChans], leak_s[kChans];
  for (int b = 0; b < kBlocks; ++b) {
    g.baie[b] = b == 0;
    g.snroffste[b] = b == 0 || (g.cplinu[b] && !g.cplinu[b - 1]);
    g.deltbaie[b] = b > 0 && g.cplinu[b] && !g.cplinu[b - 1];
    g.newba[b] = b == 0 || g.snroffste[b] || g.deltbaie[b];
    int16_t fl_min = 0x7fff, sl_min = 0x7fff;
    for (int ch = 0; ch < g.nfchans; ++ch) {
      if (g.expstr[b][ch]) g.newba[b] = 1;
      channel_mask(b, ch, g.endmant[b][ch], &leak_f[ch], &leak_s[ch]);
      const int16_t fl = leak_f[ch], sl = leak_s[ch];
      if (g.chincpl[b][ch]) {
        if (fl < fl_min) fl_min = fl;
        if (sl < sl_min) sl_min = sl;
      }
    }
    if (g.lfeon) {
      if (g.expstr[b][kLfe]) g.newba[b] = 1;
      channel_mask(b, kLfe, 7, &leak_f[kLfe], &leak_s[kLfe]);
    }
    g.cplleake[b] = 0;
    if (g.cplinu[b]) {
      auto code = [](int v) {
        v -= 768;
        if (v < 0) v = 0;
        if (v > 1792) v = 1792;
        return static_cast<int16_t>((v & ~255) + 768);
      };
      g.cplfleak[b] = code(fl_min);
      g.cplsleak[b] = code(sl_min);
      g.cplleake[b] =
          b == 0 || !g.cplinu[b - 1] || g.cplfleak[b] != g.cplfleak[b - 1] || g.cplsleak[b] != g.cplsleak[b - 1];
      if (g.cplleake[b] || g.expstr[b][kCpl]) g.newba[b] = 1;
      int16_t fl = g.cplfleak[b], sl = g.cplsleak[b];
      ac3enc_mask(g.exps[b][kCpl], g.psd[b][kCpl], g.mask[b][kCpl], g.cplstrtmant, g.cplendmant,
                  kMasktab[g.cplstrtmant], kSdecay, kFdecay, kSgain, kFgain, kDbknee, &fl, &sl, g.fscod);
      ac3enc_bap_runs(g.psd[b][kCpl], g.cplstrtmant, g.cplendmant, &g.runs[b][kCpl]);
    } else if (b > 0) {
      g.cplfleak[b] = g.cplfleak[b - 1];
      g.cplsleak[b] = g.cplsleak[b - 1];
    }
  }
}

// The sync information at the current output position.
void ac3_enc_write_syncinfo() {
  put(0x0b77, 16);
  put(0, 16);  // crc1, filled in at the end
  put(static_cast<uint32_t>(g.fscod), 2);
  put(static_cast<uint32_t>(g.frmsizecod), 6);
}

void ac3_enc_write_bsi() {
  put(4, 5);  // bsid
  put(0, 3);  // bsmod
  put(static_cast<uint32_t>(g.acmod), 3);
  if ((g.acmod & 1) && g.acmod != 1) put(0, 2);  // cmixlev
  if (g.acmod & 4) put(0, 2);                    // surmixlev
  if (g.acmod == 2) put(0, 2);                   // dsurmod
  put(static_cast<uint32_t>(g.lfeon), 1);
  put(static_cast<uint32_t>(g.dialnorm), 5);
  put(1, 1);  // compre
  put(static_cast<uint16_t>(g.compr) >> 8, 8);
  put(0, 1);  // langcode
  put(0, 1);  // audprodie
  if (g.acmod == 0) {
    put(static_cast<uint32_t>(g.dialnorm2), 5);
    put(1, 1);  // compr2e
    put(static_cast<uint16_t>(g.compr2) >> 8, 8);
    put(0, 1);  // langcod2e
    put(0, 1);  // audprodi2e
  }
  put(0, 1);  // copyrightb
  put(1, 1);  // origbs
  put(0, 1);  // timecod1e
  put(0, 1);  // timecod2e
  put(0, 1);  // addbsie
}

// The frame from its start: sync and bit-stream information; H, the bits
// they take.
void ac3_enc_write_header() {
  ac3enc_bits_start(g.output);
  ac3_enc_write_syncinfo();
  ac3_enc_write_bsi();
  g.H = bits_written();
}

// Bits of each block's side information and their fit in the frame: 0, or
// status 1 with the error bit of the part that overflows.
int ac3_enc_count_side_info() {
  for (int b = 0; b < kBlocks; ++b) {
    g.skiple[b] = g.skipl[b] = g.skipbits[b] = 0;
    g.csnroffst[b] = 0;
    g.side[b] = count_block(b);
  }
  int32_t sum = 0;
  for (int b = 0; b < kBlocks; ++b) sum += g.side[b];
  g.avail = g.T - (g.H + sum + 18);
  if (g.avail < 0) {
    ac3enc_error(AC3E_SIDE_FRAME);
    return AC3_ENC_ERR_RATE;
  }
  if (g.H + g.side[0] + g.side[1] > g.T58) {
    ac3enc_error(AC3E_SIDE_58);
    return AC3_ENC_ERR_RATE;
  }
  if (18 > g.T38) {
    ac3enc_error(AC3E_SIDE_38);
    return AC3_ENC_ERR_RATE;
  }
  return AC3_ENC_OK;
}

// One offset for the whole frame: a = 16 (csnroffst - 15) + fsnroffst.
void ac3_enc_set_offsets(int a) {
  for (int b = 0; b < kBlocks; ++b) {
    g.csnroffst[b] = static_cast<int16_t>((a + 240) >> 4);
    for (int c = 0; c < kChans; ++c) g.fsnroffst[b][c] = static_cast<int16_t>((a + 240) & 15);
  }
}

// Spreads the spare bits over the blocks; returns the smallest margin.
int32_t ac3_enc_skip_fields() {
  int32_t sum = 0;
  for (int b = 0; b < kBlocks; ++b) sum += g.used[b];
  const int32_t spare = g.avail - sum;
  if (spare < 0) {
    for (int b = 0; b < kBlocks; ++b) g.skiple[b] = g.skipl[b] = g.skipbits[b] = 0;
    g.padding = 0;
    return spare;
  }
  const int32_t target = (g.T + 3) / 6;
  int32_t run = g.H, goal = 0, left = spare;
  for (int b = 0; b < kBlocks; ++b) {
    run += g.side[b] + g.used[b];
    goal += target;
    int32_t shortfall = goal - run < left ? goal - run : left;
    if (shortfall >= 9) {
      int32_t l = (shortfall - 9) / 8;
      if (l > 511) l = 511;
      g.skiple[b] = 1;
      g.skipl[b] = static_cast<int16_t>(l);
      g.skipbits[b] = static_cast<int16_t>(9 + 8 * l);
      run += g.skipbits[b];
      left -= g.skipbits[b];
    } else {
      g.skiple[b] = g.skipl[b] = g.skipbits[b] = 0;
    }
  }
  g.padding = left;
  int32_t m = spare;
  const int32_t m58 = g.T58 - (g.H + g.side[0] + g.skipbits[0] + g.used[0] + g.side[1] + g.skipbits[1] + g.used[1]);
  const int32_t m38 = g.T38 - (g.used[5] + g.padding + 18);
  if (m58 < m) m = m58;
  if (m38 < m) m = m38;
  return m;
}

// One probe of the search: the bits the offset leaves (counted only; the
// pointers of the chosen offset are made once the search is over).
int32_t ac3_enc_probe_offset(int a) {
  ac3_enc_set_offsets(a);
  const int32_t spare = allocate(nullptr);
  return spare < 0 ? spare : ac3_enc_skip_fields();
}

// The probe that fitted last: its counts and offsets (the probes only
// count, so there are no pointers to keep).
void ac3_enc_keep_best() {
  for (int b = 0; b < kBlocks; ++b) {
    g.best_used[b] = g.used[b];
    g.best_csnroffst[b] = g.csnroffst[b];
    for (int c = 0; c < kChans; ++c) g.best_fsnroffst[b][c] = g.fsnroffst[b][c];
  }
}

// The kept probe's counts and offsets again, and its pointers into the
// current buffer.
void ac3_enc_restore_best() {
  for (int b = 0; b < kBlocks; ++b) {
    g.used[b] = g.best_used[b];
    g.csnroffst[b] = g.best_csnroffst[b];
    for (int c = 0; c < kChans; ++c) g.fsnroffst[b][c] = g.best_fsnroffst[b][c];
  }
  allocate(bap_cur());
}

// No offset fitted: no mantissa bits anywhere in the frame.
void ac3_enc_zero_allocation() {
  int16_t(*bap)[kChans][256] = bap_cur();
  for (int b = 0; b < kBlocks; ++b) {
    g.used[b] = 0;
    g.csnroffst[b] = 0;
    for (int c = 0; c < kChans; ++c) {
      g.fsnroffst[b][c] = 0;
      for (int k = 0; k < 256; ++k) bap[b][c][k] = 0;
    }
  }
}

// The largest offset that fits, by bisection over the whole range -240 ..
// 783: -240 (csnroffst and every fine offset 0) carries no mantissas and
// always fits once the side information does, 783 is the finest
// allocation. Ten probes settle it to one fine step (0.19 dB of mask), so
// the frame's bits go to mantissas at every rate.
int ac3_enc_offset_search(int32_t (*probe)(int)) {
  // In host mode the developer reads whole pointer arrays: none left over
  // from earlier frames.
  if (ac3_enc_host_enabled) memset(g.bap_buf, 0, sizeof(g.bap_buf));
  g.nprobes = 0;
  int found = 0;
  int lo = -240, hi = 784;  // lo fits (or is the empty allocation), hi does not
  while (hi - lo > 1) {
    const int a = (lo + hi) >> 1;
    if (g.nprobes < kMaxProbes) g.probes[g.nprobes++] = static_cast<int16_t>(a);
    if (probe(a) >= 0) {
      ac3_enc_keep_best();
      found = 1;
      lo = a;
    } else {
      hi = a;
    }
  }
  return found;
}

// The search, then the allocation it kept (or none) and its skip fields.
void ac3_enc_snr_search() {
  g.search_found = static_cast<int16_t>(ac3_enc_offset_search(ac3_enc_probe_offset));
  if (g.search_found)
    ac3_enc_restore_best();
  else
    ac3_enc_zero_allocation();
  ac3_enc_skip_fields();
  // Each channel's share of bins that carry bits, for the next frame's
  // exponent strategies.
  int16_t(*bap)[kChans][256] = bap_cur();
  for (int ch = 0; ch < g.nfchans; ++ch) {
    int32_t nz = 0, all = 0;
    for (int b = 0; b < kBlocks; ++b) {
      const int16_t* p = bap[b][ch];
      const int end = g.endmant[b][ch];
      for (int k = 0; k < end; ++k) nz += p[k] != 0;
      all += end;
    }
    g.bits_share[g.slot_of[ch]] = static_cast<int16_t>(all ? (nz << 8) / all : 256);
  }
}

namespace {

// The A/52 groups of channel c's exponents in block b (new exponents).
void group_channel(int b, int c) {
  const int s = g.expstr[b][c];
  const int size = s == 1 ? 1 : (s == 2 ? 2 : 4);
  const int first = c == kCpl ? g.startmant[b][c] : 1;
  const int count = (g.endmant[b][c] - first) / size;
  const int16_t* e = g.exps[b][c] + first;
  int16_t* gp = g.grp[b][c];
  for (int i = 0; i < count; ++i) gp[i] = e[i * size];
  ac3enc_exp_group(g.absexp[b][c], gp, 1, count, g.ngrps[b][c]);
}

}  // namespace

// Exponent groups of block b's channels with new exponents: the
// full-band channels, the coupling channel (its absolute exponent halved
// when written), the LFE.
void ac3_enc_group_exponents(int b) {
  for (int ch = 0; ch < g.nfchans; ++ch)
    if (g.expstr[b][ch]) group_channel(b, ch);
  if (g.cplinu[b] && g.expstr[b][kCpl]) group_channel(b, kCpl);
  if (g.lfeon && g.expstr[b][kLfe]) group_channel(b, kLfe);
}

// Block b's side information and skip field, checked against its count.
void ac3_enc_pack_block(int b) {
  const int32_t start = bits_written();
  block_fields(b);
  if (bits_written() - start != g.side[b] + g.skipbits[b]) ac3enc_error(AC3E_BLOCKLEN);
}

// Quantises block b's normalised mantissas in the channel order of the stream (the
// coupling channel after the first coupled channel, the LFE last) into
// qmant, listing the slots to write; open groups are completed with the
// quantisers' zero codes.
void ac3_enc_quantise_mantissas(int b) {
  for (int i = 0; i < 3; ++i) ac3enc_groups[i].count = 0;
  int16_t(*bap)[kChans][256] = bap_cur();
  bool cpl_done = false;
  int order[kChans + 1];
  int n = 0;
  for (int ch = 0; ch < g.nfchans; ++ch) {
    order[n++] = ch;
    if (g.cplinu[b] && g.chincpl[b][ch] && !cpl_done) {
      order[n++] = kCpl;
      cpl_done = true;
    }
  }
  if (g.lfeon) order[n++] = kLfe;
  uint32_t* list = g_mant_list;
  for (int i = 0; i < n; ++i) {
    const int c = order[i];
    const int start = c == kCpl ? g.cplstrtmant : 0;
    const int end = g.endmant[b][c];
    const int32_t* src = c == kCpl ? g.cplcoef[b] : g.coef[b][c == kLfe ? 5 : c];
    ac3enc_mant_quant_list(src, bap[b][c], g.qmant[c], start, end, &list);
  }
  ac3enc_group_close();
  g_mant_count = static_cast<int>(list - g_mant_list);
}

// Writes block b's mantissas; their bits must be the count of the search.
void ac3_enc_write_mantissas(int b) {
  const int32_t start = bits_written();
  ac3enc_mant_write_list(g_mant_list, g_mant_count);
  if (bits_written() - start != g.used[b]) ac3enc_error(AC3E_MANTBITS);
}

// Padding, auxdatae 0 and crcrsv 0: then exactly crc2 is left.
void ac3_enc_write_aux() {
  int32_t pad = g.padding;
  for (; pad >= 16; pad -= 16) ac3enc_put(0, 16);
  ac3enc_put(0, pad);
  ac3enc_put(0, 1);
  ac3enc_put(0, 1);
  if (g.T - bits_written() != 16) ac3enc_error(AC3E_TRAILER);
}

// crc1 (the reverse CRC that makes the first 5/8 check to zero) and crc2
// over the rest, in the stream's byte order.
void ac3_enc_write_crc() {
  ac3enc_put(0, 16);  // crc2 slot
  uint16_t* f = g.output;
  f[1] = 0;
  uint16_t crc1 = ac3enc_crc16_rev(f + 2, g.w58 - 2);
  f[1] = ac3_enc_swap ? static_cast<uint16_t>((crc1 >> 8) | (crc1 << 8)) : crc1;
  f[g.words - 1] = 0;
  uint16_t crc2 = ac3enc_crc16(f + g.w58, g.words - g.w58);
  f[g.words - 1] = ac3_enc_swap ? static_cast<uint16_t>((crc2 >> 8) | (crc2 << 8)) : crc2;
}
