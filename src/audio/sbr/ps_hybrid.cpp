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
  /* y_k = sum_n g(n) x(t - n) e^(j 2 pi / 8 (k + 1/2)(n - 6)), x(t - n) at
   * line position 12 - n; the angle is (2k + 1)(n - 6) pi / 8. */
  for (int k = 0; k < 8; k++) {
    int32_t accr = 0, acci = 0;
    for (int n = 0; n < 13; n++) {
      int m = ((2 * k + 1) * (n - 6)) % 16;
      if (m < 0) m += 16;
      int32_t xr = fx_mul_q31(kG8[n], lr[12 - n]), xi = fx_mul_q31(kG8[n], li[12 - n]);
      int32_t c = kCs[m][0], s = kCs[m][1];
      accr = fx_add_sat(accr, fx_sub_sat(fx_mul_q31(xr, c), fx_mul_q31(xi, s)));
      acci = fx_add_sat(acci, fx_add_sat(fx_mul_q31(xr, s), fx_mul_q31(xi, c)));
    }
    rr[k] = accr;
    ri[k] = acci;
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
