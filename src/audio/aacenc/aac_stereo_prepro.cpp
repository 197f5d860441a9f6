/*
 * Stereo pre-processing of the AAC encoder.
 */
#include "aac_stereo_prepro.h"

#include "fixpt.h"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }

/* Words that follow the bit rate and the bandwidth (fields 1-3 and 12). */
void rate_words(aac_stereo_prepro_t* s, int32_t bit_rate, int32_t r, int32_t ratio, int32_t bandwidth) {
  // Bits per 1024-sample frame: 48000 bit/s at 32000 Hz give 1536, and from that steps of 17
  // (rise) and 8 (fall). The floor of 1 keeps the divisors below from being zero.
  int32_t bpf = (int32_t)((int64_t)bit_rate * 1024 / r);
  if (bpf < 1) bpf = 1;
  int64_t den = (int64_t)(bandwidth > 0 ? bandwidth : 1) * bpf;
  s->pe_norm_factor = (int32_t)((int64_t)(r <= 24000 ? 1250000 : 3100000) * ratio / den);
  s->att_inc_step = (int32_t)(882000000LL / ((int64_t)r * bpf));
  s->att_dec_step = (int32_t)(441000000LL / ((int64_t)r * bpf));
  int64_t diff = (int64_t)bit_rate - (int64_t)r * r / 72000;
  int32_t impact = diff > 0 ? (int32_t)(400000 / diff) : 1;
  s->impact_factor = impact > 1 ? impact : 1;
}

// At 1536 bits a frame this is 100 - 59 = 41 percent of att_max, 492 for 1200; from 2600 bits up
// it is 0.
int32_t start_attenuation(int32_t bit_rate, int32_t r, int32_t att_max) {
  int32_t bpf = (int32_t)((int64_t)bit_rate * 1024 / r);
  return imax(0, 100 - bpf / 26) * att_max / 100;
}

/* Energy word of the analysis scaled from the spectrum scale e. */
int32_t scaled(int64_t energy, int32_t e) {
  // The scale counts twice because energy goes with the square of the amplitude.
  int64_t v = aacenc_nrg_shift(energy, 2 * e - 53);
  return v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

/* Aimed attenuation (hundredths of dB) before the speed limits. */
int32_t aimed(const aac_stereo_prepro_t* s, int32_t lr) {
  // n / d is the share of the full aim. It falls from 1 to 0 as side/mid goes from 0 to 15 dB and
  // again as the left/right difference goes from 10 to 30 dB: at 20 dB, 10 / 20 leaves half.
  int64_t n = 1, d = 1;
  if (s->avg_side_mid_db > s->side_mid_lo) {
    if (s->avg_side_mid_db > s->side_mid_hi) {
      n = 0;
    } else {
      n = s->side_mid_hi - s->avg_side_mid_db;
      d = s->side_mid_hi - s->side_mid_lo;
    }
  }
  if (lr > s->left_right_lo) {
    if (lr > s->left_right_hi) {
      n = 0;
    } else {
      n *= s->left_right_hi - lr;
      d *= s->left_right_hi - s->left_right_lo;
    }
  }
  int64_t pe_norm = (int64_t)s->smoothed_pe * s->pe_norm_factor / 100;
  int64_t p = 0;
  if (pe_norm > s->pe_lo) {
    p = pe_norm - s->pe_lo;
    d *= s->pe_crit - s->pe_lo;
  }
  if (p > s->pe_impact_max) p = s->pe_impact_max;
  int64_t a = (int64_t)s->impact_factor * n * 100 * p / d;
  if (a > s->att_max) a = s->att_max;
  return (int32_t)a;
}

/* Largest change of the attenuation this frame for a ratio step k. */
int32_t speed_limit(int32_t k, int32_t speed, int32_t step) {
  // The floor of 3 makes k * k / 9 at least 1, so a steady or opposite ratio still allows some
  // movement; k = 6 allows four times as much, up to the cap.
  if (k < 3) k = 3;
  int64_t v = (int64_t)k * k * speed / 9;
  if (v > 500) v = 500;
  return (int32_t)(v * step / 100);
}

}  // namespace

int aac_stereo_prepro_init(aac_stereo_prepro_t* s, int channels, int32_t bit_rate, int32_t r, int32_t ratio,
                           int32_t bandwidth) {
  *s = aac_stereo_prepro_t{};
  // Other elements keep the cleared record, whose active = 0 turns apply and update into no-ops.
  if (channels != 2 || r <= 0) return 0;
  rate_words(s, bit_rate, r, ratio, bandwidth);
  s->smoothed_pe = 7000;
  s->avg_side_mid_db = -10;
  // Must be set before start_attenuation, which scales it.
  s->att_max = 1200;
  s->stereo_attenuation = start_attenuation(bit_rate, r, s->att_max);
  s->active = 1;
  s->left_right_lo = 10;
  s->left_right_hi = 30;
  s->side_mid_lo = 0;
  s->side_mid_hi = 15;
  s->pe_lo = 700;
  s->pe_crit = 1200;
  s->pe_impact_max = 50000;
  return 0;
}

int aac_stereo_prepro_reinit(aac_stereo_prepro_t* s, int channels, int32_t bit_rate, int32_t r, int32_t ratio,
                             int32_t bandwidth) {
  if (channels != 2 || r <= 0) return 0;
  rate_words(s, bit_rate, r, ratio, bandwidth);
  s->stereo_attenuation = start_attenuation(bit_rate, r, s->att_max);
  return 0;
}

