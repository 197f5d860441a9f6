/*
 * Threshold adaptation and bit-reservoir control of the AAC encoder.
 */
#include "aacenc_adj_thr.h"

#include "fixpt.h"

namespace {

const aacenc_bitres_param kLong = {20, 95, -5, 30, 10, 95, -10, 50};
const aacenc_bitres_param kShort = {20, 75, 0, 20, 10, 75, -5, 60};

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

/* Bit-reservoir factor (percent) for this frame's PE. */
int32_t bitres_factor(aacenc_thr_adapt_state* s, const aacenc_bitres_param* p, int32_t pex, int32_t avg_bits,
                      int32_t level, int32_t max_level, int32_t max_bit_fac) {
  int32_t fill = max_level > 0 ? (int32_t)(100LL * level / max_level) : 0;
  int32_t save = p->max_bit_save - (p->max_bit_save - p->min_bit_save) *
                                       (clamp(fill, p->clip_save_low, p->clip_save_high) - p->clip_save_low) /
                                       (p->clip_save_high - p->clip_save_low);
  int32_t spend = p->min_bit_spend + (p->max_bit_spend - p->min_bit_spend) *
                                         (clamp(fill, p->clip_spend_low, p->clip_spend_high) - p->clip_spend_low) /
                                         (p->clip_spend_high - p->clip_spend_low);
  int32_t span = s->pe_max - s->pe_min;
  int32_t factor =
      100 - save +
      (span > 0 ? (int32_t)((int64_t)(spend + save) * (clamp(pex, s->pe_min, s->pe_max) - s->pe_min) / span) : 0);
  int32_t cap = avg_bits > 0 ? 70 + (int32_t)(100LL * level / avg_bits) : 70;
  if (factor > cap) factor = cap;
  if (factor > max_bit_fac) factor = max_bit_fac;
  /* The PE window follows pex. */
  if (pex > s->pe_max) {
    int32_t d = pex - s->pe_max;
    s->pe_min += d * 30 / 100;
    s->pe_max += d;
  } else if (pex < s->pe_min) {
    int32_t d = s->pe_min - pex;
    s->pe_min -= d * 14 / 100;
    s->pe_max -= d * 7 / 100;
  } else {
    s->pe_min += (pex - s->pe_min) * 30 / 100;
    s->pe_max -= (s->pe_max - pex) * 7 / 100;
  }
  if (s->pe_max - s->pe_min < pex / 6) {
    int32_t lo = pex - s->pe_min > 0 ? pex - s->pe_min : 0;
    int32_t hi = s->pe_max - pex > 0 ? s->pe_max - pex : 0;
    int32_t want = pex / 6;
    if (lo + hi > 0) {
      s->pe_min = pex - want * lo / (lo + hi);
      s->pe_max = s->pe_min + want;
    } else {
      s->pe_min = pex - want / 2;
      s->pe_max = s->pe_min + want;
    }
    if (s->pe_min < 0) s->pe_min = 0;
  }
  return factor;
}

/* Running correction of the PE-to-bits ratio. */
void pe_correction(aacenc_thr_adapt_state* s, int32_t granted_pe, int32_t no_red_pe) {
  int32_t b = s->dyn_bits_last * 118 / 100;
  int32_t m = granted_pe < no_red_pe ? granted_pe : no_red_pe;
  int64_t pl = s->pe_last;
  if (!(s->dyn_bits_last > 0 && 70 * pl < 100LL * m && 100LL * m < 150 * pl && 65LL * b < 100 * pl &&
        100 * pl < 120LL * b)) {
    s->pe_correction_factor = 100;
    return;
  }
  int32_t nf = (int32_t)(100 * pl / b);
  if (nf < 100) {
    nf = 110 * nf >= 10000 ? 100 : 110 * nf / 100;
    if (nf < 85) nf = 85;
  } else {
    nf = 90 * nf <= 10099 ? 100 : 90 * nf / 100;
    if (nf > 115) nf = 115;
  }
  int32_t f = s->pe_correction_factor;
  if ((nf > 100 && f < 100) || (nf < 100 && f > 100)) f = 100;
  int32_t dn = nf > 100 ? nf - 100 : 100 - nf, df = f > 100 ? f - 100 : 100 - f;
  f = dn > df ? (85 * f + 15 * nf) / 100 : (70 * f + 30 * nf) / 100;
  s->pe_correction_factor = clamp(f, 85, 115);
}

/* (thr_exp + red)^4 with saturation. */
int32_t pow4(int32_t v) {
  int32_t s = fx_mul_q31(v, v);
  return fx_mul_q31(s, s);
}

/* Raises the thresholds by red_val in the fourth-root domain. */
void reduce(aacenc_pe_data* pd, aacenc_psy_out_channel* psy, int n_ch, int32_t red_val) {
  for (int ch = 0; ch < n_ch; ch++) {
    aacenc_psy_out_channel* p = &psy[ch];
    for (int g = 0; g < p->sfb_count; g += p->sfb_per_group)
      for (int b = 0; b < p->max_sfb_per_group; b++) {
        int i = g + b;
        if (p->sfb_energy[i] <= p->sfb_threshold[i] && pd->ah_flag[ch][i] != 2) continue;
        if (pd->channel[ch].sfb_n_lines[i] == 0 && pd->ah_flag[ch][i] != 2) continue;
        int32_t t = pow4(fx_add_sat(pd->thr_exp[ch][i], red_val));
        int32_t m = fx_mul_q31(p->sfb_energy[i], p->sfb_min_snr[i]);
        if (t > m && pd->ah_flag[ch][i] != 0) {
          t = m > p->sfb_threshold[i] ? m : p->sfb_threshold[i];
          pd->ah_flag[ch][i] = 2;
        }
        p->sfb_threshold[i] = t;
      }
  }
}

}  // namespace

