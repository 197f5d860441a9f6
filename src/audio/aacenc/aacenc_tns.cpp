/*
 * Temporal noise shaping of the AAC encoder.
 */
#include "aacenc_tns.h"

#include "aacenc_psy.h"
#include "aac_steps.h"
#include "aacenc_tables.h"
#include "aacenc_transform.h"
#include "fixpt.h"

namespace {

const struct {
  int32_t rate, long_bands, short_bands;
} kMaxBands[] = {{96000, 31, 9},  {88200, 31, 9},  {64000, 34, 10}, {48000, 40, 14}, {44100, 42, 14}, {32000, 51, 14},
                 {24000, 46, 14}, {22050, 46, 14}, {16000, 42, 14}, {12000, 42, 14}, {11025, 42, 14}, {8000, 39, 14}};

/* Parameter rows by bit rate per channel: sets for mono long, mono short,
 * stereo long and stereo short. Time resolutions 0.6, 0.5, 0.8, 0.3 and
 * 0.1 in Q31. */
constexpr int32_t kT6 = 1288490189, kT5 = 1073741824, kT8 = 1717986918, kT3 = 644245094, kT1 = 214748365;
const struct {
  int32_t from, to;
  aacenc_tns_conf_tab set[4];
} kParams[] = {
    {4000, 12000, {{120, 1800, 16000, kT6}, {120, 2500, 16000, kT6}, {120, 1800, 16000, kT6}, {120, 2500, 16000, kT6}}},
    {12001,
     20000,
     {{120, 2000, 16000, kT6}, {120, 3750, 16000, kT6}, {141, 2500, 16000, kT6}, {141, 3750, 16000, kT6}}},
    {20001,
     28000,
     {{141, 2500, 16000, kT5}, {141, 3750, 16000, kT5}, {141, 2500, 16000, kT5}, {141, 3750, 16000, kT5}}},
    {28001,
     36000,
     {{141, 2500, 16000, kT8}, {141, 3750, 16000, kT3}, {141, 2500, 16000, kT5}, {141, 3750, 16000, kT3}}},
    {36001,
     52000,
     {{141, 2500, 16000, kT5}, {141, 3750, 16000, kT1}, {141, 2500, 16000, kT5}, {141, 3750, 16000, kT1}}},
    {52001,
     320000,
     {{141, 2500, 16000, kT3}, {141, 3750, 16000, kT1}, {141, 2500, 16000, kT3}, {141, 3750, 16000, kT1}}},
};

/* log2(1 + 2^-k) in Q31 (entry 0 unused). */
const int32_t kLog2OnePlus[32] = {0,        1256197405, 691335320, 364911162, 187825021, 95335645, 48034513, 24110347,
                                  12078627, 6045200,    3024074,   1512406,   756295,    378171,   189091,   94547,
                                  47274,    23637,      11819,     5909,      2955,      1477,     739,      369,
                                  185,      92,         46,        23,        12,        6,        3,        1};

/* 2^-x for x >= 0 in Q32, in Q30: 2^-(n + 1) 2^(1 - f) for x = n + f,
 * the factor 2^(1 - f) built greedily from factors (1 + 2^-k) whose
 * logarithms add up to 1 - f. */
int32_t pow2_neg_q30(int64_t x) {
  int64_t n = x >> 32;
  if (n >= 31) return 0;
  int64_t r = ((int64_t)1 << 31) - ((x & 0xffffffffLL) >> 1); /* 1 - f, Q31 */
  int64_t m = (int64_t)1 << 46;                               /* 1 in Q46 */
  for (int k = 1; k < 32 && r > 0; k++)
    if (kLog2OnePlus[k] <= r) {
      r -= kLog2OnePlus[k];
      m += m >> k;
    }
  int sh = 16 + 1 + (int)n; /* Q46 to Q30, and 2^-(n + 1) */
  int64_t w = (m + ((int64_t)1 << (sh - 1))) >> sh;
  return w > 0x40000000 ? 0x40000000 : (int32_t)w;
}

/* Gaussian lag window: exp(-0.5 (pi fs 0.001 tres / N)^2 (i + 0.5)^2) in
 * Q30 for a time resolution tres in Q31, evaluated as 2^-x with
 * x = 0.5 log2(e) u^2, u = pi fs tres (i + 0.5) / (1000 N). */
void lag_window(int32_t* w, int order, int32_t fs, int32_t tres, int32_t n) {
  int64_t fs_tres = (int64_t)fs * tres; /* Q31 */
  for (int i = 0; i <= order; i++) {
    int64_t v = fs_tres * (2 * i + 1) / ((int64_t)2000 * n); /* fs tres (i + 0.5) / (1000 N), Q31 */
    int64_t u = (v * 843314857) >> 31;                       /* times pi (Q28): u in Q28 */
    uint64_t u2 = ((uint64_t)u * (uint64_t)u) >> 24;         /* Q32 */
    /* times 0.5 log2(e) = 1549082005 in Q31, in two halves */
    uint64_t x = (((u2 >> 16) * 1549082005u) >> 15) + (((u2 & 0xffff) * 1549082005u) >> 31);
    w[i] = x >= ((uint64_t)31 << 32) ? 0 : pow2_neg_q30((int64_t)x);
  }
}

/* Configuration of one block type (0 long, 2 short). */
int tns_config(int32_t bit_rate, int32_t sample_rate, int channels, aacenc_tns_conf* c, const aacenc_psy_conf* pc,
               int32_t active, int block_type) {
  *c = aacenc_tns_conf{};
  int is_short = block_type == AACENC_SHORT;
  int n_bands = pc->sfb_cnt;
  const int16_t* offsets = pc->sfb_offset;
  aacenc_tns_max_bands(sample_rate, block_type, &c->tns_max_sfb);
  if (c->tns_max_sfb < 0) return -1;
  c->tns_active = active;
  c->max_order = is_short ? 5 : 12;
  c->tns_start_freq = is_short ? 2750 : 1275;
  c->coef_res = is_short ? 3 : 4;
  codec_param_lookup(&c->conf_tab, bit_rate, channels, block_type);
  c->threshold = c->conf_tab.thresh_on;
  lag_window(c->acf_window, c->max_order, sample_rate, c->conf_tab.tns_time_resolution, is_short ? 128 : 1024);
  c->tns_stop_band = n_bands < c->tns_max_sfb ? n_bands : c->tns_max_sfb;
  c->tns_stop_line = offsets[c->tns_stop_band];
  c->tns_start_band = aacenc_freq_to_band(c->tns_start_freq, sample_rate, n_bands, offsets);
  if (c->tns_start_band > c->tns_stop_band) c->tns_start_band = c->tns_stop_band;
  c->tns_start_line = offsets[c->tns_start_band];
  c->tns_modify_begin_cb = aacenc_freq_to_band(2600, sample_rate, n_bands, offsets);
  c->tns_ratio_patch_lowest_cb = aacenc_freq_to_band(380, sample_rate, n_bands, offsets);
  c->lpc_start_band = aacenc_freq_to_band(c->conf_tab.lpc_start_freq, sample_rate, n_bands, offsets);
  c->lpc_stop_band = aacenc_freq_to_band(c->conf_tab.lpc_stop_freq, sample_rate, n_bands, offsets);
  if (c->lpc_stop_band > pc->sfb_active) c->lpc_stop_band = pc->sfb_active;
  if (c->lpc_stop_band > c->tns_stop_band) c->lpc_stop_band = c->tns_stop_band;
  if (c->lpc_start_band > c->lpc_stop_band) c->lpc_start_band = c->lpc_stop_band;
  c->lpc_start_line = offsets[c->lpc_start_band];
  c->lpc_stop_line = offsets[c->lpc_stop_band];
  return 0;
}

void tns_update(int32_t bit_rate, int32_t sample_rate, int channels, aacenc_tns_conf* c, int block_type) {
  codec_param_lookup(&c->conf_tab, bit_rate, channels, block_type);
  c->threshold = c->conf_tab.thresh_on;
  lag_window(c->acf_window, c->max_order, sample_rate, c->conf_tab.tns_time_resolution,
             block_type == AACENC_SHORT ? 128 : 1024);
}

/* Square root of a 64-bit value to 16 significant bits: the value is
 * brought under 2^32 by an even shift, its 16-bit integer root taken bit
 * by bit and shifted back. */
uint32_t root64(uint64_t v) {
  int sh = 0;
  if (v >> 32) {
    sh = 64 - __builtin_clzll(v) - 32;
    sh += sh & 1;
  }
  uint32_t a = (uint32_t)(v >> sh), r = 0;
  for (int b = 15; b >= 0; b--) {
    uint32_t t = r | (1u << b);
    if (t * t <= a) r = t;
  }
  return r << (sh / 2);
}

/* Reflection coefficients of r[0..order] (Q31) by the Leroux-Gueguen
 * recursion on the correlations of the forward error with the input (f)
 * and of the delayed backward error with it (b): k = -f[m + 1] / b[m + 1]
 * (b[m + 1] is the error power), f[j] += k b[j] and b[j] = b[j - 1] +
 * k f[j - 1] for the lags still needed. Returns the final error, or -1
 * when a coefficient would reach 1. */
int32_t leroux_gueguen(const int32_t* r, int order, int32_t* k) {
  int32_t f[AACENC_TNS_MAX_ORDER + 1], b[AACENC_TNS_MAX_ORDER + 2];
  for (int j = 0; j <= order; j++) {
    f[j] = r[j];
    b[j + 1] = r[j];
  }
  for (int m = 0; m < order; m++) {
    int32_t err = b[m + 1];
    int32_t num = f[m + 1];
    if (err <= 0 || fx_abs(num) >= err) return -1;
    int32_t km = fx_div_q31(fx_abs(num), err);
    if (num > 0) km = -km;
    k[m] = km;
    for (int j = order; j >= m + 2; j--) {
      int32_t fj = fx_add_sat(f[j], fx_mul_q31(km, b[j]));
      b[j] = fx_add_sat(b[j - 1], fx_mul_q31(km, f[j - 1]));
      f[j] = fj;
    }
    b[m + 2] = fx_add_sat(err, fx_mul_q31(km, num)); /* err (1 - k^2) */
  }
  return b[order + 1];
}

}  // namespace

