// SBR high-band reconstruction: envelope decoding (delta directions,
// range checks, concealment, coupling), the 32-band complex QMF analysis
// of the core, HF generation by patching with second-order prediction,
// envelope adjustment (gains, limiter, noise floor, sines, smoothing) and
// the 64-band synthesis at the doubled rate.
#include "sbr_dec.h"

#include "acodec_fixpt.h"
#include "sbr_dec_qmf.h"

namespace aacdec {

using namespace acodec;

namespace {

constexpr int32_t kOne = 65536;  // 1.0 in Q16 (reflection coefficients, degrees of aliasing)
// The ratio between this analysis' band energies and the reference QMF
// scale the envelope levels are coded in (2^10.127): estimated energies
// are divided by it, noise and sine levels multiplied back.
constexpr sbr_fl kUnitInv = {0x40000000, -9};
constexpr sbr_fl kUnit = {0x40000000, 11};
// The real mode's banks (cosine-modulated with the bank's own prototype,
// which cancels their aliasing) have a gain 2^0.127 above it.
constexpr sbr_fl kUnitInvReal = {0x753163b5, -10};
constexpr sbr_fl kUnitReal = {0x45e6de44, 11};
// Output scale of the real mode's synthesis (Q28).
constexpr int32_t kOutGainReal = 6896000;
// Real mode: the real banks keep the energy of every band they are given,
// while the complex synthesis passes only the part of band signals that
// lies in the span of its analysis; patched bands with gains differing
// from band to band lose ~1.2 dB there (measured on the streams against
// the complex mode), so the real mode's gains are set that much lower.
constexpr sbr_fl kRealGain = {0x6117ad97, 0};  // 1.2 dB down in energy
constexpr sbr_fl kFlOne = {0x40000000, 1};
constexpr sbr_fl kFlZero = {0, SBR_FLOAT_ZERO_EXP};
// Limiter gains in the energy domain: 10^(-3/10), 1, 10^(3/10), 10^20.
constexpr sbr_fl kLimGain[4] = {{0x4026e73c, 0}, {0x40000000, 1}, {0x7fb260b5, 1}, {0x56bc75e2, 67}};
constexpr sbr_fl kGainCap = {0x4A817C80, 34};  // 10^10
constexpr sbr_fl kBoostCap = {0x50615F96, 2};  // 1.584893192^2

struct recip_n_table {
  sbr_fl v[49];
};
// 1 / n, n = 1..48 (entry 0: 1), for the means over the slots of an
// envelope and over the QMF bands of a scale-factor band.
constexpr recip_n_table make_recip_n() {
  recip_n_table t{};
  t.v[0] = kFlOne;
  for (int n = 1; n <= 48; ++n) {
    int b = 0;
    while ((2 << b) <= n) ++b;  // n in [2^b, 2^(b+1))
    uint64_t m = (uint64_t{1} << (31 + b)) / static_cast<uint64_t>(n);
    t.v[n] = m >= (uint64_t{1} << 31) ? sbr_fl{0x40000000, 1 - b} : sbr_fl{static_cast<int32_t>(m), -b};
  }
  return t;
}
constexpr recip_n_table kRecipN = make_recip_n();

inline sbr_fl fl_add(sbr_fl a, sbr_fl b) { return sbr_float_add(a, b); }
inline sbr_fl fl_mul(sbr_fl a, sbr_fl b) { return sbr_float_mul(a, b); }
inline sbr_fl fl_div(sbr_fl a, sbr_fl b) { return sbr_float_div(a, b); }

// A 64-bit energy sum as a pair.
sbr_fl fl_from_u64(uint64_t x) {
  int e = 31;
  while (x >= (uint64_t{1} << 31)) {
    x >>= 1;
    ++e;
  }
  return sbr_float_norm({static_cast<int32_t>(x), e});
}

// The amplitude sqrt(v) of an energy v as a Q24 multiplier (up to 2^61).
int64_t amp_q24(sbr_fl v) {
  sbr_fl a = sbr_float_sqrt(v.m, v.e);
  if (a.m <= 0) return 0;
  int sh = a.e - 7;  // Q31 mantissa to Q24
  if (sh >= 30) return int64_t{1} << 61;
  if (sh >= 0) return static_cast<int64_t>(a.m) << sh;
  if (sh <= -32) return 0;
  return a.m >> -sh;
}

// x times a Q30 gain (the gains of an envelope are at most ~2 there).
inline int32_t mul_gain(int32_t x, int64_t g) { return sat32((static_cast<int64_t>(x) * g) >> 30); }

int32_t div_q(int64_t num, int64_t den, int q) {
  if (den == 0) return 0;
  int64_t a = den < 0 ? -den : den;
  while (a >= (int64_t{1} << 31)) {
    a >>= 1;
    den >>= 1;
    num >>= 1;
  }
  if (den == 0) return 0;
  int64_t n = num;
  int64_t lim = int64_t{1} << (62 - q);
  if (n >= lim || n <= -lim) return n > 0 ? kQ31Max : kQ31Min;
  return sat32((n << q) / den);
}

// v * 2^sh, saturated to 62 bits.
int64_t shift64(int64_t v, int sh) {
  if (sh <= -63) return v < 0 ? -1 : 0;
  if (sh < 0) return v >> -sh;
  if (sh > 62) sh = 62;
  int64_t lim = (int64_t{1} << 62) >> sh;
  if (v >= lim) return int64_t{1} << 62;
  if (v <= -lim) return -(int64_t{1} << 62);
  return v << sh;
}

// v times 2^sh (saturating when raised): a value moved between exponents.
inline int32_t rescale_value(int32_t v, int sh) {
  if (sh >= 0) return shl_sat(v, sh > 31 ? 31 : sh);
  return v >> (-sh > 31 ? 31 : -sh);
}

// ---- block exponents ----

// |v| or |v| - 1: enough for the bit length a headroom search needs.
inline uint32_t mag(int32_t v) { return static_cast<uint32_t>(v ^ (v >> 31)); }

// Largest magnitude of bands lo..hi-1 over slots from..to-1 (OR of the
// magnitudes: within a factor 2 of the largest, which is all a headroom
// search needs).
template <bool kComplex>
int32_t headroom_slots(const sbr_channel* ch, int from, int to, int lo, int hi) {
  uint32_t acc = 0;
  for (int j = from; j < to; ++j)
    for (int k = lo; k < hi; ++k) {
      int32_t a = ch->x[j][k][0];
      acc |= static_cast<uint32_t>(a ^ (a >> 31));
      if (kComplex) {
        int32_t b = ch->x[j][k][1];
        acc |= static_cast<uint32_t>(b ^ (b >> 31));
      }
    }
  return static_cast<int32_t>(acc & 0x7fffffffu);
}

// Bands lo..hi-1 of slots from..to-1 times 2^sh (saturating up).
template <bool kComplex>
void rescale_slots(sbr_channel* ch, int from, int to, int lo, int hi, int sh) {
  if (sh == 0) return;
  for (int j = from; j < to; ++j)
    for (int k = lo; k < hi; ++k) {
      ch->x[j][k][0] = rescale_value(ch->x[j][k][0], sh);
      if (kComplex) ch->x[j][k][1] = rescale_value(ch->x[j][k][1], sh);
    }
}

// ---- QMF banks ----

#include "sbr_dec_window.inc"
#include "sbr_dec_noise.inc"

// The window with its sign pattern: the standard's c (Q31).
struct signed_window {
  int32_t v[640];
};
constexpr signed_window make_signed_window() {
  signed_window w{};
  for (int m = 0; m < 640; ++m) w.v[m] = ((m >> 7) & 1) ? -kQmfWindow[m] : kQmfWindow[m];
  return w;
}
constexpr signed_window kWin = make_signed_window();

// e^{-i pi (k + 1/2) / 64} (Q31) for the analysis turn.
struct turn_table {
  int32_t v[32][2];
};
#include "sbr_dec_turn.inc"

// The bank's modulation, sum u[n] e^{i pi (k + 1/2)(2n - 319.5) / 64},
// turned to the standard's, sum u[n] e^{i pi (k + 1/2)(2n - 0.5) / 64}:
// times (-1)^k i e^{-i pi (k + 1/2) / 64}.
void turn_analysis(int32_t (*x)[2], int bands) {
  for (int k = 0; k < bands && k < 32; ++k) {
    const int32_t* w = kAnalysisTurn.v[k];
    int64_t a = x[k][0], b = x[k][1];
    int32_t re = static_cast<int32_t>((a * w[0] - b * w[1]) >> 31);
    int32_t im = static_cast<int32_t>((a * w[1] + b * w[0]) >> 31);
    // times i: (re, im) -> (-im, re); (-1)^k.
    if (k & 1) {
      x[k][0] = im;
      x[k][1] = -re;
    } else {
      x[k][0] = -im;
      x[k][1] = re;
    }
  }
}

// The analysis delay line is a ring of 320 words, newest sample first
// from ana_pos (no moves per slot).
// The core enters the delay line shifted right by the fewest bits (at
// most 7) that keep it, and the delay line's past samples brought to the
// same shift, within 2^24: a quiet core keeps its low bits. The frame's
// low band has exponent ana_shift - 7.
void analysis(const sbr_decoder* d, sbr_channel* ch, const int32_t* core, int bands) {
  uint32_t mc = 0, md = 0;
  for (int i = 0; i < 1024; ++i) mc |= static_cast<uint32_t>(core[i] ^ (core[i] >> 31));
  for (int i = 0; i < 320; ++i) md |= static_cast<uint32_t>(ch->ana[i] ^ (ch->ana[i] >> 31));
  auto bits = [](uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; };
  int sh = bits(mc) - 24;
  int sd = bits(md) + ch->ana_shift - 24;
  if (sd > sh) sh = sd;
  if (sh < 0) sh = 0;
  if (sh > 7) sh = 7;
  if (sh != ch->ana_shift) {
    int by = ch->ana_shift - sh;
    for (int i = 0; i < 640; ++i) ch->ana[i] = by > 0 ? ch->ana[i] << by : ch->ana[i] >> -by;
    ch->ana_shift = static_cast<uint8_t>(sh);
  }
  for (int s = 0; s < 32; ++s) {
    int pos = ch->ana_pos - 32;
    if (pos < 0) pos += 320;
    ch->ana_pos = static_cast<uint16_t>(pos);
    // The ring is kept twice over, so that the window reads it in one run.
    int32_t* a = ch->ana + pos;
    for (int j = 0; j < 32; ++j) a[31 - j] = a[31 - j + 320] = core[32 * s + j] >> sh;
    int32_t u[64];
    if (!d->complex_mode) {
      // The real mode's cosine-modulated bank has a prototype of its own.
      for (int n = 0; n < 64; ++n) {
        const int16_t* w = sbr_qmf_proto + 2 * n;
        const int32_t* x = a + n;
        int64_t acc = static_cast<int64_t>(x[0]) * w[0] - static_cast<int64_t>(x[64]) * w[128] +
                      static_cast<int64_t>(x[128]) * w[256] - static_cast<int64_t>(x[192]) * w[384] +
                      static_cast<int64_t>(x[256]) * w[512];
        u[n] = static_cast<int32_t>(acc >> 15);
      }
      d->ops.analysis_mod(u, ch->x[8 + s], bands);
      continue;
    }
    for (int n = 0; n < 64; ++n) {
      const int32_t* w = kWin.v + 2 * n;
      const int32_t* x = a + n;
      int64_t acc = static_cast<int64_t>(x[0]) * w[0] + static_cast<int64_t>(x[64]) * w[128] +
                    static_cast<int64_t>(x[128]) * w[256] + static_cast<int64_t>(x[192]) * w[384] +
                    static_cast<int64_t>(x[256]) * w[512];
      u[n] = static_cast<int32_t>(acc >> 31);
    }
    d->ops.analysis_mod(u, ch->x[8 + s], bands);
  }
}

// One synthesis slot of n bands (64, or 32 when downsampled): n samples
// written every word of out from 16-bit position n * slot, at bit offset
// shift. The channel keeps the last 10 modulated slots (2n values each,
// newest at v_slot); output sample j sums tap i = 10n - 1 - j - n r of
// the slot r back, r = 0..9, the sign flipping every 2n taps. The
// downsampled bank windows with every second prototype tap.
// The real mode's windowing with its own prototype: output sample j sums
// tap i = 10n - 1 - j - n r of the slot r back, r = 0..9, the sign
// flipping every 2n taps; the downsampled bank windows with every second
// tap.
void synthesis_window_real(sbr_channel* ch, int vs, int slot, int n, uint32_t* out, int shift) {
  int block = 2 * n, step = 64 / n, taps = 10 * n;
  static const int8_t kSign[10] = {1, 1, -1, -1, 1, 1, -1, -1, 1, 1};
  const int16_t* pr[10];
  const int32_t* pv[10];
  for (int r = 0; r < 10; ++r) {
    pr[r] = sbr_qmf_proto + step * (taps - 1 - n * r);
    pv[r] = ch->v[(vs + r) % 10] + ((r & 1) ? n - 1 : block - 1);
  }
  for (int j = 0; j < n; ++j) {
    int64_t acc = 0;
    for (int r = 0; r < 10; ++r) {
      int64_t p = (static_cast<int64_t>(pr[r][-step * j]) * pv[r][-j]) >> 15;
      acc += kSign[r] * p;
    }
    int32_t pcm = sat32((static_cast<int64_t>(sat32(acc)) * kOutGainReal + (int64_t{1} << 27)) >> 28);
    if (pcm > 32767) pcm = 32767;
    if (pcm < -32768) pcm = -32768;
    // The bank's prototype is half a tap shorter than the standard's: at
    // the full rate its output is held back a sample to line up with it.
    int16_t y = static_cast<int16_t>(pcm);
    if (n == 64) {
      int16_t t = y;
      y = ch->out_last;
      ch->out_last = t;
    }
    uint32_t* w = out + n * slot + j;
    *w = (*w & ~(0xffffu << shift)) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << shift);
  }
}

void synthesis_slot(const sbr_decoder* d, const int32_t (*x)[2], sbr_channel* ch, int slot, int n, int bands,
                    uint32_t* out, int shift) {
  int vs = ch->v_slot == 0 ? 9 : ch->v_slot - 1;
  ch->v_slot = static_cast<uint8_t>(vs);
  d->ops.synthesis_mod(x, n, bands, ch->v[vs]);
  if (!d->complex_mode) {
    synthesis_window_real(ch, vs, slot, n, out, shift);
    return;
  }
  // Output sample j sums c(64 r + j) (downsampled: c(64 r + 2 j)) times
  // value j of the slot r back, from the upper half of its 2n values for
  // odd r. The window's magnitudes at one j add up to less than 2, so the
  // 64-bit sum of Q31 products cannot overflow.
  const int32_t* pv[10];
  for (int r = 0; r < 10; ++r) pv[r] = ch->v[(vs + r) % 10] + ((r & 1) ? n : 0);
  uint32_t* o = out + n * slot;
  const uint32_t keep = ~(0xffffu << shift);
  const int step = n == 64 ? 1 : 2;
  for (int j = 0; j < n; ++j) {
    const int32_t* w = kWin.v + step * j;
    int64_t acc = static_cast<int64_t>(w[0]) * pv[0][j] + static_cast<int64_t>(w[64]) * pv[1][j] +
                  static_cast<int64_t>(w[128]) * pv[2][j] + static_cast<int64_t>(w[192]) * pv[3][j] +
                  static_cast<int64_t>(w[256]) * pv[4][j] + static_cast<int64_t>(w[320]) * pv[5][j] +
                  static_cast<int64_t>(w[384]) * pv[6][j] + static_cast<int64_t>(w[448]) * pv[7][j] +
                  static_cast<int64_t>(w[512]) * pv[8][j] + static_cast<int64_t>(w[576]) * pv[9][j];
    // The synthesis scale: 1/32 of the windowed sum.
    int64_t pcm = (acc + (int64_t{1} << 35)) >> 36;
    if (pcm > 32767) pcm = 32767;
    if (pcm < -32768) pcm = -32768;
    o[j] = (o[j] & keep) | (static_cast<uint32_t>(static_cast<uint16_t>(pcm)) << shift);
  }
}

// The standard's analysis modulation (complex), and its real part for the
// real mode.
void analysis_mod_complex(const int32_t* u, int32_t (*x)[2], int bands) {
  sbr_qmf_analysis_mod(u, x, bands);
  turn_analysis(x, bands);
}

// ---- envelope decoding ----

using levels = sbr_levels;

int band_table(const sbr_header* h, int res, const uint8_t** f) {
  *f = res ? h->t.f_high : h->t.f_low;
  return res ? h->t.n_high : h->t.n_low;
}

// Last values of a channel that a time-coded first envelope and noise
// floor of the frame continue.
struct sbr_prev {
  int16_t env[64];
  int16_t noise[SBR_MAX_NOISE];
};

// The last values in the frame's coupling mode: a pair that changed mode
// since the last frame has them converted so that time-coded values
// continue from a sensible level. A former balance channel takes the
// other channel's values, a new level channel the mean of both channels,
// a new balance channel the centre (equal levels).
void prev_values(sbr_frame_data* const* fd, sbr_channel* const* chs, int channels, sbr_prev* p) {
  for (int c = 0; c < channels; ++c) {
    for (int k = 0; k < 64; ++k) p[c].env[k] = chs[c]->prev_env[k];
    for (int i = 0; i < SBR_MAX_NOISE; ++i) p[c].noise[i] = chs[c]->prev_noise[i];
  }
  if (channels != 2) return;
  for (int c = 0; c < 2; ++c) {
    const sbr_channel* ch = chs[c];
    const sbr_channel* other = chs[1 - c];
    int now = fd[c]->coupling;
    if (now == ch->prev_coupling) continue;
    if (ch->prev_coupling == 2) {
      for (int k = 0; k < 64; ++k) p[c].env[k] = other->prev_env[k];
      for (int i = 0; i < SBR_MAX_NOISE; ++i) p[c].noise[i] = other->prev_noise[i];
    } else if (now == 1) {
      for (int k = 0; k < 64; ++k) p[c].env[k] = static_cast<int16_t>((ch->prev_env[k] + other->prev_env[k]) >> 1);
      for (int i = 0; i < SBR_MAX_NOISE; ++i)
        p[c].noise[i] = static_cast<int16_t>((ch->prev_noise[i] + other->prev_noise[i]) >> 1);
    } else if (now == 2) {
      int16_t centre = fd[c]->amp_res ? 12 : 24;
      for (int k = 0; k < 64; ++k) p[c].env[k] = centre;
      for (int i = 0; i < SBR_MAX_NOISE; ++i) p[c].noise[i] = 12;
    }
  }
}

// Delta decoding of one channel into absolute values (per band index);
// 0 when a value leaves its range or the frame cannot continue the last.
int delta_decode(const sbr_header* h, sbr_frame_data* f, const sbr_channel* ch, const sbr_prev* p) {
  int16_t prev[64];
  for (int k = 0; k < 64; ++k) prev[k] = p->env[k];
  int max = f->coupling == 2 ? (f->amp_res ? 24 : 48) : (f->amp_res ? 35 : 70);
  if (f->df_env[0] && f->grid.t_e[0] != ch->prev_start) return 0;
  for (int e = 0; e < f->grid.num_env; ++e) {
    const uint8_t* t;
    int n = band_table(h, f->grid.freq_res[e], &t);
    for (int i = 0; i < n; ++i) {
      int v = f->df_env[e] ? prev[t[i]] + f->env[e][i] : (i ? f->env[e][i - 1] : 0) + f->env[e][i];
      if (v < 0) v = 0;
      if (v > max) return 0;
      f->env[e][i] = static_cast<int16_t>(v);
    }
    for (int i = 0; i < n; ++i)
      for (int k = t[i]; k < t[i + 1]; ++k) prev[k] = f->env[e][i];
  }
  int qmax = f->coupling == 2 ? 24 : 35;
  for (int q = 0; q < f->grid.num_noise; ++q)
    for (int i = 0; i < h->t.n_noise; ++i) {
      int v = f->df_noise[q] ? (q ? f->noise[q - 1][i] : p->noise[i]) + f->noise[q][i]
                             : (i ? f->noise[q][i - 1] : 0) + f->noise[q][i];
      f->noise[q][i] = static_cast<int16_t>(v < 0 ? 0 : (v > qmax ? qmax : v));
    }
  return 1;
}

// Concealment: one envelope over the frame stepping the last levels by one
// 3 dB step towards the target, the last noise floor, no sines.
void conceal_frame(const sbr_header* h, sbr_frame_data* f, const sbr_channel* ch) {
  sbr_grid* g = &f->grid;
  g->frame_class = 0;
  g->num_env = 1;
  g->t_e[0] = static_cast<uint8_t>(ch->prev_start < 0 ? 0 : ch->prev_start);
  g->t_e[1] = 16;
  g->freq_res[0] = 1;
  g->transient = -1;
  g->num_noise = 1;
  g->t_q[0] = g->t_e[0];
  g->t_q[1] = 16;
  f->amp_res = ch->prev_amp_res;
  int step = f->amp_res ? 1 : 2;
  int target = ch->prev_coupling == 2 ? (f->amp_res ? 12 : 24) : 0;
  for (int i = 0; i < h->t.n_high; ++i) {
    int v = ch->prev_env[h->t.f_high[i]];
    v = v > target ? v - step : (v < target ? v + step : v);
    f->env[0][i] = static_cast<int16_t>(v < 0 ? 0 : v);
  }
  for (int i = 0; i < h->t.n_noise; ++i) f->noise[0][i] = ch->prev_noise[i];
  for (int q = 0; q < SBR_MAX_NOISE; ++q) f->invf[q] = ch->prev_invf[q];
  for (int i = 0; i < SBR_MAX_HIGH; ++i) f->add_harmonic[i] = 0;
  f->add_harmonic_flag = 0;
  f->coupling = ch->prev_coupling;
}

void remember(const sbr_header* h, const sbr_frame_data* f, sbr_channel* ch) {
  int last = f->grid.num_env - 1;
  const uint8_t* t;
  int n = band_table(h, f->grid.freq_res[last], &t);
  for (int i = 0; i < n; ++i)
    for (int k = t[i]; k < t[i + 1]; ++k) ch->prev_env[k] = f->env[last][i];
  for (int i = 0; i < h->t.n_noise; ++i) ch->prev_noise[i] = f->noise[f->grid.num_noise - 1][i];
  ch->prev_start = static_cast<int8_t>(f->grid.t_e[f->grid.num_env] - 16);
  ch->prev_coupling = f->coupling;
  ch->prev_amp_res = f->amp_res;
}

// Energies and noise floors of one channel (or the pair's de-coupled left
// or right) per QMF band: E = 64 * 2^(h step), Q = 2^(6 - q); a coupled
// pair's level and balance values give E * 2 / (1 + 2^((pan - b) step))
// on the left and the same with b - pan on the right.
void to_levels(const sbr_header* h, const sbr_frame_data* f, const sbr_frame_data* bal, int right, levels* lv) {
  int pan = f->amp_res ? 12 : 24;
  for (int e = 0; e < f->grid.num_env; ++e) {
    const uint8_t* t;
    int n = band_table(h, f->grid.freq_res[e], &t);
    for (int i = 0; i < n; ++i) {
      sbr_float v = sbr_float_env(f->env[e][i], f->amp_res);
      if (bal) {
        int dv = right ? bal->env[e][i] - pan : pan - bal->env[e][i];
        sbr_fl p = sbr_float_unpack(sbr_float_env(dv, f->amp_res), SBR_ENV_BIAS);
        p.e -= 6;  // 2^(dv step)
        sbr_fl x = sbr_float_unpack(v, SBR_ENV_BIAS);
        x.e += 1;
        v = sbr_float_pack(fl_div(x, fl_add(kFlOne, p)), SBR_ENV_BIAS);
      }
      for (int k = t[i]; k < t[i + 1]; ++k) lv->e[e][k] = v;
    }
  }
  for (int q = 0; q < f->grid.num_noise; ++q)
    for (int i = 0; i < h->t.n_noise; ++i) {
      sbr_float v = sbr_float_noise(f->noise[q][i]);
      if (bal) {
        int dv = right ? bal->noise[q][i] - 12 : 12 - bal->noise[q][i];
        sbr_fl x = sbr_float_unpack(v, SBR_NOISE_BIAS);
        x.e += 1;
        v = sbr_float_pack(fl_div(x, fl_add(kFlOne, {0x40000000, dv + 1})), SBR_NOISE_BIAS);
      }
      for (int k = h->t.f_noise[i]; k < h->t.f_noise[i + 1]; ++k) lv->q[q][k] = v;
    }
}

// ---- HF generation ----

// Second-order prediction of low band k over the 38 slots (the frame and
// its history); the real mode uses the real parts only. rc is the
// first-order reflection coefficient -phi01 / phi11 (Q16, within +-1).
template <bool kComplex>
void lpc(const sbr_channel* ch, int k, int32_t a0[2], int32_t a1[2], int32_t* rc) {
  a0[0] = a0[1] = a1[0] = a1[1] = 0;
  *rc = 0;
  int32_t mx = 0;
  for (int j = 0; j < SBR_SLOTS; ++j)
    for (int p = 0; p < (kComplex ? 2 : 1); ++p) {
      int32_t v = ch->x[j][k][p];
      if (v < 0) v = v == kQ31Min ? kQ31Max : -v;
      if (v > mx) mx = v;
    }
  if (mx == 0) return;
  int sh = 0;
  while ((mx >> sh) >= (1 << 24)) ++sh;
  int lsh = 0;
  while (sh == 0 && lsh < 24 && (static_cast<int64_t>(mx) << (lsh + 1)) < (1 << 24)) ++lsh;
  int64_t xr[SBR_SLOTS], xi[SBR_SLOTS];
  for (int j = 0; j < SBR_SLOTS; ++j) {
    xr[j] = static_cast<int64_t>(ch->x[j][k][0] >> sh) << lsh;
    xi[j] = kComplex ? static_cast<int64_t>(ch->x[j][k][1] >> sh) << lsh : 0;
  }
  // phi[i][j] = sum_n x(n - i) conj x(n - j), n over the 38 slots from 2,
  // all five in one pass.
  int64_t pr[3][3] = {{0}}, pi[3][3] = {{0}};
  // With E(m) = |x(m)|^2, C1(m) = x(m) conj x(m - 1), C2(m) = x(m) conj
  // x(m - 2): phi01 = sum C1(2..39), phi12 = sum C1(1..38), phi11 = sum
  // E(1..38), phi22 = sum E(0..37), phi02 = sum C2(2..39).
  int64_t c1r = 0, c1i = 0, e1 = 0, s02r = 0, s02i = 0;
  for (int m = 2; m < SBR_SLOTS - 1; ++m) {
    c1r += xr[m] * xr[m - 1];
    if (kComplex) {
      c1r += xi[m] * xi[m - 1];
      c1i += xi[m] * xr[m - 1] - xr[m] * xi[m - 1];
    }
  }
  for (int m = 1; m < SBR_SLOTS - 2; ++m) e1 += xr[m] * xr[m] + (kComplex ? xi[m] * xi[m] : 0);
  for (int m = 2; m < SBR_SLOTS; ++m) {
    s02r += xr[m] * xr[m - 2];
    if (kComplex) {
      s02r += xi[m] * xi[m - 2];
      s02i += xi[m] * xr[m - 2] - xr[m] * xi[m - 2];
    }
  }
  auto c1_at = [&](int m, int64_t* re, int64_t* im) {
    *re = xr[m] * xr[m - 1] + (kComplex ? xi[m] * xi[m - 1] : 0);
    *im = kComplex ? xi[m] * xr[m - 1] - xr[m] * xi[m - 1] : 0;
  };
  int64_t ar, ai, br, bi;
  c1_at(SBR_SLOTS - 1, &ar, &ai);
  c1_at(1, &br, &bi);
  int64_t s01r = c1r + ar, s01i = c1i + ai, s12r = c1r + br, s12i = c1i + bi;
  auto e_at = [&](int m) { return xr[m] * xr[m] + (kComplex ? xi[m] * xi[m] : 0); };
  int64_t s11 = e1 + e_at(SBR_SLOTS - 2), s22 = e1 + e_at(0);
  pr[0][1] = s01r;
  pi[0][1] = s01i;
  pr[0][2] = s02r;
  pi[0][2] = s02i;
  pr[1][1] = s11;
  pr[1][2] = s12r;
  pi[1][2] = s12i;
  pr[2][2] = s22;
  int64_t m = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      int64_t a = pr[i][j] < 0 ? -pr[i][j] : pr[i][j], b = pi[i][j] < 0 ? -pi[i][j] : pi[i][j];
      if (a > m) m = a;
      if (b > m) m = b;
    }
  int s2 = 0;
  while ((m >> s2) >= (int64_t{1} << 29)) ++s2;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      pr[i][j] >>= s2;
      pi[i][j] >>= s2;
    }
  int64_t p11 = pr[1][1], p22 = pr[2][2];
  int64_t p12r = pr[1][2], p12i = pi[1][2], p01r = pr[0][1], p01i = pi[0][1], p02r = pr[0][2], p02i = pi[0][2];
  if (p11 > 0) {
    int64_t r = -p01r;
    if (r > p11) r = p11;
    if (r < -p11) r = -p11;
    *rc = static_cast<int32_t>((r << 16) / p11);
  }
  // d = phi22 phi11 - |phi12|^2 / (1 + 10^-6).
  int64_t q12 = p12r * p12r + p12i * p12i;
  int64_t det = p22 * p11 - q12 + q12 / 1000001;
  int32_t b1r = 0, b1i = 0, b0r = 0, b0i = 0;
  if (det != 0) {
    int64_t nr = (p01r * p12r - p01i * p12i) - p02r * p11;
    int64_t ni = (p01r * p12i + p01i * p12r) - p02i * p11;
    int64_t ad = det < 0 ? -det : det;
    if ((nr < 0 ? -nr : nr) / 4 >= ad || (ni < 0 ? -ni : ni) / 4 >= ad) return;
    b1r = div_q(nr, det, 28);
    b1i = div_q(ni, det, 28);
  }
  if (p11 != 0) {
    // -(phi01 + alpha1 * conj(phi12)) / phi11
    int64_t tr = p01r + ((static_cast<int64_t>(b1r) * p12r + static_cast<int64_t>(b1i) * p12i) >> 28);
    int64_t ti = p01i + ((static_cast<int64_t>(b1i) * p12r - static_cast<int64_t>(b1r) * p12i) >> 28);
    int64_t ap = p11 < 0 ? -p11 : p11;
    if ((tr < 0 ? -tr : tr) / 4 >= ap || (ti < 0 ? -ti : ti) / 4 >= ap) return;
    b0r = div_q(-tr, p11, 28);
    b0i = div_q(-ti, p11, 28);
  }
  auto big = [](int32_t r, int32_t i) {
    int64_t a = r >> 2, b = i >> 2;
    return a * a + b * b >= (int64_t{1} << 56);
  };
  if (big(b0r, b0i) || big(b1r, b1i)) return;
  a0[0] = b0r;
  a0[1] = b0i;
  a1[0] = b1r;
  a1[1] = b1i;
}

