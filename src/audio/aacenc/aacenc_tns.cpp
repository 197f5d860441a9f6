/*
 * Temporal noise shaping of the AAC encoder.
 */
#include "aacenc_tns.h"

#include "aacenc_psy.h"
#include "aacenc_tables.h"
#include "aacenc_transform.h"
#include "fixpt.h"

namespace {

const struct {
  int32_t rate, long_bands, short_bands;
} kMaxBands[] = {{96000, 31, 9},  {88200, 31, 9},  {64000, 34, 10}, {48000, 40, 14}, {44100, 42, 14}, {32000, 51, 14},
                 {24000, 46, 14}, {22050, 46, 14}, {16000, 42, 14}, {12000, 42, 14}, {11025, 42, 14}, {8000, 39, 14}};

/* Rows by bit rate per channel: {to, thresh_on, lpc_start long, lpc_start
 * short, time resolution (percent) long mono, short mono, long stereo,
 * short stereo}. */
const struct {
  int32_t to, thresh_mono, thresh_stereo, start_long_mono, start_long_stereo, start_short, tres[4];
} kParams[] = {
    {12000, 120, 120, 1800, 1800, 2500, {60, 60, 60, 60}}, {20000, 120, 141, 2000, 2500, 3750, {60, 60, 60, 60}},
    {28000, 141, 141, 2500, 2500, 3750, {50, 50, 50, 50}}, {36000, 141, 141, 2500, 2500, 3750, {80, 30, 50, 30}},
    {52000, 141, 141, 2500, 2500, 3750, {50, 10, 50, 10}}, {320000, 141, 141, 2500, 2500, 3750, {30, 10, 30, 10}},
};

/* Gaussian lag window: exp(-0.5 (pi fs tres / N)^2 (i + 0.5)^2), Q30. */
void lag_window(int32_t* w, int order, int32_t fs, int32_t tres_pct, int32_t n) {
  for (int i = 0; i <= order; i++) {
    /* t = pi fs tres (i + 0.5) / N in Q16 */
    int64_t t = (int64_t)205887 * fs * tres_pct * (2 * i + 1) / (2LL * 100 * 1000 * n);
    int64_t x = (t * t * 47274) >> 32; /* 0.5 log2(e) = 0.72135 (47274 / 65536), Q16 */
    w[i] = x > 2000000 ? 0 : fx_pow2_xy(-(int32_t)x, 65536) >> 1;
  }
}

/* Levinson recursion on Q31 autocorrelation values: reflection
 * coefficients (Q31); returns the final error, or -1 when the recursion
 * cannot go on. */
int32_t levinson(const int32_t* r, int order, int32_t* k) {
  int32_t a[AACENC_TNS_MAX_ORDER + 1] = {};
  int32_t err = r[0];
  for (int m = 1; m <= order; m++) {
    int64_t acc = (int64_t)r[m] << 31;
    for (int j = 1; j < m; j++) acc += (int64_t)a[j] * r[m - j];
    int32_t num = (int32_t)(acc >> 31);
    if (fx_abs(num) >= err || err <= 0) return -1;
    int32_t km = -fx_div_q31(num, err);
    int32_t na[AACENC_TNS_MAX_ORDER + 1];
    for (int j = 1; j < m; j++) na[j] = fx_add_sat(a[j], fx_mul_q31(km, a[m - j]));
    for (int j = 1; j < m; j++) a[j] = na[j];
    a[m] = km;
    k[m - 1] = km;
    err = fx_mul_q31(err, fx_sub_sat(INT32_MAX, fx_mul_q31(km, km)));
  }
  return err;
}

/* Quantiser index of a coefficient: the nearest dequantised value. */
int32_t quantise(int32_t k, int res) {
  const int32_t* t = res == 4 ? aacenc_tns_coef4 : aacenc_tns_coef3;
  int n = 1 << res, best = 0;
  int64_t best_d = INT64_MAX;
  for (int i = 0; i < n; i++) {
    int64_t d = (int64_t)k - t[i];
    if (d < 0) d = -d;
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best - n / 2;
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

int aacenc_tns_config(aacenc_tns_conf* c, int32_t bit_rate, int32_t sample_rate, int channels, int block_type,
                      int n_bands, const int16_t* offsets, int32_t sfb_active, int32_t active) {
  *c = aacenc_tns_conf{};
  int is_short = block_type == AACENC_SHORT;
  aacenc_tns_max_bands(sample_rate, block_type, &c->tns_max_sfb);
  if (c->tns_max_sfb < 0) return 1;
  c->tns_active = active;
  c->max_order = is_short ? 5 : 12;
  c->coef_res = is_short ? 3 : 4;
  int row = 0;
  while (row < 5 && bit_rate > kParams[row].to) row++;
  c->thresh_on = channels == 1 ? kParams[row].thresh_mono : kParams[row].thresh_stereo;
  c->threshold = c->thresh_on;
  c->lpc_start_freq = is_short        ? kParams[row].start_short
                      : channels == 1 ? kParams[row].start_long_mono
                                      : kParams[row].start_long_stereo;
  c->lpc_stop_freq = 16000;
  c->tns_time_resolution = kParams[row].tres[(channels == 2 ? 2 : 0) + is_short];
  lag_window(c->acf_window, c->max_order, sample_rate, c->tns_time_resolution, is_short ? 128 : 1024);
  c->tns_stop_band = n_bands < c->tns_max_sfb ? n_bands : c->tns_max_sfb;
  c->tns_stop_line = offsets[c->tns_stop_band];
  c->tns_start_band = aacenc_freq_to_band(is_short ? 2750 : 1275, sample_rate, n_bands, offsets);
  if (c->tns_start_band > c->tns_stop_band) c->tns_start_band = c->tns_stop_band;
  c->tns_start_line = offsets[c->tns_start_band];
  c->lpc_start_band = aacenc_freq_to_band(c->lpc_start_freq, sample_rate, n_bands, offsets);
  c->lpc_stop_band = aacenc_freq_to_band(c->lpc_stop_freq, sample_rate, n_bands, offsets);
  if (c->lpc_stop_band > sfb_active) c->lpc_stop_band = sfb_active;
  if (c->lpc_stop_band > c->tns_stop_band) c->lpc_stop_band = c->tns_stop_band;
  c->lpc_start_line = offsets[c->lpc_start_band];
  c->lpc_stop_line = offsets[c->lpc_stop_band];
  return 0;
}

int aacenc_tns_block(const aacenc_tns_conf* c, int32_t* x, const int16_t* offsets, int n_bands, const int64_t* energy,
                     int32_t lowpass_line, int block_type, aacenc_tns_info* info) {
  (void)n_bands;
  info->tns_active = 0;
  info->order = 0;
  if (!c->tns_active || c->lpc_stop_band - c->lpc_start_band < 2) return 0;
  /* Lines weighted band by band to about equal energy. */
  int32_t w[1024];
  int n = 0;
  int32_t peak = 0;
  for (int b = c->lpc_start_band; b < c->lpc_stop_band; b++) {
    int32_t e32 = aacenc_nrg_to32(energy[b]);
    int sh = e32 > 0 ? (31 - fx_norm(e32)) / 2 : 0;
    for (int i = offsets[b]; i < offsets[b + 1]; i++) {
      w[n] = x[i] >> (sh > 31 ? 31 : sh);
      peak |= fx_abs(w[n]);
      n++;
    }
  }
  if (peak == 0) return 0;
  int up = fx_norm(peak) - 4;
  int64_t r64[AACENC_TNS_MAX_ORDER + 1] = {};
  for (int i = 0; i < n; i++) {
    int32_t v = up > 0 ? w[i] << up : w[i] >> -up;
    w[i] = v;
  }
  for (int lag = 0; lag <= c->max_order; lag++)
    for (int i = 0; i + lag < n; i++) r64[lag] += (int64_t)w[i] * w[i + lag];
  if (r64[0] <= 0) return 0;
  int shift = 0;
  while ((r64[0] >> shift) > INT32_MAX) shift++;
  int32_t r[AACENC_TNS_MAX_ORDER + 1];
  for (int lag = 0; lag <= c->max_order; lag++)
    r[lag] =
        fx_mul_q31((int32_t)(r64[lag] >> shift), c->acf_window[lag] > 0x3fffffff ? INT32_MAX : c->acf_window[lag] << 1);
  int32_t k[AACENC_TNS_MAX_ORDER];
  int32_t err = levinson(r, c->max_order, k);
  if (err <= 200) return 0;
  /* Prediction gain x 100 */
  int64_t gain = (int64_t)r[0] * 100 / err;
  if (gain <= c->thresh_on) return 0;
  const int32_t* deq = c->coef_res == 4 ? aacenc_tns_coef4 : aacenc_tns_coef3;
  int half = 1 << (c->coef_res - 1);
  int order = 0;
  int32_t kq[AACENC_TNS_MAX_ORDER];
  for (int i = 0; i < c->max_order; i++) {
    info->coef[i] = quantise(k[i], c->coef_res);
    kq[i] = deq[info->coef[i] + half];
    if (fx_abs(kq[i]) > 214748365) order = i + 1; /* outside (-0.1, 0.1) */
  }
  info->tns_active = 1;
  info->coef_res = c->coef_res;
  info->length = (block_type == AACENC_SHORT ? 0 : 0) + 0;
  info->order = order;
  /* The filter runs over the start band to the top of the TNS bands. */
  /* Through the top of the TNS bands, zero lines above the low-pass too:
   * the decoder's filter covers whole bands. */
  (void)lowpass_line;
  int32_t start = c->tns_start_line, stop = c->tns_stop_line;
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
