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
  int i = 0;
  for (; i + 4 <= n; i += 4) acc |= mag(buf[i]) | mag(buf[i + 1]) | mag(buf[i + 2]) | mag(buf[i + 3]);
  for (; i < n; ++i) acc |= mag(buf[i]);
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

// ---- out-of-place radix-4/8 FFT with Q14 twiddles ----

namespace acodec {

namespace {

// Sums that wrap instead of overflowing: inputs below full scale never
// reach the wrap (every stage divides by its radix), damaged data may.
inline int32_t wadd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wsub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

constexpr uint32_t kQ14Rot45 = 11585;  // cos(pi/4) in Q14

// Complex x times the Q14 pair w (cosine low, sine high), divided by 4.
inline void rot_q14(int32_t xr, int32_t xi, uint32_t w, int32_t* yr, int32_t* yi) {
  *yr = wsub(mul32x16b(xr, w), mul32x16t(xi, w));
  *yi = mla32x16b(mul32x16t(xr, w), xi, w);
}

// 4-point DFT with the positive exponent of (y0..y3), written to o[0..7]
// with stride step (in complex samples).
inline void dft4(int32_t r0, int32_t i0, int32_t r1, int32_t i1, int32_t r2, int32_t i2, int32_t r3, int32_t i3,
                 int32_t* o, int step) {
  const int32_t sr = wadd(r0, r2), si = wadd(i0, i2), dr = wsub(r0, r2), di = wsub(i0, i2);
  const int32_t tr = wadd(r1, r3), ti = wadd(i1, i3), ur = wsub(r1, r3), ui = wsub(i1, i3);
  o[0] = wadd(sr, tr);
  o[1] = wadd(si, ti);
  o[2 * step] = wsub(dr, ui);  // + i (y1 - y3)
  o[2 * step + 1] = wadd(di, ur);
  o[4 * step] = wsub(sr, tr);
  o[4 * step + 1] = wsub(si, ti);
  o[6 * step] = wadd(dr, ui);  // - i (y1 - y3)
  o[6 * step + 1] = wsub(di, ur);
}

int bitrev_bits(int v, int bits) {
  int r = 0;
  for (int i = 0; i < bits; ++i, v >>= 1) r = r << 1 | (v & 1);
  return r;
}

// First stage, radix 8: the 8-point DFT of input[k + m n/8], m = 0..7, / 8.
// Legs without a rotation are shifted by 3 before the additions; the odd
// legs are halved and rotated by 45 degrees with the Q14 constant, whose
// product divides by the remaining 4.
void first_radix8(const int32_t* in, int32_t* out, int n) {
  const int blocks = n / 8, bits = ilog2(blocks);
  for (int j = 0; j < blocks; ++j) {
    const int32_t* x = in + 2 * bitrev_bits(j, bits);
    const int s = 2 * blocks;  // words between the legs
    // Even outputs: the 4-point DFT of x[m] + x[m + 4].
    int32_t ar[4], ai[4], br[4], bi[4];
    for (int m = 0; m < 4; ++m) {
      const int32_t* p = x + m * s;
      const int32_t* q = x + (m + 4) * s;
      ar[m] = wadd(p[0] >> 3, q[0] >> 3);
      ai[m] = wadd(p[1] >> 3, q[1] >> 3);
    }
    // Odd outputs: the 4-point DFT of (x[m] - x[m + 4]) exp(+i pi m / 4).
    br[0] = wsub(x[0] >> 3, x[4 * s] >> 3);
    bi[0] = wsub(x[1] >> 3, x[4 * s + 1] >> 3);
    br[2] = wsub(x[6 * s + 1] >> 3, x[2 * s + 1] >> 3);  // i (x2 - x6)
    bi[2] = wsub(x[2 * s] >> 3, x[6 * s] >> 3);
    const int32_t d1r = wsub(x[s] >> 1, x[5 * s] >> 1), d1i = wsub(x[s + 1] >> 1, x[5 * s + 1] >> 1);
    const int32_t d3r = wsub(x[3 * s] >> 1, x[7 * s] >> 1), d3i = wsub(x[3 * s + 1] >> 1, x[7 * s + 1] >> 1);
    // d1 (1 + i) / sqrt 2 and d3 (-1 + i) / sqrt 2.
    br[1] = wsub(mul32x16b(d1r, kQ14Rot45), mul32x16b(d1i, kQ14Rot45));
    bi[1] = wadd(mul32x16b(d1r, kQ14Rot45), mul32x16b(d1i, kQ14Rot45));
    br[3] = wsub(0, wadd(mul32x16b(d3r, kQ14Rot45), mul32x16b(d3i, kQ14Rot45)));
    bi[3] = wsub(mul32x16b(d3r, kQ14Rot45), mul32x16b(d3i, kQ14Rot45));
    int32_t* o = out + 16 * j;
    dft4(ar[0], ai[0], ar[1], ai[1], ar[2], ai[2], ar[3], ai[3], o, 2);
    dft4(br[0], bi[0], br[1], bi[1], br[2], bi[2], br[3], bi[3], o + 2, 2);
  }
}

// First stage, radix 4: the 4-point DFT of input[k + m n/4], m = 0..3, / 4.
void first_radix4(const int32_t* in, int32_t* out, int n) {
  const int blocks = n / 4, bits = ilog2(blocks);
  const int s = 2 * blocks;
  for (int j = 0; j < blocks; ++j) {
    const int32_t* x = in + 2 * bitrev_bits(j, bits);
    dft4(x[0] >> 2, x[1] >> 2, x[s] >> 2, x[s + 1] >> 2, x[2 * s] >> 2, x[2 * s + 1] >> 2, x[3 * s] >> 2,
         x[3 * s + 1] >> 2, out + 8 * j, 1);
  }
}

// One radix-4 stage of span L in place; tw holds the L/4 triples of pairs
// for the legs 1, 2 and 3 (W^2k, W^k, W^3k). Divides by 4.
void stage_radix4(int32_t* buf, int n, int span, const uint32_t* tw) {
  const int q = span / 4;
  for (int g = 0; g < n; g += span)
    for (int k = 0; k < q; ++k) {
      int32_t* x0 = buf + 2 * (g + k);
      int32_t* x1 = x0 + 2 * q;
      int32_t* x2 = x1 + 2 * q;
      int32_t* x3 = x2 + 2 * q;
      const uint32_t* w = tw + 3 * k;
      const int32_t ar = x0[0] >> 2, ai = x0[1] >> 2;
      int32_t br, bi, cr, ci, dr, di;
      rot_q14(x1[0], x1[1], w[0], &br, &bi);
      rot_q14(x2[0], x2[1], w[1], &cr, &ci);
      rot_q14(x3[0], x3[1], w[2], &dr, &di);
      const int32_t pr = wadd(ar, br), pi = wadd(ai, bi), mr = wsub(ar, br), mi = wsub(ai, bi);
      const int32_t sr = wadd(cr, dr), si = wadd(ci, di), tr = wsub(cr, dr), ti = wsub(ci, di);
      x0[0] = wadd(pr, sr);
      x0[1] = wadd(pi, si);
      x1[0] = wsub(mr, ti);  // a - b + i (c - d)
      x1[1] = wadd(mi, tr);
      x2[0] = wsub(pr, sr);
      x2[1] = wsub(pi, si);
      x3[0] = wadd(mr, ti);  // a - b - i (c - d)
      x3[1] = wsub(mi, tr);
    }
}

}  // namespace

int acodec_fft_radix4_pass(const int32_t* input, int32_t* output, int n) {
  const bool radix8 = (n & 0x2a8) != 0;
  const int largest = radix8 ? 512 : 64;
  // Powers of two from the family's first radix up to its largest size.
  if (n < (radix8 ? 8 : 4) || n > largest || (n & (n - 1)) != 0) return 1;
  const uint32_t* tw = radix8 ? acodec_fft_q14_radix8 : acodec_fft_q14_radix4;
  int span = radix8 ? 8 : 4;
  if (radix8)
    first_radix8(input, output, n);
  else
    first_radix4(input, output, n);
  for (span *= 4; span <= n; span *= 4) {
    stage_radix4(output, n, span, tw);
    tw += 3 * (span / 4);
  }
  return 0;
}

}  // namespace acodec