void aacenc_adj_thr_init(aacenc_thr_adapt_state* s, int32_t mean_pe, int32_t r) {
  *s = aacenc_thr_adapt_state{};
  s->bres_long = kLong;
  s->bres_short = kShort;
  s->pe_min = 80 * mean_pe / 100;
  s->pe_max = 120 * mean_pe / 100;
  s->pe_offset = 0;
  if (r < 32000) {
    s->pe_offset = 100 - 100 * r / 32000;
    if (s->pe_offset < 50) s->pe_offset = 50;
  }
  s->pe_correction_factor = 100;
}

void aacenc_prepare_sfb_pe(aacenc_pe_data* pd, const aacenc_psy_out_channel* psy,
                           int32_t n_lines[][AACENC_MAX_GROUPED_SFB], int n_ch, int32_t offset) {
  for (int ch = 0; ch < n_ch; ch++) {
    const aacenc_psy_out_channel* p = &psy[ch];
    aacenc_pe_channel* c = &pd->channel[ch];
    for (int i = 0; i < p->sfb_count; i++) {
      c->sfb_n_lines[i] = n_lines[ch][i];
      c->sfb_ld_energy[i] = p->sfb_energy[i] > 0 ? fx_ilog4(p->sfb_energy[i]) : 0;
    }
  }
  pd->offset = offset;
}

void aacenc_calc_sfb_pe(aacenc_pe_data* pd, const aacenc_psy_out_channel* psy, int n_ch) {
  pd->pe = pd->offset;
  pd->const_part = 0;
  pd->n_active_lines = 0;
  for (int ch = 0; ch < n_ch; ch++) {
    const aacenc_psy_out_channel* p = &psy[ch];
    aacenc_pe_channel* c = &pd->channel[ch];
    c->pe = c->const_part = c->n_active_lines = 0;
    for (int i = 0; i < p->sfb_count; i++) {
      c->sfb_pe[i] = c->sfb_const_part[i] = c->sfb_n_active_lines[i] = 0;
      if (i % p->sfb_per_group >= p->max_sfb_per_group) continue;
      if (p->sfb_energy[i] <= p->sfb_threshold[i]) continue;
      int32_t nl = c->sfb_n_lines[i];
      int32_t ld_en = c->sfb_ld_energy[i];
      int32_t ld_ratio = ld_en - fx_ilog4(p->sfb_threshold[i]);
      if (ld_ratio >= 12) {
        c->sfb_pe[i] = (nl * ld_ratio + 2) >> 2;
        c->sfb_const_part[i] = (nl * ld_en) >> 2;
        c->sfb_n_active_lines[i] = nl;
      } else {
        c->sfb_pe[i] = (nl * (573 * ld_ratio + 5415) + 2048) >> 12;
        c->sfb_const_part[i] = (nl * (573 * ld_en + 5415) + 2048) >> 12;
        c->sfb_n_active_lines[i] = (573 * nl + 512) >> 10;
      }
      c->pe += c->sfb_pe[i];
      c->const_part += c->sfb_const_part[i];
      c->n_active_lines += c->sfb_n_active_lines[i];
    }
    pd->pe += c->pe;
    pd->const_part += c->const_part;
    pd->n_active_lines += c->n_active_lines;
  }
}