int32_t chirp(int mode, int prev_mode, int32_t prev_bw) {
  static const int32_t kBw[4] = {0, 49152, 58982, 64225};  // 0, 0.75, 0.9, 0.98 (Q16)
  int32_t bw = kBw[mode & 3];
  if (mode == 0 && prev_mode == 1) bw = 39322;  // 0.6
  if (mode == 1 && prev_mode == 0) bw = 39322;
  int32_t v = bw < prev_bw ? (bw * 3 + prev_bw) >> 2 : static_cast<int32_t>((bw * 59392LL + prev_bw * 6144LL) >> 16);
  if (v < 1024) v = 0;
  if (v > 65280) v = 65280;
  return v;
}

// The generator and the adjuster are not inlined into the channel's frame:
// their work arrays then share the stack one after the other instead of
// adding up in one frame (the decode task has 8 KiB).
__attribute__((noinline)) void hf_generate(sbr_decoder* d, const sbr_header* h, sbr_channel* ch,
                                           const sbr_frame_data* f) {
  const sbr_freq_tables& t = h->t;
  int32_t bw[SBR_MAX_NOISE];
  for (int q = 0; q < t.n_noise; ++q) {
    bw[q] = chirp(f->invf[q], ch->prev_invf[q], ch->prev_bw[q]);
    ch->prev_bw[q] = bw[q];
    ch->prev_invf[q] = f->invf[q];
  }
  const int r = h->rate_slots;
  int from = r * f->grid.t_e[0] + 2, to = r * f->grid.t_e[f->grid.num_env] + 2;
  if (to > SBR_SLOTS) to = SBR_SLOTS;
  // Coefficients once per source band, from two bands below the lowest
  // source band (the aliasing degree looks at the two lower neighbours).
  int lowest = h->patch.lowest;
  int first = lowest - 2 < 1 ? 1 : lowest - 2;
  int32_t a0[64][2] = {}, a1[64][2] = {}, rc[64] = {};
  for (int b = first; b < t.kx && b < 64; ++b) d->ops.autocorrelation(ch, b, a0[b], a1[b], &rc[b]);
  // Real mode: degree of aliasing between each low band and the one below
  // it, from the signs of their reflection coefficients (a band whose
  // energy sits at the border it shares with a neighbour that has its
  // energy there too aliases fully; one that merely borders it, by
  // 1 - r^2 of the neighbour).
  int32_t deg_low[64] = {};
  if (d->ops.alias_reduce) {
    for (int b = 2; b < t.kx && b < 64; ++b) {
      int even = (b & 1) == 0;
      int32_t r0 = even ? rc[b] : -rc[b], r1 = even ? rc[b - 1] : -rc[b - 1], r2 = even ? rc[b - 2] : -rc[b - 2];
      if (r0 >= 0) continue;
      int32_t part = static_cast<int32_t>(kOne - ((static_cast<int64_t>(rc[b - 1]) * rc[b - 1]) >> 16));
      if (r1 < 0) {
        deg_low[b] = kOne;
        if (r2 > 0) deg_low[b - 1] = part;
      } else if (r2 > 0) {
        deg_low[b] = part;
      }
    }
    for (int b = 0; b < 64; ++b) d->alias_deg[b] = 0;
  }
  for (int j = 0; j < SBR_SLOTS; ++j) d->slot_or[j] = 0;
  int k = t.kx;
  for (int p = 0; p < h->patch.num; ++p)
    for (int i = 0; i < h->patch.bands[p]; ++i, ++k) {
      int src = h->patch.src[p] + i;
      if (k >= 64 || src >= t.kx) continue;
      // The first band of a patch borders a band from another source.
      if (i > 0) d->alias_deg[k] = deg_low[src];
      int g = 0;
      while (g + 1 < t.n_noise && k >= t.f_noise[g + 1]) ++g;
      int64_t b = bw[g];
      int32_t c0[2] = {static_cast<int32_t>((a0[src][0] * b) >> 16), static_cast<int32_t>((a0[src][1] * b) >> 16)};
      int32_t c1[2] = {static_cast<int32_t>((((a1[src][0] * b) >> 16) * b) >> 16),
                       static_cast<int32_t>((((a1[src][1] * b) >> 16) * b) >> 16)};
      d->ops.hf_patch(ch, src, k, from, to, c0, c1, d->slot_or);
    }
  // Bands of the SBR range above the last patch carry no generated signal
  // (only the noise floor and sines the adjustment adds).
  for (int j = from; j < to; ++j)
    for (int b = h->patch.end; b < t.k2 && b < 64; ++b) ch->x[j][b][0] = ch->x[j][b][1] = 0;
}