// ---- DCT-IV on a radix-8 block-floating-point FFT ----

namespace acodec {

namespace {

// x w for the Q31 twiddle w = (wr, wi), divided by 2^S and rounded
// (|x|, |w| < 2^31: the 64-bit sums cannot overflow).
template <int S>
[[gnu::always_inline]] inline void cmul_shift(int32_t xr, int32_t xi, int32_t wr, int32_t wi, int32_t* yr,
                                              int32_t* yi) {
  constexpr int64_t kRnd = static_cast<int64_t>(1) << (30 + S);
  *yr = static_cast<int32_t>((static_cast<int64_t>(xr) * wr - static_cast<int64_t>(xi) * wi + kRnd) >> (31 + S));
  *yi = static_cast<int32_t>((static_cast<int64_t>(xr) * wi + static_cast<int64_t>(xi) * wr + kRnd) >> (31 + S));
}

// Between the stages every component is below 2^27, so a value's complex
// magnitude is below 2^27.5 and the sums of eight inside a radix-8
// butterfly stay below 2^30.5.
constexpr uint32_t kStageLimit = 1u << 27;

// Halvings s of a radix-8 stage whose inputs have the OR of magnitudes m
// (below 2^27): the outputs grow at most 8 sqrt(2) < 8 (m + m / 2) and must
// end below 2^27 again. 0..4.
inline int stage_halvings(uint32_t m) {
  int s = 0;
  while (((m + (m >> 1)) >> s) >= (kStageLimit >> 3)) ++s;
  return s;
}

constexpr int32_t kC8 = 0x5a82799a;  // 1 / sqrt(2), Q31

// v / sqrt(2), rounded.
[[gnu::always_inline]] inline int32_t mul_c8(int64_t v) {
  return static_cast<int32_t>((v * kC8 + (static_cast<int64_t>(1) << 30)) >> 31);
}

// 4-point forward DFT of (r[t], i[t]): U_f at y[4 f], y[4 f + 1].
[[gnu::always_inline]] inline void dft4_fwd(const int32_t* r, const int32_t* i, int32_t* y) {
  const int32_t s0r = r[0] + r[2], s0i = i[0] + i[2], s1r = r[0] - r[2], s1i = i[0] - i[2];
  const int32_t t0r = r[1] + r[3], t0i = i[1] + i[3], t1r = r[1] - r[3], t1i = i[1] - i[3];
  y[0] = s0r + t0r, y[1] = s0i + t0i;
  y[4] = s1r + t1i, y[5] = s1i - t1r;  // s1 - i t1
  y[8] = s0r - t0r, y[9] = s0i - t0i;
  y[12] = s1r - t1i, y[13] = s1i + t1r;  // s1 + i t1
}

// 8-point forward DFT of x[0..15] (complex, natural order) into y[0..15]
// (natural frequency order), unscaled: the sums and differences of t and
// t + 4, the differences turned by exp(-i pi t / 4), then a 4-point DFT of
// each half (the even and the odd frequencies).
[[gnu::always_inline]] inline void dft8(const int32_t* x, int32_t* y) {
  int32_t ar[4], ai[4], br[4], bi[4];
#pragma GCC unroll 4
  for (int t = 0; t < 4; ++t) ar[t] = x[2 * t] + x[2 * t + 8], ai[t] = x[2 * t + 1] + x[2 * t + 9];
  const int32_t d1r = x[2] - x[10], d1i = x[3] - x[11], d3r = x[6] - x[14], d3i = x[7] - x[15];
  br[0] = x[0] - x[8], bi[0] = x[1] - x[9];
  br[1] = mul_c8(static_cast<int64_t>(d1r) + d1i), bi[1] = mul_c8(static_cast<int64_t>(d1i) - d1r);     // (1 - i)
  br[2] = x[5] - x[13], bi[2] = x[12] - x[4];                                                           // -i
  br[3] = mul_c8(static_cast<int64_t>(d3i) - d3r), bi[3] = mul_c8(-(static_cast<int64_t>(d3r) + d3i));  // (-1 - i)
  dft4_fwd(ar, ai, y);
  dft4_fwd(br, bi, y + 2);
}

// The outputs y of one radix-8 butterfly of a decimation-in-frequency stage:
// frequency f, times the twiddle tw[f - 1] (kTwiddle) and divided by 2^S,
// goes to slot rev3(f) of the eight at the distance of q values from p, so
// that the whole transform ends in bit-reversed order. Returns the OR of the
// output magnitudes when kMeasure is set, else 0.
template <int S, bool kTwiddle, bool kMeasure>
[[gnu::always_inline]] inline uint32_t store8(int32_t* p, int q, const int32_t* tw, const int32_t* y) {
  static constexpr int kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  uint32_t acc = 0;
#pragma GCC unroll 8
  for (int f = 0; f < 8; ++f) {
    int32_t r, i;
    if (!kTwiddle || f == 0) {
      constexpr int32_t kRnd = S > 0 ? 1 << (S - 1) : 0;
      r = (y[2 * f] + kRnd) >> S, i = (y[2 * f + 1] + kRnd) >> S;
    } else {
      cmul_shift<S>(y[2 * f], y[2 * f + 1], tw[2 * f - 2], tw[2 * f - 1], &r, &i);
    }
    int32_t* o = p + 2 * q * kRev3[f];
    o[0] = r, o[1] = i;
    if (kMeasure) acc |= mag(r) | mag(i);
  }
  return acc;
}

// One radix-8 stage of span kLen over kN complex values in place, outputs
// divided by 2^S (sizes fixed at compile time: constant offsets).
template <int S, int kN, int kLen>
void radix8_stage_s(int32_t* z) {
  constexpr int q = kLen >> 3, step = 14 * (512 / kLen);
  int32_t x[16], y[16];
  for (int g = 0; g < kN; g += kLen) {
    int32_t* p = z + 2 * g;
    for (int k = 0; k < q; ++k) {
#pragma GCC unroll 8
      for (int t = 0; t < 8; ++t) x[2 * t] = p[2 * (k + t * q)], x[2 * t + 1] = p[2 * (k + t * q) + 1];
      dft8(x, y);
      if (k == 0)
        store8<S, false, false>(p, q, nullptr, y);
      else
        store8<S, true, false>(p + 2 * k, q, acodec_fft_r8_twiddle + k * step, y);
    }
  }
}

// The middle stage of the 512-point transform (span 64) with its halvings s
// (0..4).
void radix8_stage(int32_t* z, int s) {
  switch (s) {
    case 0: return radix8_stage_s<0, 512, 64>(z);
    case 1: return radix8_stage_s<1, 512, 64>(z);
    case 2: return radix8_stage_s<2, 512, 64>(z);
    case 3: return radix8_stage_s<3, 512, 64>(z);
    default: return radix8_stage_s<4, 512, 64>(z);
  }
}

// Pre-rotation of line pair j of the m lines, brought to at most 2^28 inside
// the product: c = (X[2j] + i X[m-1-2j]) w[j] 2^-rsh, rounded (rnd = 2^(rsh
// - 1)). Lines and twiddles below 2^31 keep the 64-bit sums below 2^62.5.
[[gnu::always_inline]] inline void prerot(const int32_t* buf, int m, const int32_t* rot, int j, int rsh, int64_t rnd,
                                          int32_t* cr, int32_t* ci) {
  const int64_t a = buf[2 * j], b = buf[m - 1 - 2 * j];
  const int64_t wr = rot[2 * j], wi = rot[2 * j + 1];
  *cr = static_cast<int32_t>((a * wr - b * wi + rnd) >> rsh);
  *ci = static_cast<int32_t>((a * wi + b * wr + rnd) >> rsh);
}

// The halvings of the first stage: its inputs, just rotated, have complex
// magnitudes of at most 2^27.5 (with the roundings below 189812532) by
// construction, so its
// sums stay below 2^31 and four halvings, no fewer, bring its outputs below
// the stage limit.
constexpr int kFirstHalvings = 4;
constexpr int64_t kRotatedBound = 189812532;
static_assert(8 * kRotatedBound < (static_cast<int64_t>(1) << 31) &&
                  ((8 * kRotatedBound) >> kFirstHalvings) + 1 < kStageLimit &&
                  ((8 * kRotatedBound) >> (kFirstHalvings - 1)) >= kStageLimit,
              "first-stage halvings from the bound of the rotated lines");

// Pre-rotation of the m lines and the first radix-8 stage (span n = m / 2)
// in one pass: each butterfly rotates its eight inputs itself, into work.
// Returns the OR of the output magnitudes when kMeasure is set.
template <int M, bool kMeasure>
uint32_t prerot_first_stage(const int32_t* buf, const int32_t* rot, int rsh, int32_t* work) {
  constexpr int m = M, n = m / 2, q = n / 8, step = 14 * (512 / n);
  const int64_t rnd = static_cast<int64_t>(1) << (rsh - 1);
  int32_t x[16], y[16];
#pragma GCC unroll 8
  for (int t = 0; t < 8; ++t) prerot(buf, m, rot, t * q, rsh, rnd, &x[2 * t], &x[2 * t + 1]);
  dft8(x, y);
  uint32_t acc = store8<kFirstHalvings, false, kMeasure>(work, q, nullptr, y);
  const int32_t* tw = acodec_fft_r8_twiddle + step;
  for (int k = 1; k < q; ++k, tw += step) {
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) prerot(buf, m, rot, k + t * q, rsh, rnd, &x[2 * t], &x[2 * t + 1]);
    dft8(x, y);
    acc |= store8<kFirstHalvings, true, kMeasure>(work + 2 * k, q, tw, y);
  }
  return acc;
}

// Post-rotation of the value c of frequency k: d = c w[k] (rounded; |c|,
// and so |d|, below 2^30.5), y[2k] = Re d, y[m-1-2k] = -Im d.
[[gnu::always_inline]] inline void post_rotate(int32_t* y, int m, const int32_t* rot, int k, int32_t cr, int32_t ci) {
  const int64_t wr = rot[2 * k], wi = rot[2 * k + 1];
  constexpr int64_t kRnd = static_cast<int64_t>(1) << 30;
  y[2 * k] = static_cast<int32_t>((cr * wr - ci * wi + kRnd) >> 31);
  y[m - 1 - 2 * k] = static_cast<int32_t>((kRnd - cr * wi - ci * wr) >> 31);
}

// The last stage (span 8: no twiddles, and no scaling, its inputs being
// below the stage limit) and the post-rotation of the M-line DCT-IV in one
// pass: run g of eight values gives frequency f (n / 8) + rev(g), f = 0..7,
// rev reversing the log2(n / 8) bits of g.
template <int M>
void last_stage_post(const int32_t* z, int32_t* y, const int32_t* rot) {
  constexpr int kRuns = M / 16;
  int32_t v[16];
  int base = 0;  // rev(g)
  for (int g = 0; g < kRuns; ++g) {
    dft8(z + 16 * g, v);
#pragma GCC unroll 8
    for (int f = 0; f < 8; ++f) post_rotate(y, M, rot, f * kRuns + base, v[2 * f], v[2 * f + 1]);
    int bit = kRuns >> 1;  // reverse-carry increment of base
    while (base & bit) {
      base ^= bit;
      bit >>= 1;
    }
    base |= bit;
  }
}

// Redundant sign bits of the largest of M words (31 when all are zero):
// acodec_headroom() for a fixed length, a loop the compiler can unroll.
template <int M>
int headroom_of(const int32_t* buf) {
  uint32_t acc = 0;
  for (int i = 0; i < M; ++i) acc |= mag(buf[i]);
  return acc == 0 ? 31 : __builtin_clz(acc) - 1;
}

}  // namespace

