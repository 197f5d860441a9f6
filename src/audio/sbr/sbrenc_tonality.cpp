/*
 * SBR encoder tonality estimate and correction (see sbrenc_tonality.h).
 */
#include "sbrenc_tonality.h"

namespace {

/* log2 (Q16) of the per-slot QMF energy (re^2 + im^2, analysis output
 * units) of a full-scale sine at a band centre: the reference of the
 * estimates' energies. */
const int32_t kFullScaleLog2Q16 = 2836500; /* 43.28 */

/* Quotas of this size and above stand for a fully predictable band. */
const int64_t kMaxQuota = 1 << 30;

int bits64(uint64_t v) { return v ? 64 - __builtin_clzll(v) : 0; }

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

/* 2^(x / 65536) as a Q31 fraction for x <= 0. */
int32_t pow2_q31(int32_t x) {
  if (x >= 0) return 0x7fffffff;
  int sh = (-x + 65535) >> 16;
  if (sh > 46) return 0;
  uint32_t m = sbr_pow2_q16(x + sh * 65536); /* [1, 2) x 2^16 */
  int64_t r = ((int64_t)m << 15) >> sh;
  return r > 0x7fffffff ? 0x7fffffff : (int32_t)r;
}

/* Quota of one band and window from its covariance terms. */
int32_t quota_of(int64_t r00, int64_t r11, int64_t r22, int64_t r01r, int64_t r01i, int64_t r02r, int64_t r02i,
                 int64_t r12r, int64_t r12i) {
  if (r00 <= 0) return 0;
  int64_t m = r00 | r11 | r22 | abs64(r01r) | abs64(r01i) | abs64(r02r) | abs64(r02i) | abs64(r12r) | abs64(r12i);
  int b = bits64((uint64_t)m);
  if (b < 9) return 0; /* too little energy to judge */
  int sh = b - 28;
  int64_t* v[9] = {&r00, &r11, &r22, &r01r, &r01i, &r02r, &r02i, &r12r, &r12i};
  for (int64_t* p : v) *p = sh >= 0 ? *p >> sh : *p * ((int64_t)1 << -sh);
  int64_t P, E;
  int64_t det = r11 * r22 - (r12r * r12r + r12i * r12i);
  int64_t det_s = det >> 28;
  if (det_s > 0) {
    /* Second order: P det = r22 |r01|^2 + r11 |r02|^2 - 2 Re(r12 r01 r02*). */
    int64_t a = (r01r * r01r + r01i * r01i) >> 28;
    int64_t c = (r02r * r02r + r02i * r02i) >> 28;
    int64_t ur = (r01r * r02r + r01i * r02i) >> 28;
    int64_t ui = (r01i * r02r - r01r * r02i) >> 28;
    P = r22 * a + r11 * c - 2 * (r12r * ur - r12i * ui);
    E = r00 * det_s;
  } else {
    if (r11 <= 0) return 0;
    P = r01r * r01r + r01i * r01i;
    E = r00 * r11;
  }
  if (E <= 0) return 0;
  if (P < 0) P = 0;
  if (P > E) P = E;
  int64_t den = E - P;
  while (P >= ((int64_t)1 << 51)) {
    P >>= 1;
    den >>= 1;
  }
  int64_t q = (P << 11) / (den + 1);
  return (int32_t)(q > kMaxQuota ? kMaxQuota : q);
}

/* The estimates a frame's envelopes cover: the second new estimate of the
 * previous frame and the first of this one. */
void quota_view(const sbr_ton_corr_t* t, sbrenc_quota_view* v) {
  v->quota = t->quota;
  v->nrg = t->nrg;
  v->index_vector = t->index_vector;
  v->start_index = t->first_new - 1;
  v->stop_index = t->first_new + 1;
}

}  // namespace

extern "C" {

int sbr_ton_corr_init(sbr_ton_corr_t* t, const sbr_freq_tables* tables, uint32_t sbr_rate, int invf_mode,
                      int transposer_mode, int noise_bands, int noise_floor_offset, int noise_max_level) {
  uint8_t* p = (uint8_t*)t;
  for (uint32_t i = 0; i < sizeof *t; i++) p[i] = 0;
  t->n_qmf_bands = 64;
  t->n_slots = 32;
  t->step = 16;
  t->n_estimates = SBR_TON_ESTIMATES;
  t->move = 2;
  t->win_len = 14;
  t->first_slot = 2;
  t->first_new = 2;
  t->trans_margin = 4;
  t->invf_switch = invf_mode == 4;
  t->invf_fixed = invf_mode >= 0 && invf_mode <= 3 ? invf_mode : 2;
  t->mh_on = transposer_mode == 2;
  int n = 0;
  if (sbr_patch_table(tables, sbr_rate, t->patch_start, t->patch_bands, &n)) return 1;
  t->n_patches = n;
  for (int c = 0; c < 64; c++) t->index_vector[c] = -1;
  int k = tables->kx;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < t->patch_bands[i] && k < 64; j++, k++) t->index_vector[k] = (int8_t)(t->patch_start[i] + j);
  if (sbrenc_nf_create(&t->nf, noise_max_level, tables->f_low, tables->n_low, noise_bands, noise_floor_offset, 16, 0))
    return 1;
  /* The noise bands must be the ones the decoder derives from the header. */
  if (t->nf.no_noise_bands != tables->n_noise) return 1;
  for (int i = 0; i <= tables->n_noise; i++)
    if (t->nf.freq_band_table_qmf[i] != tables->f_noise[i]) return 1;
  sbrenc_invf_create(&t->invf, t->nf.freq_band_table_qmf, t->nf.no_noise_bands, 0);
  sbrenc_mh_create(&t->mh, (int)sbr_rate, tables->n_high, 64);
  return 0;
}

