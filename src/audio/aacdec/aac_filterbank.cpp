#include "aac_filterbank.h"

#include "aac_tables.h"
#include "acodec_fft.h"
#include "acodec_fixpt.h"

namespace aacdec {

using namespace acodec;

namespace {

// Scales the transform output to the output scale: x 2^b, saturating.
void to_output_scale(int32_t* y, int n, int b) {
  if (b == 0) return;
  for (int i = 0; i < n; ++i) y[i] = shl_sat(y[i], b);
}

// Sample n (0..2m-1) of the inverse MDCT block from the DCT-IV output y.
inline int32_t unfold(const int32_t* y, int m, int n) {
  int h = m / 2;
  int32_t v;
  if (n < h)
    v = y[n + h];
  else if (n < m + h)
    v = y[m + h - 1 - n];
  else
    v = y[n - m - h];
  if (n < h) return v;
  return v == kQ31Min ? kQ31Max : -v;
}

}  // namespace

void aac_filterbank_init(aac_filterbank_state* st) {
  st->win[0] = aac_win_sine_long;
  st->win[1] = aac_win_kbd_long;
  st->win[2] = aac_win_sine_short;
  st->win[3] = aac_win_kbd_short;
  for (auto& v : st->overlap) v = 0;
  st->prev_shape = 0;
  st->prev_sequence = AAC_ONLY_LONG;
}

int aac_filterbank_long(aac_filterbank_state* st, aac_channel_data_t* ch, int32_t* out, int stride) {
  int seq = ch->ics.window_sequence;
  int shape = ch->ics.window_shape & 1;
  int32_t* y = ch->spec;
  int t = 0;
  acodec_imdct_long(y, &t);
  to_output_scale(y, 1024, ch->window_exp[0] + t + 5);
  const int32_t* wl_long = st->win[st->prev_shape];
  const int32_t* wl_short = st->win[st->prev_shape + 2];
  for (int n = 0; n < 1024; ++n) {
    int32_t w;
    if (seq == AAC_LONG_STOP)
      w = n < 448 ? 0 : (n < 576 ? wl_short[n - 448] : kQ31Max);
    else
      w = wl_long[n];
    int32_t x = unfold(y, 1024, n);
    out[n * stride] = add_sat(st->overlap[n], w == kQ31Max ? x : mul_q31(w, x));
  }
  const int32_t* wr_long = st->win[shape];
  const int32_t* wr_short = st->win[shape + 2];
  for (int n = 0; n < 1024; ++n) {
    int32_t w;
    if (seq == AAC_LONG_START)
      w = n < 448 ? kQ31Max : (n < 576 ? wr_short[127 - (n - 448)] : 0);
    else
      w = wr_long[1023 - n];
    int32_t x = unfold(y, 1024, 1024 + n);
    st->overlap[n] = w == kQ31Max ? x : mul_q31(w, x);
  }
  st->prev_shape = static_cast<int8_t>(shape);
  st->prev_sequence = static_cast<int8_t>(seq);
  return seq;
}

void aac_filterbank_short(aac_filterbank_state* st, aac_channel_data_t* ch, int32_t* out, int stride,
                          int32_t* scratch) {
  int shape = ch->ics.window_shape & 1;
  int32_t* z = scratch;
  for (int i = 0; i < 2048; ++i) z[i] = 0;
  for (int w = 0; w < 8; ++w) {
    int32_t* y = ch->spec + w * 128;
    int t = 0;
    acodec_imdct_short(y, &t);
    to_output_scale(y, 128, ch->window_exp[w] + t + 8);
    const int32_t* wl = st->win[(w == 0 ? st->prev_shape : shape) + 2];
    const int32_t* wr = st->win[shape + 2];
    int32_t* zz = z + 448 + 128 * w;
    for (int n = 0; n < 128; ++n) zz[n] = add_sat(zz[n], mul_q31(wl[n], unfold(y, 128, n)));
    for (int n = 0; n < 128; ++n) zz[128 + n] = add_sat(zz[128 + n], mul_q31(wr[127 - n], unfold(y, 128, 128 + n)));
  }
  for (int n = 0; n < 1024; ++n) out[n * stride] = add_sat(st->overlap[n], z[n]);
  for (int n = 0; n < 1024; ++n) st->overlap[n] = z[1024 + n];
  st->prev_shape = static_cast<int8_t>(shape);
  st->prev_sequence = AAC_EIGHT_SHORT;
}

}  // namespace aacdec
