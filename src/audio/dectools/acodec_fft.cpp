#include "acodec_fft.h"

#include "acodec_fixpt.h"
#include "acodec_tables.h"

namespace acodec {

namespace {

constexpr int kFlagLimit = 0x20000000;  // values at or above need halving

// Headroom flag of an OR of magnitudes.
int flag_of(uint32_t mag_or) { return mag_or >= static_cast<uint32_t>(kFlagLimit) ? 1 : 0; }

uint32_t mag(int32_t x) { return static_cast<uint32_t>(x ^ (x >> 31)); }

int ilog2(int n) {
  int l = 0;
  while ((1 << l) < n) ++l;
  return l;
}

// Radix-2 stage with twiddles conjugated when inverse is set.
int stage_dir(int32_t* buf, int n, int stage, int32_t gain, int shift, int inverse) {
  int span = 1 << stage;
  int half = span >> 1;
  int step = 512 / span;  // twiddle index step for W_span^k
  uint32_t acc = 0;
  bool use_gain = stage >= 3 && gain != kQ31Max;
  for (int k = 0; k < half; ++k) {
    int32_t wr = acodec_fft_twiddle[2 * k * step];
    int32_t wi = acodec_fft_twiddle[2 * k * step + 1];
    if (inverse) wi = -wi;
    if (use_gain) {
      wr = mul_q31(wr, gain);
      wi = mul_q31(wi, gain);
    }
    for (int g = 0; g < n; g += span) {
      int32_t* a = buf + 2 * (g + k);
      int32_t* b = buf + 2 * (g + k + half);
      // (b w) / 2 and a / 2 (times gain): halving products.
      int32_t tr, ti;
      if (k == 0 && !use_gain) {  // w = 1: no products
        tr = b[0] >> 1;
        ti = b[1] >> 1;
      } else if (4 * k == span && !use_gain && !inverse) {  // w = -i
        tr = b[1] >> 1;
        ti = -(b[0] >> 1);
      } else {
        tr = mulhi(b[0], wr) - mulhi(b[1], wi);
        ti = mulhi(b[0], wi) + mulhi(b[1], wr);
      }
      int32_t ar = use_gain ? mulhi(a[0], gain) : a[0] >> 1;
      int32_t ai = use_gain ? mulhi(a[1], gain) : a[1] >> 1;
      int64_t o0 = static_cast<int64_t>(ar) + tr, o1 = static_cast<int64_t>(ai) + ti;
      int64_t o2 = static_cast<int64_t>(ar) - tr, o3 = static_cast<int64_t>(ai) - ti;
      if (!shift) {
        o0 *= 2;
        o1 *= 2;
        o2 *= 2;
        o3 *= 2;
      }
      a[0] = sat32(o0);
      a[1] = sat32(o1);
      b[0] = sat32(o2);
      b[1] = sat32(o3);
      acc |= mag(a[0]) | mag(a[1]) | mag(b[0]) | mag(b[1]);
    }
  }
  return flag_of(acc);
}

void rotate_pair(int32_t xr, int32_t xi, int32_t wr, int32_t wi, int32_t* yr, int32_t* yi) {
  *yr = mulhi(xr, wr) - mulhi(xi, wi);
  *yi = mulhi(xr, wi) + mulhi(xi, wr);
}

void imdct(int32_t* buf, int m, const int32_t* rot, int32_t gain, int gain_exp, int* exp) {
  int h = acodec_headroom(buf, m);
  if (h >= 31) {
    *exp = 0;
    return;
  }
  // Inputs to at most 2^30 so that the pre-rotation cannot overflow.
  int e = 0;
  e = acodec_normalise(buf, m, e);
  acodec_shift_array(buf, m, -1);
  e += 1;
  int flag = 0;
  acodec_imdct_prerot(buf, m, rot, &flag, &e);
  int fexp = 0;
  acodec_cfft_bfp(buf, ilog2(m / 2), &flag, &fexp, gain);
  e += fexp + gain_exp;
  acodec_imdct_postrot(buf, m, rot, &flag, &e);
  *exp = e;
}

}  // namespace

void acodec_bitrev(int32_t* buf, int n) {
  int j = 0;
  for (int i = 0; i < n; ++i) {
    if (j > i) {
      int32_t t0 = buf[2 * i], t1 = buf[2 * i + 1];
      buf[2 * i] = buf[2 * j];
      buf[2 * i + 1] = buf[2 * j + 1];
      buf[2 * j] = t0;
      buf[2 * j + 1] = t1;
    }
    // Reverse-carry increment of j.
    int bit = n >> 1;
    while (bit && (j & bit)) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
}

int acodec_cfft_stage(int32_t* buf, int n, int stage, int32_t gain, int shift) {
  return stage_dir(buf, n, stage, gain, shift, 0);
}

void acodec_cfft_bfp(int32_t* buf, int log2n, int* flag, int* exp, int32_t gain) {
  int n = 1 << log2n;
  acodec_bitrev(buf, n);
  int f = 0;
  *exp = 0;
  for (int s = 1; s <= log2n; ++s) {
    int shift = (s == 1) || f;
    if (shift) *exp += 1;
    f = stage_dir(buf, n, s, gain, shift, 0);
  }
  *flag = f;
}

void acodec_cfft_half(int32_t* buf, int log2n, int* exp) {
  int n = 1 << log2n;
  acodec_bitrev(buf, n);
  for (int s = 1; s <= log2n; ++s) stage_dir(buf, n, s, kQ31Max, 1, 0);
  *exp = log2n;
}

void acodec_cfft_plain(int32_t* buf, int log2n) {
  int n = 1 << log2n;
  acodec_bitrev(buf, n);
  for (int s = 1; s <= log2n; ++s) stage_dir(buf, n, s, kQ31Max, 0, 0);
}

void acodec_cfft_select(int32_t* buf, int log2n, int* flag, int* exp, int mode) {
  *flag = 0;
  *exp = 0;
  if (mode == 0) {
    acodec_cfft_plain(buf, log2n);
  } else if (mode == 1) {
    acodec_cfft_half(buf, log2n, exp);
  } else {
    acodec_cfft_bfp(buf, log2n, flag, exp, kQ31Max);
  }
}

void acodec_cfft_small(int32_t* buf, int n, int dir) {
  if (n != 8 && n != 16 && n != 32) return;
  acodec_bitrev(buf, n);
  int l = ilog2(n);
  for (int s = 1; s <= l; ++s) stage_dir(buf, n, s, kQ31Max, 1, dir == -1 ? 0 : 1);
}

int acodec_headroom(const int32_t* buf, int n) {
  uint32_t acc = 0;
  for (int i = 0; i < n; ++i) acc |= mag(buf[i]);
  return acc == 0 ? 31 : __builtin_clz(acc) - 1;
}

int acodec_headroom16(const int16_t* buf, int n, int stride) {
  uint32_t acc = 0;
  for (int i = 0; i < n; ++i) acc |= mag(buf[i * stride]);
  return acc == 0 ? 31 : __builtin_clz(acc) - 1;
}

int acodec_normalise(int32_t* buf, int n, int exp) {
  int h = acodec_headroom(buf, n);
  if (h >= 31 || h == 0) return exp;
  acodec_shift_array(buf, n, h);
  return exp - h;
}

void acodec_shift_array(int32_t* buf, int n, int s) {
  if (s > 0) {
    for (int i = 0; i < n; ++i) buf[i] = static_cast<int32_t>(static_cast<uint32_t>(buf[i]) << s);
  } else if (s < 0) {
    int r = -s > 31 ? 31 : -s;
    for (int i = 0; i < n; ++i) buf[i] >>= r;
  }
}

int32_t acodec_shl_sat(int32_t x, int s) { return shl_sat(x, s); }

int16_t acodec_round16(int32_t x) {
  int64_t v = x;
  int64_t r = v >= 0 ? (v + 0x8000) >> 16 : -((-v + 0x8000) >> 16);
  if (r > 32767) r = 32767;
  if (r < -32768) r = -32768;
  return static_cast<int16_t>(r);
}

void acodec_imdct_prerot(int32_t* buf, int m, const int32_t* tw, int* flag, int* exp) {
  uint32_t acc = 0;
  // c[k] = (X[2k] + i X[m-1-2k]) w[k]; k and m/2-1-k share their four words.
  for (int k = 0; k < m / 4; ++k) {
    int k2 = m / 2 - 1 - k;
    int32_t a0 = buf[2 * k], a1 = buf[m - 1 - 2 * k];
    int32_t b0 = buf[2 * k2], b1 = buf[m - 1 - 2 * k2];
    int32_t r0, i0, r1, i1;
    rotate_pair(a0, a1, tw[2 * k], tw[2 * k + 1], &r0, &i0);
    rotate_pair(b0, b1, tw[2 * k2], tw[2 * k2 + 1], &r1, &i1);
    buf[2 * k] = r0;
    buf[2 * k + 1] = i0;
    buf[2 * k2] = r1;
    buf[2 * k2 + 1] = i1;
    acc |= mag(r0) | mag(i0) | mag(r1) | mag(i1);
  }
  *exp += 1;
  *flag = flag_of(acc);
}

void acodec_imdct_postrot(int32_t* buf, int m, const int32_t* tw, int* flag, int* exp) {
  int pre = *flag ? 1 : 0;
  *exp += pre;
  uint32_t acc = 0;
  // d[n] = C[n] w[n]; y[2n] = Re d[n], y[m-1-2n] = -Im d[n].
  for (int k = 0; k < m / 4; ++k) {
    int k2 = m / 2 - 1 - k;
    int32_t cr0 = buf[2 * k] >> pre, ci0 = buf[2 * k + 1] >> pre;
    int32_t cr1 = buf[2 * k2] >> pre, ci1 = buf[2 * k2 + 1] >> pre;
    int32_t r0, i0, r1, i1;
    rotate_pair(cr0, ci0, tw[2 * k], tw[2 * k + 1], &r0, &i0);
    rotate_pair(cr1, ci1, tw[2 * k2], tw[2 * k2 + 1], &r1, &i1);
    buf[2 * k] = r0;
    buf[m - 1 - 2 * k] = -i0;
    buf[2 * k2] = r1;
    buf[m - 1 - 2 * k2] = -i1;
    acc |= mag(r0) | mag(i0) | mag(r1) | mag(i1);
  }
  *exp += 1;
  *flag = flag_of(acc);
}

void acodec_imdct_long(int32_t* buf, int* exp) { imdct(buf, 1024, acodec_imdct_rot_long, kImdctStageGain, 2, exp); }

void acodec_imdct_short(int32_t* buf, int* exp) { imdct(buf, 128, acodec_imdct_rot_short, kQ31Max, 0, exp); }

void acodec_window_fold(const int32_t* win_b, const int32_t* win_a, int32_t* out, const int32_t* buf, int n) {
  for (int i = 0; i < n; ++i) {
    int32_t w1 = win_a[i], w2 = win_b[2 * n - 1 - i];
    int32_t x1 = buf[n + i], x2 = buf[n - 1 - i];
    int32_t nw2 = w2 == kQ31Min ? kQ31Max : -w2;
    out[n - 1 - i] = sat32(2 * (static_cast<int64_t>(mulhi(w2, x2)) - mulhi(w1, x1)));
    out[n + i] = sat32(2 * (static_cast<int64_t>(mulhi(nw2, x1)) - mulhi(w1, x2)));
  }
}

int acodec_huff_tree(const int8_t* tree, int (*next_bit)(void* ctx), void* ctx) {
  int node = 0;
  for (int steps = 0; steps < 64; ++steps) {
    int e = tree[2 * node + (next_bit(ctx) & 1)];
    if (e < 0) return e + 64;
    node = e;
  }
  return 0;
}

}  // namespace acodec