void patch_complex(sbr_channel* ch, int src, int k, int from, int to, const int32_t c0[2], const int32_t c1[2],
                   uint32_t* slot_or) {
  for (int j = from; j < to; ++j) {
    const int32_t* x0 = ch->x[j][src];
    const int32_t* x1 = ch->x[j - 1][src];
    const int32_t* x2 = ch->x[j - 2][src];
    int64_t re = (static_cast<int64_t>(x0[0]) << 28) + static_cast<int64_t>(c0[0]) * x1[0] -
                 static_cast<int64_t>(c0[1]) * x1[1] + static_cast<int64_t>(c1[0]) * x2[0] -
                 static_cast<int64_t>(c1[1]) * x2[1];
    int64_t im = (static_cast<int64_t>(x0[1]) << 28) + static_cast<int64_t>(c0[0]) * x1[1] +
                 static_cast<int64_t>(c0[1]) * x1[0] + static_cast<int64_t>(c1[0]) * x2[1] +
                 static_cast<int64_t>(c1[1]) * x2[0];
    ch->x[j][k][0] = sat32(re >> 28);
    ch->x[j][k][1] = sat32(im >> 28);
    slot_or[j] |= mag(ch->x[j][k][0]) | mag(ch->x[j][k][1]);
  }
}

void patch_real(sbr_channel* ch, int src, int k, int from, int to, const int32_t c0[2], const int32_t c1[2],
                uint32_t* slot_or) {
  for (int j = from; j < to; ++j) {
    int64_t re = (static_cast<int64_t>(ch->x[j][src][0]) << 28) + static_cast<int64_t>(c0[0]) * ch->x[j - 1][src][0] +
                 static_cast<int64_t>(c1[0]) * ch->x[j - 2][src][0];
    ch->x[j][k][0] = sat32(re >> 28);
    slot_or[j] |= mag(ch->x[j][k][0]);
  }
}