void sbr_tonality_estimate(sbr_ton_corr_t* t, const int16_t (*re)[64], const int16_t (*im)[64], int n_bands, int q) {
  for (int e = 0; e < t->move; e++) {
    for (int k = 0; k < 64; k++) t->quota[e][k] = t->quota[e + t->move][k];
    t->nrg[e] = t->nrg[e + t->move];
  }
  if (n_bands > 64) n_bands = 64;
  for (int e = t->first_new; e < t->n_estimates; e++) {
    int s = t->first_slot + (e - t->first_new) * t->step;
    uint64_t energy = 0;
    for (int k = 0; k < 64; k++) t->quota[e][k] = 0;
    for (int k = 0; k < n_bands; k++) {
      int64_t r00 = 0, r11 = 0, r22 = 0, r01r = 0, r01i = 0, r02r = 0, r02i = 0, r12r = 0, r12i = 0;
      for (int j = s; j < s + t->win_len; j++) {
        int32_t ar = re[j][k], ai = im[j][k];
        int32_t br = re[j - 1][k], bi = im[j - 1][k];
        int32_t cr = re[j - 2][k], ci = im[j - 2][k];
        r00 += (int64_t)ar * ar + (int64_t)ai * ai;
        r11 += (int64_t)br * br + (int64_t)bi * bi;
        r22 += (int64_t)cr * cr + (int64_t)ci * ci;
        r01r += (int64_t)ar * br + (int64_t)ai * bi;
        r01i += (int64_t)ai * br - (int64_t)ar * bi;
        r02r += (int64_t)ar * cr + (int64_t)ai * ci;
        r02i += (int64_t)ai * cr - (int64_t)ar * ci;
        r12r += (int64_t)br * cr + (int64_t)bi * ci;
        r12i += (int64_t)bi * cr - (int64_t)br * ci;
      }
      energy += (uint64_t)r00;
      t->quota[e][k] = quota_of(r00, r11, r22, r01r, r01i, r02r, r02i, r12r, r12i);
    }
    /* Mean energy per slot relative to a full-scale sine. */
    if (energy == 0) {
      t->nrg[e] = 0;
    } else {
      int32_t l = sbr_log2_q16(energy) + 2 * q * 65536 - sbr_log2_int_q16(t->win_len) - kFullScaleLog2Q16;
      t->nrg[e] = pow2_q31(l);
    }
  }
}

void sbr_ton_corr_analyse(sbr_ton_corr_t* t, const sbr_frame_info_t* info, const sbr_transient_result* tr) {
  /* A transient close to the frame's end belongs to the next frame. */
  int flag = t->pending_transient;
  t->pending_transient = 0;
  if (tr && tr->flag) {
    if (tr->pos + t->trans_margin < info->borders[info->n_env])
      flag = 1;
    else
      t->pending_transient = 1;
  }
  t->transient_flag = flag;
  if (t->invf_switch) {
    sbrenc_quota_view v;
    quota_view(t, &v);
    sbrenc_invf_detect(&t->invf, &v, flag, t->invf_modes);
  } else {
    for (int k = 0; k < t->nf.no_noise_bands; k++) t->invf_modes[k] = (uint8_t)t->invf_fixed;
  }
}

void sbr_ton_corr_detect(sbr_ton_corr_t* t, const sbr_freq_tables* tables) {
  if (t->mh_on) {
    sbrenc_quota_view v;
    quota_view(t, &v);
    sbrenc_mh_detect(&t->mh, &v, t->transient_flag, &t->add_harmonic_flag, t->add_harmonic, tables->f_high,
                     tables->n_high, t->compensation);
  } else {
    t->add_harmonic_flag = 0;
    for (int b = 0; b < SBRENC_MH_BANDS; b++) {
      t->add_harmonic[b] = 0;
      t->compensation[b] = 0;
    }
  }
}

void sbr_ton_corr_params(sbr_ton_corr_t* t, const sbr_frame_info_t* info) {
  sbrenc_quota_view v;
  quota_view(t, &v);
  int32_t levels[2][SBRENC_NOISE_BANDS];
  sbrenc_nf_estimate(&t->nf, info, levels, &v, t->add_harmonic_flag, t->transient_flag, t->invf_modes);
  int nb = t->nf.no_noise_bands;
  int n_env = info->n_noise > 1 ? 2 : 1;
  for (int e = 0; e < 2; e++)
    for (int k = 0; k < nb; k++) {
      t->noise_level[e][k] = levels[e < n_env ? e : 0][k];
      t->noise_value[e][k] = sbrenc_nf_value(t->noise_level[e][k]);
    }
}

}  // extern "C"
