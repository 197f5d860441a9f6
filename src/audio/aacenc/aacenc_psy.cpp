/*
 * Psychoacoustic model of the AAC encoder.
 */
#include "aacenc_psy.h"

#include "aac_steps.h"

#include "aacenc_tables.h"
#include "fixpt.h"

namespace {

/* Threshold in quiet (dB) by whole Bark 0..24. */
const int8_t kQuietDb[25] = {15, 10, 7, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 10, 20, 30};

int32_t atan1000(int32_t v) {
  if (v < 1000) return 1000 * v / (1000 + v * v / 3560);
  return 1571 - 1000 * v / (v * v / 1000 + 281);
}

/* Bark value (1/100 Bark) of a line. */
int32_t bark_of_line(int32_t line, int32_t sample_rate, int32_t num_lines) {
  int32_t f = (int32_t)((int64_t)line * sample_rate / (2 * num_lines));
  int32_t a = atan1000(76 * f / 100);
  int32_t b = atan1000(f * 4 / 30);
  return (int32_t)((26600LL * a + 7LL * b * b) / 20000);
}

void band_barks(aacenc_psy_conf* c, int32_t sample_rate, int32_t num_lines) {
  int32_t lo = 0;
  for (int b = 0; b < c->sfb_cnt; b++) {
    int32_t hi = bark_of_line(c->sfb_offset[b + 1], sample_rate, num_lines);
    c->bark[b] = (lo + hi) >> 1;
    lo = hi;
  }
}

/* Threshold in quiet of every band, at spectrum scale 0: 10^(q/10) x 2^39
 * per line (2^8 in Q31 words of the squared spectrum; the rounding noise
 * of 16-bit PCM through the transform is about 21 of them). */
void quiet_thresholds(aacenc_psy_conf* c) {
  int n = c->sfb_cnt;
  for (int i = 0; i < n; i++) {
    int32_t b1 = i == 0 ? c->bark[0] / 2 : (c->bark[i] + c->bark[i - 1]) / 2;
    int32_t b2 = i == n - 1 ? c->bark[i] : (c->bark[i] + c->bark[i + 1]) / 2;
    b1 /= 100;
    b2 /= 100;
    if (b1 > 24) b1 = 24;
    if (b2 > 24) b2 = 24;
    int32_t q = kQuietDb[b1] < kQuietDb[b2] ? kQuietDb[b1] : kQuietDb[b2];
    int64_t per_line = (int64_t)fx_pow2_xy(3322 * q - 100000, 10000) << 18;
    int32_t width = c->sfb_offset[i + 1] - c->sfb_offset[i];
    c->sfb_threshold_quiet[i] = per_line * width;
  }
}

void spreading_factors(int32_t* low, int32_t* high, const int32_t* bark, int n, int low_slope, int high_slope) {
  high[0] = 0;
  low[n - 1] = 0;
  for (int i = 1; i < n; i++) {
    int32_t d = bark[i] - bark[i - 1];
    high[i] = fx_pow2_xy(-high_slope * d, 301);
    low[i - 1] = fx_pow2_xy(-low_slope * d, 301);
  }
}

void min_snrs(aacenc_psy_conf* c, int32_t bitrate, int32_t sample_rate, int32_t num_lines) {
  int32_t p = (int32_t)((int64_t)bitrate * num_lines / sample_rate) * 118 / 100;
  int32_t top = c->sfb_active > 0 ? c->bark[c->sfb_active - 1] : 1;
  if (top < 1) top = 1;
  int32_t e0 = 0;
  for (int i = 0; i < c->sfb_cnt; i++) {
    int32_t e1 = 2 * c->bark[i] - e0;
    int32_t w = e1 - e0;
    e0 = e1;
    int32_t width = c->sfb_offset[i + 1] - c->sfb_offset[i];
    int64_t pe = (int64_t)p * 576 * w / ((int64_t)top * width);
    if (pe < 1400) pe = 1400;
    if (pe > 8400) pe = 8400;
    int32_t denom = fx_pow2_xy((int32_t)pe - 16000, 1000) - 0xc000;
    int32_t snr = fx_div_sat_q31(0x8000, denom);
    if (snr > 0x66666680) snr = 0x66666680;
    if (snr < 6442451) snr = 6442451;
    c->sfb_min_snr[i] = snr;
  }
}

void set_active(aacenc_psy_conf* c) {
  c->sfb_active = 0;
  while (c->sfb_active < c->sfb_cnt && c->sfb_offset[c->sfb_active] < c->lowpass_line) c->sfb_active++;
}

void psy_update(int32_t bitrate, int32_t sample_rate, aacenc_psy_conf* c, int short_blocks) {
  int32_t num_lines = short_blocks ? 128 : 1024;
  set_active(c);
  band_barks(c, sample_rate, num_lines);
  quiet_thresholds(c);
  if (short_blocks) {
    for (int i = 0; i < c->sfb_cnt; i++) c->sfb_threshold_quiet[i] >>= 3; /* 1/8 of the lines */
  }
  spreading_factors(c->sfb_mask_low_factor, c->sfb_mask_high_factor, c->bark, c->sfb_cnt, 30, 15);
  if (short_blocks)
    spreading_factors(c->sfb_mask_low_factor_spr_en, c->sfb_mask_high_factor_spr_en, c->bark, c->sfb_cnt, 20, 15);
  else
    spreading_factors(c->sfb_mask_low_factor_spr_en, c->sfb_mask_high_factor_spr_en, c->bark, c->sfb_cnt, 30,
                      bitrate > 22000 ? 20 : 15);
  min_snrs(c, bitrate, sample_rate, num_lines);
}

int psy_config(int32_t bitrate, int32_t sample_rate, int32_t bandwidth, aacenc_psy_conf* c, int short_blocks) {
  *c = aacenc_psy_conf{};
  if (aacenc_sfb_table(sample_rate, short_blocks ? AACENC_SHORT : AACENC_LONG, c->sfb_offset, c)) return 1;
  c->lowpass_line = aacenc_lowpass_line(bandwidth, sample_rate, short_blocks);
  c->max_allowed_increase_factor = 2;
  c->min_remaining_threshold_factor = 0x0147ae14;
  c->clip_energy = short_blocks ? 31250000 : 2000000000;
  c->ratio = 2703521;
  psy_update(bitrate, sample_rate, c, short_blocks);
  return 0;
}

/* Thresholds of one block (long or one short window) from its energies. */
void block_thresholds(const aacenc_psy_conf* c, const int64_t* energy, int64_t* thr, int64_t* spread, int64_t* thr_nm1,
                      int32_t scale, int32_t scale_nm1, int preecho) {
  int n = c->sfb_cnt;
  int64_t clip = aacenc_nrg_shift(c->clip_energy, 31 - 2 * (scale + 1));
  for (int b = 0; b < n; b++) {
    int64_t t = aacenc_nrg_mul(energy[b], c->ratio);
    thr[b] = t < clip ? t : clip;
  }
  aac_spreading(n, c->sfb_mask_low_factor, c->sfb_mask_high_factor, thr);
  for (int b = 0; b < n; b++) {
    int64_t q = aacenc_nrg_shift(c->sfb_threshold_quiet[b], -2 * scale);
    if (q > thr[b]) thr[b] = q;
  }
  if (preecho)
    aac_preecho_control(thr_nm1, n, c->max_allowed_increase_factor, c->min_remaining_threshold_factor, thr, scale,
                        scale_nm1);
  for (int b = 0; b < n; b++) spread[b] = energy[b];
  aac_spreading(n, c->sfb_mask_low_factor_spr_en, c->sfb_mask_high_factor_spr_en, spread);
}

/* Lower thresholds where a TNS filter shapes the noise. */
void aac_tns_ratio_adjust(const aacenc_tns_conf* t, int64_t* thr) {
  for (int b = t->tns_start_band; b < t->tns_stop_band; b++) thr[b] >>= 2;
}

/* Highest band (+1) with a non-zero line. */
int32_t highest_band(const int32_t* x, const int16_t* offsets, int n) {
  for (int b = n - 1; b >= 0; b--)
    for (int i = offsets[b]; i < offsets[b + 1]; i++)
      if (x[i]) return b + 1;
  return 0;
}

}  // namespace