void aacenc_tns_max_bands(int32_t sample_rate, int block_type, int32_t* out) {
  *out = -1;
  for (const auto& r : kMaxBands)
    if (r.rate == sample_rate) *out = block_type == AACENC_SHORT ? r.short_bands : r.long_bands;
}

int32_t aacenc_freq_to_band(int32_t freq, int32_t sample_rate, int n_bands, const int16_t* offsets) {
  int32_t line = (int32_t)(((int64_t)4 * freq * offsets[n_bands] / sample_rate + 1) / 2);
  if (line >= offsets[n_bands]) return n_bands;
  for (int b = 0; b < n_bands; b++)
    if (offsets[b] <= line && line < offsets[b + 1]) return offsets[b + 1] - line < line - offsets[b] ? b + 1 : b;
  return n_bands;
}

void codec_param_lookup(aacenc_tns_conf_tab* set, int32_t bit_rate_per_channel, int channels, int block_type) {
  if (channels != 1 && channels != 2) return;
  for (const auto& r : kParams)
    if (bit_rate_per_channel >= r.from && bit_rate_per_channel <= r.to)
      *set = r.set[2 * (channels - 1) + (block_type == AACENC_SHORT)];
}

int aacenc_tns_config_long(int32_t bit_rate, int32_t sample_rate, int channels, aacenc_tns_conf* config,
                           const aacenc_psy_conf* psy_config, int32_t active) {
  return tns_config(bit_rate, sample_rate, channels, config, psy_config, active, AACENC_LONG);
}

