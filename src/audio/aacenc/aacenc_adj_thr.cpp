/*
 * Threshold adaptation and bit-reservoir control of the AAC encoder.
 */
#include "aacenc_adj_thr.h"

#include "fixpt.h"

namespace {

const aacenc_bitres_param kLong = {20, 95, -5, 30, 10, 95, -10, 50};
const aacenc_bitres_param kShort = {20, 75, 0, 20, 10, 75, -5, 60};

/* Spare PE codes bands up to kHoleFillReach under their threshold (fainter
 * ones are rounding noise or not worth it) with their noise kHoleFillRatio
 * under their energy (ld4 units: 6 dB each). */
const int32_t kHoleFillReach = 8;
const int32_t kHoleFillRatio = 8;

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

/* Bit-reservoir factor (percent) for this frame's PE. */
int32_t bitres_factor(aacenc_thr_adapt_state* s, const aacenc_bitres_param* p, int32_t pex, int32_t avg_bits,
                      int32_t level, int32_t max_level, int32_t max_bit_fac, int32_t short_pe) {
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
  /* An eight-short frame is a transient (a note's onset, a click), and
   * its PE can be many times the average: the table's at most 160 % coded
   * it with a fraction of the bits it needs, however full the reservoir
   * was, and the onset came out noisy and clipping. Such a frame may ask
   * for what its PE needs, up to the average bits and a quarter of the
   * reservoir: a run of short frames (speech, a drum roll) then leaves
   * the long frames after it a reservoir to work with. The caps below
   * keep it within what the reservoir holds, and the reservoir's limit
   * keeps the frame within the decoder's buffer of 6144 bits per channel.
   * Long frames keep the table's factor. */
  if (short_pe > 0 && avg_bits > 0) {
    int64_t per100 = (int64_t)(avg_bits * 118 / 100);
    int32_t need = per100 > 0 ? (int32_t)((100LL * short_pe + per100 - 1) / per100) : factor;
    int32_t draw = 100 + (int32_t)(100LL * (level / 4) / avg_bits);
    if (need > draw) need = draw;
    if (need > factor) factor = need;
  }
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

const int32_t kMinSnrLimit = 0x66666666; /* 0.8 */

/* Calls f(ch, i) for every coded band of the element (below max_sfb of
 * every group). */
template <typename F>
void each_band(const aacenc_psy_out_channel* psy, int n_ch, F f) {
  for (int ch = 0; ch < n_ch; ch++)
    for (int g = 0; g < psy[ch].sfb_count; g += psy[ch].sfb_per_group)
      for (int b = 0; b < psy[ch].max_sfb_per_group; b++) f(ch, g + b);
}

/* Lower minimum SNRs for bands well under the channel's mean energy. */
void adapt_min_snr(aacenc_psy_out_channel* psy, int n_ch, int32_t start_ratio) {
  for (int ch = 0; ch < n_ch; ch++) {
    aacenc_psy_out_channel* p = &psy[ch];
    int64_t sum = 0;
    int n = 0;
    for (int g = 0; g < p->sfb_count; g += p->sfb_per_group)
      for (int b = 0; b < p->max_sfb_per_group; b++) {
        sum = aacenc_nrg_add(sum, p->sfb_energy[g + b]);
        n++;
      }
    if (n == 0) continue;
    int64_t avg_en = sum / n;
    int64_t limit = aacenc_nrg_mul(avg_en, start_ratio);
    int32_t ld_avg = aacenc_nrg_ld4(avg_en);
    for (int g = 0; g < p->sfb_count; g += p->sfb_per_group)
      for (int b = 0; b < p->max_sfb_per_group; b++) {
        int i = g + b;
        if (p->sfb_energy[i] >= limit) continue;
        int32_t r = 9 * (ld_avg - aacenc_nrg_ld4(p->sfb_energy[i]));
        int32_t red = r < 360 ? 110 - r / 4 : 20;
        int32_t snr = fx_pow2_xy(fx_ilog4(p->sfb_min_snr[i]) * red, 320);
        p->sfb_min_snr[i] = snr < kMinSnrLimit ? snr : kMinSnrLimit;
      }
  }
}

/* Which bands may become holes (ah_flag 0) and which must not (1); the
 * minimum SNRs follow the spectral shape and, in mid/side bands, the
 * louder of mid and side. */
void init_avoid_hole(aacenc_pe_data* pd, aacenc_psy_out_channel* psy, const aacenc_psy_out_element* oe, int n_ch,
                     const aacenc_ah_param* ah) {
  each_band(psy, n_ch, [&](int ch, int i) {
    aacenc_psy_out_channel* p = &psy[ch];
    if (p->window_sequence != AACENC_SHORT)
      p->sfb_spread_energy[i] >>= 1;
    else
      p->sfb_spread_energy[i] = aacenc_nrg_mul(p->sfb_spread_energy[i], 1354970579);
  });
  if (ah->modify_min_snr) {
    for (int ch = 0; ch < n_ch; ch++) {
      aacenc_psy_out_channel* p = &psy[ch];
      int32_t floor = p->window_sequence != AACENC_SHORT ? 679093957 : 0x40000000;
      for (int g = 0; g < p->sfb_count; g += p->sfb_per_group)
        for (int b = 0; b < p->max_sfb_per_group; b++) {
          int i = g + b;
          int64_t e = p->sfb_energy[i];
          int64_t lo = b > 0 ? p->sfb_energy[i - 1] : e;
          int64_t hi = b + 1 < p->max_sfb_per_group ? p->sfb_energy[i + 1] : e;
          int64_t avg = (lo >> 1) + (hi >> 1);
          if (e > avg && avg > 0) {
            int32_t t = fx_mul_q31(aacenc_nrg_ratio(avg, e), kMinSnrLimit);
            if (t < floor) t = floor;
            if (t < p->sfb_min_snr[i]) p->sfb_min_snr[i] = t;
          } else if (e > 0 && e < avg >> 1) {
            p->sfb_min_snr[i] = fx_mul_q31(p->sfb_min_snr[i], 0x653160eb);
          }
        }
    }
  }
  if (n_ch == 2 && oe && oe->ms_digest != 0) {
    aacenc_psy_out_channel *m = &psy[0], *sd = &psy[1];
    for (int g = 0; g < m->sfb_count; g += m->sfb_per_group)
      for (int b = 0; b < m->max_sfb_per_group; b++) {
        int i = g + b;
        if (!oe->ms_mask[i]) continue;
        int64_t em = m->sfb_energy[i], es = sd->sfb_energy[i];
        int64_t max_thr = aacenc_nrg_mul(em > es ? em : es, m->sfb_min_snr[i]) >> 2;
        for (int ch = 0; ch < 2; ch++) {
          aacenc_psy_out_channel* p = &psy[ch];
          int64_t e = p->sfb_energy[i];
          if (max_thr >= e) {
            p->sfb_min_snr[i] = INT32_MAX;
          } else {
            int32_t t = aacenc_nrg_ratio(max_thr, e);
            if (t < p->sfb_min_snr[i]) t = p->sfb_min_snr[i];
            p->sfb_min_snr[i] = t < kMinSnrLimit ? t : kMinSnrLimit;
          }
        }
        int mid_low = m->sfb_spread_energy[i] < em, side_low = sd->sfb_spread_energy[i] < es;
        if (mid_low) sd->sfb_spread_energy[i] = aacenc_nrg_mul(es, 0x73333333);
        if (side_low) m->sfb_spread_energy[i] = aacenc_nrg_mul(em, 0x73333333);
      }
  }
  each_band(psy, n_ch, [&](int ch, int i) {
    const aacenc_psy_out_channel* p = &psy[ch];
    pd->ah_flag[ch][i] = p->sfb_energy[i] < p->sfb_spread_energy[i] || p->sfb_min_snr[i] == INT32_MAX ? 0 : 1;
  });
}

/* The hole check: a threshold above energy x min_snr in a band that must
 * not become a hole stops there. */
int64_t hole_check(aacenc_pe_data* pd, const aacenc_psy_out_channel* p, int ch, int i, int64_t t) {
  int64_t m = aacenc_nrg_mul(p->sfb_energy[i], p->sfb_min_snr[i]);
  if (t > m && pd->ah_flag[ch][i] != 0) {
    t = m > p->sfb_threshold[i] ? m : p->sfb_threshold[i];
    pd->ah_flag[ch][i] = 2;
  }
  return t;
}

/* Raises the thresholds by red_val in the fourth-root domain. */
void reduce(aacenc_pe_data* pd, aacenc_psy_out_channel* psy, int n_ch, int32_t red_val) {
  each_band(psy, n_ch, [&](int ch, int i) {
    aacenc_psy_out_channel* p = &psy[ch];
    if (p->sfb_energy[i] <= p->sfb_threshold[i]) return;
    int64_t t = aacenc_nrg_pow4(fx_add_sat(pd->thr_exp[ch][i], red_val));
    p->sfb_threshold[i] = hole_check(pd, p, ch, i, t);
  });
}

/* 2^(-num / den) in Q31 for num, den > 0 of any size. */
int32_t pow2_neg_ratio(int64_t num, int64_t den) {
  while (num >= (1LL << 40) || den >= (1LL << 40)) {
    num >>= 1;
    den >>= 1;
  }
  if (den <= 0) return 0;
  int64_t x = (num << 10) / den; /* exponent in 1/1024 */
  if (x > (1LL << 30)) x = 1LL << 30;
  return fx_pow2_xy(-(int32_t)x, 1024);
}

/* The last step when the PE is near its target: every band's threshold
 * moves by its share of the remaining PE difference. */
void correct_thresholds(aacenc_pe_data* pd, aacenc_psy_out_channel* psy, int n_ch, int32_t red_val, int32_t desired) {
  int32_t diff = desired - pd->pe;
  int64_t w[2][AACENC_MAX_GROUPED_SFB];
  int64_t norm = 1;
  each_band(psy, n_ch, [&](int ch, int i) {
    w[ch][i] = 0;
    int32_t v = fx_add_sat(pd->thr_exp[ch][i], red_val);
    if ((pd->ah_flag[ch][i] < 2 || desired > pd->pe) && v >= 1) {
      w[ch][i] = (int64_t)pd->channel[ch].sfb_n_active_lines[i] * (INT32_MAX / v);
      norm += w[ch][i];
    }
  });
  each_band(psy, n_ch, [&](int ch, int i) {
    aacenc_psy_out_channel* p = &psy[ch];
    int32_t nal = pd->channel[ch].sfb_n_active_lines[i];
    if (nal <= 0 || w[ch][i] == 0) return;
    int64_t d = w[ch][i] * diff;
    int64_t t = p->sfb_threshold[i];
    int32_t f = pow2_neg_ratio(d >= 0 ? d : -d, norm * nal);
    if (d >= 0) {
      t = aacenc_nrg_mul(t, f);
    } else {
      t = aacenc_nrg_div(t, f);
      if (pd->ah_flag[ch][i] == 1) t = hole_check(pd, p, ch, i, t);
    }
    p->sfb_threshold[i] = t;
  });
}

/* Makes band i of channel ch a hole; returns the PE it took away. */
int32_t make_hole(aacenc_pe_data* pd, aacenc_psy_out_channel* p, int ch, int i) {
  pd->ah_flag[ch][i] = 0;
  p->sfb_threshold[i] = aacenc_nrg_shift(p->sfb_energy[i], 1);
  return pd->channel[ch].sfb_pe[i];
}

/* The PE still far above its target: first the minimum SNRs of the
 * highest bands drop to 0.8, then bands become holes (weak side or mid
 * bands of a pair, then the weakest bands above the start band). */
void reduce_min_snr_and_holes(aacenc_pe_data* pd, aacenc_psy_out_channel* psy, const aacenc_psy_out_element* oe,
                              int n_ch, int32_t desired, const aacenc_ah_param* ah) {
  int32_t target = (int32_t)(105LL * desired / 100);
  int32_t pe = pd->pe;
  auto snr_band = [&](int ch, int i) {
    aacenc_psy_out_channel* p = &psy[ch];
    if (pd->ah_flag[ch][i] == 0 || p->sfb_min_snr[i] >= kMinSnrLimit) return false;
    if (p->sfb_energy[i] <= p->sfb_threshold[i]) return false;
    p->sfb_min_snr[i] = kMinSnrLimit;
    p->sfb_threshold[i] = aacenc_nrg_mul(p->sfb_energy[i], kMinSnrLimit);
    pe += 3 * pd->channel[ch].sfb_n_lines[i] / 2 - pd->channel[ch].sfb_pe[i];
    return pe <= target;
  };
  int together = n_ch == 1 || (oe && oe->common_window);
  if (together) {
    int done = 0;
    for (int b = psy[0].max_sfb_per_group - 1; b >= 0 && !done; b--)
      for (int g = 0; g < psy[0].sfb_count && !done; g += psy[0].sfb_per_group)
        for (int ch = 0; ch < n_ch && !done; ch++) done = snr_band(ch, g + b);
  } else {
    for (int ch = 0; ch < n_ch && pe > target; ch++) {
      int done = 0;
      for (int b = psy[ch].max_sfb_per_group - 1; b >= 0 && !done; b--)
        for (int g = 0; g < psy[ch].sfb_count && !done; g += psy[ch].sfb_per_group) done = snr_band(ch, g + b);
    }
  }
  if (pe <= target) return;
  /* Weak mid or side bands of a pair. */
  if (n_ch == 2 && psy[0].window_sequence == psy[1].window_sequence && oe && oe->ms_digest != 0) {
    aacenc_psy_out_channel *m = &psy[0], *sd = &psy[1];
    for (int b = m->max_sfb_per_group - 1; b >= 0 && pe >= target; b--)
      for (int g = 0; g < m->sfb_count && pe >= target; g += m->sfb_per_group) {
        int i = g + b;
        if (!oe->ms_mask[i]) continue;
        int64_t em = m->sfb_energy[i], es = sd->sfb_energy[i];
        int32_t k = 0x33333333; /* 0.4 */
        if (pd->ah_flag[1][i] != 0 && aacenc_nrg_mul(em, fx_mul_q31(k, m->sfb_min_snr[i])) > es)
          pe -= make_hole(pd, sd, 1, i);
        else if (pd->ah_flag[0][i] != 0 && aacenc_nrg_mul(es, fx_mul_q31(k, sd->sfb_min_snr[i])) > em)
          pe -= make_hole(pd, m, 0, i);
      }
  }
  if (pe < target) return;
  /* The weakest bands above the start band, in four rising borders. */
  int64_t sum = 0;
  int n = 0;
  int64_t min_en = AACENC_NRG_MAX;
  auto start_of = [&](int ch) {
    return psy[ch].window_sequence == AACENC_SHORT ? ah->start_sfb_short : ah->start_sfb_long;
  };
  for (int ch = 0; ch < n_ch; ch++)
    for (int g = 0; g < psy[ch].sfb_count; g += psy[ch].sfb_per_group)
      for (int b = start_of(ch); b < psy[ch].max_sfb_per_group; b++) {
        int i = g + b;
        if (pd->ah_flag[ch][i] == 0 || psy[ch].sfb_energy[i] <= psy[ch].sfb_threshold[i]) continue;
        sum = aacenc_nrg_add(sum, psy[ch].sfb_energy[i]);
        n++;
        if (psy[ch].sfb_energy[i] < min_en) min_en = psy[ch].sfb_energy[i];
      }
  if (n == 0) return;
  int64_t avg_en = sum / n;
  int32_t d = aacenc_nrg_ld4(avg_en) - aacenc_nrg_ld4(min_en);
  int max_b = psy[0].max_sfb_per_group;
  if (n_ch == 2 && psy[1].max_sfb_per_group > max_b) max_b = psy[1].max_sfb_per_group;
  int lowest = start_of(0) < (n_ch == 2 ? start_of(1) : start_of(0)) ? start_of(0) : start_of(1);
  for (int k = 0; k < 4 && pe >= target; k++) {
    int64_t border = aacenc_nrg_mul(avg_en, fx_pow2_xy(-(6 - 2 * k) * d, 28));
    for (int b = max_b - 1; b >= lowest && pe >= target; b--)
      for (int ch = 0; ch < n_ch && pe >= target; ch++) {
        if (b < start_of(ch) || b >= psy[ch].max_sfb_per_group) continue;
        for (int g = 0; g < psy[ch].sfb_count && pe >= target; g += psy[ch].sfb_per_group) {
          int i = g + b;
          if (pd->ah_flag[ch][i] == 0 || psy[ch].sfb_energy[i] >= border) continue;
          if (psy[ch].sfb_energy[i] <= psy[ch].sfb_threshold[i]) continue;
          pe -= make_hole(pd, &psy[ch], ch, i);
        }
      }
  }
}

/* With more PE granted than the thresholds ask for, bands at or a little
 * under their threshold (weak bands masked by loud ones or under the
 * threshold in quiet, which would not be coded at all) are coded with their
 * noise kHoleFillRatio under their energy, from the lowest band up, while
 * the estimated PE fits the grant: at high rates the spare bits go into
 * these bands rather than into ever finer loud ones. */
void fill_holes(aacenc_pe_data* pd, aacenc_psy_out_channel* psy, int n_ch, int32_t desired) {
  const int32_t ratio = kHoleFillRatio;
  int32_t pe = pd->pe;
  int32_t frac = fx_pow2_xy(-(ratio & 3), 4);
  for (int ch = 0; ch < n_ch; ch++) {
    aacenc_psy_out_channel* p = &psy[ch];
    for (int g = 0; g < p->sfb_count; g += p->sfb_per_group)
      for (int b = 0; b < p->max_sfb_per_group; b++) {
        int i = g + b;
        if (p->sfb_energy[i] <= 0 || p->sfb_energy[i] > p->sfb_threshold[i] ||
            aacenc_nrg_ld4(p->sfb_energy[i]) < aacenc_nrg_ld4(p->sfb_threshold[i]) - kHoleFillReach)
          continue;
        int32_t n = pd->channel[ch].sfb_n_lines[i];
        int32_t add = ratio >= 12 ? (n * ratio + 2) >> 2 : (n * (573 * ratio + 5415) + 2048) >> 12;
        if (pe + add > desired) return;
        int64_t t = aacenc_nrg_mul(aacenc_nrg_shift(p->sfb_energy[i], -(ratio >> 2)), frac);
        if (t <= 0) continue;
        p->sfb_threshold[i] = t;
        pe += add;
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
  if (r > 20000) {
    s->ah_param.modify_min_snr = 1;
    s->ah_param.start_sfb_long = 15;
    s->ah_param.start_sfb_short = 3;
  }
  s->min_snr_start_ratio = 0x0cccccd0;
  s->pe_correction_factor = 100;
}

void aacenc_prepare_sfb_pe(aacenc_pe_data* pd, const aacenc_psy_out_channel* psy,
                           int32_t n_lines[][AACENC_MAX_GROUPED_SFB], int n_ch, int32_t offset) {
  for (int ch = 0; ch < n_ch; ch++) {
    const aacenc_psy_out_channel* p = &psy[ch];
    aacenc_pe_channel* c = &pd->channel[ch];
    for (int i = 0; i < p->sfb_count; i++) {
      c->sfb_n_lines[i] = n_lines[ch][i];
      c->sfb_ld_energy[i] = p->sfb_energy[i] > 0 ? aacenc_nrg_ld4(p->sfb_energy[i]) : 0;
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
      int32_t ld_ratio = ld_en - aacenc_nrg_ld4(p->sfb_threshold[i]);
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
                                 const aacenc_psy_out_element* oe, int32_t n_lines[][AACENC_MAX_GROUPED_SFB], int n_ch,
                                 int32_t average_bits, int32_t level, int32_t max_level, int32_t max_bit_fac,
                                 int32_t fill_bits, int32_t* dist) {
  aacenc_pe_data pd;
  aacenc_prepare_sfb_pe(&pd, psy, n_lines, n_ch, s->pe_offset);
  aacenc_calc_sfb_pe(&pd, psy, n_ch);
  int32_t no_red_pe = pd.pe;
  int is_short = psy[0].window_sequence == AACENC_SHORT || (n_ch == 2 && psy[1].window_sequence == AACENC_SHORT);
  int32_t avg_bits = average_bits - fill_bits;
  int32_t pex = no_red_pe + 5 * fill_bits;
  int32_t factor = bitres_factor(s, is_short ? &s->bres_short : &s->bres_long, pex, avg_bits, level, max_level,
                                 max_bit_fac, is_short ? no_red_pe : 0);
  int32_t granted_pe = (int32_t)((int64_t)(avg_bits * 118 / 100) * factor / 100);
  pe_correction(s, granted_pe, no_red_pe);
  int32_t desired = (int32_t)((int64_t)granted_pe * s->pe_correction_factor / 100);
  if (desired < no_red_pe && pd.offset < no_red_pe) {
    each_band(psy, n_ch, [&](int ch, int i) { pd.thr_exp[ch][i] = aacenc_nrg_root4(psy[ch].sfb_threshold[i]); });
    adapt_min_snr(psy, n_ch, s->min_snr_start_ratio);
    init_avoid_hole(&pd, psy, oe, n_ch, &s->ah_param);
    int32_t n4 = 4 * (pd.n_active_lines > 0 ? pd.n_active_lines : 1);
    int32_t avg_thr_exp = fx_pow2_xy(pd.const_part - pd.pe < 0 ? pd.const_part - pd.pe : 0, n4);
    int32_t red_val = fx_pow2_xy(pd.const_part - desired < 0 ? pd.const_part - desired : 0, n4) - avg_thr_exp;
    reduce(&pd, psy, n_ch, red_val);
    aacenc_calc_sfb_pe(&pd, psy, n_ch);
    for (int pass = 0; pass < 2; pass++) {
      if (pass > 0 && 20LL * (pd.pe > desired ? pd.pe - desired : desired - pd.pe) <= desired) break;
      int32_t pe_no = 0, const_no = 0, lines_no = 0;
      each_band(psy, n_ch, [&](int ch, int i) {
        if (pd.ah_flag[ch][i] < 2) {
          pe_no += pd.channel[ch].sfb_pe[i];
          const_no += pd.channel[ch].sfb_const_part[i];
          lines_no += pd.channel[ch].sfb_n_active_lines[i];
        }
      });
      int32_t desired_no = desired - (pd.pe - pe_no);
      if (desired_no < 0) desired_no = 0;
      if (lines_no > 0) {
        int32_t a = const_no - desired_no, b = const_no - pe_no;
        red_val =
            fx_add_sat(red_val, fx_pow2_xy(a < 0 ? a : 0, 4 * lines_no) - fx_pow2_xy(b < 0 ? b : 0, 4 * lines_no));
        reduce(&pd, psy, n_ch, red_val);
      }
      aacenc_calc_sfb_pe(&pd, psy, n_ch);
    }
    if (100LL * pd.pe < 115LL * desired)
      correct_thresholds(&pd, psy, n_ch, red_val, desired);
    else
      reduce_min_snr_and_holes(&pd, psy, oe, n_ch, desired, &s->ah_param);
    aacenc_calc_sfb_pe(&pd, psy, n_ch);
  } else if (desired > no_red_pe && pd.offset < no_red_pe) {
    fill_holes(&pd, psy, n_ch, desired);
    aacenc_calc_sfb_pe(&pd, psy, n_ch);
  }
  int32_t denom = pd.pe - pd.offset;
  for (int ch = 0; ch < n_ch; ch++) {
    if (denom <= 0)
      dist[ch] = 200;
    else
      dist[ch] = 200 + (int32_t)((int64_t)(1000 - 200 * n_ch) * pd.channel[ch].pe / denom);
  }
  s->pe_last = granted_pe;
  return no_red_pe;
}

void aacenc_adj_thr_set_dyn_bits(aacenc_thr_adapt_state* s, int32_t bits) { s->dyn_bits_last = bits; }