int32_t aacenc_lowpass_line(int32_t bandwidth, int32_t sample_rate, int short_blocks) {
  int32_t max_line = short_blocks ? 128 : 1024;
  int64_t lp = (int64_t)bandwidth * (2 * max_line) / sample_rate;
  if (lp >= max_line) return max_line;
  /* A short window's main lobe spreads each line over about +-5 lines of
   * its own resolution (~1 kHz at 48 kHz): the three lines under the
   * low-pass stay empty in short blocks, or their spread would put energy
   * above the coded bandwidth in every frame with short blocks. */
  if (short_blocks) lp = lp > 3 ? lp - 3 : 0;
  return (int32_t)lp;
}

int32_t aacenc_nrg_ld4(int64_t e) {
  if (e <= 0) return -256;
  int n = aacenc_nrg_clz(e);
  int32_t m = (int32_t)(((uint64_t)e << n) >> 33); /* Q31 in [0.5, 1) */
  return fx_ilog4(m) + 4 * (2 - n);
}

int32_t aacenc_nrg_ratio(int64_t a, int64_t b) {
  if (a >= b) return INT32_MAX;
  if (a <= 0) return 0;
  int sh = 33 - aacenc_nrg_clz(b); /* b >> sh below 2^31 */
  if (sh > 0) {
    a >>= sh;
    b >>= sh;
  }
  return fx_div_sat_q31((int32_t)a, (int32_t)b);
}