int aacenc_tns_config_short(int32_t bit_rate, int32_t sample_rate, int channels, aacenc_tns_conf* config,
                            const aacenc_psy_conf* psy_config, int32_t active) {
  return tns_config(bit_rate, sample_rate, channels, config, psy_config, active, AACENC_SHORT);
}

void aacenc_tns_config_long_update(int32_t bit_rate, int32_t sample_rate, int channels, aacenc_tns_conf* config) {
  tns_update(bit_rate, sample_rate, channels, config, AACENC_LONG);
}

void aacenc_tns_config_short_update(int32_t bit_rate, int32_t sample_rate, int channels, aacenc_tns_conf* config) {
  tns_update(bit_rate, sample_rate, channels, config, AACENC_SHORT);
}

/* Adds the correlations of the lines of w at lags lag .. lag + L - 1 to
 * r64, eight neighbouring lines at a time (n a multiple of 8, zeros past
 * the end), in 32-bit sums over 128 lines at a time: products below 2^24,
 * so each such sum fits, and the lanes' wrapping sums add up to it
 * exactly. */
template <int L>
static void correlate(const int16_t* w, int n, int lag, int64_t* r64) {
  for (int i0 = 0; i0 < n; i0 += 128) {
    int end = n < i0 + 128 ? n : i0 + 128;
    uint32_t acc[L][8] = {};
    for (int i = i0; i < end; i += 8)
      for (int l = 0; l < L; l++)
        for (int j = 0; j < 8; j++) acc[l][j] += (uint32_t)((int32_t)w[i + j] * w[i + j + lag + l]);
    for (int l = 0; l < L; l++) {
      uint32_t sum = 0;
      for (int j = 0; j < 8; j++) sum += acc[l][j];
      r64[lag + l] += (int32_t)sum;
    }
  }
}

