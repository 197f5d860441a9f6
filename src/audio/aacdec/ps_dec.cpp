// Parametric-stereo decoder (see ps_dec.h).
#include "ps_dec.h"

#include "acodec_fixpt.h"
#include "sbr_dec.h"
#include "sbr_tables.h"

namespace aacdec {

using namespace acodec;

namespace {

#include "ps_dec_tables.inc"

constexpr int kParCount[3] = {10, 20, 34};
constexpr int kFixEnvelopes[4] = {0, 1, 2, 4};
// Stereo band of each slot band: the 10 hybrid subbands, then QMF 3..63.
// In QMF band 0 subband k holds slot-rate frequency (k + 1/2) pi / 4 of
// the 8-band split (2 and 3 joined with their aliases 5 and 4, 4 and 5
// the images of 1 and 0), i.e. 0..94, 94..188, 188..281 and 281..375 Hz
// at 48 kHz for stereo bands 0..3; QMF band 1 holds its upper half
// (562..750 Hz, band 5) in the low output of the two-band split and the
// lower half (band 4) in the high one; QMF band 2 the other way round.
constexpr int kQmfGroupEnd[12] = {4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};
constexpr int8_t kHybridBand[10] = {0, 1, 2, 3, 1, 0, 5, 4, 6, 7};
// Peak decay 0.76592833836465 (Q15).
constexpr int32_t kPeakDecay = 25098;

constexpr int band_of_slot_band(int k) {
  if (k < 10) return kHybridBand[k];
  int q = k - 10 + 3;
  for (int g = 0; g < 12; ++g)
    if (q < kQmfGroupEnd[g]) return 8 + g;
  return PS_BANDS - 1;
}
struct band_map {
  int8_t v[PS_SLOT_BANDS];
};
constexpr band_map make_band_map() {
  band_map m{};
  for (int k = 0; k < PS_SLOT_BANDS; ++k) m.v[k] = static_cast<int8_t>(band_of_slot_band(k));
  return m;
}
constexpr band_map kBandOf = make_band_map();
inline int band_of(int k) { return kBandOf.v[k]; }

// The all-pass links' coefficient times their phase factor (Q31), per
// band and link.
struct link_table {
  int32_t v[PS_ALLPASS][3][2];
};
constexpr link_table make_link_table() {
  link_table t{};
  for (int k = 0; k < PS_ALLPASS; ++k)
    for (int m = 0; m < 3; ++m)
      for (int c = 0; c < 2; ++c)
        t.v[k][m][c] = static_cast<int32_t>((static_cast<int64_t>(kLinkGain[k][m]) * kQFract[k][m][c]) >> 31);
  return t;
}
constexpr link_table kLinkQ = make_link_table();

// x * c / 2^15 for a non-negative 64-bit x without overflow.
int64_t mul64_q15(int64_t x, int32_t c) { return (x >> 15) * c + (((x & 0x7fff) * c) >> 15); }

inline int32_t cmul_re(int32_t ar, int32_t ai, int32_t br, int32_t bi) {
  return sat32((static_cast<int64_t>(ar) * br - static_cast<int64_t>(ai) * bi) >> 31);
}
inline int32_t cmul_im(int32_t ar, int32_t ai, int32_t br, int32_t bi) {
  return sat32((static_cast<int64_t>(ar) * bi + static_cast<int64_t>(ai) * br) >> 31);
}

void skip_bits(acodec_bits_t* bs, int n) {
  while (n > 0) {
    int k = n > 8 ? 8 : n;
    bs_skip_bits(bs, k);
    n -= k;
  }
}

// Reads n codes of a table into out; 0 on a code the table lacks.
int codes_read(acodec_bits_t* bs, int which, int8_t* out, int n) {
  int ok = 1;
  for (int b = 0; b < n; ++b) out[b] = static_cast<int8_t>(sbr_huff_read(bs, which, &ok));
  return ok;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Range of the state exponent (mixing shifts 30 - exp stay within 0..62).
constexpr int kExpMin = -32, kExpMax = 30;
// The transient powers are kept below 2^58: a slot's sum over its 71
// bands of squares of samples shifted down by 6 stays below that too.
constexpr int kPowerBits = 58;

// OR of the magnitudes (one's complement of negatives) of n words.
inline uint32_t mag(int32_t v) { return static_cast<uint32_t>(v ^ (v >> 31)); }
uint32_t magnitudes(const int32_t* p, int n) {
  uint32_t m0 = 0, m1 = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    m0 |= mag(p[i]) | mag(p[i + 1]);
    m1 |= mag(p[i + 2]) | mag(p[i + 3]);
  }
  for (; i < n; ++i) m0 |= mag(p[i]);
  return m0 | m1;
}

// Left shifts a magnitude OR m allows (m != 0).
int headroom_of(uint32_t m) { return __builtin_clz(m) - 1; }

// n words of src times 2^sh into dst (saturating when sh > 0).
void align_words(const int32_t* __restrict src, int32_t* __restrict dst, int n, int sh) {
  if (sh == 0) {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
  } else if (sh < 0) {
    int r = -sh > 31 ? 31 : -sh;
    for (int i = 0; i < n; ++i) dst[i] = src[i] >> r;
  } else {
    // Plain shifts, redone saturating when a value did not fit.
    uint32_t m = 0;
    for (int i = 0; i < n; ++i) {
      m |= static_cast<uint32_t>(src[i] ^ (src[i] >> 31));
      dst[i] = static_cast<int32_t>(static_cast<uint32_t>(src[i]) << (sh & 31));
    }
    if (sh > 30 ? m != 0 : (m >> (31 - sh)) != 0)
      for (int i = 0; i < n; ++i) dst[i] = shl_sat(src[i], sh);
  }
}

// n words times 2^sh; the caller has made sure a left shift fits.
void scale_words(int32_t* p, int n, int sh) {
  if (sh > 0)
    for (int i = 0; i < n; ++i) p[i] = static_cast<int32_t>(static_cast<uint32_t>(p[i]) << sh);
  else if (sh < 0)
    for (int i = 0; i < n; ++i) p[i] >>= (-sh > 31 ? 31 : -sh);
}

// The 32-bit decorrelator states at the block exponent: the hybrid
// filters' delay lines, the fractional delays, the all-pass links and the
// plain delays.
struct state_words {
  int32_t* p;
  int n;
};
constexpr int kStateParts = 10;
void states_of(ps_data* ps, state_words* w) {
  w[0] = {&ps->frac_delay[0][0][0], static_cast<int>(sizeof ps->frac_delay / 4)};
  w[1] = {&ps->link[0][0][0][0], static_cast<int>(sizeof ps->link / 4)};
  w[2] = {&ps->long_delay[0][0][0], static_cast<int>(sizeof ps->long_delay / 4)};
  w[3] = {&ps->short_delay[0][0], static_cast<int>(sizeof ps->short_delay / 4)};
  for (int b = 0; b < 3; ++b) {
    w[4 + 2 * b] = {ps->hybrid.delay_re[b], ps->hybrid.delay_length};
    w[5 + 2 * b] = {ps->hybrid.delay_im[b], ps->hybrid.delay_length};
  }
}

// Clears the decorrelator states of QMF bands q and up (the hybrid
// filters' lines of bands 0..2 excepted: they follow the look-ahead).
void clear_states_from(ps_data* ps, int q) {
  for (int k = q < 3 ? 10 : q + 7; k < PS_SLOT_BANDS; ++k) {
    if (k < PS_ALLPASS) {
      for (int i = 0; i < 2; ++i) ps->frac_delay[k][i][0] = ps->frac_delay[k][i][1] = 0;
      for (int m = 0; m < 3; ++m)
        for (int i = 0; i < 5; ++i) ps->link[k][m][i][0] = ps->link[k][m][i][1] = 0;
    } else if (k < PS_ALLPASS + 12) {
      for (int i = 0; i < 14; ++i) ps->long_delay[k - PS_ALLPASS][i][0] = ps->long_delay[k - PS_ALLPASS][i][1] = 0;
    } else {
      ps->short_delay[k - PS_ALLPASS - 12][0] = ps->short_delay[k - PS_ALLPASS - 12][1] = 0;
    }
  }
}

// Delta decoding of one envelope's parameters into the mode-resolution
// history prev (20 or 34 wide); out gets the 20-band values.
void decode_par(const int8_t* code, int dt, int mode, int lo, int hi, int8_t* prev, int8_t* out) {
  int n = kParCount[mode];
  int stride = n == 10 ? 2 : 1;
  int8_t v[PS_MAX_PAR];
  int acc = 0;
  for (int b = 0; b < n; ++b) {
    if (dt)
      acc = prev[b * stride] + code[b];
    else
      acc += code[b];
    acc = clamp(acc, lo, hi);
    v[b] = static_cast<int8_t>(acc);
  }
  for (int b = 0; b < n; ++b)
    for (int j = 0; j < stride; ++j) prev[b * stride + j] = v[b];
  if (n != 34) {
    for (int b = 0; b < PS_BANDS; ++b) out[b] = prev[b];
    return;
  }
  // 34 bands reduced to 20 (averages rounded towards zero).
  const int8_t* p = v;
  out[0] = static_cast<int8_t>((2 * p[0] + p[1]) / 3);
  out[1] = static_cast<int8_t>((p[1] + 2 * p[2]) / 3);
  out[2] = static_cast<int8_t>((2 * p[3] + p[4]) / 3);
  out[3] = static_cast<int8_t>((p[4] + 2 * p[5]) / 3);
  out[4] = static_cast<int8_t>((p[6] + p[7]) / 2);
  out[5] = static_cast<int8_t>((p[8] + p[9]) / 2);
  out[6] = p[10];
  out[7] = p[11];
  out[8] = static_cast<int8_t>((p[12] + p[13]) / 2);
  out[9] = static_cast<int8_t>((p[14] + p[15]) / 2);
  out[10] = p[16];
  out[11] = p[17];
  out[12] = p[18];
  out[13] = p[19];
  out[14] = static_cast<int8_t>((p[20] + p[21]) / 2);
  out[15] = static_cast<int8_t>((p[22] + p[23]) / 2);
  out[16] = static_cast<int8_t>((p[24] + p[25]) / 2);
  out[17] = static_cast<int8_t>((p[26] + p[27]) / 2);
  out[18] = static_cast<int8_t>((p[28] + p[29] + p[30] + p[31]) / 4);
  out[19] = static_cast<int8_t>((p[32] + p[33]) / 2);
}

}  // namespace

void ps_init(ps_data* ps) {
  uint8_t* p = reinterpret_cast<uint8_t*>(ps);
  for (uint32_t i = 0; i < sizeof(ps_data); ++i) p[i] = 0;
  uint8_t* cursor = ps->hybrid_work;
  ps_hybrid_init(&ps->hybrid, &cursor);
  ps->top = 64;
  // Start from the identity mix (left = right = mono).
  for (int b = 0; b < PS_BANDS; ++b) {
    ps->h[b][0] = ps->h[b][1] = kMixCoarse[7][0][0];
    ps->h[b][2] = ps->h[b][3] = 0;
  }
}

int ps_data_read(ps_data* ps, acodec_bits_t* bs, int budget_bits) {
  int32_t start = bs_bits_left(bs);
  ps->valid = 0;
  if (bs_read_bit(bs)) {
    ps->enable_iid = static_cast<uint8_t>(bs_read_bit(bs));
    if (ps->enable_iid) {
      int m = static_cast<int>(bs_read_bits(bs, 3));
      ps->iid_fine = m >= 3 && m <= 5;
      ps->iid_mode = static_cast<uint8_t>(m >= 3 && m <= 5 ? m - 3 : m);
    }
    ps->enable_icc = static_cast<uint8_t>(bs_read_bit(bs));
    if (ps->enable_icc) {
      int m = static_cast<int>(bs_read_bits(bs, 3));
      ps->icc_mode = static_cast<uint8_t>(m >= 3 && m <= 5 ? m - 3 : m);
    }
    ps->enable_ext = static_cast<uint8_t>(bs_read_bit(bs));
    ps->header_seen = 1;
  }
  int used = start - bs_bits_left(bs);
  // No header yet, or a reserved mode: the rest of the payload is skipped.
  if (!ps->header_seen || (ps->enable_iid && ps->iid_mode > 2) || (ps->enable_icc && ps->icc_mode > 2)) {
    if (budget_bits > used) skip_bits(bs, budget_bits - used);
    return budget_bits > used ? budget_bits : used;
  }
  ps->frame_class = static_cast<uint8_t>(bs_read_bit(bs));
  int idx = static_cast<int>(bs_read_bits(bs, 2));
  ps->num_env = static_cast<uint8_t>(ps->frame_class ? idx + 1 : kFixEnvelopes[idx]);
  if (ps->frame_class)
    for (int e = 1; e <= ps->num_env; ++e) ps->border[e] = static_cast<uint8_t>(bs_read_bits(bs, 5) + 1);
  int ok = 1;
  int iid_f = ps->iid_fine ? PS_HUFF_F_IID_FINE : PS_HUFF_F_IID;
  int iid_t = ps->iid_fine ? PS_HUFF_T_IID_FINE : PS_HUFF_T_IID;
  for (int e = 0; e < ps->num_env && ps->enable_iid; ++e) {
    ps->iid_dt[e] = static_cast<uint8_t>(bs_read_bit(bs));
    ok &= codes_read(bs, ps->iid_dt[e] ? iid_t : iid_f, ps->iid_code[e], kParCount[ps->iid_mode]);
  }
  for (int e = 0; e < ps->num_env && ps->enable_icc; ++e) {
    ps->icc_dt[e] = static_cast<uint8_t>(bs_read_bit(bs));
    ok &= codes_read(bs, ps->icc_dt[e] ? PS_HUFF_T_ICC : PS_HUFF_F_ICC, ps->icc_code[e], kParCount[ps->icc_mode]);
  }
  if (ps->enable_ext) {
    int size = static_cast<int>(bs_read_bits(bs, 4));
    if (size == 15) size += static_cast<int>(bs_read_bits(bs, 8));
    skip_bits(bs, 8 * size);  // the phase extension is not used
  }
  used = start - bs_bits_left(bs);
  ps->valid = static_cast<uint8_t>(ok && !bs->overrun && used <= budget_bits);
  return used;
}

void ps_params_decode(ps_data* ps) {
  int n = ps->valid ? ps->num_env : 0;
  if (n == 0) {
    // One envelope over the frame repeating the last values.
    ps->n_env = 1;
    ps->env_border[0] = 0;
    ps->env_border[1] = 32;
    for (int b = 0; b < PS_BANDS; ++b) {
      ps->iid20[0][b] = ps->last_iid20[b];
      ps->icc20[0][b] = ps->last_icc20[b];
    }
    return;
  }
  ps->fine = ps->iid_fine;
  int lim = ps->iid_fine ? 15 : 7;
  for (int e = 0; e < n; ++e) {
    if (ps->enable_iid)
      decode_par(ps->iid_code[e], ps->iid_dt[e], ps->iid_mode, -lim, lim, ps->prev_iid, ps->iid20[e]);
    else
      for (int b = 0; b < PS_BANDS; ++b) ps->iid20[e][b] = 0;
    if (ps->enable_icc)
      decode_par(ps->icc_code[e], ps->icc_dt[e], ps->icc_mode, 0, 7, ps->prev_icc, ps->icc20[e]);
    else
      for (int b = 0; b < PS_BANDS; ++b) ps->icc20[e][b] = 0;
  }
  // A parameter switched off is 0 in every band, and the next time-coded
  // envelope continues from there.
  for (int b = 0; b < PS_MAX_PAR; ++b) {
    if (!ps->enable_iid) ps->prev_iid[b] = 0;
    if (!ps->enable_icc) ps->prev_icc[b] = 0;
  }
  ps->env_border[0] = 0;
  if (ps->frame_class == 0) {
    for (int e = 1; e <= n; ++e) ps->env_border[e] = static_cast<uint8_t>(32 * e / n);
  } else {
    for (int e = 1; e <= n; ++e) {
      // Increasing, and leaving a slot for every later envelope.
      int b = clamp(ps->border[e], ps->env_border[e - 1] + 1, 32 - (n - e));
      ps->env_border[e] = static_cast<uint8_t>(b);
    }
    if (ps->env_border[n] < 32) {
      for (int b = 0; b < PS_BANDS; ++b) {
        ps->iid20[n][b] = ps->iid20[n - 1][b];
        ps->icc20[n][b] = ps->icc20[n - 1][b];
      }
      ++n;
      ps->env_border[n] = 32;
    }
  }
  ps->n_env = static_cast<uint8_t>(n);
  for (int b = 0; b < PS_BANDS; ++b) {
    ps->last_iid20[b] = ps->iid20[n - 1][b];
    ps->last_icc20[b] = ps->icc20[n - 1][b];
  }
}

void ps_envelope_start(ps_data* ps, int e, int bands) {
  bands = clamp(bands, 0, 64);
  if (bands != ps->top) {
    // Bands from the smaller count up start (again) from silence.
    clear_states_from(ps, bands < ps->top ? bands : ps->top);
    ps->top = static_cast<uint8_t>(bands);
  }
  int len = ps->env_border[e + 1] - ps->env_border[e];
  if (len < 1) len = 1;
  for (int b = 0; b < PS_BANDS; ++b) {
    int icc = ps->icc20[e][b];
    const int32_t* t = ps->fine ? kMixFine[ps->iid20[e][b] + 15][icc] : kMixCoarse[ps->iid20[e][b] + 7][icc];
    for (int j = 0; j < 4; ++j) ps->inc[b][j] = (t[j] - ps->h[b][j]) / len;
    // The last slot lands on the target exactly.
    for (int j = 0; j < 4; ++j) ps->h[b][j] = t[j] - ps->inc[b][j] * len;
  }
}

int ps_rescale(ps_data* ps, const int32_t (*x)[64][2], const ps_slot_exp* exponents, int slots) {
  // The lowest exponent at which every part keeps its headroom.
  constexpr int kNone = -1000;
  int need = kNone;
  state_words w[kStateParts];
  states_of(ps, w);
  uint32_t m = 0;
  for (int i = 0; i < kStateParts; ++i) m |= magnitudes(w[i].p, w[i].n);
  if (m) need = ps->exp - headroom_of(m) + PS_HEADROOM;
  uint64_t pm = 0;
  for (int b = 0; b < PS_BANDS; ++b) pm |= static_cast<uint64_t>(ps->peak[b] | ps->power[b] | ps->peak_diff[b]);
  if (pm) {
    // The powers move by twice the states' shift.
    int bits = 64 - __builtin_clzll(pm);
    int e = ps->exp - ((kPowerBits - bits) >> 1);
    if (e > need) need = e;
  }
  for (int s = 0; s < slots; ++s) {
    const ps_slot_exp* e = &exponents[s];
    uint32_t lo = magnitudes(&x[s][0][0], 2 * e->split);
    uint32_t hi = magnitudes(&x[s][0][0] + 2 * e->split, 2 * (e->bands - e->split));
    if (lo && e->exp_low - headroom_of(lo) + PS_HEADROOM > need) need = e->exp_low - headroom_of(lo) + PS_HEADROOM;
    if (hi && e->exp_high - headroom_of(hi) + PS_HEADROOM > need) need = e->exp_high - headroom_of(hi) + PS_HEADROOM;
  }
  if (need == kNone) return ps->exp;
  int ex = clamp(need, kExpMin, kExpMax);
  int sh = ps->exp - ex;
  if (sh == 0) return ex;
  // All-zero parts stay as they are (any shift would do).
  if (m)
    for (int i = 0; i < kStateParts; ++i) scale_words(w[i].p, w[i].n, sh);
  if (pm)
    for (int b = 0; b < PS_BANDS; ++b) {
      int64_t* p[3] = {&ps->peak[b], &ps->power[b], &ps->peak_diff[b]};
      for (int64_t* v : p) *v = sh > 0 ? *v << (2 * sh) : *v >> (-2 * sh > 63 ? 63 : -2 * sh);
    }
  ps->exp = static_cast<int8_t>(ex);
  return ex;
}

void ps_slot(ps_data* ps, const int32_t (*x)[2], const int32_t (*ahead)[2], const ps_slot_exp* e, int32_t (*left)[2],
             int32_t (*right)[2]) {
  // QMF bands in use (the rest stay silent), and slot bands: the 10
  // hybrid subbands, then QMF 3 up.
  const int top = ps->top;
  const int nk = top > 3 ? top + 7 : 10;
  int32_t s[PS_SLOT_BANDS][2];
  int32_t d[PS_SLOT_BANDS][2];
  // 1. QMF 3 up of the slot at the states' exponent (unused bands zero),
  // and QMF 0..2 of the slot six ahead.
  {
    const int split = e->split < 3 ? 3 : e->split;
    const int used = e->bands < top ? e->bands : top;
    const int lo_end = split < used ? split : used;
    if (lo_end > 3) align_words(&x[3][0], &s[10][0], 2 * (lo_end - 3), e->exp_low - ps->exp);
    if (used > split) align_words(&x[split][0], &s[split + 7][0], 2 * (used - split), e->exp_high - ps->exp);
    for (int k = (used > 3 ? used : 3) + 7; k < nk; ++k) s[k][0] = s[k][1] = 0;
  }
  const int low = e->bands < 3 ? e->bands : 3;
  int32_t next[3][2] = {};
  align_words(&ahead[0][0], &next[0][0], 2 * low, e->exp_low - ps->exp);
  // 2. Hybrid split of QMF 0..2 (its six-slot delay meets the look
  // ahead); the other bands as they are.
  {
    int32_t qr[3] = {next[0][0], next[1][0], next[2][0]}, qi[3] = {next[0][1], next[1][1], next[2][1]};
    int32_t hr[PS_HYBRID_OUT], hi[PS_HYBRID_OUT];
    ps_hybrid_analysis(qr, qi, hr, hi, &ps->hybrid, 0);
    for (int k = 0; k < 10; ++k) {
      s[k][0] = hr[k];
      s[k][1] = hi[k];
    }
  }

  // 3. Transient ducking per stereo band.
  int64_t pw[PS_BANDS] = {0};
  for (int k = 0; k < nk; ++k) {
    int64_t re = s[k][0] >> 6, im = s[k][1] >> 6;
    pw[band_of(k)] += re * re + im * im;
  }
  int32_t gain[PS_BANDS];  // Q15
  for (int b = 0; b < PS_BANDS; ++b) {
    int64_t pk = mul64_q15(ps->peak[b], kPeakDecay);
    if (pk < pw[b]) pk = pw[b];
    ps->peak[b] = pk;
    ps->power[b] += (pw[b] >> 2) - (ps->power[b] >> 2);
    ps->peak_diff[b] += ((pk - pw[b]) >> 2) - (ps->peak_diff[b] >> 2);
    int64_t den = ps->peak_diff[b] + (ps->peak_diff[b] >> 1);
    int64_t num = ps->power[b];
    if (den > num) {
      while (den >> 30) {
        den >>= 1;
        num >>= 1;
      }
      gain[b] = den ? static_cast<int32_t>((num << 15) / den) : 32768;
    } else {
      gain[b] = 32768;
    }
  }

  // 4. Decorrelation.
  uint32_t n = ps->slot_count;
  const int p = static_cast<int>(n & 1);
  const int ring[3] = {static_cast<int>(n % 3), static_cast<int>(n % 4), static_cast<int>(n % 5)};
  const int n_allpass = nk < PS_ALLPASS ? nk : PS_ALLPASS;
  for (int k = 0; k < n_allpass; ++k) {
    int32_t(*fd)[2] = ps->frac_delay[k];
    int32_t vr = cmul_re(fd[p][0], fd[p][1], kPhiFract[k][0], kPhiFract[k][1]);
    int32_t vi = cmul_im(fd[p][0], fd[p][1], kPhiFract[k][0], kPhiFract[k][1]);
    fd[p][0] = s[k][0];
    fd[p][1] = s[k][1];
    for (int m = 0; m < 3; ++m) {
      // w(n) = v + a q w(n - len), y = q w(n - len) - a w(n); each sum
      // saturates once (a q stays below 0.66 in magnitude, so its product
      // fits the word).
      int32_t* w = ps->link[k][m][ring[m]];  // w(n - len), then w(n)
      const int64_t w0 = w[0], w1 = w[1];
      const int64_t qre = kQFract[k][m][0], qim = kQFract[k][m][1];
      const int64_t a = kLinkGain[k][m];
      const int64_t aqr = kLinkQ.v[k][m][0], aqi = kLinkQ.v[k][m][1];
      const int32_t wr = sat32(vr + ((aqr * w0 - aqi * w1) >> 31));
      const int32_t wi = sat32(vi + ((aqr * w1 + aqi * w0) >> 31));
      vr = sat32(((qre * w0 - qim * w1) >> 31) - ((a * wr) >> 31));
      vi = sat32(((qre * w1 + qim * w0) >> 31) - ((a * wi) >> 31));
      w[0] = wr;
      w[1] = wi;
    }
    d[k][0] = vr;
    d[k][1] = vi;
  }
  for (int k = PS_ALLPASS; k < nk && k < PS_ALLPASS + 12; ++k) {
    int32_t* slot = ps->long_delay[k - PS_ALLPASS][ps->long_pos];
    d[k][0] = slot[0];
    d[k][1] = slot[1];
    slot[0] = s[k][0];
    slot[1] = s[k][1];
  }
  ps->long_pos = static_cast<uint8_t>(ps->long_pos == 13 ? 0 : ps->long_pos + 1);
  for (int k = PS_ALLPASS + 12; k < nk; ++k) {
    int32_t* slot = ps->short_delay[k - PS_ALLPASS - 12];
    d[k][0] = slot[0];
    d[k][1] = slot[1];
    slot[0] = s[k][0];
    slot[1] = s[k][1];
  }
  ps->slot_count = n + 1;

  // 5. Mixing with the interpolated matrices, the decorrelated signal's
  // factors taking the band's ducking gain: the hybrid subbands at the
  // states' exponent (a subband may exceed the full scale its QMF band
  // keeps), the other bands to exponent 0.
  int32_t hm[PS_BANDS][4];
  for (int b = 0; b < PS_BANDS; ++b) {
    for (int j = 0; j < 4; ++j) ps->h[b][j] = add_sat(ps->h[b][j], ps->inc[b][j]);
    hm[b][0] = ps->h[b][0];
    hm[b][1] = ps->h[b][1];
    hm[b][2] = static_cast<int32_t>((static_cast<int64_t>(ps->h[b][2]) * gain[b]) >> 15);
    hm[b][3] = static_cast<int32_t>((static_cast<int64_t>(ps->h[b][3]) * gain[b]) >> 15);
  }
  int32_t lh[10][2], rh[10][2];
  for (int k = 0; k < 10; ++k) {
    const int32_t* h = hm[kHybridBand[k]];
    for (int c = 0; c < 2; ++c) {
      lh[k][c] = sat32((static_cast<int64_t>(h[0]) * s[k][c] + static_cast<int64_t>(h[2]) * d[k][c]) >> 30);
      rh[k][c] = sat32((static_cast<int64_t>(h[1]) * s[k][c] + static_cast<int64_t>(h[3]) * d[k][c]) >> 30);
    }
  }
  const int out_shift = 30 - ps->exp;
  int q = 3;
  for (int g = 0; g < 12 && q < top; ++g) {
    const int32_t* h = hm[8 + g];
    const int end = kQmfGroupEnd[g] < top ? kQmfGroupEnd[g] : top;
    for (; q < end; ++q) {
      const int32_t* sv = s[q + 7];
      const int32_t* dv = d[q + 7];
      for (int c = 0; c < 2; ++c) {
        left[q][c] = sat32((static_cast<int64_t>(h[0]) * sv[c] + static_cast<int64_t>(h[2]) * dv[c]) >> out_shift);
        right[q][c] = sat32((static_cast<int64_t>(h[1]) * sv[c] + static_cast<int64_t>(h[3]) * dv[c]) >> out_shift);
      }
    }
  }
  for (; q < 64; ++q) left[q][0] = left[q][1] = right[q][0] = right[q][1] = 0;

  // 6. Hybrid synthesis back into QMF 0..2, then to exponent 0.
  int32_t xr[PS_HYBRID_OUT], xi[PS_HYBRID_OUT], outr[3], outi[3];
  for (int side = 0; side < 2; ++side) {
    int32_t(*src)[2] = side ? rh : lh;
    int32_t(*dst)[2] = side ? right : left;
    for (int k = 0; k < 10; ++k) {
      xr[k] = src[k][0];
      xi[k] = src[k][1];
    }
    ps_hybrid_synthesis(xr, xi, outr, outi, &ps->hybrid);
    for (int k = 0; k < 3; ++k) {
      dst[k][0] = shl_sat(outr[k], ps->exp);
      dst[k][1] = shl_sat(outi[k], ps->exp);
    }
  }
}

}  // namespace aacdec
