/*
 * Parametric-stereo hybrid filterbank (see ps_hybrid.h).
 */
#include "ps_hybrid.h"

#include "fixpt.h"
#include "src/base/mem_as.h"

namespace {

const int8_t kResolution[3] = {8, 2, 2};

/* 8-band prototype, Q31. */
const int32_t kG8[13] = {16020228,  48747879,  97624607,  156036162, 212278759, 253252747, 268435456,
                         253252747, 212278759, 156036162, 97624607,  48747879,  16020228};

/* cos, sin (m pi / 8), Q31, m = 0..15. */
const int32_t kCs[16][2] = {
    {2147483647, 0}, {1984016189, 821806413},   {1518500250, 1518500250},   {821806413, 1984016189},
    {0, 2147483647}, {-821806413, 1984016189},  {-1518500250, 1518500250},  {-1984016189, 821806413},
    {INT32_MIN, 0},  {-1984016189, -821806413}, {-1518500250, -1518500250}, {-821806413, -1984016189},
    {0, INT32_MIN},  {821806413, -1984016189},  {1518500250, -1518500250},  {1984016189, -821806413}};

/* Two-band filter taps at line positions 1, 3, 5, 7, 9, 11, Q31: half the
 * prototype's odd taps (0.01899, -0.07293, 0.30597), since the filter
 * doubles their sum; the split is then the prototype's (0.5 centre plus or
 * minus the odd taps), whose two outputs divide the band between them. */
const int32_t kT2[6] = {20390357, -78307991, 328532786, 328532786, -78307991, 20390357};

/* A Q31 product sum rounded to 32 bits (the caller keeps it in range). */
inline int32_t rnd_q31(int64_t v) { return (int32_t)((v + (1 << 30)) >> 31); }

/* 4-point DFT with the positive exponent of (a, b, c, d) into o: o_k =
 * a + j^k b + j^2k c + j^3k d. */
void dft4(int32_t ar, int32_t ai, int32_t br, int32_t bi, int32_t cr, int32_t ci, int32_t dr, int32_t di, int32_t* or_,
          int32_t* oi) {
  int32_t s0r = ar + cr, s0i = ai + ci, d0r = ar - cr, d0i = ai - ci;
  int32_t s1r = br + dr, s1i = bi + di, d1r = br - dr, d1i = bi - di;
  or_[0] = s0r + s1r;
  oi[0] = s0i + s1i;
  or_[2] = s0r - s1r;
  oi[2] = s0i - s1i;
  /* j (d1): (-d1i, d1r). */
  or_[1] = d0r - d1i;
  oi[1] = d0i + d1r;
  or_[3] = d0r + d1i;
  oi[3] = d0i - d1r;
}

/* Shifts the new sample of band b into its delay line through the work
 * line. */
void load_line(ps_hybrid_t* s, int b, int32_t re, int32_t im, int shift) {
  for (int i = 0; i < 12; i++) {
    s->work_re[i] = s->delay_re[b][i];
    s->work_im[i] = s->delay_im[b][i];
  }
  s->work_re[12] = fx_shr(re, shift);
  s->work_im[12] = fx_shr(im, shift);
  for (int i = 0; i < 12; i++) {
    s->delay_re[b][i] = s->work_re[i + 1];
    s->delay_im[b][i] = s->work_im[i + 1];
  }
}

/* Real two-band split of one line into out[0], out[1]. */
void filter2(const int32_t* line, int32_t* out0, int32_t* out1) {
  int32_t c = fx_mul_q31(line[6], 0x40000000);
  int32_t acc = 0;
  for (int i = 0; i < 6; i++) acc = fx_add_sat(acc, fx_mul_q31(kT2[i], line[2 * i + 1]));
  int32_t sv = fx_sat2(acc);
  *out0 = fx_add_sat(c, sv);
  *out1 = fx_sub_sat(c, sv);
}

}  // namespace