int32_t aacenc_nrg_root4(int64_t e) {
  if (e <= 0) return 0;
  /* 2^(-k/4) in Q31, k = 0..3. */
  static const int32_t kQuarter[4] = {INT32_MAX, 1805811301, 1518500250, 1276901417};
  int n = aacenc_nrg_clz(e);
  int32_t m = (int32_t)(((uint64_t)e << n) >> 33); /* e = m 2^(33 - n) */
  /* e / 2^62 = (m / 2^31) 2^(2 - n): the root is m^(1/4) 2^((2 - n) / 4). */
  int k = n - 2; /* >= -1 */
  int32_t r = fx_sqrt_q31(fx_sqrt_q31(m));
  if (k < 0) { /* x 2^(1/4) = x 2^(-3/4) x 2 */
    int32_t v = fx_mul_q31(r, 1276901417);
    return v >= 0x40000000 ? INT32_MAX : v << 1;
  }
  int32_t v = fx_mul_q31(r, kQuarter[k & 3]);
  return fx_shr(v, k >> 2);
}

int64_t aacenc_nrg_pow4(int32_t v) {
  if (v <= 0) return 0;
  int64_t s = ((int64_t)v * v) >> 31;
  return s * s;
}

int64_t aacenc_nrg_div(int64_t e, int32_t f) {
  if (f <= 0) return AACENC_NRG_MAX;
  uint64_t q = (uint64_t)e / (uint32_t)f, r = (uint64_t)e % (uint32_t)f;
  if (q >= ((uint64_t)1 << 32)) return AACENC_NRG_MAX;
  return (int64_t)((q << 31) + ((r << 31) / (uint32_t)f));
}

int aacenc_sfb_table(int32_t sample_rate, int block_type, int16_t* offsets, aacenc_psy_conf* config) {
  const uint8_t* w = nullptr;
  int n = aacenc_sfb_widths(sample_rate, block_type == AACENC_SHORT, &w);
  if (n == 0) return 1;
  offsets[0] = 0;
  for (int b = 0; b < n; b++) offsets[b + 1] = (int16_t)(offsets[b] + w[b]);
  config->sfb_cnt = n;
  return 0;
}

int aacenc_psy_config_long(int32_t bitrate, int32_t sample_rate, int32_t bandwidth, aacenc_psy_long_conf* config) {
  return psy_config(bitrate, sample_rate, bandwidth, config, 0);
}

int aacenc_psy_config_short(int32_t bitrate, int32_t sample_rate, int32_t bandwidth, aacenc_psy_short_conf* config) {
  return psy_config(bitrate, sample_rate, bandwidth, config, 1);
}

void aacenc_psy_config_long_update(int32_t bitrate, int32_t sample_rate, aacenc_psy_long_conf* config) {
  psy_update(bitrate, sample_rate, config, 0);
}

void aacenc_psy_config_short_update(int32_t bitrate, int32_t sample_rate, aacenc_psy_short_conf* config) {
  psy_update(bitrate, sample_rate, config, 1);
}

/* Sum of squares of lines two at a time (band widths are even), from
 * unsigned products so that even full-scale lines cannot overflow. */
static int64_t sum_squares(const int32_t* x, int from, int to) {
  uint64_t e = 0;
  for (int i = from; i < to; i += 2) {
    int64_t a = x[i], b = x[i + 1];
    e += (uint64_t)(a * a) + (uint64_t)(b * b);
  }
  return e > (uint64_t)AACENC_NRG_MAX ? AACENC_NRG_MAX : (int64_t)e;
}

void aacenc_band_energy(const int32_t* x, const int16_t* offsets, int n_bands, int64_t* energy, int64_t* energy_sum) {
  int64_t total = 0;
  for (int b = 0; b < n_bands; b++) {
    int64_t e = sum_squares(x, offsets[b], offsets[b + 1]);
    energy[b] = e;
    total = aacenc_nrg_add(total, e);
  }
  *energy_sum = total;
}