// ---- HF adjustment ----

uint64_t energy_complex(const sbr_channel* ch, int k, int from, int to) {
  uint64_t s = 0;
  for (int j = from; j < to; ++j) {
    int64_t re = ch->x[j][k][0] >> 4, im = ch->x[j][k][1] >> 4;
    s += static_cast<uint64_t>(re * re) + static_cast<uint64_t>(im * im);
  }
  return s;
}

// A real band carries half the energy of its complex counterpart.
uint64_t energy_real(const sbr_channel* ch, int k, int from, int to) {
  uint64_t s = 0;
  for (int j = from; j < to; ++j) {
    int64_t re = ch->x[j][k][0] >> 4;
    s += static_cast<uint64_t>(re * re);
  }
  return 2 * s;
}

// Degree of aliasing of band k: the larger one of its two borders.
int32_t band_alias(const sbr_decoder* d, int k, int k2) {
  int32_t a = d->alias_deg[k];
  if (k + 1 < k2 && d->alias_deg[k + 1] > a) a = d->alias_deg[k + 1];
  return a;
}

// Real mode: neighbouring bands with aliasing and a gain form groups of at
// most four; each band's gain moves towards the group's mean gain (energy
// weighted) by its degree of aliasing, so that the aliasing of the real
// banks cancels again where the gains would have differed, and the
// group's energy is then restored.
void alias_reduce_real(const sbr_decoder* d, int kx, int k2, const sbr_fl* est, sbr_fl* g) {
  auto joins = [&](int k) { return g[k].m != 0 && band_alias(d, k, k2) > 0; };
  int k = kx;
  while (k < k2) {
    if (!joins(k)) {
      ++k;
      continue;
    }
    int start = k, end = k + 1;
    while (end < k2 && end <= start + 3 && joins(end)) ++end;
    k = end;
    if (end - start < 2) continue;
    sbr_fl sum_est = kFlZero, target = kFlZero;
    for (int b = start; b < end; ++b) {
      sum_est = fl_add(sum_est, est[b]);
      target = fl_add(target, fl_mul(est[b], g[b]));
    }
    if (sum_est.m == 0) continue;
    sbr_fl mean = fl_div(target, sum_est);
    sbr_fl after = kFlZero;
    for (int b = start; b < end; ++b) {
      int32_t a = band_alias(d, b, k2);
      if (a >= kOne) {
        g[b] = mean;
      } else {
        sbr_fl fa = {a << 15, 0}, fr = {(kOne - a) << 15, 0};  // Q16 to Q31
        g[b] = fl_add(fl_mul(fa, mean), fl_mul(fr, g[b]));
      }
      after = fl_add(after, fl_mul(est[b], g[b]));
    }
    if (after.m == 0) continue;
    sbr_fl restore = fl_div(target, after);
    for (int b = start; b < end; ++b) g[b] = fl_mul(g[b], restore);
  }
}

