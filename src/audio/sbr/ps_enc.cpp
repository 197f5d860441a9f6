/*
 * 2:1 down-sampler and parametric-stereo encoder (see ps_enc.h).
 */
#include "ps_enc.h"

namespace {

const int16_t kDownCoef[49] = {-6,   -5,    17,    51,   43,  -25, -75,  -11,   108,   92,   -96,  -199, 9,
                               291,  173,   -306,  -443, 162, 761, 247,  -1064, -1191, 1282, 5020, 6831, 5020,
                               1282, -1191, -1064, 247,  761, 162, -443, -306,  173,   291,  9,    -199, -96,
                               92,   108,   -11,   -75,  -25, 43,  51,   17,    -5,    -6};

/* First QMF band of each of the 20 stereo bands above the three lowest
 * QMF bands (bands 0..7 lie in QMF bands 0..2), and the end. */
const uint8_t kBandStart[21] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};

void clear(void* p, unsigned n) {
  uint8_t* b = (uint8_t*)p;
  for (unsigned i = 0; i < n; i++) b[i] = 0;
}

/* Q-fraction a / b scaled by 2^q (a, b >= 0, a < b * 2^(31 - q)). */
int32_t ratio(int64_t a, int64_t b, int q) {
  if (b <= 0) return a > 0 ? 0x7fffffff : 0;
  while (a >= (1ll << 31) || b >= (1ll << 31)) {
    a >>= 1;
    b >>= 1;
  }
  if (b == 0) return 0x7fffffff;
  int64_t r = (a << q) / b;
  if (r > 0x7fffffff) return 0x7fffffff;
  if (r < -0x7fffffff) return -0x7fffffff;
  return (int32_t)r;
}

}  // namespace

extern "C" {

int aac_downsampler_init(aac_downsampler_t* d, int32_t in_rate, int32_t out_rate) {
  clear(d, sizeof *d);
  d->coef = kDownCoef;
  d->taps = 49;
  d->in_rate = in_rate;
  d->out_rate = out_rate;
  if (in_rate != 2 * out_rate) return -1;
  d->delay = 25;
  return 0;
}

int aac_downsampler_run(aac_downsampler_t* d, const int16_t* in, int32_t n_in, int32_t in_stride, int16_t* out,
                        int32_t* n_out, int32_t out_stride) {
  int32_t n = 0;
  for (int32_t i = 0; i + 1 < n_in; i += 2) {
    /* History: newest first; two new samples enter. */
    for (int j = d->taps - 1; j >= 2; j--) d->history[j] = d->history[j - 2];
    d->history[1] = in[i * in_stride];
    d->history[0] = in[(i + 1) * in_stride];
    int32_t acc = 0;
    for (int j = 0; j < d->taps; j++) acc += (int32_t)d->coef[j] * d->history[j];
    int64_t v = (int64_t)acc << 2;
    if (v > 0x7fffffff) v = 0x7fffffff;
    if (v < -0x7fffffffll - 1) v = -0x7fffffffll - 1;
    int32_t r = (int32_t)((v + 0x8000) >> 16);
    if (r > 32767) r = 32767;
    out[n * out_stride] = (int16_t)r;
    n++;
  }
  if (n_out) *n_out = n;
  return 0;
}

uint32_t ps_mode_for_bitrate(int32_t bit_rate) { return bit_rate < 21000 ? 0x20000u : 0u; }

int ps_init(ps_encoder_t* p, uint32_t mode) {
  clear(p, sizeof *p);
  p->mode = mode;
  p->bands20 = (mode & 0x20000u) ? 0 : 1;
  p->n_bands = p->bands20 ? 20 : 10;
  ps_bitstream_init(&p->bs, p->bands20);
  for (int b = 0; b < PS_MAX_BANDS; b++) p->icc[b] = 0x7fffffff;
  p->bs.iid = p->iid;
  p->bs.icc = p->icc;
  return 0;
}

void ps_encode(ps_encoder_t* p, const int16_t (*lr)[64], const int16_t (*li)[64], const int16_t (*rr)[64],
               const int16_t (*ri)[64]) {
  int64_t pl[2][PS_MAX_BANDS], pr[2][PS_MAX_BANDS], cr[2][PS_MAX_BANDS], ci[2][PS_MAX_BANDS];
  for (int h = 0; h < 2; h++)
    for (int b = 0; b < 20; b++) {
      pl[h][b] = pr[h][b] = cr[h][b] = ci[h][b] = 0;
      int k0 = kBandStart[b], k1 = kBandStart[b + 1];
      if (k1 == k0) k1 = k0 + 1;
      for (int s = 16 * h; s < 16 * h + 16; s++)
        for (int k = k0; k < k1 && k < 64; k++) {
          int64_t a = lr[s][k], bq = li[s][k], c = rr[s][k], d = ri[s][k];
          pl[h][b] += a * a + bq * bq;
          pr[h][b] += c * c + d * d;
          cr[h][b] += a * c + bq * d;
          ci[h][b] += bq * c - a * d;
        }
    }
  /* A parameter set covers the previous frame's second half and this
   * frame's first half. */
  int nb = p->n_bands;
  for (int b = 0; b < nb; b++) {
    int64_t L = 0, R = 0, CR = 0, CI = 0;
    int from = p->bands20 ? b : 2 * b, to = p->bands20 ? b + 1 : 2 * b + 2;
    for (int j = from; j < to; j++) {
      L += pl[0][j] + p->prev_pl[j];
      R += pr[0][j] + p->prev_pr[j];
      CR += cr[0][j] + p->prev_re[j];
      CI += ci[0][j] + p->prev_im[j];
    }
    /* Level ratio L / R in Q23. */
    p->iid[b] = L / 256 >= R ? 0x7fffffff : ratio(L, R, 23);
    /* Coherence: sign * Re^2 / (L R) in the low bands, |L R*|^2 / (L R)
     * above. */
    while (L > (1ll << 30) || R > (1ll << 30)) {
      L >>= 1;
      R >>= 1;
      CR >>= 1;
      CI >>= 1;
    }
    int64_t lrp = L * R;
    int64_t c = b < (p->bands20 ? 12 : 6) ? CR * (CR < 0 ? -CR : CR) : CR * CR + CI * CI;
    if (lrp <= 0)
      p->icc[b] = 0x7fffffff;
    else if (c >= lrp)
      p->icc[b] = 0x7fffffff;
    else if (-c >= lrp)
      p->icc[b] = -0x7fffffff;
    else
      p->icc[b] = c >= 0 ? ratio(c, lrp, 31) : -ratio(-c, lrp, 31);
  }
  for (int b = 0; b < 20; b++) {
    p->prev_pl[b] = pl[1][b];
    p->prev_pr[b] = pr[1][b];
    p->prev_re[b] = cr[1][b];
    p->prev_im[b] = ci[1][b];
  }
}

}  // extern "C"