void aacenc_band_energy_ms(const int32_t* l, const int32_t* r, const int16_t* offsets, int n_bands, int64_t* mid_energy,
                           int64_t* mid_sum, int64_t* side_energy, int64_t* side_sum) {
  int64_t ms = 0, ss = 0;
  for (int b = 0; b < n_bands; b++) {
    uint64_t em = 0, es = 0;
    for (int i = offsets[b]; i < offsets[b + 1]; i++) {
      int64_t m = (l[i] >> 1) + (r[i] >> 1);
      int64_t s = (l[i] >> 1) - (r[i] >> 1);
      em += (uint64_t)(m * m);
      es += (uint64_t)(s * s);
    }
    mid_energy[b] = em > (uint64_t)AACENC_NRG_MAX ? AACENC_NRG_MAX : (int64_t)em;
    side_energy[b] = es > (uint64_t)AACENC_NRG_MAX ? AACENC_NRG_MAX : (int64_t)es;
    ms = aacenc_nrg_add(ms, mid_energy[b]);
    ss = aacenc_nrg_add(ss, side_energy[b]);
  }
  *mid_sum = ms;
  *side_sum = ss;
}

void aacenc_spreading_max(int n, const int32_t* low, const int32_t* high, int64_t* e) {
  for (int i = 1; i < n; i++) {
    int64_t v = aacenc_nrg_mul(e[i - 1], high[i]);
    if (v > e[i]) e[i] = v;
  }
  for (int i = n - 2; i >= 0; i--) {
    int64_t v = aacenc_nrg_mul(e[i + 1], low[i]);
    if (v > e[i]) e[i] = v;
  }
}

void aacenc_pre_echo_control(int64_t* thr_nm1, int n, int32_t max_inc, int32_t min_rem, int64_t* thr, int32_t scale,
                             int32_t scale_nm1) {
  (void)max_inc; /* the factor 2 is the shift below */
  int32_t scaling = fx_sat2(scale - scale_nm1);
  for (int b = 0; b < n; b++) {
    int64_t t2 = aacenc_nrg_mul(thr[b], min_rem);
    int64_t t = thr[b];
    if (scaling > 0) {
      int64_t t1 = aacenc_nrg_shift(thr_nm1[b], -(scaling - 1));
      if (t > t1) t = t1;
    } else {
      int64_t t1 = aacenc_nrg_shift(thr_nm1[b], 1);
      int64_t cmp = aacenc_nrg_shift(t, scaling);
      if (cmp > t1) t = aacenc_nrg_shift(t1, -scaling);
    }
    if (t < t2) t = t2;
    thr_nm1[b] = thr[b];
    thr[b] = t;
  }
}

void aac_preecho_init(aacenc_psy_data* data) {
  for (int64_t& t : data->sfb_threshold_nm1) t = 0;
  data->mdct_scale_nm1 = 0;
}

void aacenc_psy_init_channel(aacenc_psy_data* data) {
  *data = aacenc_psy_data{};
  aac_block_switch_init(&data->block_switch);
  aac_preecho_init(data);
}

void aacenc_ms_stereo(int64_t* energy_l, int64_t* energy_r, const int64_t* energy_mid, const int64_t* energy_side,
                      int32_t* spectrum_l, int32_t* spectrum_r, int64_t* threshold_l, int64_t* threshold_r,
                      int64_t* spread_l, int64_t* spread_r, int32_t* ms_digest, int32_t* ms_mask, int sfb_cnt,
                      int sfb_per_group, int max_sfb_per_group, const int16_t* offsets, int32_t* width_figure) {
  int examined = 0, ms_bands = 0;
  int64_t sum = 0;
  for (int g = 0; g < sfb_cnt; g += sfb_per_group) {
    for (int b = 0; b < max_sfb_per_group; b++) {
      int i = g + b;
      int64_t tl = threshold_l[i], tr = threshold_r[i];
      int64_t el = energy_l[i], er = energy_r[i];
      int64_t em = energy_mid[i], es = energy_side[i];
      int64_t m = tl < tr ? tl : tr;
      /* Perceptual "noise ratios" of L/R and of M/S coding as Q31. */
      int32_t pl = aacenc_nrg_ratio(tl, aacenc_nrg_add(el > tl ? el : tl, 1));
      int32_t pr = aacenc_nrg_ratio(tr, aacenc_nrg_add(er > tr ? er : tr, 1));
      int32_t pm = aacenc_nrg_ratio(m, aacenc_nrg_add(em > m ? em : m, 1));
      int32_t ps = aacenc_nrg_ratio(m, aacenc_nrg_add(es > m ? es : m, 1));
      int32_t pnlr = fx_mul_q31(pl, pr);
      int32_t pnms = fx_mul_q31(pm, ps);
      sum += ((int64_t)pnlr + 1) / ((int64_t)pnms + 1);
      examined++;
      if (pnlr < pnms) {
        for (int k = offsets[i]; k < offsets[i + 1]; k++) {
          int32_t a = spectrum_l[k], c = spectrum_r[k];
          spectrum_l[k] = (a >> 1) + (c >> 1);
          spectrum_r[k] = (a >> 1) - (c >> 1);
        }
        threshold_l[i] = m;
        threshold_r[i] = m;
        energy_l[i] = em;
        energy_r[i] = es;
        int64_t sp = spread_l[i] < spread_r[i] ? spread_l[i] : spread_r[i];
        spread_l[i] = spread_r[i] = (sp >> 2) * 2;
        ms_mask[i] = 1;
        ms_bands++;
      } else {
        ms_mask[i] = 0;
      }
    }
  }
  *ms_digest = ms_bands == 0 ? 0 : ms_bands == examined ? 2 : 1;
  int64_t x = 37 * sum / (examined > 0 ? examined : 1) - 241;
  if (x < -10000) x = -10000;
  if (x > 10000) x = 10000;
  int64_t a;
  if (x > -100 && x < 100)
    a = 100 * x / (x * x / 356 + 100);
  else if (x >= 100)
    a = 157 - 100 * x / (x * x / 100 + 28);
  else
    a = -157 - 100 * x / (x * x / 100 + 28);
  *width_figure = (int32_t)(28 * a / 100 + 125);
}