uint32_t apply_complex(sbr_decoder*, sbr_channel* ch, int j, int kx, int k2, const int64_t* g, const int32_t* qamp,
                       const int32_t* samp) {
  uint32_t acc = 0;
  for (int k = kx; k < k2; ++k) {
    int m = k - kx;
    int32_t* y = ch->x[j][k];
    int32_t re = mul_gain(y[0], g[k]), im = mul_gain(y[1], g[k]);
    if (qamp[k]) {
      int idx = (ch->noise_index + m + 1) & 511;
      re = add_sat(re, sat32((static_cast<int64_t>(kSbrNoise[idx][0]) * qamp[k]) >> 15));
      im = add_sat(im, sat32((static_cast<int64_t>(kSbrNoise[idx][1]) * qamp[k]) >> 15));
    }
    if (samp[k]) {
      int32_t s = samp[k];
      int p = ch->sine_index & 3;
      if (p == 0) re = add_sat(re, s);
      if (p == 2) re = sub_sat(re, s);
      int32_t si = (k & 1) ? -s : s;
      if (p == 1) im = add_sat(im, si);
      if (p == 3) im = sub_sat(im, si);
    }
    y[0] = re;
    y[1] = im;
    acc |= mag(re) | mag(im);
  }
  return acc;
}

// Real mode: the real parts only. A sine stands in the real part on every
// second slot; on the others (where the complex mode puts it in the
// imaginary part) it leaks into the two neighbouring bands, the band below
// the high band included, with the weight that cancels the image the real
// synthesis of the band alone leaves at the neighbour's centre: 0.0535
// with this prototype (a sine alone then comes out 51.6 dB above what
// else it makes; 23.9 dB with the 0.00815 that suits the standard
// prototype's steeper bands, 22.5 dB without any leak).
uint32_t apply_real(sbr_decoder* d, sbr_channel* ch, int j, int kx, int k2, const int64_t* g, const int32_t* qamp,
                    const int32_t* samp) {
  uint32_t acc = 0;
  constexpr int64_t kLeak = 114890375;  // 0.0535 (Q31)
  constexpr int64_t kInvSqrt2 = 46341;  // Q16
  static const int8_t kPhiRe[4] = {1, 0, -1, 0};
  int p = ch->sine_index & 3;
  int32_t sine[65] = {};
  int sines = 0;
  for (int k = kx; k < k2; ++k) {
    sine[k] = samp[k];
    sines |= sine[k];
  }
  for (int k = kx; k < k2; ++k) {
    int m = k - kx;
    int32_t* y = ch->x[j][k];
    int32_t re = mul_gain(y[0], g[k]);
    if (qamp[k]) {
      // Independent values in every slot and band: the real synthesis
      // gives them twice the output energy the complex one does (which
      // passes only what lies in the span of its analysis), so the noise
      // is set 3 dB lower to come out at the same level.
      int idx = (ch->noise_index + m + 1) & 511;
      int64_t q = qamp[k] * kInvSqrt2 >> 16;
      re = add_sat(re, sat32((kSbrNoise[idx][0] * q) >> 15));
    }
    if (kPhiRe[p]) re = add_sat(re, kPhiRe[p] * sine[k]);
    y[0] = re;
    acc |= mag(re);
  }
  if ((p & 1) && sines) {
    int lo = kx > 0 ? kx - 1 : 0;
    int32_t add[64] = {};
    for (int k = lo; k < k2; ++k) {
      int64_t below = k > kx ? kPhiRe[(p + 3) & 3] * static_cast<int64_t>(sine[k - 1]) : 0;
      int64_t above = k + 1 < k2 ? kPhiRe[(p + 1) & 3] * static_cast<int64_t>(sine[k + 1]) : 0;
      int64_t v = ((below + above) * kLeak) >> 31;
      // Sign alternating with the band, as these banks' phases need.
      add[k] = static_cast<int32_t>((k & 1) ? -v : v);
    }
    // Band kx - 1 belongs to the low band and its exponent.
    if (lo < kx) add[lo] = rescale_value(add[lo], d->leak_shift);
    for (int k = lo; k < k2; ++k) {
      ch->x[j][k][0] = add_sat(ch->x[j][k][0], add[k]);
      if (k >= kx) acc |= mag(ch->x[j][k][0]);
    }
  }
  return acc;
}