void aacenc_tns_detect(const aacenc_tns_conf* c, const int32_t* x, const int16_t* offsets, const int64_t* energy,
                       aacenc_tns_subblock* sb) {
  sb->tns_active = 0;
  sb->prediction_gain = 0;
  for (int i = 0; i < AACENC_TNS_MAX_ORDER; i++) sb->parcor[i] = 0;
  if (!c->tns_active || c->lpc_stop_band <= c->lpc_start_band) return;
  /* Every band weighted by the reciprocal root of its energy, so that
   * each has about unit energy: the lines in Q12 (|x| <= sqrt(energy)),
   * 16 bits wide so that the correlation sums run on 32-bit products. */
  int16_t w[1024 + 32];
  int n = 0;
  for (int b = c->lpc_start_band; b < c->lpc_stop_band; b++) {
    uint32_t root = root64((uint64_t)energy[b]);
    if (root == 0) {
      for (int i = offsets[b]; i < offsets[b + 1]; i++) w[n++] = 0;
      continue;
    }
    int sh = 32 - __builtin_clz(root);
    int64_t m = (((int64_t)1 << (30 + sh)) + root / 2) / root; /* 2^(30 + sh) / root, at most 2^31 */
    int down = 18 + sh;
    int64_t half = (int64_t)1 << (down - 1);
    for (int i = offsets[b]; i < offsets[b + 1]; i++) {
      int64_t v = ((int64_t)x[i] * m + half) >> down;
      w[n++] = (int16_t)(v > 4096 ? 4096 : v < -4096 ? -4096 : v);
    }
  }
  /* Autocorrelation, four lags per pass over the lines and the last ones
   * one at a time (zeros past the end; products below 2^24, so 128 lines
   * fit 32-bit sums), brought to a lag-0 value of about 2^30, then the lag
   * window. */
  for (int i = n; i < n + 32; i++) w[i] = 0;
  const int n8 = (n + 7) & ~7;
  int64_t r64[16] = {};
  int first = 0;
  for (; first + 3 <= c->max_order; first += 4) correlate<4>(w, n8, first, r64);
  for (; first <= c->max_order; first++) correlate<1>(w, n8, first, r64);
  if (r64[0] <= 0) return;
  int shift = 0;
  while ((r64[0] >> shift) > ((int64_t)1 << 30)) shift++;
  int32_t r[AACENC_TNS_MAX_ORDER + 1];
  for (int lag = 0; lag <= c->max_order; lag++) r[lag] = (int32_t)(((r64[lag] >> shift) * c->acf_window[lag]) >> 30);
  if (r[0] <= 0) return;
  int32_t k[AACENC_TNS_MAX_ORDER];
  int32_t err = leroux_gueguen(r, c->max_order, k);
  if (err <= 200) return;
  /* Prediction gain x 100: lag 0 over the final error. */
  int64_t gain = (int64_t)r[0] * 100 / err;
  sb->prediction_gain = gain > INT32_MAX ? INT32_MAX : (int32_t)gain;
  for (int i = 0; i < c->max_order; i++) sb->parcor[i] = k[i];
  sb->tns_active = sb->prediction_gain > c->threshold;
}

void aacenc_tns_sync(aacenc_tns_subblock* dest, const aacenc_tns_subblock* src, const aacenc_tns_conf* c) {
  int64_t d = (int64_t)dest->prediction_gain - src->prediction_gain;
  if (d < 0) d = -d;
  if (100 * d >= 3 * (int64_t)dest->prediction_gain) return;
  dest->tns_active = src->tns_active;
  for (int i = 0; i < c->max_order; i++) dest->parcor[i] = src->parcor[i];
}

