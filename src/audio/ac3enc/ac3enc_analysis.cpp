// AC-3 encoder analysis: input conditioning, level measurement, transient
// detection and block switching, window and forward transform.
#include "src/audio/ac3enc/ac3enc_kernels.h"
#include "src/audio/ac3enc/ac3enc_state.h"
#include "src/audio/ac3enc/ac3enc_tables.h"

namespace ac3enc {

namespace {

// LFE low-pass filter, 4 sections.
constexpr int32_t kLfeCoef[20] = {
    static_cast<int32_t>(0x80B65237), 0x7E94D50F, 0x0812513B, static_cast<int32_t>(0xF7EE6751), 0x0812513B,
    static_cast<int32_t>(0x805360D0), 0x7F6006D1, 0x1C8661AE, static_cast<int32_t>(0xE37CFE58), 0x1C8661AE,
    static_cast<int32_t>(0x808C64FE), 0x7EEB1C43, 0x010B73D2, static_cast<int32_t>(0xFEF67B1C), 0x010B73D2,
    static_cast<int32_t>(0x801DB014), 0x7FCD24E1, 0x1142D491, static_cast<int32_t>(0xEEC169C2), 0x1142D491,
};

constexpr int32_t kSilence = 0x32002D;
constexpr int32_t kEarly[3] = {0x33333333, 0x20000000, 0x13333333};
constexpr int32_t kSwitch[3] = {0x0CCCCCCD, 0x0999999A, 0x06666666};

// Twice the high word of peak x t: the Q31 product.
inline int32_t scaled(int32_t peak, int32_t t) { return 2 * ac3enc_hi(peak, t); }

// Energy and extremes of a block's conditioned samples.
struct Measure {
  int64_t e = 0;  // sum of (y >> 4) squared
  int32_t hi = 0, lo = 0;
  inline void add(int32_t y) {
    const int32_t v = y >> 4;
    e += static_cast<int64_t>(v) * v;
    hi = y > hi ? y : hi;
    lo = y < lo ? y : lo;
  }
  // The largest |y| (saturating).
  int32_t peak() const {
    const int32_t l = lo == INT32_MIN ? INT32_MAX : -lo;
    return hi > l ? hi : l;
  }
};

// The input halved in place (6 dB of headroom for the transform, which
// doubles back) with the block's energy and extremes, two samples per pass.
// Nothing else is done to it: a high-pass against a converter's offset
// costs the coded signal its fidelity whatever its corner (0.7 Hz turns a
// 100 Hz tone 0.007 rad ahead, -43 dB of error; a corner slow enough for
// the low tones leaves the offset a low note's start puts in it for tens of
// seconds), and the transform codes a steady offset in its first bin.
template <bool kUnit>
void halve_block(int32_t* p, int st, Measure* lv) {
  int64_t e = 0;
  int32_t hi = 0, lo = 0;
  auto keep = [&](int32_t y) {
    const int32_t v = y >> 4;
    e += static_cast<int64_t>(v) * v;
    hi = y > hi ? y : hi;
    lo = y < lo ? y : lo;
  };
  for (int i = 0; i < 256; i += 2) {
    const int32_t y = p[kUnit ? i : i * st] >> 1;
    const int32_t yn = p[kUnit ? i + 1 : (i + 1) * st] >> 1;
    p[kUnit ? i : i * st] = y;
    p[kUnit ? i + 1 : (i + 1) * st] = yn;
    keep(y);
    keep(yn);
  }
  lv->e = e;
  lv->hi = hi;
  lv->lo = lo;
}

}  // namespace

// Input of block b of coded channel ch (5: the LFE): halving (and the
// LFE low-pass when on) in place in the caller's buffer, and the level
// measurement: energy, block level, the slot's peak level and the block's
// largest magnitude (in_peak, for the transient filter).
void analysis_input(int b, int ch) {
  int32_t* cur = static_cast<int32_t*>(ac3_enc_work[0]);  // 256 words of scratch
  const int slot = g.slot_of[ch];
  int32_t* p = g.in[ch] + 256 * b * g.stride[ch];
  const int st = g.stride[ch];
  const bool lfe_filter = ch == 5 && g.lfe_lowpass;
  Measure lv;
  if (!lfe_filter) {
    if (st == 1)
      halve_block<true>(p, 1, &lv);
    else
      halve_block<false>(p, st, &lv);
  } else {
    for (int i = 0; i < 256; ++i) cur[i] = p[i * st] >> 1;
    ac3enc_biquad(cur, cur, g.lfe_filter_state, kLfeCoef, 4);
    for (int i = 0; i < 256; ++i) {
      p[i * st] = cur[i];
      lv.add(cur[i]);
    }
  }
  const int64_t e = lv.e;
  const int32_t peak = lv.peak();
  g.in_peak[b][ch] = peak;
  g.energy[b][ch] = static_cast<int32_t>((static_cast<uint64_t>(e) * 2) >> 32);
  const int32_t twice = peak > 0x3fffffff ? 0x7fffffff : 2 * peak;
  const int32_t level = twice > g.prev_peak[slot] ? twice : g.prev_peak[slot];
  g.prev_peak[slot] = twice;
  g.block_level[b][ch] = level;
  const int16_t q15 = static_cast<int16_t>(level >> 16);
  if (q15 > g.levels[slot]) g.levels[slot] = q15;
}

// The transient detector's input filter on block b of full-band channel
// ch: the high-pass cascade over the conditioned samples (in the caller's
// buffer; gathered when strided), keeping each quarter's extremes.
void analysis_filter(int b, int ch) {
  int32_t* scratch = static_cast<int32_t*>(ac3_enc_work[0]);  // 768 words
  const int st = g.stride[ch];
  const int32_t* p = g.in[ch] + 256 * b * st;
  if (st != 1) {
    for (int i = 0; i < 256; ++i) scratch[i] = p[i * st];
    p = scratch;
  }
  ac3enc_biquad_peaks(p, g.hp_state[g.slot_of[ch]], ac3enc_hp_coef, g.hp_ext[b][ch], scratch + 256, g.in_peak[b][ch]);
}

// Transient detection on block b of full-band channel ch from its
// filtered quarters' extremes: segment peaks, the early flag and the block
// switch (in 3/2 the channel's strongest transient so far).
void analysis_transient(int b, int ch) {
  const int slot = g.slot_of[ch];
  const int32_t* ext = g.hp_ext[b][ch];
  int32_t seg[3][4];
  for (int s = 0; s < 4; ++s) {
    const int32_t hi = ext[2 * s], lo = ext[2 * s + 1];
    const int32_t l = lo == INT32_MIN ? INT32_MAX : -lo;  // the largest |v|, saturating
    seg[2][s] = hi > l ? hi : l;
  }
  seg[1][0] = seg[2][0] > seg[2][1] ? seg[2][0] : seg[2][1];
  seg[1][1] = seg[2][2] > seg[2][3] ? seg[2][2] : seg[2][3];
  seg[0][0] = seg[1][0] > seg[1][1] ? seg[1][0] : seg[1][1];
  const int nseg[3] = {1, 2, 4};

  const bool five = g.acmod == 7;
  if (b == 0 && five) {
    g.strongest[slot] = 0;
    g.strongest_blk[slot] = -1;
  }
  uint8_t early = 0, sw = 0;
  for (int j = 0; j < 3; ++j) {
    int32_t prev = g.seg_peaks[slot][j];
    for (int s = 0; s < nseg[j]; ++s) {
      const int32_t pk = seg[j][s];
      if (scaled(pk, kEarly[j]) > prev) early = 1;
      const int32_t v = scaled(pk, kSwitch[j]);
      if (!five) {
        if (v > prev) sw = 1;
      } else {
        const int64_t excess = static_cast<int64_t>(v) - prev;
        if (excess > g.strongest[slot]) {
          g.strongest[slot] = static_cast<int32_t>(excess);
          g.strongest_blk[slot] = static_cast<int16_t>(b);
          sw = 1;
        }
      }
      prev = pk;
    }
    g.seg_peaks[slot][j] = seg[j][nseg[j] - 1];
  }
  const bool silent = seg[0][0] < kSilence;
  // A block switches only when its energy is at least 64 times the
  // previous block's (18 dB): an attack out of quiet, where a long block
  // would smear its noise ahead of the attack. Two short transforms code
  // a steady sound far worse than one long one (speech with the onsets of
  // every syllable switched lost 10 dB), so a mere doubling is not enough.
  const bool no_rise = g.prev_energy[slot] > (g.energy[b][ch] >> 6);
  g.prev_energy[slot] = g.energy[b][ch];
  if (silent) early = 0;
  if (silent || no_rise) {
    sw = 0;
    if (five && g.strongest_blk[slot] == b) g.strongest_blk[slot] = -1;
  }
  g.pretrans[b][ch] = early;
  g.blksw[b][ch] = sw;
}

// Level analysis of block b: in 3/2 the largest magnitude of the block in
// the four downmixes Lt, Rt, Lo and Ro at 1/8 scale (centre and surround
// mix levels 0.7071), for the dynamic-range level; 0 in the other modes.
void analysis_level(int b) {
  if (g.acmod != 7) {
    g.dmx_peak[b] = 0;
    return;
  }
  constexpr int32_t kMix = 0x5A82799A;
  const int32_t* ch[5];
  for (int c = 0; c < 5; ++c) ch[c] = g.in[c] + 256 * b * g.stride[c];
  int32_t peak = 0;
  for (int i = 0; i < 256; ++i) {
    const int32_t l = ch[0][i * g.stride[0]] >> 3, r = ch[2][i * g.stride[2]] >> 3;
    const int32_t c = ac3enc_hi(ch[1][i * g.stride[1]], kMix) >> 2;
    const int32_t ls = ac3enc_hi(ch[3][i * g.stride[3]], kMix) >> 2;
    const int32_t rs = ac3enc_hi(ch[4][i * g.stride[4]], kMix) >> 2;
    const int32_t v[4] = {l + c - ls - rs, r + c + ls + rs, l + c + ls, r + c + rs};
    for (int32_t x : v) {
      const int32_t m = x < 0 ? -x - 1 : x;
      if (m > peak) peak = m;
    }
  }
  g.dmx_peak[b] = peak;
}

// The final block switch of block b of full-band channel ch (in 3/2 only
// the channel's strongest-transient block of the frame stays short), its
// gain range and dither flag.
void analysis_dither(int b, int ch) {
  const int slot = g.slot_of[ch];
  if (g.acmod == 7) g.blksw[b][ch] = static_cast<uint8_t>(b == g.strongest_blk[slot]);
  ac3_enc_gain_range(b, ch);
  g.dithflag[b][ch] = static_cast<uint8_t>(!g.blksw[b][ch] && !g.prev_blksw[slot]);
  g.prev_blksw[slot] = g.blksw[b][ch];
}

// Window and transform of block b of coded channel ch (5: the LFE, always
// long and only its coded bins); after block 5 the block becomes the
// history of the next frame.
void analysis_transform(int b, int ch) {
  int32_t* work = static_cast<int32_t*>(ac3_enc_work[0]) + 256;  // 512 words
  const bool lfe = ch == 5;
  const int slot = g.slot_of[ch];
  int32_t x[512];
  const int32_t* p = g.in[ch] + 256 * b * g.stride[ch];
  const int st = g.stride[ch];
  // The previous block: the saved history at block 0, later the
  // caller's (already conditioned) samples of block b - 1.
  const int32_t* h = b == 0 ? g.history[slot] : p - 256 * st;
  const int hs = b == 0 ? 1 : st;
  if (!lfe && g.blksw[b][ch]) {
    for (int n = 0; n < 256; ++n) {
      x[n] = 2 * ac3enc_hi(h[n * hs], kWindow[n]);
      x[256 + n] = 2 * ac3enc_hi(p[n * st], kWindow[255 - n]);
    }
    ac3enc_mdct_short(x, g.coef[b][ch], work);
  } else {
    // Long block: window and fold in one pass (the values of
    // ac3enc_mdct_long's fold of the windowed block, halved).
    int32_t* u = work;
    for (int n = 0; n < 128; ++n) {
      u[n] = -(ac3enc_hi(p[(127 - n) * st], kWindow[128 + n]) + ac3enc_hi(p[(128 + n) * st], kWindow[127 - n]));
      u[128 + n] = ac3enc_hi(h[n * hs], kWindow[n]) - ac3enc_hi(h[(255 - n) * hs], kWindow[255 - n]);
    }
    if (lfe)
      ac3enc_mdct_lfe(u, g.coef[b][ch], work + 256);
    else
      ac3enc_mdct_folded(u, g.coef[b][ch], work + 256);
  }
  if (b == kBlocks - 1) {
    int32_t* keep = g.history[slot];
    for (int n = 0; n < 256; ++n) keep[n] = p[n * st];
  }
}

// The LFE's input and transform of block b (its own histories only, so
// the two can run together block by block).
void analysis_lfe(int b) {
  analysis_input(b, 5);
  analysis_transform(b, 5);
}

// The analysis of the frame in two passes: input, level, filter and
// transient detection of every block and channel, then the final block
// switch, dither flags, window and transform.
void analysis_frame() {
  const int nfb = g.nfchans;
  for (int b = 0; b < kBlocks; ++b) {
    for (int ch = 0; ch < nfb; ++ch) {
      analysis_input(b, ch);
      analysis_filter(b, ch);
      analysis_transient(b, ch);
    }
    if (g.lfeon) analysis_input(b, 5);
    analysis_level(b);
  }
  for (int b = 0; b < kBlocks; ++b) {
    for (int ch = 0; ch < nfb; ++ch) {
      analysis_dither(b, ch);
      analysis_transform(b, ch);
    }
    if (g.lfeon) analysis_transform(b, 5);
  }
}

}  // namespace ac3enc

// gainrng = max(min(norm(level), 4) - 1, 0) for the block level of channel
// ch in block b (norm: redundant sign bits).
void ac3_enc_gain_range(int b, int ch) {
  int n = ac3enc_norm(ac3enc::g.block_level[b][ch]);
  if (n > 4) n = 4;
  ac3enc::g.gainrng[b][ch] = static_cast<int16_t>(n - 1 > 0 ? n - 1 : 0);
}