__attribute__((noinline)) void hf_adjust(sbr_decoder* d, const sbr_header* h, sbr_channel* ch, const sbr_frame_data* f,
                                         const levels* lv) {
  const sbr_freq_tables& t = h->t;
  int kx = t.kx, k2 = t.k2;
  // 0.03183050093751, 0.11516383427084, 0.21816949906249, 0.30150283239582,
  // 0.33333333333333 (Q24), the oldest slot's first.
  static const int64_t kSmooth[5] = {534026, 1932123, 3660273, 5058373, 5592405};
  // The smoothing sum (sum of w * v) / 2^24 over the newest slot and the four
  // before it. The values are scaled down first only as far as their size
  // needs to keep the products in 64 bits (a loud band's gains reach past
  // 2^44); below that the sum is the plain one.
  auto smooth5 = [](int64_t cur, const int64_t(*hist)[SBR_MAX_HIGH], int m) {
    int64_t big = cur < 0 ? -(cur + 1) : cur;
    for (int s = 0; s < 4; ++s) {
      const int64_t a = hist[s][m] < 0 ? -(hist[s][m] + 1) : hist[s][m];
      if (a > big) big = a;
    }
    int sh = 6;
    while (sh < 62 && (big >> sh) >= (int64_t{1} << 38)) ++sh;
    int64_t acc = kSmooth[4] * (cur >> sh);
    for (int s = 0; s < 4; ++s) acc += kSmooth[s] * (hist[s][m] >> sh);
    return sh <= 24 ? acc >> (24 - sh) : acc * (int64_t{1} << (sh - 24));
  };
  int8_t env_exp[SBR_MAX_ENV];
  uint8_t env_from[SBR_MAX_ENV], env_to[SBR_MAX_ENV];
  uint32_t env_or[SBR_MAX_ENV];
  int la = f->grid.transient;
  uint8_t sine_now[64] = {0};
  for (int i = 0; i < t.n_high; ++i) {
    int mid = (t.f_high[i] + t.f_high[i + 1]) >> 1;
    if (f->add_harmonic[i] && mid < 64) sine_now[mid] = 1;
  }
  for (int e = 0; e < f->grid.num_env; ++e) {
    int from = h->rate_slots * f->grid.t_e[e] + 2, to = h->rate_slots * f->grid.t_e[e + 1] + 2;
    if (to > SBR_SLOTS) to = SBR_SLOTS;
    int slots = to - from;
    if (slots <= 0) continue;
    int q = f->grid.num_noise == 2 && f->grid.t_e[e] >= f->grid.t_q[1] ? 1 : 0;
    int noise_on = !(e == la || (e == 0 && ch->prev_transient_end));
    const uint8_t* ft;
    int nres = band_table(h, f->grid.freq_res[e], &ft);
    // Energy domain: reference energy, estimate, gain, noise and sine
    // levels (0 marks an absent noise or sine).
    sbr_fl *eo = d->adj.eo, *ec = d->adj.ec, *g = d->adj.g, *qm = d->adj.qm, *sm = d->adj.sm;
    env_from[e] = env_to[e] = 0;
    env_or[e] = 0;
    uint8_t sine[64] = {0};
    // Sines: those new in this frame start at the transient envelope.
    for (int k = kx; k < k2; ++k) sine[k] = sine_now[k] && (e >= (la < 0 ? 0 : la) || ch->prev_sine[k]);
    // Mean over the slots (band energies are summed of values / 16), in
    // the reference scale.
    sbr_fl per_slot = fl_mul(kRecipN.v[slots < 48 ? slots : 48], d->complex_mode ? kUnitInv : kUnitInvReal);
    per_slot.e += 8 + 2 * ch->exp_low;
    for (int b = 0; b < nres; ++b) {
      int any = 0;
      for (int k = ft[b]; k < ft[b + 1]; ++k) any |= sine[k];
      uint64_t band_sum = 0;
      for (int k = ft[b]; k < ft[b + 1]; ++k) {
        uint64_t s = d->ops.band_energy(ch, k, from, to);
        band_sum += s;
        ec[k] = s ? fl_mul(fl_from_u64(s), per_slot) : kFlZero;
      }
      if (!h->interpol_freq) {
        int w = ft[b + 1] - ft[b];
        sbr_fl v = band_sum ? fl_mul(fl_mul(fl_from_u64(band_sum), per_slot), kRecipN.v[w < 48 ? w : 48]) : kFlZero;
        for (int k = ft[b]; k < ft[b + 1]; ++k) ec[k] = v;
      }
      for (int k = ft[b]; k < ft[b + 1]; ++k) {
        sbr_fl o = sbr_float_unpack(lv->e[e][k], SBR_ENV_BIAS);
        sbr_fl qo = sbr_float_unpack(lv->q[q][k], SBR_NOISE_BIAS);
        sbr_fl q1 = fl_add(kFlOne, qo);
        sbr_fl e1 = fl_add(kFlOne, ec[k]);
        eo[k] = o;
        qm[k] = fl_div(fl_mul(o, qo), q1);
        sm[k] = sine[k] ? fl_div(o, q1) : kFlZero;
        // With a sine in the band: E Q / ((1 + Ec)(1 + Q)); else
        // E / ((1 + Ec)(1 + Q)), or E / (1 + Ec) without noise.
        if (any)
          g[k] = fl_div(fl_mul(o, qo), fl_mul(e1, q1));
        else
          g[k] = fl_div(o, noise_on ? fl_mul(e1, q1) : e1);
      }
    }
    // Limiter and compensation per limiter band.
    for (int b = 0; b < h->n_lim; ++b) {
      int lo = h->f_lim[b], hi = h->f_lim[b + 1];
      if (lo < kx) lo = kx;
      if (hi > k2) hi = k2;
      if (lo >= hi) continue;
      sbr_fl so = kFlZero, sc = kFlZero;
      for (int k = lo; k < hi; ++k) {
        so = fl_add(so, eo[k]);
        sc = fl_add(sc, ec[k]);
      }
      sbr_fl gmax = fl_mul(kLimGain[h->limiter_gains & 3], fl_div(so, sc));
      if (sbr_float_less(kGainCap, gmax)) gmax = kGainCap;
      for (int k = lo; k < hi; ++k)
        if (sbr_float_less(gmax, g[k])) {
          if (qm[k].m) qm[k] = fl_mul(qm[k], fl_div(gmax, g[k]));
          g[k] = gmax;
        }
      sbr_fl den = kFlZero;
      for (int k = lo; k < hi; ++k) {
        den = fl_add(den, fl_mul(ec[k], g[k]));
        if (sm[k].m)
          den = fl_add(den, sm[k]);
        else if (noise_on)
          den = fl_add(den, qm[k]);
      }
      sbr_fl boost = fl_div(so, den);
      if (sbr_float_less(kBoostCap, boost)) boost = kBoostCap;
      for (int k = lo; k < hi; ++k) {
        g[k] = fl_mul(g[k], boost);
        qm[k] = fl_mul(qm[k], boost);
        sm[k] = fl_mul(sm[k], boost);
      }
    }
    if (d->ops.alias_reduce) {
      d->ops.alias_reduce(d, kx, k2, ec, g);
      for (int k = kx; k < k2; ++k) g[k] = fl_mul(g[k], kRealGain);
    }
    int smooth = h->smoothing_mode == 0 && noise_on;
    const sbr_fl unit = d->complex_mode ? kUnit : kUnitReal;
    // Amplitudes (Q24): gains, noise levels (kept for the smoothing even
    // where a sine or a transient leaves the noise out), sines.
    int64_t *gcur = d->adj.gcur, *qcur = d->adj.qcur, *sabs = d->adj.sabs;
    for (int k = kx; k < k2; ++k) {
      gcur[k] = amp_q24(g[k]);
      // The noise table is the standard's: its levels apply as they are.
      qcur[k] = amp_q24(fl_mul(qm[k], unit));
      sabs[k] = sm[k].m ? amp_q24(fl_mul(sm[k], unit)) : 0;
    }
    if (!ch->hist_valid || d->reset) {
      for (int s = 0; s < 4; ++s)
        for (int k = kx; k < k2; ++k) {
          ch->gain_hist[s][k - kx] = gcur[k];
          ch->noise_hist[s][k - kx] = qcur[k];
        }
      ch->hist_valid = 1;
    }
    // Noise goes where no sine is and the envelope is no transient one.
    uint8_t noisy[64];
    for (int k = kx; k < k2; ++k) noisy[k] = noise_on && !sm[k].m;
    // The envelope's block exponent: its largest band value times its
    // largest gain (smoothed ones included) plus its largest noise and
    // sine amplitudes stay below 2^30.
    int64_t gmax_all = 0, ns_max = 0;
    for (int k = kx; k < k2; ++k) {
      int m = k - kx;
      if (gcur[k] > gmax_all) gmax_all = gcur[k];
      int64_t qk = noisy[k] ? qcur[k] : 0;
      if (smooth)
        for (int s = 0; s < 4; ++s) {
          if (ch->gain_hist[s][m] > gmax_all) gmax_all = ch->gain_hist[s][m];
          if (noisy[k] && ch->noise_hist[s][m] > qk) qk = ch->noise_hist[s][m];
        }
      if (qk + sabs[k] > ns_max) ns_max = qk + sabs[k];
    }
    uint32_t xor_env = 0;
    for (int j = from; j < to; ++j) xor_env |= d->slot_or[j];
    int32_t xmax = static_cast<int32_t>(xor_env & 0x7fffffffu);
    sbr_fl bound = fl_mul(fl_from_u64(static_cast<uint64_t>(gmax_all)), sbr_float_from_int(xmax));
    bound.e += ch->exp_low - 24;
    sbr_fl ns = fl_from_u64(static_cast<uint64_t>(ns_max));
    ns.e -= 24;
    bound = sbr_float_norm(fl_add(bound, ns));
    int exp_env = bound.m ? bound.e - 30 : ch->exp_low;
    env_exp[e] = static_cast<int8_t>(exp_env);
    env_from[e] = static_cast<uint8_t>(from);
    env_to[e] = static_cast<uint8_t>(to);
    int gshift = 6 + ch->exp_low - exp_env, nshift = -exp_env - 24;
    d->leak_shift = static_cast<int8_t>(exp_env - ch->exp_low);
    int32_t *qfix = d->adj.qfix, *samp = d->adj.samp;
    for (int k = kx; k < k2; ++k) {
      qfix[k] = noisy[k] ? static_cast<int32_t>(shift64(qcur[k], nshift)) : 0;
      samp[k] = static_cast<int32_t>(shift64(sabs[k], nshift));
    }
    // After four slots the smoothing history holds only this envelope's
    // values: from there on (and without smoothing) they are fixed.
    int64_t* gfix = d->adj.gfix;
    for (int k = kx; k < k2; ++k) gfix[k] = shift64(gcur[k], gshift);
    for (int j = from; j < to; ++j) {
      int64_t* gs = d->adj.gs;
      int32_t* qs = d->adj.qs;
      const int64_t* gj = gfix;
      const int32_t* qamp = qfix;
      if (j - from < 4) {
        if (smooth) {
          // The standard's smoothing filter over the last five slots
          // (Q24 weights, the newest slot's first).
          for (int k = kx; k < k2; ++k) {
            int m = k - kx;
            gs[k] = shift64(smooth5(gcur[k], ch->gain_hist, m), gshift);
            if (noisy[k]) {
              qs[k] = static_cast<int32_t>(shift64(smooth5(qcur[k], ch->noise_hist, m), nshift));
            } else {
              qs[k] = 0;
            }
          }
          gj = gs;
          qamp = qs;
        }
        for (int k = kx; k < k2; ++k) {
          int m = k - kx;
          for (int s = 0; s < 3; ++s) {
            ch->gain_hist[s][m] = ch->gain_hist[s + 1][m];
            ch->noise_hist[s][m] = ch->noise_hist[s + 1][m];
          }
          ch->gain_hist[3][m] = gcur[k];
          ch->noise_hist[3][m] = qcur[k];
        }
      }
      env_or[e] |= d->ops.apply(d, ch, j, kx, k2, gj, qamp, samp);
      ch->noise_index = static_cast<uint16_t>((ch->noise_index + (k2 - kx)) & 511);
      ch->sine_index = static_cast<uint8_t>((ch->sine_index + 1) & 3);
    }
    if (e == f->grid.num_env - 1)
      for (int k = 0; k < 64; ++k) ch->prev_sine[k] = sine[k];
  }
  // One exponent for the frame's high band, the one that puts its largest
  // value (over all envelopes) just below 2^30; every envelope brought to
  // it in one pass.
  int exp_high = -128, lo_slot = SBR_SLOTS, hi_slot = 0;
  for (int e = 0; e < f->grid.num_env; ++e)
    if (env_to[e] > env_from[e]) {
      int bits = env_or[e] ? 32 - __builtin_clz(env_or[e]) : 0;
      int top = env_exp[e] + bits - 30;
      if (bits && top > exp_high) exp_high = top;
      if (env_from[e] < lo_slot) lo_slot = env_from[e];
      if (env_to[e] > hi_slot) hi_slot = env_to[e];
    }
  if (hi_slot <= lo_slot) {
    ch->high_from = ch->high_to = 0;
    ch->exp_high = ch->exp_low;
  } else {
    if (exp_high == -128) exp_high = ch->exp_low;  // all zero
    for (int e = 0; e < f->grid.num_env; ++e)
      if (env_to[e] > env_from[e]) d->ops.rescale(ch, env_from[e], env_to[e], kx, k2, env_exp[e] - exp_high);
    ch->high_from = static_cast<uint8_t>(lo_slot);
    ch->high_to = static_cast<uint8_t>(hi_slot);
    ch->exp_high = static_cast<int8_t>(exp_high < -100 ? -100 : (exp_high > 100 ? 100 : exp_high));
  }
  ch->prev_transient_end = f->grid.transient == f->grid.num_env;
}

}  // namespace

