#include "aac_filterbank.h"

#include "aac_tables.h"
#include "acodec_fft.h"
#include "acodec_fixpt.h"

namespace aacdec {

using namespace acodec;

namespace {

// The transform words are brought to the output scale 2^b in the window
// product itself: x w 2^(b - 31), saturated once at the end. sh = 31 - b
// is clamped to 0..62; a block that needs more than 2^31 is pre-scaled.
int product_shift(int32_t* y, int n, int b) {
  int sh = 31 - b;
  if (sh < 0) {
    for (int i = 0; i < n; ++i) y[i] = shl_sat(y[i], -sh);
    sh = 0;
  }
  return sh > 62 ? 62 : sh;
}

// One stretch of len samples: v[i] = sign x[i dir] win[i wdir] 2^-sh (win
// null: a flat window of one), added to add[i] when add is set, written to
// dst[i stride]. sign -1 negates.
void stretch(int32_t* dst, int stride, const int32_t* add, const int32_t* x, int dir, int sign, const int32_t* win,
             int wdir, int len, int sh) {
  const int64_t one = static_cast<int64_t>(sign) << 31;
  for (int i = 0; i < len; ++i) {
    const int64_t w = win ? static_cast<int64_t>(sign) * win[i * wdir] : one;
    int64_t v = (static_cast<int64_t>(x[i * dir]) * w) >> sh;
    if (add) v += add[i];
    dst[i * stride] = sat32(v);
  }
}

// The usual windowed stretch with its directions, sign and overlap fixed at
// compile time (contiguous output): the same values as stretch(), the
// saturation taken only when the sum leaves 32 bits.
template <int kDir, int kSign, int kWdir, bool kAdd>
void stretch_win(int32_t* dst, const int32_t* add, const int32_t* x, const int32_t* win, int len, int sh) {
#pragma GCC unroll 4
  for (int i = 0; i < len; ++i) {
    int64_t p = static_cast<int64_t>(x[i * kDir]) * win[i * kWdir];
    if (kSign < 0) p = -p;
    int64_t v = p >> sh;
    if (kAdd) v += add[i];
    int32_t r = static_cast<int32_t>(v);
    if (__builtin_expect(r != v, 0)) r = v > 0 ? kQ31Max : kQ31Min;
    dst[i] = r;
  }
}

// Bit length of the largest magnitude of n words (|x| <= 2^bits).
int magnitude_bits(const int32_t* x, int n) {
  uint32_t m = 0;
  for (int i = 0; i < n; ++i) m |= static_cast<uint32_t>(x[i] ^ (x[i] >> 31));
  return m ? 32 - __builtin_clz(m) : 0;
}

// stretch_win() for a block whose words have at most sh - 1 bits: every
// product x w 2^-sh then lies in [-2^30, 2^30), and a sum of two (the
// overlap made the same way) cannot leave 32 bits: no saturation.
template <int kDir, int kSign, int kWdir, bool kAdd>
void stretch_fast(int32_t* dst, const int32_t* add, const int32_t* x, const int32_t* win, int len, int sh) {
#pragma GCC unroll 4
  for (int i = 0; i < len; ++i) {
    int64_t p = static_cast<int64_t>(x[i * kDir]) * win[i * kWdir];
    if (kSign < 0) p = -p;
    int32_t v = static_cast<int32_t>(p >> sh);
    if (kAdd) v += add[i];
    dst[i] = v;
  }
}

// stretch_fast() with the sums written as 16-bit samples (kHalf as
// aac_pcm_put).
template <int kDir, int kSign, int kWdir, int kHalf>
void stretch_fast_pcm(uint32_t* pcm, const int32_t* add, const int32_t* x, const int32_t* win, int len, int sh) {
#pragma GCC unroll 4
  for (int i = 0; i < len; ++i) {
    int64_t p = static_cast<int64_t>(x[i * kDir]) * win[i * kWdir];
    if (kSign < 0) p = -p;
    const uint32_t s = aac_pcm16(static_cast<int32_t>(p >> sh) + add[i]);
    if (kHalf == AAC_PCM_LOW) pcm[i] = s;
    if (kHalf == AAC_PCM_HIGH) pcm[i] |= s << 16;
    if (kHalf == AAC_PCM_BOTH) pcm[i] = s | (s << 16);
  }
}

template <int kHalf>
void first_half_pcm(uint32_t* pcm, const int32_t* ov, const int32_t* y, const int32_t* wl, int sh) {
  stretch_fast_pcm<1, 1, 1, kHalf>(pcm, ov, y + 512, wl, 512, sh);
  stretch_fast_pcm<-1, -1, 1, kHalf>(pcm + 512, ov + 512, y + 1023, wl + 512, 512, sh);
}

// A previous LONG_START or EIGHT_SHORT left its overlap with the short
// slope's stretch ending at word 575 and zeros beyond.
inline bool after_short_slope(const aac_filterbank_state* st) {
  return st->prev_sequence == AAC_LONG_START || st->prev_sequence == AAC_EIGHT_SHORT;
}

// Samples 0..447 of a frame whose previous half ends in a short slope: the
// overlap's flat part, final already.
void copy_flat_part(int32_t* out, int stride, const int32_t* ov) {
  for (int i = 0; i < 448; i += 64) aac_copy_strided(out + i * stride, stride, ov + i);
}

// Short frame after LONG_START or EIGHT_SHORT: samples 0..447 the
// overlap's flat part, 448..575 its short slope against window 0, 576..1023
// windows 0..4 alone (the overlap is zero there).
void window_short_after_short(const aac_filterbank_state* st, const int32_t* z, int32_t* out, int stride) {
  const int32_t* ov = st->overlap;
  copy_flat_part(out, stride, ov);
  for (int n = 448; n < 576; ++n) out[n * stride] = add_sat(ov[n], z[n]);
  for (int n = 576; n < 1024; ++n) out[n * stride] = z[n];
}

}  // namespace

void aac_copy_strided(int32_t* dst, int stride, const int32_t* src) {
  for (int i = 0; i < 64; ++i) dst[i * stride] = src[i];
}

void aac_window_long_after_short(const aac_filterbank_state* st, const int32_t* y, int32_t* out, int stride, int sh) {
  const int32_t* ov = st->overlap;
  const int32_t* wl = st->win[st->prev_shape];
  if (stride == 1) {
    stretch_win<1, 1, 1, true>(out, ov, y + 512, wl, 512, sh);
    stretch_win<-1, -1, 1, true>(out + 512, ov + 512, y + 1023, wl + 512, 64, sh);
    stretch_win<-1, -1, 1, false>(out + 576, nullptr, y + 959, wl + 576, 448, sh);
  } else {
    stretch(out, stride, ov, y + 512, 1, 1, wl, 1, 512, sh);
    stretch(out + 512 * stride, stride, ov + 512, y + 1023, -1, -1, wl + 512, 1, 64, sh);
    stretch(out + 576 * stride, stride, nullptr, y + 959, -1, -1, wl + 576, 1, 448, sh);
  }
}

void aac_window_stop_after_long(const aac_filterbank_state* st, const int32_t* y, int32_t* out, int stride, int sh) {
  const int32_t* ov = st->overlap;
  const int32_t* ws = st->win[st->prev_shape + 2];
  for (int n = 0; n < 448; ++n) out[n * stride] = ov[n];
  stretch(out + 448 * stride, stride, ov + 448, y + 960, 1, 1, ws, 1, 64, sh);
  stretch(out + 512 * stride, stride, ov + 512, y + 1023, -1, -1, ws + 64, 1, 64, sh);
  stretch(out + 576 * stride, stride, ov + 576, y + 959, -1, -1, nullptr, 0, 448, sh);
}

void aac_window_stop_after_start(const aac_filterbank_state* st, const int32_t* y, int32_t* out, int stride, int sh) {
  const int32_t* ov = st->overlap;
  const int32_t* ws = st->win[st->prev_shape + 2];
  copy_flat_part(out, stride, ov);
  stretch(out + 448 * stride, stride, ov + 448, y + 960, 1, 1, ws, 1, 64, sh);
  stretch(out + 512 * stride, stride, ov + 512, y + 1023, -1, -1, ws + 64, 1, 64, sh);
  stretch(out + 576 * stride, stride, nullptr, y + 959, -1, -1, nullptr, 0, 448, sh);
}

void aac_window_short_after_long(const aac_filterbank_state* st, const int32_t* z, int32_t* out, int stride) {
  const int32_t* ov = st->overlap;
  for (int n = 0; n < 448; ++n) out[n * stride] = ov[n];
  for (int n = 448; n < 1024; ++n) out[n * stride] = add_sat(ov[n], z[n]);
}

void aac_pcm_put(uint32_t* pcm, const int32_t* v, int n, int half) {
  if (half == AAC_PCM_LOW)
    for (int i = 0; i < n; ++i) pcm[i] = aac_pcm16(v[i]);
  else if (half == AAC_PCM_HIGH)
    for (int i = 0; i < n; ++i) pcm[i] |= aac_pcm16(v[i]) << 16;
  else
    for (int i = 0; i < n; ++i) pcm[i] = aac_pcm16(v[i]) * 0x10001u;
}

void aac_filterbank_init(aac_filterbank_state* st) {
  st->win[0] = aac_win_sine_long;
  st->win[1] = aac_win_kbd_long;
  st->win[2] = aac_win_sine_short;
  st->win[3] = aac_win_kbd_short;
  for (auto& v : st->overlap) v = 0;
  st->overlap_small = 1;
  st->prev_shape = 0;
  st->prev_sequence = AAC_ONLY_LONG;
}

// The 2048-sample block follows from the DCT-IV output y by symmetry:
// first half n < 512: y[512 + n], 512 <= n < 1024: -y[1535 - n]; second
// half n < 512: -y[511 - n], 512 <= n < 1024: -y[n - 512].
int aac_filterbank_long(aac_filterbank_state* st, aac_channel_data_t* ch, int32_t* out, int stride, int32_t* scratch,
                        uint32_t* pcm, int half) {
  int seq = ch->ics.window_sequence;
  int shape = ch->ics.window_shape & 1;
  int32_t* y = ch->spec;
  int t = 0;
  acodec_imdct_radix8(y, 1024, scratch, &t);
  const int sh = product_shift(y, 1024, ch->window_exp[0] + t + 5);
  const int fast = magnitude_bits(y, 1024) <= sh - 1;
  int32_t* ov = st->overlap;
  // First half against the rising window, plus the kept half.
  if (seq == AAC_LONG_STOP) {
    if (after_short_slope(st))
      aac_window_stop_after_start(st, y, out, stride, sh);
    else
      aac_window_stop_after_long(st, y, out, stride, sh);
  } else if (after_short_slope(st)) {
    aac_window_long_after_short(st, y, out, stride, sh);
  } else {
    const int32_t* wl = st->win[st->prev_shape];
    if (pcm && fast && st->overlap_small) {
      if (half == AAC_PCM_LOW)
        first_half_pcm<AAC_PCM_LOW>(pcm, ov, y, wl, sh);
      else if (half == AAC_PCM_HIGH)
        first_half_pcm<AAC_PCM_HIGH>(pcm, ov, y, wl, sh);
      else
        first_half_pcm<AAC_PCM_BOTH>(pcm, ov, y, wl, sh);
      pcm = nullptr;  // written
    } else if (stride == 1 && fast && st->overlap_small) {
      stretch_fast<1, 1, 1, true>(out, ov, y + 512, wl, 512, sh);
      stretch_fast<-1, -1, 1, true>(out + 512, ov + 512, y + 1023, wl + 512, 512, sh);
    } else if (stride == 1) {
      stretch_win<1, 1, 1, true>(out, ov, y + 512, wl, 512, sh);
      stretch_win<-1, -1, 1, true>(out + 512, ov + 512, y + 1023, wl + 512, 512, sh);
    } else {
      stretch(out, stride, ov, y + 512, 1, 1, wl, 1, 512, sh);
      stretch(out + 512 * stride, stride, ov + 512, y + 1023, -1, -1, wl + 512, 1, 512, sh);
    }
  }
  // Second half against the falling window: the next frame's overlap.
  if (seq == AAC_LONG_START) {
    const int32_t* ws = st->win[shape + 2];
    stretch(ov, 1, nullptr, y + 511, -1, -1, nullptr, 0, 448, sh);
    stretch(ov + 448, 1, nullptr, y + 63, -1, -1, ws + 127, -1, 64, sh);
    stretch(ov + 512, 1, nullptr, y, 1, -1, ws + 63, -1, 64, sh);
    for (int n = 576; n < 1024; ++n) ov[n] = 0;
    st->overlap_small = 0;
  } else if (fast) {
    const int32_t* wr = st->win[shape];
    stretch_fast<-1, -1, -1, false>(ov, nullptr, y + 511, wr + 1023, 512, sh);
    stretch_fast<1, -1, -1, false>(ov + 512, nullptr, y, wr + 511, 512, sh);
    st->overlap_small = 1;
  } else {
    const int32_t* wr = st->win[shape];
    stretch_win<-1, -1, -1, false>(ov, nullptr, y + 511, wr + 1023, 512, sh);
    stretch_win<1, -1, -1, false>(ov + 512, nullptr, y, wr + 511, 512, sh);
    st->overlap_small = 0;
  }
  if (pcm) aac_pcm_put(pcm, out, 1024, half);  // (pcm comes with stride 1)
  st->prev_shape = static_cast<int8_t>(shape);
  st->prev_sequence = static_cast<int8_t>(seq);
  return seq;
}

// Eight 256-sample blocks at 448 + 128 w overlap one another in z (scratch
// words 448..1599); words 1600..1727 are the transform's scratch.
void aac_filterbank_short(aac_filterbank_state* st, aac_channel_data_t* ch, int32_t* out, int stride, int32_t* scratch,
                          uint32_t* pcm, int half) {
  int shape = ch->ics.window_shape & 1;
  int32_t* z = scratch;
  for (int i = 448; i < 1600; ++i) z[i] = 0;
  for (int w = 0; w < 8; ++w) {
    int32_t* y = ch->spec + w * 128;
    int t = 0;
    acodec_imdct_radix8(y, 128, scratch + 1600, &t);
    const int sh = product_shift(y, 128, ch->window_exp[w] + t + 8);
    const int32_t* wl = st->win[(w == 0 ? st->prev_shape : shape) + 2];
    const int32_t* wr = st->win[shape + 2];
    int32_t* zz = z + 448 + 128 * w;
    stretch(zz, 1, zz, y + 64, 1, 1, wl, 1, 64, sh);
    stretch(zz + 64, 1, zz + 64, y + 127, -1, -1, wl + 64, 1, 64, sh);
    stretch(zz + 128, 1, zz + 128, y + 63, -1, -1, wr + 127, -1, 64, sh);
    stretch(zz + 192, 1, zz + 192, y, 1, -1, wr + 63, -1, 64, sh);
  }
  if (after_short_slope(st))
    window_short_after_short(st, z, out, stride);
  else
    aac_window_short_after_long(st, z, out, stride);
  int32_t* ov = st->overlap;
  for (int n = 0; n < 576; ++n) ov[n] = z[1024 + n];
  for (int n = 576; n < 1024; ++n) ov[n] = 0;
  st->overlap_small = 0;
  if (pcm) aac_pcm_put(pcm, out, 1024, half);
  st->prev_shape = static_cast<int8_t>(shape);
  st->prev_sequence = AAC_EIGHT_SHORT;
}

}  // namespace aacdec