void aac_stereo_prepro_apply(aac_stereo_prepro_t* s, int stride, int16_t* pcm, int samples) {
  if (!s->active) return;
  const int32_t one = INT32_MAX;
  int32_t g = s->side_gain;
  int32_t a = fx_add_sat(0x40000000, g >> 1); /* (1 + g) / 2 */
  int32_t b = 0x40000000 - (g >> 1);          /* (1 - g) / 2 */
  int32_t el = s->energy_left, er = s->energy_right, em = s->energy_mid, es = s->energy_side;
  /* 1. The pair's energies as the last attenuation left them. */
  int32_t m = fx_mul_q31(em, fx_sub_sat(one, fx_mul_q31(g, g)));
  // The stored energies are those of the narrowed signal. With mid as (L + R) / 2, u comes to g *
  // g times the left energy before narrowing and v to the same multiple of the right, so their
  // ratio is the original one and no division by g is needed.
  int32_t u = fx_sub_sat(fx_add_sat(fx_mul_q31(el, a), fx_mul_q31(er, b)), m);
  int32_t v = fx_sub_sat(fx_add_sat(fx_mul_q31(er, a), fx_mul_q31(el, b)), m);
  /* 2.-4. Ratios in dB. */
  int32_t lr = iabs(3 * (aac_ilog4(imax(u, 0)) - aac_ilog4(imax(v, 0))) / 4);
  // The stored word is half the earlier sum, and 4 units (3 dB) make up for that: unchanged energy
  // gives 0.
  int32_t de = iabs(3 * (aac_ilog4(fx_add_sat(el, er)) - aac_ilog4(s->last_energy_left_right) - 4) / 4);
  int32_t sm = 3 * (aac_ilog4(es) - aac_ilog4(em)) / 4;
  s->avg_side_mid_db = (10 * sm + 90 * s->avg_side_mid_db) / 100;
  /* 5.-7. The aim. */
  int32_t cur = s->stereo_attenuation;
  int32_t aim = aimed(s, lr);
  // Moves under 1 dB are ignored to keep the gain steady, but an aim of 0 passes so that narrowing
  // can end completely.
  if (iabs(aim - cur) < 100) aim = aim == 0 ? 0 : cur;
  /* 8.-10. How fast it may move. */
  int32_t speed = (int32_t)((int64_t)(600 + cur) * imax(5, de) / (5 * (lr + 10)));
  int32_t dec = speed_limit(lr - s->last_left_right_db, speed, s->att_dec_step);
  // One frame takes away at most 80 percent: 500 falls no lower than 100.
  dec = imin(dec, cur * 8 / 10);
  int32_t inc = speed_limit(s->last_left_right_db - lr, speed, s->att_inc_step);
  aim = imin(aim, cur + inc);
  aim = imax(aim, cur - dec);
  /* 11. An unbalanced pair is attenuated less. */
  int32_t hi = imax(el, er), lo = imin(el, er);
  // Silent or equal channels count as balanced without a division.
  int32_t q = hi == 0 || hi == lo ? one : aac_div_q31(lo + 21475, hi + 21475);
  // The more equal the pair, the smaller x and the higher the cap derived from it; the floor
  // bounds that cap.
  int32_t x = imax(2147484 - fx_mul_q31(q, q), 214748);
  s->imbalance_max = (7 * s->imbalance_max + 3 * (-347 * aac_ilog4(x) - 13816)) / 10;
  aim = imin(aim, s->imbalance_max);
  /* 12. The side gain: 10^(-attenuation / 2000). */
  int32_t att = s->const_attenuation ? s->const_attenuation : aim;
  s->stereo_attenuation = att;
  // 602 hundredths of dB halve the side: g = 0.5 gives a = 0.75, b = 0.25, and L = 1000, R = 0
  // become 750 and 250, with the sum unchanged.
  g = att > 0 ? aac_pow2_neg(-att, 602) : one;
  s->side_gain = g;
  /* 13. L' = a L + b R, R' = b L + a R. */
  a = fx_add_sat(0x40000000, g >> 1);
  b = 0x40000000 - (g >> 1);
  for (int i = 0; i < samples; i++) {
    int16_t* p = pcm + (int64_t)i * stride;
    // Both inputs are read before either is overwritten, since each output needs both.
    int32_t l = p[0], r = p[1];
    int32_t nl = fx_add_sat(fx_mul_q31_q15(a, (int16_t)l), fx_mul_q31_q15(b, (int16_t)r));
    int32_t nr = fx_add_sat(fx_mul_q31_q15(b, (int16_t)l), fx_mul_q31_q15(a, (int16_t)r));
    p[0] = fx_round_q15(fx_sat2(nl));
    p[1] = fx_round_q15(fx_sat2(nr));
  }
  /* 14. */
  s->last_left_right_db = lr;
  s->last_energy_left_right = fx_add_sat(el >> 1, er >> 1);
}

// Runs after the analysis of the frame that apply narrowed; the next apply pairs these energies
// with the side_gain still in the record.
void aac_stereo_prepro_update(aac_stereo_prepro_t* s, const aacenc_psy_out_channel* psy, int32_t pe, int32_t weight) {
  if (!s->active) return;
  s->energy_left = scaled(psy[0].sfb_energy_sum, psy[0].mdct_scale);
  s->energy_right = scaled(psy[1].sfb_energy_sum, psy[1].mdct_scale);
  s->energy_mid = scaled(psy[0].sfb_ms_energy_sum[0], psy[0].mdct_scale);
  s->energy_side = scaled(psy[0].sfb_ms_energy_sum[1], psy[0].mdct_scale);
  // Weight is in thousandths beside a fixed 900: 7000 with pe 2000 and weight 100 becomes 6500,
  // while weight 0 only lets the old value decay.
  s->smoothed_pe = (int32_t)(((int64_t)weight * pe + 900LL * s->smoothed_pe) / 1000);
}