void acodec_imdct_radix8(int32_t* buf, int m, int32_t* work, int* exp) {
  *exp = 0;
  if (m != 1024 && m != 128) return;
  const int h = m == 1024 ? headroom_of<1024>(buf) : headroom_of<128>(buf);
  if (h >= 31) return;  // all zero
  // Lines brought to at most 2^28, pre-rotated inside the first radix-8
  // stage (span m / 2) into work; for m = 1024 a middle stage of span 64
  // with the halvings its measured input needs; the last stage (span 8)
  // with the post-rotation back into buf.
  const int sh = h - 3;  // -3..27: the product shift 32 - sh is 5..35
  int fexp = kFirstHalvings;
  if (m == 1024) {
    const int32_t* rot = acodec_imdct_rot_long;
    const uint32_t acc = prerot_first_stage<1024, true>(buf, rot, 32 - sh, work);
    const int s = stage_halvings(acc);
    fexp += s;
    radix8_stage(work, s);
    last_stage_post<1024>(work, buf, rot);
  } else {
    const int32_t* rot = acodec_imdct_rot_short;
    prerot_first_stage<128, false>(buf, rot, 32 - sh, work);
    last_stage_post<128>(work, buf, rot);
  }
  *exp = 1 + fexp - sh;  // the pre-rotation's halving
}

}  // namespace acodec