void sbr_ops_install_complex(sbr_ops* ops) {
  ops->analysis_mod = analysis_mod_complex;
  ops->synthesis_mod = sbr_qmf_synthesis_mod_std;
  ops->autocorrelation = lpc<true>;
  ops->hf_patch = patch_complex;
  ops->band_energy = energy_complex;
  ops->alias_reduce = nullptr;
  ops->apply = apply_complex;
  ops->headroom = headroom_slots<true>;
  ops->rescale = rescale_slots<true>;
}

void sbr_ops_install_real(sbr_ops* ops) {
  ops->analysis_mod = sbr_qmf_analysis_mod_real;
  ops->synthesis_mod = sbr_qmf_synthesis_mod_real;
  ops->autocorrelation = lpc<false>;
  ops->hf_patch = patch_real;
  ops->band_energy = energy_real;
  ops->alias_reduce = alias_reduce_real;
  ops->apply = apply_real;
  ops->headroom = headroom_slots<false>;
  ops->rescale = rescale_slots<false>;
}

void sbr_select_ops(sbr_decoder* d, int complex_mode) {
  d->complex_mode = static_cast<uint8_t>(complex_mode != 0);
  if (d->complex_mode)
    sbr_ops_install_complex(&d->ops);
  else
    sbr_ops_install_real(&d->ops);
}

void sbr_header_defaults(sbr_header* h, uint32_t core_rate, int frame_length) {
  *h = sbr_header{};
  h->amp_res = 1;
  h->start_freq = 5;
  h->stop_freq = 0;
  h->xover_band = 0;
  h->freq_scale = 2;
  h->alter_scale = 1;
  h->noise_bands = 2;
  h->limiter_bands = 2;
  h->limiter_gains = 2;
  h->interpol_freq = 1;
  h->smoothing_mode = 1;
  h->rate = 2 * core_rate;
  h->time_slots = static_cast<uint8_t>(frame_length / 64);
  h->rate_slots = 2;
  h->state = 0;
}

void sbr_channel_env_init(sbr_channel* ch) {
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < SBR_MAX_HIGH; ++k) ch->gain_hist[s][k] = ch->noise_hist[s][k] = 0;
  ch->hist_valid = 0;
  for (int q = 0; q < SBR_MAX_NOISE; ++q) {
    ch->prev_invf[q] = 0;
    ch->prev_bw[q] = 0;
    ch->prev_noise[q] = 0;
  }
  for (int k = 0; k < 64; ++k) {
    ch->prev_env[k] = 0;
    ch->prev_sine[k] = 0;
  }
  ch->prev_coupling = 0;
  ch->prev_amp_res = 1;
  ch->frame_valid = 0;
  ch->prev_start = 0;
  ch->noise_index = 0;
  ch->sine_index = 0;
  ch->prev_transient_end = 0;
}