/* Sums window values into group values in place: every group value is
 * written at g x n + b only after the windows it sums are read, and the
 * windows still to read lie at w x AACENC_MAX_SFB_SHORT + b' beyond it. */
static void group_sums(int64_t* v, int n, int no_of_groups, const int32_t* group_len) {
  int w0 = 0;
  for (int g = 0; g < no_of_groups; g++) {
    for (int b = 0; b < n; b++) {
      int64_t s = 0;
      for (int w = w0; w < w0 + group_len[g]; w++) s = aacenc_nrg_add(s, v[w * AACENC_MAX_SFB_SHORT + b]);
      v[g * n + b] = s;
    }
    w0 += group_len[g];
  }
}

void aacenc_group_short_data(int32_t* spectrum, int32_t* scratch, int64_t* thresholds, int64_t* energies,
                             int64_t* const energies_ms[2], int64_t* spread_energies, int sfb_cnt,
                             const int16_t* offsets, const int32_t* min_snr, int16_t* grouped_offsets,
                             int32_t* max_sfb_per_group, int32_t* grouped_min_snr, int no_of_groups,
                             const int32_t* group_len) {
  int n = sfb_cnt;
  int max_sfb = 0;
  for (int w = 0; w < 8; w++) {
    int h = highest_band(spectrum + 128 * w, offsets, n);
    if (h > max_sfb) max_sfb = h;
  }
  *max_sfb_per_group = max_sfb < 1 ? 1 : max_sfb;
  int idx = 0, line = 0, w0 = 0, pos = 0;
  for (int g = 0; g < no_of_groups; g++) {
    int gl = group_len[g];
    for (int b = 0; b < n; b++) {
      grouped_offsets[idx] = (int16_t)(line + offsets[b] * gl);
      grouped_min_snr[idx] = min_snr[b];
      for (int w = w0; w < w0 + gl; w++)
        for (int k = offsets[b]; k < offsets[b + 1]; k++) scratch[pos++] = spectrum[128 * w + k];
      idx++;
    }
    line += 128 * gl;
    w0 += gl;
  }
  grouped_offsets[idx] = 1024;
  for (int i = 0; i < 1024; i++) spectrum[i] = scratch[i];
  group_sums(thresholds, n, no_of_groups, group_len);
  group_sums(energies, n, no_of_groups, group_len);
  group_sums(spread_energies, n, no_of_groups, group_len);
  if (energies_ms) {
    group_sums(energies_ms[0], n, no_of_groups, group_len);
    group_sums(energies_ms[1], n, no_of_groups, group_len);
  }
}

int32_t aacenc_build_psy_out(int32_t* grouped_spectrum, int32_t block_type, int32_t window_shape, int grouped_sfb_cnt,
                             const int16_t* grouped_offsets, int32_t max_sfb_per_group, const int32_t* grouped_min_snr,
                             int no_of_groups, const int32_t* group_len, int32_t mdct_scale,
                             const int64_t energy_sums[3], aacenc_psy_out_channel* o) {
  if (no_of_groups < 1 || no_of_groups > 8 || grouped_sfb_cnt < 1 || grouped_sfb_cnt > AACENC_MAX_GROUPED_SFB)
    return -1;
  o->spectrum = grouped_spectrum;
  o->window_sequence = block_type;
  o->window_shape = window_shape;
  o->sfb_count = grouped_sfb_cnt;
  o->sfb_per_group = grouped_sfb_cnt / no_of_groups;
  o->max_sfb_per_group = max_sfb_per_group;
  o->no_of_groups = no_of_groups;
  for (int g = 0; g < 8; g++) o->group_len[g] = g < no_of_groups ? group_len[g] : 0;
  for (int b = 0; b <= grouped_sfb_cnt; b++) o->sfb_offsets[b] = grouped_offsets[b];
  for (int b = 0; b < grouped_sfb_cnt; b++) o->sfb_min_snr[b] = grouped_min_snr[b];
  o->mdct_scale = mdct_scale;
  o->sfb_energy_sum = energy_sums[0];
  o->sfb_ms_energy_sum[0] = energy_sums[1];
  o->sfb_ms_energy_sum[1] = energy_sums[2];
  int32_t mask = 0;
  for (int g = 0; g < no_of_groups; g++)
    for (int w = 0; w < group_len[g]; w++) mask = (mask << 1) | (w != 0);
  o->grouping_mask = mask & 0x7f;
  return o->grouping_mask;
}

