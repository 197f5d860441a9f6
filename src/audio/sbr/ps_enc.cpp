/*
 * 2:1 down-sampler and parametric-stereo encoder (see ps_enc.h).
 */
#include "ps_enc.h"

#include <stdint.h>

namespace {

const int16_t kDownCoef[49] = {-6,   -5,    17,    51,   43,  -25, -75,  -11,   108,   92,   -96,  -199, 9,
                               291,  173,   -306,  -443, 162, 761, 247,  -1064, -1191, 1282, 5020, 6831, 5020,
                               1282, -1191, -1064, 247,  761, 162, -443, -306,  173,   291,  9,    -199, -96,
                               92,   108,   -11,   -75,  -25, 43,  51,   17,    -5,    -6};

/* First QMF band of stereo bands 8..19, and the end. */
const uint8_t kBandStart[13] = {3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};

/* Stereo band of each hybrid band, so that every band is measured on the
 * signal parts the decoder applies its parameters to. This analysis sees
 * the mirror image of the decoder's QMF bands (hybrid band k of QMF band
 * 0 is the decoder's 7 - k): band 0 holds 0..94 Hz in bands 7 and 0 (its
 * image), band 1 94..188 Hz in 6 (and the image 1), band 2 188..281 Hz in
 * 5 with the alias 2, band 3 281..375 Hz in 4 with the alias 3. QMF bands
 * 1 and 2 split into the decoder's low and high halves of the slot rate:
 * 4-band outputs 0 and 3 form the low half, 1 and 2 the high half (QMF 1:
 * 562..750 Hz, stereo band 5, and 375..562 Hz, band 4; QMF 2: 750..937
 * Hz, band 6, and 937..1125 Hz, band 7). */
const uint8_t kHybridBand[PS_HYBRID_BANDS] = {0, 1, 2, 3, 3, 2, 1, 0, 5, 4, 4, 5, 6, 7, 7, 6};

/* Hybrid prototypes, Q31: the 8-band filter (0.007461 .. 0.125) and the
 * 4-band filter (-0.003052, -0.007949, 0, 0.043189, 0.125424, 0.212278,
 * 0.25); both symmetric about the centre tap 6. */
const int32_t kProto8[13] = {16022375,  48756469,  97646081,  156036162, 212278759, 253274221, 268435456,
                             253274221, 212278759, 156036162, 97646081,  48756469,  16022375};
const int32_t kProto4[13] = {-6554120,  -17070348, 0,        92747671, 269345989, 455863534, 536870912,
                             455863534, 269345989, 92747671, 0,        -17070348, -6554120};

/* e^(j pi m / 8), Q31, m = 0..15. */
const int32_t kRot[16][2] = {
    {0x7fffffff, 0},  {0x7641af00, 0x30fbc540},   {0x5a827980, 0x5a827980},   {0x30fbc540, 0x7641af00},
    {0, 0x7fffffff},  {-0x30fbc540, 0x7641af00},  {-0x5a827980, 0x5a827980},  {-0x7641af00, 0x30fbc540},
    {-0x7fffffff, 0}, {-0x7641af00, -0x30fbc540}, {-0x5a827980, -0x5a827980}, {-0x30fbc540, -0x7641af00},
    {0, -0x7fffffff}, {0x30fbc540, -0x7641af00},  {0x5a827980, -0x5a827980},  {0x7641af00, -0x30fbc540}};

int32_t sat32(int64_t v) {
  return v > 0x7fffffff ? 0x7fffffff : v < -0x7fffffffll - 1 ? (int32_t)(-0x7fffffffll - 1) : (int32_t)v;
}

/* Q31 to 16 bits: upper half plus the rounding bit, limited to 0x7fff. */
int16_t round16(int32_t x) {
  int32_t r = (x >> 16) + ((x >> 15) & 1);
  return (int16_t)(r > 0x7fff ? 0x7fff : r);
}

/* v << s with 16-bit saturation (s < 0: arithmetic right shift). */
int16_t shift16(int32_t v, int s) {
  if (s <= 0) return (int16_t)(v >> (-s > 15 ? 15 : -s));
  int64_t r = (int64_t)v << (s > 16 ? 16 : s);
  return (int16_t)(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

/* Sum x 2^(2 d) for a power or cross sum (d > 0 grows, saturating). */
int64_t rescale_sum(int64_t v, int d) {
  if (d <= 0) return v >> (-2 * d > 62 ? 62 : -2 * d);
  int s = 2 * d > 62 ? 62 : 2 * d;
  int64_t lim = INT64_MAX >> s;
  if (v > lim) return INT64_MAX;
  if (v < -lim) return -INT64_MAX;
  return v * ((int64_t)1 << s);
}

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

void psenc_hybrid_analysis(const int16_t (*qr)[64], const int16_t (*qi)[64], int16_t (*hyb_re)[PS_HYBRID_BANDS],
                           int16_t (*hyb_im)[PS_HYBRID_BANDS], int16_t (*hist_re)[12], int16_t (*hist_im)[12]) {
  static const int kRes[3] = {8, 4, 4};
  static const int kOffset[3] = {0, 8, 12};
  for (int b = 0; b < 3; b++) {
    /* The band's line: 12 slots of history, then the 32 new ones (Q31). */
    int32_t lr[12 + PS_QMF_SLOTS], li[12 + PS_QMF_SLOTS];
    for (int i = 0; i < 12; i++) {
      lr[i] = (int32_t)hist_re[b][i] * 65536;
      li[i] = (int32_t)hist_im[b][i] * 65536;
    }
    for (int t = 0; t < PS_QMF_SLOTS; t++) {
      lr[12 + t] = (int32_t)qr[t][b] * 65536;
      li[12 + t] = (int32_t)qi[t][b] * 65536;
    }
    int q_bands = kRes[b];
    const int32_t* g = q_bands == 8 ? kProto8 : kProto4;
    int step = 16 / q_bands; /* pi / 8 units of 2 pi / Q */
    for (int t = 0; t < PS_QMF_SLOTS; t++) {
      /* Windowed taps x(t - q) g(q), q = 0..12 (x(t) the newest). */
      int32_t wr[13], wi[13];
      for (int q = 0; q < 13; q++) {
        wr[q] = (int32_t)(((int64_t)g[q] * lr[12 + t - q]) >> 31);
        wi[q] = (int32_t)(((int64_t)g[q] * li[12 + t - q]) >> 31);
      }
      /* y_k = sum_q w(q) e^(j 2 pi / Q (k + 1/2)(q - 6)). */
      for (int k = 0; k < q_bands; k++) {
        int64_t ar = 0, ai = 0;
        for (int q = 0; q < 13; q++) {
          int m = ((2 * k + 1) * (q - 6) * step / 2) % 16;
          if (m < 0) m += 16;
          int64_t c = kRot[m][0], s = kRot[m][1];
          ar += (int64_t)wr[q] * c - (int64_t)wi[q] * s;
          ai += (int64_t)wr[q] * s + (int64_t)wi[q] * c;
        }
        hyb_re[t][kOffset[b] + k] = round16(sat32(ar >> 31));
        hyb_im[t][kOffset[b] + k] = round16(sat32(ai >> 31));
      }
    }
    for (int i = 0; i < 12; i++) {
      hist_re[b][i] = (int16_t)(lr[PS_QMF_SLOTS + i] >> 16);
      hist_im[b][i] = (int16_t)(li[PS_QMF_SLOTS + i] >> 16);
    }
  }
}

void ps_encode(ps_encoder_t* p, const int16_t (*lr)[64], const int16_t (*li)[64], const int16_t (*rr)[64],
               const int16_t (*ri)[64], int32_t exp, ps_hybrid_frame_t work[2]) {
  /* History and the stored sums to this frame's exponent. */
  int d = p->exp - exp;
  for (int c = 0; c < 2; c++)
    for (int b = 0; b < 3; b++)
      for (int i = 0; i < 12; i++) {
        p->hist_re[c][b][i] = shift16(p->hist_re[c][b][i], d);
        p->hist_im[c][b][i] = shift16(p->hist_im[c][b][i], d);
      }
  for (int b = 0; b < PS_MAX_BANDS; b++) {
    p->prev_pl[b] = rescale_sum(p->prev_pl[b], d);
    p->prev_pr[b] = rescale_sum(p->prev_pr[b], d);
    p->prev_re[b] = rescale_sum(p->prev_re[b], d);
    p->prev_im[b] = rescale_sum(p->prev_im[b], d);
  }
  p->exp = exp;
  ps_hybrid_analysis_enc(lr, li, work[0].re, work[0].im, p->hist_re[0], p->hist_im[0]);
  ps_hybrid_analysis_enc(rr, ri, work[1].re, work[1].im, p->hist_re[1], p->hist_im[1]);
  int64_t pl[2][PS_MAX_BANDS], pr[2][PS_MAX_BANDS], cr[2][PS_MAX_BANDS], ci[2][PS_MAX_BANDS];
  for (int h = 0; h < 2; h++) {
    for (int b = 0; b < 20; b++) pl[h][b] = pr[h][b] = cr[h][b] = ci[h][b] = 0;
    for (int s = 16 * h; s < 16 * h + 16; s++) {
      for (int k = 0; k < PS_HYBRID_BANDS; k++) {
        int b = kHybridBand[k];
        int64_t a = work[0].re[s][k], bq = work[0].im[s][k], c = work[1].re[s][k], dd = work[1].im[s][k];
        pl[h][b] += a * a + bq * bq;
        pr[h][b] += c * c + dd * dd;
        cr[h][b] += a * c + bq * dd;
        ci[h][b] += bq * c - a * dd;
      }
      for (int b = 8; b < 20; b++)
        for (int k = kBandStart[b - 8]; k < kBandStart[b - 7]; k++) {
          int64_t a = lr[s][k], bq = li[s][k], c = rr[s][k], dd = ri[s][k];
          pl[h][b] += a * a + bq * bq;
          pr[h][b] += c * c + dd * dd;
          cr[h][b] += a * c + bq * dd;
          ci[h][b] += bq * c - a * dd;
        }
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