int sbr_channel_init(sbr_channel* ch, sbr_header* h, int index) {
  // QMF delay lines and slots, with the block exponents of full scale.
  for (int i = 0; i < 640; ++i) ch->ana[i] = 0;
  ch->out_last = 0;
  for (int r = 0; r < 10; ++r)
    for (int i = 0; i < 128; ++i) ch->v[r][i] = 0;
  ch->ana_pos = 0;
  ch->v_slot = 0;
  for (int j = 0; j < SBR_SLOTS; ++j)
    for (int k = 0; k < 64; ++k) ch->x[j][k][0] = ch->x[j][k][1] = 0;
  ch->exp_low = ch->exp_high = ch->exp_hist = 0;
  ch->high_from = ch->high_to = 0;
  ch->ana_shift = 7;
  sbr_channel_env_init(ch);
  return sbr_hf_channel_init(ch, &h->patch, &h->t, h->rate, h->time_slots, index) ? -1 : 0;
}

int sbr_decoder_init(sbr_decoder* d, uint32_t core_rate, int downsampled, int complex_mode) {
  uint8_t* p = reinterpret_cast<uint8_t*>(d);
  for (uint32_t i = 0; i < sizeof *d; ++i) p[i] = 0;
  sbr_select_ops(d, complex_mode);
  d->downsampled = static_cast<uint8_t>(downsampled != 0);
  sbr_header_defaults(&d->h, core_rate, 1024);
  int r = 0;
  for (int c = 0; c < 2; ++c)
    if (sbr_channel_init(&d->ch[c], &d->h, c) < 0) r = -1;
  ps_init(&d->ps);
  return r;
}

void sbr_envelope_decode(sbr_decoder* d, sbr_frame_data* f0, sbr_channel* c0, sbr_frame_data* f1, sbr_channel* c1) {
  sbr_header* h = &d->h;
  if (h->state != 2) return;
  sbr_frame_data* fd[2] = {f0, f1};
  sbr_channel* chs[2] = {c0, c1};
  int channels = f1 && c1 ? 2 : 1;
  int valid = d->data_valid;
  if (valid && h->error && f0->df_env[0]) valid = 0;  // still waiting for a frequency-coded start
  if (valid) {
    sbr_frame_data keep[2];
    sbr_prev prev[2];
    prev_values(fd, chs, channels, prev);
    for (int c = 0; c < channels; ++c) keep[c] = *fd[c];
    for (int c = 0; c < channels && valid; ++c) valid = delta_decode(h, fd[c], chs[c], &prev[c]);
    if (!valid) {
      for (int c = 0; c < channels; ++c) *fd[c] = keep[c];
      h->error = 1;
    } else {
      h->error = 0;
    }
  }
  for (int c = 0; c < channels; ++c) {
    if (!valid) conceal_frame(h, fd[c], chs[c]);
    chs[c]->frame_valid = 1;
  }
  for (int c = 0; c < channels; ++c) {
    if (fd[c]->coupling)
      to_levels(h, f0, f1, c, &chs[c]->lv);
    else
      to_levels(h, fd[c], nullptr, 0, &chs[c]->lv);
  }
  for (int c = 0; c < channels; ++c) remember(h, fd[c], chs[c]);
}

// n words of src times 2^e into dst.
void copy_scaled(const int32_t* __restrict src, int32_t* __restrict dst, int n, int e) {
  if (e == 0) {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
  } else if (e < 0) {
    int r = -e > 31 ? 31 : -e;
    for (int i = 0; i < n; ++i) dst[i] = src[i] >> r;
  } else {
    for (int i = 0; i < n; ++i) dst[i] = shl_sat(src[i], e);
  }
}

// Exponents of slot j of the matrix: the low band and the history's high
// band at exp_low, the frame's high band at exp_high.
ps_slot_exp slot_exponents(const sbr_channel* ch, int j, int kx, int bands) {
  int8_t el = ch->exp_low;
  int8_t eh = j >= ch->high_from && j < ch->high_to ? ch->exp_high : el;
  int lo = kx < bands ? kx : bands;
  return {static_cast<uint8_t>(lo), static_cast<uint8_t>(bands), el, eh};
}

// One slot of the matrix at the synthesis scale (exponent 0).
void slot_at_output_scale(const sbr_channel* ch, int j, int kx, int bands, int32_t (*y)[2]) {
  ps_slot_exp e = slot_exponents(ch, j, kx, bands);
  copy_scaled(&ch->x[j][0][0], &y[0][0], 2 * e.split, e.exp_low);
  if (bands > e.split) copy_scaled(&ch->x[j][e.split][0], &y[e.split][0], 2 * (bands - e.split), e.exp_high);
  for (int k = bands; k < 64; ++k) y[k][0] = y[k][1] = 0;
}

void sbr_channel_frame(sbr_decoder* d, int c, const int32_t* core, uint32_t* out, int shift) {
  sbr_channel* ch = &d->ch[c];
  sbr_header* h = &d->h;
  int active = h->state == 2 && ch->frame_valid;
  int kx = h->state == 2 ? h->t.kx : 32;
  // Analysis of the frame's 32 slots (bands from kx up written as zero).
  analysis(d, ch, core, kx);
  int exp_new = ch->ana_shift - 7;
  // The history slots and the new low band to one exponent, then raised
  // to use their headroom (the largest value below 2^29).
  int ex = exp_new > ch->exp_hist ? exp_new : ch->exp_hist;
  d->ops.rescale(ch, 0, 8, 0, 64, ch->exp_hist - ex);
  d->ops.rescale(ch, 8, SBR_SLOTS, 0, kx, exp_new - ex);
  int32_t hr = d->ops.headroom(ch, 0, 8, 0, 64) | d->ops.headroom(ch, 8, SBR_SLOTS, 0, kx);
  int n = hr ? fx_norm(hr) - 2 : 0;
  if (n > 0) {
    d->ops.rescale(ch, 0, 8, 0, 64, n);
    d->ops.rescale(ch, 8, SBR_SLOTS, 0, kx, n);
    ex -= n;
  }
  if (ex < -100) ex = -100;
  ch->exp_low = static_cast<int8_t>(ex);
  ch->high_from = ch->high_to = 0;
  ch->exp_high = ch->exp_low;
  int bands = kx;
  if (active) {
    sbr_frame_data* f = &d->fd[c];
    hf_generate(d, h, ch, f);
    hf_adjust(d, h, ch, f, &ch->lv);
    bands = h->t.k2;
  }
  ch->frame_valid = 0;
  // Downsampled: a 32-band synthesis at the core rate (the bands above
  // the core's Nyquist frequency are left out).
  int nb = d->downsampled ? 32 : 64;
  int32_t y[64][2];
  d->ps_frame = c == 0 && d->ps_allowed && d->complex_mode && h->channel_mode != 2 && d->ps.valid;
  if (d->ps_frame) {
    // Parametric stereo: left through this channel's bank, right through
    // the (unused) second channel's. The PS states take the headroom of
    // the frame's slots, which enter at their own exponents.
    ps_data* ps = &d->ps;
    ps_params_decode(ps);
    // The hybrid analysis takes QMF 0..2 six slots ahead (slots 8..39:
    // the core's analysis of this frame), so the headroom covers those
    // bands of the last six slots too.
    ps_slot_exp slot_ex[SBR_SLOTS - 2];
    for (int s = 0; s < SBR_SLOTS - 2; ++s) slot_ex[s] = slot_exponents(ch, s + 2, kx, s < 32 ? bands : 3);
    ps_rescale(ps, &ch->x[2], slot_ex, SBR_SLOTS - 2);
    int e = 0;
    int32_t left[64][2], right[64][2];
    for (int s = 0; s < 32; ++s) {
      if (e < ps->n_env && s == ps->env_border[e]) ps_envelope_start(ps, e++, bands);
      ps_slot(ps, ch->x[s + 2], ch->x[s + 8], &slot_ex[s], left, right);
      synthesis_slot(d, left, ch, s, nb, bands, out, 0);
      synthesis_slot(d, right, &d->ch[1], s, nb, bands, out, 16);
    }
  } else {
    for (int s = 0; s < 32; ++s) {
      slot_at_output_scale(ch, s + 2, kx, bands, y);
      synthesis_slot(d, y, ch, s, nb, bands, out, shift);
    }
  }
  // The last eight slots are the next frame's history, at one exponent.
  int eh = ch->exp_high > ch->exp_low ? ch->exp_high : ch->exp_low;
  for (int j = 32; j < SBR_SLOTS; ++j) {
    int e_hi = j >= ch->high_from && j < ch->high_to ? ch->exp_high : ch->exp_low;
    int lo = kx < 64 ? kx : 64;
    copy_scaled(&ch->x[j][0][0], &ch->x[j - 32][0][0], 2 * lo, ch->exp_low - eh);
    copy_scaled(&ch->x[j][lo][0], &ch->x[j - 32][lo][0], 2 * (64 - lo), e_hi - eh);
  }
  ch->exp_hist = static_cast<int8_t>(eh);
}

}  // namespace aacdec
