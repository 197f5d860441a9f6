/*
 * SBR encoder: configuration, set-up and frame processing (see sbrenc.h).
 */
#include "sbrenc.h"
#include "src/base/mem_as.h"

namespace {

/* log2 of the QMF energy that an envelope value of 0 stands for, Q16
 * (matched to decoders' output level on noise). */
const int32_t kEnvOffsetQ16 = 498500;

void clear(void* p, uint32_t n) {
  uint8_t* b = (uint8_t*)p;
  for (uint32_t i = 0; i < n; i++) b[i] = 0;
}

int32_t default_rate(int32_t quality, int32_t channels) {
  int32_t r = quality < 30 ? 24000 : quality < 40 ? 28000 : quality < 60 ? 32000 : quality < 75 ? 40000 : 48000;
  return r * channels;
}

/* Applies the tuning row to the configuration. */
void apply_row(sbr_config_t* c, int row, int32_t tuning) {
  const sbr_tuning_row_t* t = &sbr_tuning_table[row];
  c->start_freq = tuning ? t->start_freq_alt : t->start_freq;
  c->stop_freq = tuning ? t->stop_freq_alt : t->stop_freq;
  c->noise_bands = t->noise_bands;
  c->noise_floor_offset = t->noise_floor_offset;
  c->noise_max_level = t->noise_max_level;
  c->stereo_mode = t->stereo_mode;
  c->freq_scale = t->freq_scale;
}

int bits_of(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

/* Sets up the envelope coding record of one channel. */
void code_env_init(sbr_code_env_t* c, int n_low, int n_high, int dt_across, int32_t w1, int32_t w2) {
  clear(c, sizeof *c);
  c->n_low = n_low;
  c->n_high = n_high;
  c->offset = 2 * n_low - n_high;
  c->dt_across = dt_across;
  c->w1 = w1;
  c->w2 = w2;
}

int channel_setup(sbr_encoder_t* e, sbrenc_channel_t* ch, const sbr_config_t* c) {
  clear(ch, sizeof *ch);
  int slots;
  switch (e->frame_len) {
    case 960:
    case 1920: slots = 15; break;
    case 1024:
    case 2048: slots = 16; break;
    case 1152: slots = 9; break;
    case 2304: slots = 18; break;
    default: return 1;
  }
  if (slots != 16) return 1; /* the analysis works on 2048-sample frames */
  sbrenc_qmf_init(&ch->qmf);
  if (sbr_transient_init(&ch->tran, e->frame_len, (uint32_t)e->sbr_rate, c->bit_rate, e->channels, c->std_bit_rate,
                         c->trans_threshold))
    return 1;
  sbr_frame_gen_init(&ch->fg, c->spread, 1 << c->static_env_log2, c->static_framing, slots, 1);
  code_env_init(&ch->env_code, e->tables.n_low, e->tables.n_high, c->dt_across, c->w1, c->w2);
  /* The noise floor's first envelope is not weighted towards time coding. */
  code_env_init(&ch->noise_code, e->tables.n_noise, e->tables.n_noise, c->dt_across, 0, 0);
  if (sbr_ton_corr_init(&ch->ton, &e->tables, (uint32_t)e->sbr_rate, c->invf_mode, c->transposer_mode, c->noise_bands,
                        c->noise_floor_offset, c->noise_max_level))
    return 1;
  return 0;
}

/* QMF analysis of one channel into its 16-bit slots (history kept in the
 * first two), at a block exponent chosen from the frame's largest value. */
void analyse_channel(sbr_encoder_t* e, sbrenc_channel_t* ch, const int16_t* pcm, int stride) {
  sbrenc_qmf_analysis(&ch->qmf, pcm, stride, SBR_QMF_SLOTS, e->work_re, e->work_im);
  uint32_t peak = 0;
  for (int l = 0; l < SBR_QMF_SLOTS; l++)
    for (int k = 0; k < 64; k++) {
      int32_t a = e->work_re[l][k], b = e->work_im[l][k];
      peak |= (uint32_t)(a < 0 ? -a : a) | (uint32_t)(b < 0 ? -b : b);
    }
  int sh = bits_of(peak) - 15;
  if (sh < 0) sh = 0;
  /* History slots to the new exponent. */
  int d = sh - ch->qmf_exp;
  for (int l = 0; l < 2; l++)
    for (int k = 0; k < 64; k++) {
      int32_t r = ch->qmf_re[SBR_QMF_SLOTS + l][k], i = ch->qmf_im[SBR_QMF_SLOTS + l][k];
      if (d >= 0) {
        r >>= d;
        i >>= d;
      } else {
        r <<= -d;
        i <<= -d;
        if (r > 32767) r = 32767;
        if (r < -32768) r = -32768;
        if (i > 32767) i = 32767;
        if (i < -32768) i = -32768;
      }
      ch->qmf_re[l][k] = (int16_t)r;
      ch->qmf_im[l][k] = (int16_t)i;
    }
  for (int l = 0; l < SBR_QMF_SLOTS; l++)
    for (int k = 0; k < 64; k++) {
      ch->qmf_re[l + 2][k] = (int16_t)(e->work_re[l][k] >> sh);
      ch->qmf_im[l + 2][k] = (int16_t)(e->work_im[l][k] >> sh);
    }
  ch->qmf_exp = (int8_t)sh;
}

/* Energy rows: the last 8 move to the front, 16 new from slot pairs. */
void energy_rows(sbrenc_channel_t* ch) {
  for (int r = 0; r < 8; r++) {
    for (int k = 0; k < 64; k++) ch->energy[r][k] = ch->energy[r + 16][k];
    ch->energy_exp[r] = ch->energy_exp[r + 16];
  }
  for (int r = 0; r < 16; r++) {
    for (int k = 0; k < 64; k++) {
      uint32_t s = 0;
      for (int j = 0; j < 2; j++) {
        int32_t a = ch->qmf_re[2 + 2 * r + j][k], b = ch->qmf_im[2 + 2 * r + j][k];
        s += (uint32_t)(a * a) >> 1;
        s += (uint32_t)(b * b) >> 1;
      }
      ch->energy[8 + r][k] = s;
    }
    ch->energy_exp[8 + r] = (int8_t)(2 * ch->qmf_exp + 1);
  }
}

/* Mean energy of bands lo..hi-1 over rows r0..r1-1 as log2 in Q16 (per
 * QMF slot), or a very small value for silence. */
int32_t band_log_energy(const sbrenc_channel_t* ch, int r0, int r1, int lo, int hi) {
  uint64_t sum = 0;
  int minexp = 127;
  for (int r = r0; r < r1; r++)
    if (ch->energy_exp[r] < minexp) minexp = ch->energy_exp[r];
  for (int r = r0; r < r1; r++) {
    uint64_t row = 0;
    for (int k = lo; k < hi; k++) row += ch->energy[r][k];
    sum += row << (ch->energy_exp[r] - minexp);
  }
  int cnt = (r1 - r0) * (hi - lo) * 2;
  if (cnt <= 0 || sum == 0) return -20 * 65536;
  int32_t l = sbr_log2_q16(sum) - sbr_log2_q16((uint64_t)cnt);
  return l + minexp * 65536;
}

/* Largest of bands lo..hi-1 of their energies over rows r0..r1-1, as
 * band_log_energy gives a band. */
int32_t band_log_peak(const sbrenc_channel_t* ch, int r0, int r1, int lo, int hi) {
  int32_t best = -20 * 65536;
  for (int k = lo; k < hi; k++) {
    int32_t l = band_log_energy(ch, r0, r1, k, k + 1);
    if (l > best) best = l;
  }
  return best;
}

/* Envelope levels of one channel and frame: log2 of each band's energy
 * (Q16) relative to the level an envelope value of 0 stands for. */
void estimate_logs(const sbr_encoder_t* e, const sbrenc_channel_t* ch, const sbrenc_env_data* d,
                   int32_t (*lg)[SBR_MAX_HIGH]) {
  const sbr_frame_info_t* in = &d->info;
  const sbr_ton_corr_t* ton = &ch->ton;
  for (int env = 0; env < in->n_env; env++) {
    int high = in->freq_res[env];
    const uint8_t* tab = high ? e->tables.f_high : e->tables.f_low;
    int nb = high ? e->tables.n_high : e->tables.n_low;
    int r0 = in->borders[env], r1 = in->borders[env + 1];
    /* The frame's last envelope is measured up to one time slot before its
     * end: that slot's rows already hold some of the next frame. */
    if (env == in->n_env - 1 && r1 - r0 > 1) r1--;
    for (int b = 0; b < nb; b++) {
      int lo = tab[b], hi = tab[b + 1];
      /* The lowest QMF band of the range is left out of a wide first
       * band: the core's low-pass still shapes it. */
      if (b == 0 && hi - lo >= (high ? 2 : 3)) lo++;
      /* A band with an added sinusoid is measured by its strongest QMF
       * band, so the decoder's sinusoid and its patch together keep the
       * band's level: halved over 2 QMF bands, 0.398 over more. */
      int sine = 0;
      if (d->add_harmonic_flag)
        for (int j = 0; j < e->tables.n_high; j++)
          if (d->add_harmonic[j] && e->tables.f_high[j] >= lo && e->tables.f_high[j] < hi) sine = 1;
      int32_t l;
      if (sine) {
        l = band_log_peak(ch, r0, r1, lo, hi);
        if (hi - lo == 2) l -= 65536;
        if (hi - lo > 2) l -= 87103; /* log2(854928846 / 2^31) = -1.329 */
      } else {
        l = band_log_energy(ch, r0, r1, lo, hi);
      }
      l -= kEnvOffsetQ16;
      /* Bands next to a sinusoid are lowered by the detector's
       * correction (|c| doublings: |c| (2 - r) steps). */
      if (high && e->mh_compensation && ton->compensation[b]) {
        int c = ton->compensation[b] < 0 ? -ton->compensation[b] : ton->compensation[b];
        l -= c * 65536;
      }
      lg[env][b] = l;
    }
  }
}

/* An envelope level as the value sent: 1.5 dB steps are 2 per doubling of
 * energy, 3 dB steps 1; at most 70 (35), the largest a decoder takes (a
 * full-scale sine in one QMF band comes to 69). */
int32_t level_value(int32_t l, int amp_res) {
  int32_t v = amp_res ? (l + 32768) >> 16 : (2 * l + 32768) >> 16;
  int32_t max = amp_res ? 35 : 70;
  return v < 0 ? 0 : v > max ? max : v;
}

void estimate_envelopes(const sbr_encoder_t* e, const sbrenc_channel_t* ch, const sbrenc_env_data* d,
                        int32_t (*val)[SBR_MAX_HIGH]) {
  int32_t lg[SBR_MAX_ENV][SBR_MAX_HIGH];
  estimate_logs(e, ch, d, lg);
  for (int env = 0; env < d->info.n_env; env++) {
    int nb = d->info.freq_res[env] ? e->tables.n_high : e->tables.n_low;
    for (int b = 0; b < nb; b++) val[env][b] = level_value(lg[env][b], d->amp_res);
  }
}

/* log2 (2^a + 2^b), Q16. */
int32_t log_add(int32_t a, int32_t b) {
  int32_t hi = a > b ? a : b, lo = a > b ? b : a;
  int32_t d = lo - hi;
  if (d <= -16 * 65536) return hi;
  return hi + sbr_log2_q16((uint64_t)65536 + sbr_pow2_q16(d)) - 16 * 65536;
}

/* |b| to the nearest entry of a pan table (the first of two equally near
 * ones), sent as sign x entry + the last entry; negative for b <= 0. */
int32_t pan_value(int32_t b, int amp_res) {
  static const int32_t k15[9] = {0, 2, 4, 6, 8, 12, 16, 20, 24};
  static const int32_t k30[5] = {0, 2, 4, 8, 12};
  const int32_t* t = amp_res ? k30 : k15;
  int n = amp_res ? 5 : 9;
  int32_t m = b < 0 ? -b : b, best = 0;
  for (int i = 1; i < n; i++) {
    int32_t dd = t[i] - m < 0 ? m - t[i] : t[i] - m, db = best - m < 0 ? m - best : best - m;
    if (dd < db) best = t[i];
  }
  return (b <= 0 ? -best : best) + t[n - 1];
}

/* floor(4 log2) of a Q31 level (a fraction of 1.0). */
int32_t ilog4_q31(int32_t x) {
  if (x <= 0) return -200;
  return ((4 * sbr_log2_q16((uint64_t)x)) >> 16) - 124;
}

/* The envelope coding's work arrays, in the analysis scratch (free again
 * once the channels' QMF frames are kept): the pair's records before and
 * after coding them independently, and the coupled values. */
struct code_work {
  sbr_code_env_t env[2][2], noise[2][2]; /* [before / independent][channel] */
  sbrenc_env_data data[2][2];
  int32_t lev[SBR_MAX_ENV][SBR_MAX_HIGH], bal[SBR_MAX_ENV][SBR_MAX_HIGH];
  int32_t ll[SBR_MAX_ENV][SBR_MAX_HIGH], lr[SBR_MAX_ENV][SBR_MAX_HIGH];
};
static_assert(sizeof(code_work) <= 2 * SBR_QMF_SLOTS * 64 * sizeof(int32_t), "coding work fits the scratch");
static_assert(alignof(code_work) <= alignof(int32_t), "coding work aligned as the scratch");

code_work* work(const sbr_encoder_t* e) { return mem_as<code_work>(e->work_re); }

/* The coupled pair's values: level and balance per envelope band from the
 * two channels' levels, and the same for the noise floor. */
void couple_pair(const sbr_encoder_t* e, const sbrenc_channel_t* l, const sbrenc_channel_t* r,
                 int32_t (*lev)[SBR_MAX_HIGH], int32_t (*bal)[SBR_MAX_HIGH], int32_t (*nlev)[SBRENC_NOISE_BANDS],
                 int32_t (*nbal)[SBRENC_NOISE_BANDS]) {
  const sbrenc_env_data* d = &l->data;
  int32_t(*ll)[SBR_MAX_HIGH] = work(e)->ll;
  int32_t(*lr)[SBR_MAX_HIGH] = work(e)->lr;
  estimate_logs(e, l, d, ll);
  estimate_logs(e, r, d, lr);
  int r_res = d->amp_res;
  for (int env = 0; env < d->info.n_env; env++) {
    int nb = d->info.freq_res[env] ? e->tables.n_high : e->tables.n_low;
    for (int b = 0; b < nb; b++) {
      lev[env][b] = level_value(log_add(ll[env][b], lr[env][b]) - 65536, r_res);
      int32_t wl = (4 * ll[env][b]) >> 16, wr = (4 * lr[env][b]) >> 16;
      bal[env][b] = pan_value(((2 - r_res) * (wl - wr) + 2) / 4, r_res);
    }
  }
  for (int q = 0; q < d->info.n_noise; q++)
    for (int k = 0; k < e->tables.n_noise; k++) {
      int32_t a = l->ton.noise_level[q][k], c = r->ton.noise_level[q][k];
      int32_t v = (26 - ilog4_q31(a / 2 + c / 2)) >> 2;
      nlev[q][k] = v < 0 ? 0 : v > 30 ? 30 : v;
      int32_t b = (ilog4_q31(a) - ilog4_q31(c) + 2) >> 2;
      if (b < -30) b = -30;
      if (b > 30) b = 30;
      nbal[q][k] = pan_value(b, 1);
    }
}

/* Codes the values of one envelope in frequency or time direction into
 * out (first value absolute in frequency direction), keeping what the
 * decoder will rebuild in val; returns the bits. */
int code_one(const sbr_huff* f, const sbr_huff* t, int dt, const int32_t* prev, int32_t* val, int n, int8_t* out,
             int32_t max, int* clamped) {
  int bits = 0;
  *clamped = 0;
  for (int b = 0; b < n; b++) {
    int32_t d;
    if (dt) {
      d = val[b] - prev[b];
      if (d < t->min || d > t->max) ++*clamped;
      if (d < t->min) d = t->min;
      if (d > t->max) d = t->max;
      val[b] = prev[b] + d;
      bits += t->len[d - t->min];
    } else if (b == 0) {
      d = val[0];
      bits += 0;
    } else {
      d = val[b] - val[b - 1];
      if (d < f->min || d > f->max) ++*clamped;
      if (d < f->min) d = f->min;
      if (d > f->max) d = f->max;
      val[b] = val[b - 1] + d;
      bits += f->len[d - f->min];
    }
    if (val[b] < 0) {
      d -= val[b];
      val[b] = 0;
    }
    if (val[b] > max) {
      d -= val[b] - max;
      val[b] = max;
    }
    out[b] = (int8_t)d;
  }
  return bits;
}

/* Maps previous high-resolution values to the resolution of an envelope. */
void prev_at_res(const sbr_freq_tables* ft, const sbr_code_env_t* c, int high, int32_t* out) {
  if (high) {
    for (int b = 0; b < c->n_high; b++) out[b] = c->prev[b];
    return;
  }
  for (int b = 0; b < ft->n_low; b++) {
    int k = ft->f_low[b], j = 0;
    while (j < ft->n_high && ft->f_high[j] != k) j++;
    out[b] = c->prev[j < ft->n_high ? j : 0];
  }
}

void store_prev(const sbr_freq_tables* ft, sbr_code_env_t* c, int high, const int32_t* val) {
  if (high) {
    for (int b = 0; b < c->n_high; b++) c->prev[b] = val[b];
  } else {
    for (int j = 0; j < ft->n_high; j++) {
      int k = ft->f_high[j], b = 0;
      while (b + 1 < ft->n_low && ft->f_low[b + 1] <= k) b++;
      c->prev[j] = val[b];
    }
  }
  c->prev_valid = 1;
}

/* Noise floor values (0..30, larger is less noise) of the frame. */
void noise_floor(const sbr_encoder_t* e, sbrenc_channel_t* ch, int header, const int32_t (*values)[SBRENC_NOISE_BANDS],
                 int coupled) {
  sbrenc_env_data* d = &ch->data;
  d->n_noise_bands = e->tables.n_noise;
  int32_t v[SBR_MAX_ENV][SBR_MAX_HIGH];
  for (int q = 0; q < d->info.n_noise; q++)
    for (int b = 0; b < d->n_noise_bands; b++) v[q][b] = values[q][b];
  sbr_code_envelope(&e->tables, &ch->noise_code, d, v, 1, header, coupled);
  for (int b = 0; b < d->n_noise_bands; b++) d->invf[b] = ch->ton.invf_modes[b];
}

/* Time grid of one channel from its energy rows. */
void time_grid(sbr_encoder_t* e, sbrenc_channel_t* ch, int amp_res_cfg, sbr_transient_result* out) {
  sbr_transient_result tr = {0, 0};
  sbr_transient_detect(&ch->tran, ch->energy, ch->energy_exp, e->tables.f_low[0], e->tables.f_low[e->tables.n_low],
                       &tr);
  *out = tr;
  if (!tr.flag) sbr_frame_splitter(&ch->tran, ch->energy, ch->energy_exp, e->tables.f_high, e->tables.n_high, &tr);
  sbr_frame_gen(&ch->fg, &tr);
  sbrenc_env_data* d = &ch->data;
  d->grid = ch->fg.grid;
  d->info = ch->fg.info;
  d->amp_res = (uint8_t)(d->grid.frame_class == SBR_FIXFIX && d->grid.n_env == 1 ? 0 : amp_res_cfg);
  d->n_high = e->tables.n_high;
  d->balance = 0;
  d->add_harmonic_flag = 0;
}

/* Tonality correction of a channel: inverse filtering, sinusoids and
 * noise floor of the frame from the quota matrix. */
void tonality(sbr_encoder_t* e, sbrenc_channel_t* ch, const sbr_transient_result* tr) {
  sbrenc_env_data* d = &ch->data;
  sbr_ton_corr_analyse(&ch->ton, &d->info, tr);
  sbr_ton_corr_detect(&ch->ton, &e->tables);
  sbr_ton_corr_params(&ch->ton, &d->info);
  d->add_harmonic_flag = ch->ton.add_harmonic_flag;
  for (int b = 0; b < e->tables.n_high; b++) d->add_harmonic[b] = ch->ton.add_harmonic[b];
}

/* Both channels' QMF output to one exponent, the PS parameters, and the
 * sum channel (L + R) / 2 in the first record. */
void ps_downmix(sbr_encoder_t* e, sbrenc_channel_t* l, sbrenc_channel_t* r) {
  int ex = l->qmf_exp > r->qmf_exp ? l->qmf_exp : r->qmf_exp;
  sbrenc_channel_t* chs[2] = {l, r};
  for (int c = 0; c < 2; c++) {
    int d = ex - chs[c]->qmf_exp;
    if (!d) continue;
    for (int s = 0; s < SBR_QMF_SLOTS + 2; s++)
      for (int k = 0; k < 64; k++) {
        chs[c]->qmf_re[s][k] = (int16_t)(chs[c]->qmf_re[s][k] >> d);
        chs[c]->qmf_im[s][k] = (int16_t)(chs[c]->qmf_im[s][k] >> d);
      }
    chs[c]->qmf_exp = (int8_t)ex;
  }
  /* The analysis scratch is free again: it takes the hybrid split. */
  static_assert(2 * sizeof(ps_hybrid_frame_t) <= 2 * SBR_QMF_SLOTS * 64 * sizeof(int32_t), "hybrid split fits");
  ps_encode(e->ps_enc, l->qmf_re + 2, l->qmf_im + 2, r->qmf_re + 2, r->qmf_im + 2, ex,
            (ps_hybrid_frame_t*)(void*)e->work_re);
  for (int s = 2; s < SBR_QMF_SLOTS + 2; s++)
    for (int k = 0; k < 64; k++) {
      l->qmf_re[s][k] = (int16_t)((l->qmf_re[s][k] + r->qmf_re[s][k]) >> 1);
      l->qmf_im[s][k] = (int16_t)((l->qmf_im[s][k] + r->qmf_im[s][k]) >> 1);
    }
}

/* One channel coded on its own. */
void code_independent(const sbr_encoder_t* e, sbrenc_channel_t* ch, int header) {
  int32_t val[SBR_MAX_ENV][SBR_MAX_HIGH];
  ch->data.balance = 0;
  estimate_envelopes(e, ch, &ch->data, val);
  sbr_code_envelope(&e->tables, &ch->env_code, &ch->data, val, 0, header, 0);
  noise_floor(e, ch, header, ch->ton.noise_value, 0);
}

/* Whether two channels' frames have the same time grid (a coupled pair
 * sends one). */
int same_grid(const sbrenc_env_data* a, const sbrenc_env_data* b) {
  const uint8_t* x = (const uint8_t*)&a->grid;
  const uint8_t* y = (const uint8_t*)&b->grid;
  for (uint32_t i = 0; i < sizeof a->grid; i++)
    if (x[i] != y[i]) return 0;
  if (a->info.n_env != b->info.n_env || a->info.n_noise != b->info.n_noise || a->amp_res != b->amp_res) return 0;
  for (int i = 0; i <= a->info.n_env; i++)
    if (a->info.borders[i] != b->info.borders[i]) return 0;
  for (int i = 0; i < a->info.n_env; i++)
    if (a->info.freq_res[i] != b->info.freq_res[i]) return 0;
  return 1;
}

/* The coupled coding of a pair: level in the left record, balance in the
 * right; the right channel takes the left's inverse filtering. */
void code_coupled(const sbr_encoder_t* e, sbrenc_channel_t* l, sbrenc_channel_t* r, int header) {
  int32_t(*lev)[SBR_MAX_HIGH] = work(e)->lev;
  int32_t(*bal)[SBR_MAX_HIGH] = work(e)->bal;
  int32_t nlev[2][SBRENC_NOISE_BANDS], nbal[2][SBRENC_NOISE_BANDS];
  couple_pair(e, l, r, lev, bal, nlev, nbal);
  /* Balance values go out at half their scale (pan entries are even). */
  for (int env = 0; env < l->data.info.n_env; env++)
    for (int b = 0; b < SBR_MAX_HIGH; b++) bal[env][b] >>= 1;
  for (int q = 0; q < 2; q++)
    for (int k = 0; k < SBRENC_NOISE_BANDS; k++) nbal[q][k] >>= 1;
  l->data.balance = 0;
  r->data.balance = 1;
  sbr_code_envelope(&e->tables, &l->env_code, &l->data, lev, 0, header, 1);
  sbr_code_envelope(&e->tables, &r->env_code, &r->data, bal, 0, header, 1);
  noise_floor(e, l, header, nlev, 1);
  noise_floor(e, r, header, nbal, 1);
  for (int b = 0; b < e->tables.n_noise; b++) r->data.invf[b] = l->data.invf[b];
}

/* Codes a channel pair by the stereo mode (1 independent, 2 coupled, 3 the
 * cheaper of the two, ties independent); returns 1 when coupled. The count
 * of first envelopes coded in time is the pair's. */
int code_pair(const sbr_encoder_t* e, int header, sbr_payload_t* p) {
  sbrenc_channel_t* l = e->ch[0];
  sbrenc_channel_t* r = e->ch[1];
  int can_couple = e->stereo_mode >= 2 && same_grid(&l->data, &r->data);
  int32_t n0 = l->env_code.count_n > r->env_code.count_n ? l->env_code.count_n : r->env_code.count_n;
  int coupled = 0;
  if (!can_couple) {
    code_independent(e, l, header);
    code_independent(e, r, header);
  } else if (e->stereo_mode == 2) {
    code_coupled(e, l, r, header);
    coupled = 1;
  } else {
    code_work* w = work(e);
    sbrenc_channel_t* chs[2] = {l, r};
    for (int c = 0; c < 2; c++) {
      w->env[0][c] = chs[c]->env_code;
      w->noise[0][c] = chs[c]->noise_code;
      w->data[0][c] = chs[c]->data;
    }
    code_independent(e, l, header);
    code_independent(e, r, header);
    int ind_bits = sbr_count_cpe(&l->data, &r->data, &e->header, 0, p);
    for (int c = 0; c < 2; c++) {
      w->env[1][c] = chs[c]->env_code;
      w->noise[1][c] = chs[c]->noise_code;
      w->data[1][c] = chs[c]->data;
      chs[c]->env_code = w->env[0][c];
      chs[c]->noise_code = w->noise[0][c];
      chs[c]->data = w->data[0][c];
    }
    code_coupled(e, l, r, header);
    int cpl_bits = sbr_count_cpe(&l->data, &r->data, &e->header, 1, p);
    if (cpl_bits < ind_bits) {
      coupled = 1;
    } else {
      for (int c = 0; c < 2; c++) {
        chs[c]->env_code = w->env[1][c];
        chs[c]->noise_code = w->noise[1][c];
        chs[c]->data = w->data[1][c];
      }
    }
  }
  int first_dt = l->data.df_env[0] || r->data.df_env[0];
  l->env_code.count_n = r->env_code.count_n = first_dt ? n0 + 1 : 0;
  return coupled;
}

}  // namespace

extern "C" {

/* from, to, core rate, channels, start, start2, stop, stop2, noise bands,
 * noise-floor offset, noise maximum level, stereo mode, frequency scale. */
const sbr_tuning_row_t sbr_tuning_table[] = {
#include "sbrenc_tuning.inc"
};
static_assert(sizeof sbr_tuning_table / sizeof sbr_tuning_table[0] == SBR_TUNING_ROWS, "every tuning row");

int sbr_tuning_index(int32_t bit_rate, int32_t channels, int32_t core_rate) {
  for (int i = 0; i < SBR_TUNING_ROWS; i++) {
    const sbr_tuning_row_t* t = &sbr_tuning_table[i];
    if (t->channels == channels && t->core_rate == core_rate && t->bit_rate_from <= bit_rate &&
        bit_rate < t->bit_rate_to)
      return i;
  }
  return -1;
}

int sbr_is_available(int32_t bit_rate, int32_t quality, int32_t channels, int32_t input_rate, int32_t* core_rate) {
  if (input_rate < 32000) return 0;
  *core_rate = input_rate / 2;
  if (bit_rate == 0) bit_rate = default_rate(quality, channels);
  return sbr_tuning_index(bit_rate, channels, *core_rate) >= 0;
}

void sbr_config_defaults(sbr_config_t* c, int32_t max_channels, int32_t core_frame_len) {
  clear(c, sizeof *c);
  c->max_channels = max_channels;
  c->header_rep_ms = 1000;
  c->dyn_bw[0] = 1;
  c->dyn_bw[1] = 0;
  c->mh_compensation = 1;
  c->trans_threshold = 13000;
  c->frame_len = 2 * core_frame_len;
  c->amp_res = 1;
  c->noise_max_level = 6;
  c->trans_switch = 1;
  c->spread = 1;
  c->static_env_log2 = 1;
  c->stereo_mode = 3;
  c->dt_across = 1;
  c->invf_mode = 4;
  c->transposer_mode = 2;
  c->xover_control = 2;
  c->start_freq = 5;
  c->stop_freq = 9;
  c->freq_scale = 2;
  c->alter_scale = 1;
  c->noise_bands = 2;
  c->limiter_bands = 2;
  c->limiter_gains = 2;
  c->interpol_freq = 1;
  c->smoothing_mode = 0;
  c->w1 = 9830;
  c->w2 = 9830;
}

int sbr_config_adjust(sbr_config_t* c, int32_t bit_rate, int32_t channels, int32_t core_rate, int32_t trans_factor,
                      int32_t std_bit_rate, int32_t quality, int32_t tuning, int32_t ps, int32_t mono_ps,
                      int32_t header_rep_ms) {
  if (bit_rate == 0) bit_rate = default_rate(quality, channels);
  int row = sbr_tuning_index(bit_rate, channels, core_rate);
  if (row < 0) return 0;
  c->bit_rate = bit_rate;
  c->channels = channels;
  c->core_rate = core_rate;
  c->trans_factor = trans_factor;
  c->std_bit_rate = std_bit_rate;
  c->tuning_flag = tuning;
  if (header_rep_ms) c->header_rep_ms = header_rep_ms;
  apply_row(c, row, tuning);
  if (tuning) c->mh_compensation = 0;
  if (bit_rate < (channels == 1 ? 16000 : 20000)) c->mh_compensation = 0;
  c->mono_ps = channels == 1 && mono_ps;
  if (ps) {
    c->ps = 1;
    c->ps_mode = (int32_t)ps_mode_for_bitrate(bit_rate);
  }
  return 1;
}

int sbr_config_readjust(sbr_config_t* c, int32_t bit_rate, int32_t channels, int32_t core_rate, int32_t trans_factor,
                        int32_t std_bit_rate, int32_t quality, int32_t tuning) {
  if (bit_rate == 0) bit_rate = default_rate(quality, channels);
  int row = sbr_tuning_index(bit_rate, channels, core_rate);
  if (row < 0) return 0;
  c->bit_rate = bit_rate;
  c->channels = channels;
  c->core_rate = core_rate;
  c->trans_factor = trans_factor;
  c->std_bit_rate = std_bit_rate;
  c->tuning_flag = tuning;
  apply_row(c, row, tuning);
  if (bit_rate < (channels == 1 ? 16000 : 20000)) c->mh_compensation = 0;
  if (c->ps) c->ps_mode = (int32_t)ps_mode_for_bitrate(bit_rate);
  return 1;
}

uint32_t sbr_instance_bytes(int32_t channels, int32_t ps) {
  uint32_t n = (sizeof(sbr_encoder_t) + 7) & ~7u;
  int records = ps ? 2 : channels;
  n += (uint32_t)records * ((sizeof(sbrenc_channel_t) + 7) & ~7u);
  if (ps) n += (sizeof(ps_encoder_t) + 7) & ~7u;
  return n;
}

uint32_t sbr_scratch_bytes(void) { return 2 * SBR_QMF_SLOTS * 64 * sizeof(int32_t); }

void sbr_estimate_envelopes(const sbr_encoder_t* e, const sbrenc_channel_t* ch, const sbrenc_env_data* d,
                            int32_t (*val)[SBR_MAX_HIGH]) {
  estimate_envelopes(e, ch, d, val);
}

int sbr_header_due(sbr_encoder_t* e, int force) {
  int due = e->header_count == 0 || force;
  int period = e->header_period ? e->header_period : 1;
  e->header_count = (e->header_count + 1) % period;
  return due;
}

int sbr_first_env_dt(int32_t time_bits, int32_t freq_bits, int32_t w1, int32_t w2, int32_t n) {
  int64_t weighted = ((int64_t)time_bits * (32768 + w1 + (int64_t)w2 * n)) / 32768;
  return weighted < freq_bits;
}

int sbr_code_envelope(const sbr_freq_tables* ft, sbr_code_env_t* c, sbrenc_env_data* d, int32_t (*val)[SBR_MAX_HIGH],
                      int noise, int header, int coupled) {
  int bal = d->balance;
  int amp_res = noise ? 1 : d->amp_res;
  const sbr_huff *f, *t;
  int32_t max;
  int start_bits, n_env;
  if (noise) {
    f = sbr_huff_table(bal ? SBR_HUFF_F_BAL_30 : SBR_HUFF_F_ENV_30);
    t = sbr_huff_table(bal ? SBR_HUFF_T_NOISE_BAL_30 : SBR_HUFF_T_NOISE_30);
    max = bal ? 12 : 30;
    start_bits = 5;
    n_env = d->info.n_noise;
  } else {
    int first = amp_res ? SBR_HUFF_T_ENV_30 : SBR_HUFF_T_ENV_15;
    t = sbr_huff_table(first + 2 * bal);
    f = sbr_huff_table(first + 1 + 2 * bal);
    max = bal ? (amp_res ? 12 : 24) : (amp_res ? 35 : 70);
    start_bits = (amp_res ? 6 : 7) - bal;
    n_env = d->info.n_env;
  }
  /* Time differences need previous values of the same kind (level or
   * balance) at the same resolution. */
  int allowed = c->dt_across && !header && c->prev_valid && c->amp_res_prev == amp_res && c->coupled_prev == coupled;
  int first_dt = 0, bits = 0;
  for (int env = 0; env < n_env; env++) {
    int high = noise || d->info.freq_res[env];
    int n = high ? c->n_high : c->n_low;
    int32_t prev[SBR_MAX_HIGH], vf[SBR_MAX_HIGH], vt[SBR_MAX_HIGH];
    int8_t of[SBR_MAX_HIGH], ot[SBR_MAX_HIGH];
    for (int b = 0; b < n; b++) vf[b] = vt[b] = val[env][b];
    int fclamp, tclamp;
    int fb = code_one(f, t, 0, nullptr, vf, n, of, max, &fclamp) + start_bits;
    int tb = 0, dt = 0;
    if (allowed) {
      prev_at_res(ft, c, high, prev);
      tb = code_one(f, t, 1, prev, vt, n, ot, max, &tclamp);
      /* A direction whose code range cannot reach the values loses
       * detail (a deep notch comes back too loud); the other direction
       * wins when it reaches them, whatever the bit counts. */
      if (fclamp != tclamp && (fclamp == 0 || tclamp == 0))
        dt = tclamp == 0;
      else
        dt = env == 0 ? sbr_first_env_dt(tb, fb, c->w1, c->w2, c->count_n) : tb < fb;
    }
    int8_t* out = noise ? d->noise[env] : d->env[env];
    if (noise)
      d->df_noise[env] = (uint8_t)dt;
    else {
      d->df_env[env] = (uint8_t)dt;
      d->n_bands[env] = (uint8_t)n;
    }
    for (int b = 0; b < n; b++) {
      out[b] = dt ? ot[b] : of[b];
      val[env][b] = dt ? vt[b] : vf[b];
    }
    bits += dt ? tb : fb;
    if (env == 0) first_dt = dt;
    store_prev(ft, c, high, val[env]);
    allowed = 1;
  }
  c->count_n = first_dt ? c->count_n + 1 : 0;
  c->amp_res_prev = amp_res;
  c->coupled_prev = coupled;
  return bits;
}

void sbr_extract_envelope(const int16_t* pcm, int stride, sbr_encoder_t* e, int header, sbr_payload_t* p) {
  /* QMF analysis; with PS the two channels become their sum. */
  if (e->ps) {
    analyse_channel(e, e->ch[0], pcm, stride);
    analyse_channel(e, e->ch[1], pcm + 1, stride);
    ps_downmix(e, e->ch[0], e->ch[1]);
  } else {
    for (int c = 0; c < e->channels; c++) analyse_channel(e, e->ch[c], pcm + c, stride);
  }
  /* Energies, tonality, time grid and tonality correction per channel. */
  int n = e->channels;
  for (int c = 0; c < n; c++) {
    sbrenc_channel_t* ch = e->ch[c];
    energy_rows(ch);
    sbr_tonality_estimate(&ch->ton, ch->qmf_re, ch->qmf_im, e->tables.k2, ch->qmf_exp);
    sbr_transient_result tr;
    time_grid(e, ch, e->header.amp_res, &tr);
    tonality(e, ch, &tr);
  }
  /* Envelope and noise-floor estimation and coding, then the element. */
  if (n == 1) {
    code_independent(e, e->ch[0], header);
    sbr_write_sce(&e->ch[0]->data, &e->header, e->ps ? &e->ps_enc->bs : nullptr, p);
  } else {
    int coupled = code_pair(e, header, p);
    sbr_write_cpe(&e->ch[0]->data, &e->ch[1]->data, &e->header, coupled, p);
  }
}

int sbr_open(sbr_encoder_t** handle, const sbr_config_t* c, int32_t* core_bw, uint8_t** instance, uint8_t* end,
             uint8_t* scratch_b, uint32_t scratch_bytes) {
  *handle = nullptr;
  if (c->channels != 1 && c->channels != 2) return 1;
  int ps = c->ps && c->channels == 1;
  uint32_t need = sbr_instance_bytes(c->channels, ps);
  if (!instance || !*instance || *instance + need > end || scratch_bytes < sbr_scratch_bytes()) return 2;
  uint8_t* p = *instance;
  clear(p, need);
  sbr_encoder_t* e = mem_as<sbr_encoder_t>(p);
  p += (sizeof(sbr_encoder_t) + 7) & ~7u;
  int records = ps ? 2 : c->channels;
  for (int i = 0; i < records; i++) {
    e->ch[i] = mem_as<sbrenc_channel_t>(p);
    p += (sizeof(sbrenc_channel_t) + 7) & ~7u;
  }
  if (ps) {
    e->ps_enc = mem_as<ps_encoder_t>(p);
    p += (sizeof(ps_encoder_t) + 7) & ~7u;
  }
  sbr_payload_init(&e->pay, e->payload, (int32_t)sizeof e->payload);
  e->work_re = mem_as<int32_t[64]>(scratch_b);
  e->work_im = mem_as<int32_t[64]>(scratch_b + SBR_QMF_SLOTS * 64 * sizeof(int32_t));
  e->channels = c->channels;
  e->stereo_mode = c->channels == 2 ? c->stereo_mode : 0;
  e->sbr_rate = c->core_rate <= 24000 ? 2 * c->core_rate : c->core_rate;
  e->frame_len = c->frame_len;
  e->ps = ps;
  e->crc = c->crc;
  e->dyn_bw = c->dyn_bw[0] && c->dyn_bw[1];
  e->dt_across = c->dt_across;
  e->mh_compensation = c->mh_compensation;
  int64_t period = (int64_t)c->header_rep_ms * e->sbr_rate / (1000 * (int64_t)c->frame_len);
  e->header_period = c->header_rep_ms == 0 ? 0 : period < 1 ? 1 : (int32_t)period;
  e->setup.rate = (uint32_t)e->sbr_rate;
  e->setup.start_freq = (uint8_t)c->start_freq;
  e->setup.stop_freq = (uint8_t)c->stop_freq;
  e->setup.xover_band = 0;
  e->setup.freq_scale = (uint8_t)c->freq_scale;
  e->setup.alter_scale = (uint8_t)c->alter_scale;
  e->setup.noise_bands = (uint8_t)c->noise_bands;
  if (sbr_derived_tables(&e->tables, &e->setup)) return 1;
  sbrenc_header_data* h = &e->header;
  h->amp_res = (uint8_t)c->amp_res;
  h->start_freq = e->setup.start_freq;
  h->stop_freq = e->setup.stop_freq;
  h->xover_band = 0;
  h->freq_scale = e->setup.freq_scale;
  h->alter_scale = e->setup.alter_scale;
  h->noise_bands = e->setup.noise_bands;
  h->limiter_bands = (uint8_t)c->limiter_bands;
  h->limiter_gains = (uint8_t)c->limiter_gains;
  h->interpol_freq = (uint8_t)c->interpol_freq;
  h->smoothing_mode = (uint8_t)c->smoothing_mode;
  for (int i = 0; i < records; i++)
    if (channel_setup(e, e->ch[i], c)) return 1;
  if (ps) ps_init(e->ps_enc, (uint32_t)c->ps_mode);
  e->crossover_hz = e->tables.kx * e->sbr_rate / 128;
  for (int i = 0; i < 5; i++) e->bw_history[i] = e->crossover_hz;
  if (core_bw) *core_bw = e->crossover_hz;
  *instance = p;
  *handle = e;
  return 0;
}

int sbr_reopen(sbr_encoder_t* e, const sbr_config_t* c) {
  if (!e) return 1;
  int records = e->ps ? 2 : e->channels;
  for (int i = 0; i < records; i++)
    if (sbr_transient_init(&e->ch[i]->tran, e->frame_len, (uint32_t)e->sbr_rate, c->bit_rate, e->channels,
                           c->std_bit_rate, c->trans_threshold))
      return 1;
  return 0;
}

void sbr_close(sbr_encoder_t* e) {
  if (!e) return;
  e->ch[0] = e->ch[1] = nullptr;
  e->ps_enc = nullptr;
}

int sbr_encode_frame(sbr_encoder_t* e, const int16_t* pcm, int stride, int32_t* bytes, uint8_t* payload, int force) {
  int header = sbr_header_due(e, force);
  e->header.send_header = (uint8_t)header;
  sbr_payload_begin(&e->pay, e->crc);
  sbr_extract_envelope(pcm, stride, e, header, &e->pay);
  int32_t size = sbr_payload_end(&e->pay);
  if (payload)
    for (int32_t i = 0; i < size; i++) payload[i] = e->payload[i];
  if (bytes) *bytes = size;
  return 0;
}

}  // extern "C"