int32_t aacenc_tns_quantise(int32_t k, int res) {
  const int32_t* border = res == 4 ? aacenc_tns_border4 : aacenc_tns_border3;
  int n = 1 << res, p = 0;
  for (int i = 0; i < n; i++)
    if (border[i] < k) p = i;
  return p - n / 2;
}

int aacenc_tns_encode(aacenc_tns_info* info, int n_bands, const aacenc_tns_conf* c, int32_t lowpass_line, int32_t* x,
                      const aacenc_tns_subblock* sb, int block_type) {
  info->tns_active = 0;
  info->order = 0;
  if (!sb->tns_active) return 0;
  const int32_t* deq = c->coef_res == 4 ? aacenc_tns_coef4 : aacenc_tns_coef3;
  int half = 1 << (c->coef_res - 1);
  int order = 0;
  int32_t kq[AACENC_TNS_MAX_ORDER];
  for (int i = 0; i < c->max_order; i++) {
    info->coef[i] = aacenc_tns_quantise(sb->parcor[i], c->coef_res);
    kq[i] = deq[info->coef[i] + half];
    if (fx_abs(kq[i]) >= 214748365) order = i + 1; /* outside (-0.1, 0.1) */
  }
  info->tns_active = 1;
  info->coef_res = c->coef_res;
  info->length = n_bands - c->tns_start_band;
  info->order = order;
  /* Analysis lattice over the TNS lines (a long block stops at the
   * low-pass line: nothing above it is coded). */
  int32_t start = c->tns_start_line, stop = c->tns_stop_line;
  if (block_type != AACENC_SHORT && lowpass_line < stop) stop = lowpass_line;
  int32_t st[AACENC_TNS_MAX_ORDER] = {};
  for (int32_t i = start; i < stop && order > 0; i++) {
    int32_t f = x[i] >> 1, bcur = f;
    for (int s = 0; s < order; s++) {
      int32_t t = st[s];
      int32_t fn = fx_add_sat(f, fx_sat2(fx_high32(kq[s], t)));
      int32_t bn = fx_add_sat(t, fx_sat2(fx_high32(kq[s], f)));
      st[s] = bcur;
      bcur = bn;
      f = fn;
    }
    x[i] = fx_sat2(f);
  }
  return 1;
}

void aacenc_tns_threshold_patch(int start_cb, int stop_cb, const aacenc_tns_info* info, int64_t* thr) {
  if (!info->tns_active) return;
  for (int b = start_cb; b < stop_cb; b++) thr[b] >>= 2;
}

int aacenc_tns_block(const aacenc_tns_conf* c, int32_t* x, const int16_t* offsets, int n_bands, const int64_t* energy,
                     int32_t lowpass_line, int block_type, aacenc_tns_info* info, aacenc_tns_subblock* keep,
                     const aacenc_tns_subblock* pair_src) {
  aacenc_tns_subblock sb;
  aac_tns_detect(c, x, offsets, energy, &sb);
  if (pair_src) aac_tns_sync(&sb, pair_src, c);
  if (keep) *keep = sb;
  return aac_tns_encode(info, n_bands, c, lowpass_line, x, &sb, block_type);
}

int32_t aacenc_count_tns_bits(const aacenc_tns_info* info, int block_type) {
  int windows = block_type == AACENC_SHORT ? 8 : 1;
  int any = 0;
  for (int w = 0; w < windows; w++) any |= info[w].tns_active;
  if (!any) return 0;
  int32_t bits = 0;
  for (int w = 0; w < windows; w++) {
    const aacenc_tns_info* t = &info[w];
    if (!t->tns_active) {
      bits += block_type == AACENC_SHORT ? 1 : 2;
      continue;
    }
    bits += block_type == AACENC_SHORT ? 1 + 1 + 4 + 3 : 2 + 1 + 6 + 5;
    if (t->order == 0) continue;
    bits += 2;
    int lo = -(1 << (t->coef_res - 2)), hi = (1 << (t->coef_res - 2)) - 1;
    int compress = 1;
    for (int i = 0; i < t->order; i++)
      if (t->coef[i] < lo || t->coef[i] > hi) compress = 0;
    bits += t->order * (t->coef_res - compress);
  }
  return bits;
}