/* An offset: from an audible level (the larger of two sub-windows, at least
 * AACENC_OFFSET_MIN_NRG) the energy falls below 1/1024 of it (30 dB under)
 * and stays there for AACENC_OFFSET_QUIET sub-windows. The previous and
 * the newest analysis are read as one run of 16 sub-windows; an offset
 * whose quiet run ends in the newest analysis is found now: its sub-window
 * in the newest analysis, or 0 when it started in the previous one (then
 * too late for the short windows, and the start frame's window, which
 * ends where the newest analysis begins, holds it). Two sub-windows before
 * the fall, so that a cut just after a sub-window's start counts; the
 * quiet run, so that the dips of a fast envelope do not. -1 when there is
 * none. */
int aacenc_find_offset(const aacenc_block_switch_state* c) {
  const int32_t* s0 = c->window_nrg[0];
  const int32_t* s1 = c->window_nrg[1];
  for (int j = 8 - AACENC_OFFSET_QUIET + 1; j <= 16 - AACENC_OFFSET_QUIET; j++) {
    int32_t a = j - 2 < 8 ? s0[j - 2] : s1[j - 10], b = j - 1 < 8 ? s0[j - 1] : s1[j - 9];
    int32_t prev = a > b ? a : b;
    if (prev < AACENC_OFFSET_MIN_NRG) continue;
    int k = 0;
    while (k < AACENC_OFFSET_QUIET && (j + k < 8 ? s0[j + k] : s1[j + k - 8]) < (prev >> 10)) k++;
    if (k == AACENC_OFFSET_QUIET) return j < 8 ? 0 : j - 8;
  }
  return -1;
}

/* The attack detector only looks for rising energy. After a sharp offset
 * (speech cut off into silence) a long block spreads its quantisation
 * noise over the quiet part that follows it (post-echo), so the frame that
 * holds the offset is coded as eight short windows, as after an attack in
 * the same sub-window: the current frame becomes a start (or short, after
 * a stop) frame and the next one short, grouped by the offset's position. */
void aacenc_switch_at_offset(aacenc_block_switch_state* c) {
  int w = aacenc_find_offset(c);
  if (w < 0 || c->next_window_sequence == AACENC_SHORT) return;
  c->attack = 1;
  c->last_attack_index = w;
  c->next_window_sequence = AACENC_SHORT;
  aacenc_lead_into_short(c);
}

// The short windows' band energies, thresholds and spread energies of a
// frame's two channels (and the pair's mid and side energies): 10 KiB,
// more than the audio encode task's whole stack, so they live here. One
// frame is analysed at a time (the encode task's one encoder).
namespace {
struct short_window_work {
  int64_t e[AACENC_SHORT_NRG_SIZE], t[AACENC_SHORT_NRG_SIZE], sp[AACENC_SHORT_NRG_SIZE];
  int64_t ms[2][AACENC_SHORT_NRG_SIZE];
};
short_window_work g_short_work[2];
}  // namespace