int32_t aacenc_adjust_thresholds(aacenc_thr_adapt_state* s, aacenc_psy_out_channel* psy,
                                 int32_t n_lines[][AACENC_MAX_GROUPED_SFB], int n_ch, int32_t average_bits,
                                 int32_t level, int32_t max_level, int32_t max_bit_fac, int32_t fill_bits,
                                 int32_t* dist) {
  aacenc_pe_data pd;
  aacenc_prepare_sfb_pe(&pd, psy, n_lines, n_ch, s->pe_offset);
  aacenc_calc_sfb_pe(&pd, psy, n_ch);
  int32_t no_red_pe = pd.pe;
  int is_short = psy[0].window_sequence == AACENC_SHORT || (n_ch == 2 && psy[1].window_sequence == AACENC_SHORT);
  int32_t avg_bits = average_bits - fill_bits;
  int32_t pex = no_red_pe + 5 * fill_bits;
  int32_t factor =
      bitres_factor(s, is_short ? &s->bres_short : &s->bres_long, pex, avg_bits, level, max_level, max_bit_fac);
  int32_t granted_pe = (int32_t)((int64_t)(avg_bits * 118 / 100) * factor / 100);
  pe_correction(s, granted_pe, no_red_pe);
  int32_t desired = (int32_t)((int64_t)granted_pe * s->pe_correction_factor / 100);
  if (desired < no_red_pe && pd.offset < no_red_pe) {
    for (int ch = 0; ch < n_ch; ch++)
      for (int i = 0; i < psy[ch].sfb_count; i++) {
        pd.thr_exp[ch][i] = fx_sqrt_q31(fx_sqrt_q31(psy[ch].sfb_threshold[i]));
        pd.ah_flag[ch][i] = psy[ch].sfb_energy[i] > psy[ch].sfb_spread_energy[i] >> 1 ? 1 : 0;
      }
    int32_t n4 = 4 * (pd.n_active_lines > 0 ? pd.n_active_lines : 1);
    int32_t avg_thr_exp = fx_pow2_xy(pd.const_part - pd.pe < 0 ? pd.const_part - pd.pe : 0, n4);
    int32_t red_val = fx_pow2_xy(pd.const_part - desired < 0 ? pd.const_part - desired : 0, n4) - avg_thr_exp;
    reduce(&pd, psy, n_ch, red_val);
    aacenc_calc_sfb_pe(&pd, psy, n_ch);
    for (int pass = 0; pass < 2 && 20LL * (pd.pe > desired ? pd.pe - desired : desired - pd.pe) > desired; pass++) {
      int32_t pe_no = 0, const_no = 0, lines_no = 0;
      for (int ch = 0; ch < n_ch; ch++)
        for (int i = 0; i < psy[ch].sfb_count; i++)
          if (pd.ah_flag[ch][i] < 2) {
            pe_no += pd.channel[ch].sfb_pe[i];
            const_no += pd.channel[ch].sfb_const_part[i];
            lines_no += pd.channel[ch].sfb_n_active_lines[i];
          }
      int32_t desired_no = desired - (pd.pe - pe_no);
      if (desired_no < 0) desired_no = 0;
      if (lines_no > 0) {
        int32_t a = const_no - desired_no, b = const_no - pe_no;
        red_val =
            fx_add_sat(red_val, fx_pow2_xy(a < 0 ? a : 0, 4 * lines_no) - fx_pow2_xy(b < 0 ? b : 0, 4 * lines_no));
        for (int ch = 0; ch < n_ch; ch++)
          for (int i = 0; i < psy[ch].sfb_count; i++)
            pd.thr_exp[ch][i] = fx_sqrt_q31(fx_sqrt_q31(psy[ch].sfb_threshold[i]));
        /* Thresholds were replaced by the first pass: continue from the
         * adapted values with the increment only. */
        int32_t inc = fx_pow2_xy(a < 0 ? a : 0, 4 * lines_no) - fx_pow2_xy(b < 0 ? b : 0, 4 * lines_no);
        reduce(&pd, psy, n_ch, inc);
      }
      aacenc_calc_sfb_pe(&pd, psy, n_ch);
    }
  }
  int32_t denom = pd.pe - pd.offset;
  for (int ch = 0; ch < n_ch; ch++) {
    if (denom <= 0)
      dist[ch] = 200;
    else
      dist[ch] = 200 + (int32_t)((int64_t)(1000 - 200 * n_ch) * pd.channel[ch].pe / denom);
  }
  if (n_ch == 1) dist[0] = 1000;
  s->pe_last = granted_pe;
  return no_red_pe;
}

void aacenc_adj_thr_set_dyn_bits(aacenc_thr_adapt_state* s, int32_t bits) { s->dyn_bits_last = bits; }