extern "C" {

int ps_hybrid_init(ps_hybrid_t* s, uint8_t** cursor) {
  int32_t* p = mem_as<int32_t>(*cursor);
  s->resolution = kResolution;
  s->delay_length = 12;
  s->work_re = p;
  p += 13;
  s->work_im = p;
  p += 13;
  for (int b = 0; b < 3; b++) {
    s->delay_re[b] = p;
    p += 12;
    s->delay_im[b] = p;
    p += 12;
    for (int i = 0; i < 12; i++) s->delay_re[b][i] = s->delay_im[b][i] = 0;
  }
  s->result_re = p;
  p += 8;
  s->result_im = p;
  p += 8;
  for (int i = 0; i < 8; i++) s->result_re[i] = s->result_im[i] = 0;
  *cursor = (uint8_t*)p;
  return 0;
}

void ps_hybrid_filter8(const int32_t* lr, const int32_t* li, int32_t* rr, int32_t* ri) {
  /* y_k = sum_n g(n) x(t - n) e^(j pi (2k + 1)(n - 6) / 8), x(t - n) at
   * line position 12 - n. With d = n - 6 the phase is e^(j pi d / 8) times
   * W^(k d), W = e^(j 2 pi / 8); d and d - 8 share W^(k d) and their first
   * factors differ in sign, so the 13 taps fold into 8 values
   * u_m = g(6 + m) x(6 - m) - g(m - 2) x(14 - m) (terms outside the line
   * left out), which are turned by e^(j pi m / 8) and given to an 8-point
   * DFT: y_k = sum_m z_m W^(k m). The folded, turned values and the two
   * 4-point DFTs stay within 0.61 of full scale (the taps of each half sum
   * to under 0.43, times sqrt 2 for a complex sample); only the last
   * butterfly can pass it and saturates. */
  int32_t ur[8], ui[8];
  ur[0] = rnd_q31((int64_t)kG8[6] * lr[6]);
  ui[0] = rnd_q31((int64_t)kG8[6] * li[6]);
  ur[1] = rnd_q31((int64_t)kG8[7] * lr[5]);
  ui[1] = rnd_q31((int64_t)kG8[7] * li[5]);
  for (int m = 2; m < 7; m++) {
    ur[m] = rnd_q31((int64_t)kG8[6 + m] * lr[6 - m] - (int64_t)kG8[m - 2] * lr[14 - m]);
    ui[m] = rnd_q31((int64_t)kG8[6 + m] * li[6 - m] - (int64_t)kG8[m - 2] * li[14 - m]);
  }
  ur[7] = rnd_q31(-(int64_t)kG8[5] * lr[7]);
  ui[7] = rnd_q31(-(int64_t)kG8[5] * li[7]);
  /* z_m = u_m e^(j pi m / 8): m = 0 and 4 (times j) without products,
   * m = 2 and 6 with the one factor sqrt(1/2). */
  int32_t zr[8], zi[8];
  zr[0] = ur[0];
  zi[0] = ui[0];
  zr[4] = -ui[4];
  zi[4] = ur[4];
  zr[2] = rnd_q31(((int64_t)ur[2] - ui[2]) * kCs[2][0]);
  zi[2] = rnd_q31(((int64_t)ur[2] + ui[2]) * kCs[2][0]);
  zr[6] = rnd_q31((-(int64_t)ur[6] - ui[6]) * kCs[2][0]);
  zi[6] = rnd_q31(((int64_t)ur[6] - ui[6]) * kCs[2][0]);
  for (int m = 1; m < 8; m += 2) {
    zr[m] = rnd_q31((int64_t)ur[m] * kCs[m][0] - (int64_t)ui[m] * kCs[m][1]);
    zi[m] = rnd_q31((int64_t)ur[m] * kCs[m][1] + (int64_t)ui[m] * kCs[m][0]);
  }
  /* 4-point DFTs of the even and the odd m (W^2 = j). */
  int32_t er[4], ei[4], orr[4], oi[4];
  dft4(zr[0], zi[0], zr[2], zi[2], zr[4], zi[4], zr[6], zi[6], er, ei);
  dft4(zr[1], zi[1], zr[3], zi[3], zr[5], zi[5], zr[7], zi[7], orr, oi);
  /* W^k O_k: W = (1 + j) sqrt(1/2), W^2 = j, W^3 = (-1 + j) sqrt(1/2). */
  int32_t tr[4], ti[4];
  tr[0] = orr[0];
  ti[0] = oi[0];
  tr[1] = rnd_q31(((int64_t)orr[1] - oi[1]) * kCs[2][0]);
  ti[1] = rnd_q31(((int64_t)orr[1] + oi[1]) * kCs[2][0]);
  tr[2] = -oi[2];
  ti[2] = orr[2];
  tr[3] = rnd_q31((-(int64_t)orr[3] - oi[3]) * kCs[2][0]);
  ti[3] = rnd_q31(((int64_t)orr[3] - oi[3]) * kCs[2][0]);
  for (int k = 0; k < 4; k++) {
    rr[k] = fx_add_sat(er[k], tr[k]);
    ri[k] = fx_add_sat(ei[k], ti[k]);
    rr[k + 4] = fx_sub_sat(er[k], tr[k]);
    ri[k + 4] = fx_sub_sat(ei[k], ti[k]);
  }
}

void ps_hybrid_analysis_band0(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im,
                              ps_hybrid_t* s, int shift) {
  load_line(s, 0, in_re[0], in_im[0], shift);
  ps_hybrid_filter8(s->work_re, s->work_im, s->result_re, s->result_im);
  const int32_t* r = s->result_re;
  const int32_t* i = s->result_im;
  out_re[0] = r[0];
  out_im[0] = i[0];
  out_re[1] = r[1];
  out_im[1] = i[1];
  out_re[2] = fx_add_sat(r[2], r[5]);
  out_im[2] = fx_add_sat(i[2], i[5]);
  out_re[3] = fx_add_sat(r[3], r[4]);
  out_im[3] = fx_add_sat(i[3], i[4]);
  out_re[4] = r[6];
  out_im[4] = i[6];
  out_re[5] = r[7];
  out_im[5] = i[7];
}

void ps_hybrid_analysis(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im, ps_hybrid_t* s,
                        int shift) {
  ps_hybrid_analysis_band0(in_re, in_im, out_re, out_im, s, shift);
  for (int b = 1; b < 3; b++) {
    load_line(s, b, in_re[b], in_im[b], shift);
    int o = 6 + 2 * (b - 1);
    filter2(s->work_re, &out_re[o], &out_re[o + 1]);
    filter2(s->work_im, &out_im[o], &out_im[o + 1]);
  }
}

void ps_hybrid_synthesis(const int32_t* hr, const int32_t* hi, int32_t* out_re, int32_t* out_im, const ps_hybrid_t* s) {
  int k = 0;
  for (int b = 0; b < 3; b++) {
    int n = s->resolution[b] < 6 ? s->resolution[b] : 6;
    int32_t ar = 0, ai = 0;
    for (int j = 0; j < n; j++, k++) {
      ar = fx_add_sat(ar, hr[k]);
      ai = fx_add_sat(ai, hi[k]);
    }
    out_re[b] = ar;
    out_im[b] = ai;
  }
}

}  // extern "C"