void aacenc_psy_main(int n_ch, int stride, const int16_t* const pcm[2], aacenc_psy_data* data,
                     const aacenc_psy_config* config, aacenc_psy_out_element* oe, aacenc_psy_out_channel* out,
                     int32_t* const spectra[2], int32_t* work) {
  for (int ch = 0; ch < n_ch; ch++) {
    aac_block_switch(&data[ch].block_switch, pcm[ch], stride);
    aacenc_switch_at_offset(&data[ch].block_switch);
  }
  aac_block_switch_sync(&data[0].block_switch, n_ch > 1 ? &data[1].block_switch : nullptr, n_ch, 1);
  int32_t e_max = 0;
  for (int ch = 0; ch < n_ch; ch++) {
    aac_transform(data[ch].delay_line, pcm[ch], stride, spectra[ch], &data[ch].mdct_scale,
                  data[ch].block_switch.window_sequence, work);
    if (ch == 0 || data[ch].mdct_scale > e_max) e_max = data[ch].mdct_scale;
  }
  for (int ch = 0; ch < n_ch; ch++) {
    int d = e_max - data[ch].mdct_scale;
    if (d > 0)
      for (int i = 0; i < 1024; i++) spectra[ch][i] = fx_shr(spectra[ch][i], d);
    data[ch].mdct_scale = e_max;
  }
  short_window_work* const sw = g_short_work;
  /* Only eight-short channels use it (cleared as the stack arrays it
   * replaces were). */
  int any_short = 0;
  for (int ch = 0; ch < n_ch; ch++) any_short |= data[ch].block_switch.window_sequence == AACENC_SHORT;
  if (any_short) {
    uint8_t* const z = reinterpret_cast<uint8_t*>(g_short_work);
    for (uint32_t i = 0; i < sizeof g_short_work; ++i) z[i] = 0;
  }
  int64_t sums[2][3] = {};          /* per channel: left/right, mid, side */
  int32_t max_sfb[2] = {};          /* long frames: highest band with a line + 1 */
  aacenc_tns_subblock tns_first[8]; /* the first channel's TNS detection, for the second to follow */
  const int same_windows = n_ch == 2 && data[0].block_switch.window_sequence == data[1].block_switch.window_sequence;
  for (int ch = 0; ch < n_ch; ch++) {
    aacenc_psy_data* d = &data[ch];
    aacenc_psy_out_channel* o = &out[ch];
    const aacenc_block_switch_state* bs = &d->block_switch;
    for (int w = 0; w < 8; w++) o->tns_info[w] = aacenc_tns_info{};
    if (bs->window_sequence != AACENC_SHORT) {
      const aacenc_psy_long_conf* c = &config->long_conf;
      int32_t* x = spectra[ch];
      for (int i = c->lowpass_line; i < 1024; i++) x[i] = 0;
      aac_band_energy(x, c->sfb_offset, c->sfb_cnt, o->sfb_energy, &sums[ch][0]);
      if (aacenc_tns_block(&config->tns_long, x, c->sfb_offset, c->sfb_cnt, o->sfb_energy, c->lowpass_line,
                           bs->window_sequence, &o->tns_info[0], ch == 0 ? &tns_first[0] : nullptr,
                           ch == 1 && same_windows ? &tns_first[0] : nullptr)) {
        o->tns_info[0].length = c->sfb_cnt - config->tns_long.tns_start_band;
        aac_band_energy(x, c->sfb_offset, c->sfb_cnt, o->sfb_energy, &sums[ch][0]);
      }
      if (bs->window_sequence == AACENC_STOP) {
        for (int b = 0; b < c->sfb_cnt; b++) d->sfb_threshold_nm1[b] = AACENC_NRG_MAX;
        d->mdct_scale_nm1 = 0;
      }
      block_thresholds(c, o->sfb_energy, o->sfb_threshold, o->sfb_spread_energy, d->sfb_threshold_nm1, e_max,
                       d->mdct_scale_nm1, 1);
      if (o->tns_info[0].tns_active) aac_tns_ratio_adjust(&config->tns_long, o->sfb_threshold);
      if (bs->window_sequence == AACENC_START) {
        for (int b = 0; b < c->sfb_cnt; b++) d->sfb_threshold_nm1[b] = AACENC_NRG_MAX;
        d->mdct_scale_nm1 = 0;
      } else {
        d->mdct_scale_nm1 = e_max;
      }
      max_sfb[ch] = highest_band(x, c->sfb_offset, c->sfb_cnt);
      if (ch == 1)
        aac_band_energy_ms(spectra[0], spectra[1], c->sfb_offset, c->sfb_cnt, out[0].sfb_ms_energy[0], &sums[0][1],
                           out[0].sfb_ms_energy[1], &sums[0][2]);
    } else {
      const aacenc_psy_short_conf* c = &config->short_conf;
      for (int w = 0; w < 8; w++) {
        int32_t* x = spectra[ch] + 128 * w;
        int64_t* e = sw[ch].e + w * AACENC_MAX_SFB_SHORT;
        int64_t* t = sw[ch].t + w * AACENC_MAX_SFB_SHORT;
        for (int i = c->lowpass_line; i < 128; i++) x[i] = 0;
        int64_t sum;
        aac_band_energy(x, c->sfb_offset, c->sfb_cnt, e, &sum);
        if (aacenc_tns_block(&config->tns_short, x, c->sfb_offset, c->sfb_cnt, e, c->lowpass_line, AACENC_SHORT,
                             &o->tns_info[w], ch == 0 ? &tns_first[w] : nullptr,
                             ch == 1 && same_windows ? &tns_first[w] : nullptr)) {
          o->tns_info[w].length = c->sfb_cnt - config->tns_short.tns_start_band;
          aac_band_energy(x, c->sfb_offset, c->sfb_cnt, e, &sum);
        }
        sums[ch][0] = aacenc_nrg_add(sums[ch][0], sum);
        block_thresholds(c, e, t, sw[ch].sp + w * AACENC_MAX_SFB_SHORT, d->sfb_threshold_nm1, e_max,
                         w == 0 ? d->mdct_scale_nm1 : e_max, 1);
        if (o->tns_info[w].tns_active) aac_tns_ratio_adjust(&config->tns_short, t);
      }
      d->mdct_scale_nm1 = e_max;
    }
  }
  const aacenc_block_switch_state* bs = &data[0].block_switch;
  if (bs->window_sequence == AACENC_SHORT) {
    /* Eight short windows: M/S energies of the windows, then grouping. */
    const aacenc_psy_short_conf* c = &config->short_conf;
    if (n_ch == 2) {
      for (int w = 0; w < 8; w++) {
        int64_t ms, ss;
        aac_band_energy_ms(spectra[0] + 128 * w, spectra[1] + 128 * w, c->sfb_offset, c->sfb_cnt,
                           sw[0].ms[0] + w * AACENC_MAX_SFB_SHORT, &ms, sw[0].ms[1] + w * AACENC_MAX_SFB_SHORT, &ss);
        sums[0][1] = aacenc_nrg_add(sums[0][1], ms);
        sums[0][2] = aacenc_nrg_add(sums[0][2], ss);
      }
    }
    int n = c->sfb_cnt * bs->no_of_groups;
    for (int ch = 0; ch < n_ch; ch++) {
      aacenc_psy_out_channel* o = &out[ch];
      int64_t* const ms[2] = {sw[0].ms[0], sw[0].ms[1]};
      int16_t offsets[AACENC_MAX_GROUPED_SFB + 1];
      int32_t min_snr[AACENC_MAX_GROUPED_SFB];
      int32_t max_sfb_per_group;
      aac_group_short(spectra[ch], work, sw[ch].t, sw[ch].e, ch == 0 ? ms : nullptr, sw[ch].sp, c->sfb_cnt,
                      c->sfb_offset, c->sfb_min_snr, offsets, &max_sfb_per_group, min_snr, bs->no_of_groups,
                      bs->group_len);
      for (int i = 0; i < n; i++) {
        o->sfb_energy[i] = sw[ch].e[i];
        o->sfb_threshold[i] = sw[ch].t[i];
        o->sfb_spread_energy[i] = sw[ch].sp[i];
      }
      if (ch == 0)
        for (int i = 0; i < n; i++) {
          o->sfb_ms_energy[0][i] = sw[0].ms[0][i];
          o->sfb_ms_energy[1][i] = sw[0].ms[1][i];
        }
      aac_psy_build_output(spectra[ch], AACENC_SHORT, 1, n, offsets, max_sfb_per_group, min_snr, bs->no_of_groups,
                           bs->group_len, e_max, sums[ch], o);
    }
  } else {
    const aacenc_psy_long_conf* c = &config->long_conf;
    static const int32_t kOneGroup[1] = {1};
    for (int ch = 0; ch < n_ch; ch++)
      aac_psy_build_output(spectra[ch], data[ch].block_switch.window_sequence, 1, c->sfb_cnt, c->sfb_offset,
                           max_sfb[ch], c->sfb_min_snr, 1, kOneGroup, e_max, sums[ch], &out[ch]);
  }
  oe->common_window = n_ch == 2;
  oe->ms_digest = 0;
  for (int i = 0; i < AACENC_MAX_GROUPED_SFB; i++) oe->ms_mask[i] = 0;
  if (n_ch == 2) {
    aacenc_psy_out_channel* l = &out[0];
    aacenc_psy_out_channel* r = &out[1];
    int m = l->max_sfb_per_group > r->max_sfb_per_group ? l->max_sfb_per_group : r->max_sfb_per_group;
    l->max_sfb_per_group = r->max_sfb_per_group = m;
    aac_ms_stereo(l->sfb_energy, r->sfb_energy, l->sfb_ms_energy[0], l->sfb_ms_energy[1], l->spectrum, r->spectrum,
                  l->sfb_threshold, r->sfb_threshold, l->sfb_spread_energy, r->sfb_spread_energy, &oe->ms_digest,
                  oe->ms_mask, l->sfb_count, l->sfb_per_group, m, l->sfb_offsets, &oe->width_figure);
  }
}
