// AC-3 encoder dynamic-range words: the per-block peak limiter, the
// compressor of a programme whose dynamic-range control is on, the frame
// gain and the compr limiter. Levels and gains are Q31 fractions on a
// logarithmic scale: 1.0 is 8 doublings of amplitude, 1/256 one dynrng step.
#include "src/audio/ac3enc/ac3enc_kernels.h"
#include "src/audio/ac3enc/ac3enc_state.h"

namespace ac3enc {

namespace {

// At this level the compressor's curve reaches zero cut, so quieter blocks are clamped to it.
constexpr int32_t kLevelCap = 0x1D42A5A1;
constexpr int32_t kStep = 268435;        // 1/8000
constexpr int32_t kTwelfth = 178956971;  // 1/12
constexpr int32_t kQuiet = 1398101;      // 1/1536
constexpr int32_t kQuiet2 = 2796203;     // 1/768

inline int32_t sat_add(int32_t a, int32_t b) { return ac3enc_sat(static_cast<int64_t>(a) + b); }

// x = L + c (prev - L) with c a Q31 coefficient.
inline int32_t smooth(int32_t l, int32_t prev, int32_t c) { return sat_add(l, ac3enc_mulq31(sat_add(prev, -l), c)); }

// Rounds to the high byte: at shift 15 a gain of -1/256 gives 0xff00, one dynrng step down. Shift
// 16 suits compr, whose steps are twice as large.
int16_t word_of(int32_t gain, int shift) { return static_cast<int16_t>((((gain >> shift) + 0x80) & ~0xff)); }

}  // namespace

// Returns the distance below full scale, 1/48 per halving, so louder means smaller: 0x40000000
// gives 1/48, and zero gives the maximum.
int32_t drc_level(int32_t v) {
  if (v <= 0) return 0x7fffffff;
  const int e = __builtin_clz(static_cast<uint32_t>(v)) - 1;  // v << e in [2^30, 2^31)
  uint64_t y = static_cast<uint64_t>(v) << e;                 // mantissa in [1, 2), Q30
  int64_t frac = 0;                                           // log2 of it, Q31
  for (int i = 1; i <= 31; ++i) {
    // Squaring doubles the logarithm, so a result of 2 or more means the next fraction bit is 1.
    y = (y * y) >> 30;
    if (y >= (1ull << 31)) {
      frac |= 1ll << (31 - i);
      y >>= 1;
    }
  }
  const int64_t doublings = (static_cast<int64_t>(e + 1) << 31) - frac;  // -log2(v / 2^31), Q31
  const int64_t r = doublings / 48;
  return r > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(r);
}

void drc_reset() {
  for (auto& s : g.drc_state) {
    s = State::Drc{0, 0, kLevelCap, kLevelCap, 0, 0, 0, 0};
  }
}

// Needs the frame's block levels, energies and downmix peaks; limiter and smoothing state carries
// over, so run it once per frame, in order.
void drc_frame() {
  const int programmes = g.acmod == 0 ? 2 : 1;
  for (int p = 0; p < programmes; ++p) {
    State::Drc& s = g.drc_state[p];
    const bool on = p == 0 ? g.drc : g.drc2;
    const int dialnorm = p == 0 ? g.dialnorm : g.dialnorm2;
    // One dialnorm step is 1/288, about 1 dB; 0 counts as 31.
    const int32_t dn = dialnorm == 0 ? 0 : static_cast<int32_t>((static_cast<int64_t>(31 - dialnorm) << 31) / 144 / 2);
    const int first = g.acmod == 0 ? p : 0;
    const int last = g.acmod == 0 ? p + 1 : g.nfchans;
    int16_t& level_word = p == 0 ? g.level_word : g.level_word2;
    if (!on) {
      s.slow = s.fast = kLevelCap;
      s.hold = s.flag = 0;
    }
    int32_t level[kBlocks];
    int32_t gmin = 0x7fffffff, lmin = 0x7fffffff;
    int32_t gain_b[kBlocks];
    for (int b = 0; b < kBlocks; ++b) {
      int32_t v = 0;
      int32_t pw = 0;
      for (int ch = first; ch < last; ++ch) {
        if (g.block_level[b][ch] > v) v = g.block_level[b][ch];
        if (g.energy[b][ch] > pw) pw = g.energy[b][ch];
      }
      // Matches the downmix peaks, which are 1/8 of the already halved samples; the limiter's
      // kTwelfth (four halvings) takes this shift out again.
      v >>= 4;
      if (g.acmod == 7) {
        if (g.dmx_prev > v) v = g.dmx_prev;
        if (g.dmx_peak[b] > v) v = g.dmx_peak[b];
        g.dmx_prev = g.dmx_peak[b];
      }
      level[b] = sat_add(drc_level(v), dn);
      if (level[b] < lmin) lmin = level[b];
      // Peak limiter.
      const int32_t x = sat_add(level[b], -(kTwelfth + kQuiet));
      // Six times a level difference is a gain (1/8 per doubling). A full-scale peak with dialnorm
      // 31 gives x near -1/1536, hence a limit near -1/256. The cut is immediate, holds 30 blocks,
      // then recovers by kStep per block.
      if ((static_cast<int64_t>(s.limit) + kStep) / 6 > x) {
        s.limit = ac3enc_sat(6ll * x);
        s.limit_hold = 30;
      } else if (s.limit_hold == 0) {
        s.limit = sat_add(s.limit, kStep);
      } else {
        --s.limit_hold;
      }
      int32_t gain = 0;
      if (on) {
        int32_t l = drc_level(pw);
        if ((l >> 16) < level_word) level_word = static_cast<int16_t>(l >> 16);
        if (l > kLevelCap) l = kLevelCap;
        if (l < s.slow) {
          // Only blocks more than about 6 dB quieter than the slow level use up this hold, roughly
          // 10.7 s at 48 kHz.
          s.hold = 2000;
          s.slow = smooth(l, s.slow, 0x7FD3FE19);
        } else if (l - s.slow < 0x0550A968) {
          s.slow = smooth(l, s.slow, 0x7FF9830E);
        } else if (s.hold > 0) {
          --s.hold;
        } else {
          s.slow = smooth(l, s.slow, 0x7FF9830E);
        }
        // Hysteresis: the fast level tracks the slow one until a block is about 10 dB louder, then
        // tracks the blocks themselves until one is no louder than the slow level.
        if (l >= s.slow)
          s.flag = 0;
        else if (l - s.slow <= -0x08DBC503)
          s.flag = 1;
        if (!s.flag) l = s.slow;
        s.fast = smooth(l, s.fast, 0x7E4E7AB7);
        // The gain runs from -1/2 (about 24 dB of cut) at 1/16 up to 0 at kLevelCap.
        if (s.fast < 0x08000000)
          gain = INT32_MIN / 2;
        else if (s.fast > kLevelCap)
          gain = 0;
        else
          gain = sat_add(INT32_MIN / 2, ac3enc_mulq31(ac3enc_sat(4ll * (s.fast - 0x08000000)), 0x60546093));
      }
      const int32_t gb = gain < s.limit ? gain : s.limit;
      gain_b[b] = gb;
      (p == 0 ? g.dynrng : g.dynrng2)[b] = word_of(gb, 15);
      if (gb < gmin) gmin = gb;
    }
    const int32_t frame_gain = on ? gmin : gain_b[kBlocks - 1];
    g.frame_dynrng[p] = word_of(frame_gain, 15);
    // compr limiter, per frame.
    const int32_t x2 = sat_add(lmin, -(0x04E38E39 + kTwelfth + kQuiet2));
    if ((static_cast<int64_t>(s.limit2) + 0x003126E9) / 6 > x2) {
      s.limit2 = ac3enc_sat(6ll * x2);
      s.limit2_hold = 5;
    } else if (s.limit2_hold == 0) {
      s.limit2 = sat_add(s.limit2, 0x003126E9);
    } else {
      --s.limit2_hold;
    }
    const int32_t cg = frame_gain < s.limit2 ? frame_gain : s.limit2;
    int16_t c = word_of(cg, 16);
    // A zero word is replaced by the smallest cut, one step down.
    if (c == 0) c = static_cast<int16_t>(0xff00);
    (p == 0 ? g.compr : g.compr2) = c;
  }
}

}  // namespace ac3enc
