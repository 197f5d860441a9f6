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

// ---- DCT-IV on a radix-4 block-floating-point FFT ----

namespace acodec {

namespace {

// x w for the Q31 twiddle w = (wr, wi), divided by 2^S and rounded
// (|x|, |w| < 2^31: the 64-bit sums cannot overflow).
template <int S>
inline void cmul_shift(int32_t xr, int32_t xi, int32_t wr, int32_t wi, int32_t* yr, int32_t* yi) {
  constexpr int64_t kRnd = static_cast<int64_t>(1) << (30 + S);
  *yr = static_cast<int32_t>((static_cast<int64_t>(xr) * wr - static_cast<int64_t>(xi) * wi + kRnd) >> (31 + S));
  *yi = static_cast<int32_t>((static_cast<int64_t>(xr) * wi + static_cast<int64_t>(xi) * wr + kRnd) >> (31 + S));
}

// Halvings s of a radix-4 stage whose inputs (OR of magnitudes m) are
// below 2^29: 4 (m + m / 2) >= 4 sqrt(2) m, the largest growth, must end
// below 2^29 again.
inline int stage_halvings(uint32_t m) {
  int s = 0;
  while (((m + (m >> 1)) >> s) >= (1u << 27)) ++s;
  return s;
}

// The radix-4 butterfly of one leg k of a stage: x0..x3 at the distance of
// q values, twiddles tw (w^2k, w^k, w^3k) or none for k = 0. The legs sum
// unscaled (below 2^31) and the outputs are divided by 2^S, inside the
// twiddle products where that costs nothing. Returns the OR of the output
// magnitudes.
// The butterfly on the values x0..x3 given, written to p0..p3.
template <int S, bool kTwiddle>
[[gnu::always_inline]] inline uint32_t butterfly4_of(int32_t* p0, int q, const int32_t* tw, int32_t x0r, int32_t x0i,
                                                     int32_t x1r, int32_t x1i, int32_t x2r, int32_t x2i, int32_t x3r,
                                                     int32_t x3i) {
  int32_t* p1 = p0 + 2 * q;
  int32_t* p2 = p1 + 2 * q;
  int32_t* p3 = p2 + 2 * q;
  const int32_t a0r = x0r + x2r, a0i = x0i + x2i, a1r = x0r - x2r, a1i = x0i - x2i;
  const int32_t b0r = x1r + x3r, b0i = x1i + x3i, b1r = x1r - x3r, b1i = x1i - x3i;
  // Outputs in the order of their bit-reversed frequency digit: 0, 2, 1, 3.
  const int32_t y2r = a0r - b0r, y2i = a0i - b0i;
  const int32_t y1r = a1r + b1i, y1i = a1i - b1r;  // a1 - i b1
  const int32_t y3r = a1r - b1i, y3i = a1i + b1r;  // a1 + i b1
  // Plain shifts for the untwiddled outputs (a rounding constant could
  // carry the largest sum past 2^31).
  const int32_t o0r = (a0r + b0r) >> S, o0i = (a0i + b0i) >> S;
  int32_t o1r, o1i, o2r, o2i, o3r, o3i;
  if (!kTwiddle) {
    o1r = y2r >> S, o1i = y2i >> S;
    o2r = y1r >> S, o2i = y1i >> S;
    o3r = y3r >> S, o3i = y3i >> S;
  } else {
    cmul_shift<S>(y2r, y2i, tw[0], tw[1], &o1r, &o1i);
    cmul_shift<S>(y1r, y1i, tw[2], tw[3], &o2r, &o2i);
    cmul_shift<S>(y3r, y3i, tw[4], tw[5], &o3r, &o3i);
  }
  p0[0] = o0r, p0[1] = o0i, p1[0] = o1r, p1[1] = o1i;
  p2[0] = o2r, p2[1] = o2i, p3[0] = o3r, p3[1] = o3i;
  return mag(o0r) | mag(o0i) | mag(o1r) | mag(o1i) | mag(o2r) | mag(o2i) | mag(o3r) | mag(o3i);
}

template <int S, bool kTwiddle>
inline uint32_t butterfly4(int32_t* p0, int q, const int32_t* tw) {
  const int32_t* p1 = p0 + 2 * q;
  const int32_t* p2 = p1 + 2 * q;
  const int32_t* p3 = p2 + 2 * q;
  return butterfly4_of<S, kTwiddle>(p0, q, tw, p0[0], p0[1], p1[0], p1[1], p2[0], p2[1], p3[0], p3[1]);
}

// One radix-4 decimation-in-frequency stage of span len over n complex
// values, outputs divided by 2^S. Returns the OR of the output magnitudes.
template <int S>
uint32_t radix4_stage_s(int32_t* z, int n, int len) {
  const int q = len >> 2, step = 6 * (512 / len);
  uint32_t acc = 0;
  for (int g = 0; g < n; g += len) {
    int32_t* p = z + 2 * g;
    acc |= butterfly4<S, false>(p, q, nullptr);
    const int32_t* tw = acodec_fft_r4_twiddle + step;
    for (int k = 1; k < q; ++k, tw += step) acc |= butterfly4<S, true>(p + 2 * k, q, tw);
  }
  return acc;
}

// The stage with its halvings s (0..3: inputs and outputs stay below 2^29).
uint32_t radix4_stage(int32_t* z, int n, int len, int s) {
  switch (s) {
    case 0: return radix4_stage_s<0>(z, n, len);
    case 1: return radix4_stage_s<1>(z, n, len);
    case 2: return radix4_stage_s<2>(z, n, len);
    default: return radix4_stage_s<3>(z, n, len);
  }
}

// Post-rotation of the value of frequency k: d = c w[k] (halving
// products), y[2k] = Re d, y[m-1-2k] = -Im d.
inline void post_rotate(int32_t* y, int m, const int32_t* rot, int k, int32_t cr, int32_t ci) {
  const int32_t wr = rot[2 * k], wi = rot[2 * k + 1];
  y[2 * k] = mulhi(cr, wr) - mulhi(ci, wi);
  y[m - 1 - 2 * k] = -(mulhi(cr, wi) + mulhi(ci, wr));
}

// The last two stages of the 512-point transform and the post-rotation of
// the 1024-line DCT-IV in one pass over each run of eight values: the
// radix-4 stage of span 8 (twiddles 1, exp(-i pi / 4), -i, exp(-3 i pi /
// 4)) divided by 2^s, the radix-2 stage of span 2 (inputs below 2^29 need
// no scaling), then each value rotated into y at its frequency: position
// 8 G + t holds frequency 64 rev3(t) + rev6(G).
void radix8_post(const int32_t* z, int32_t* y, int s) {
  constexpr int32_t kC = 0x5a82799a;  // 1 / sqrt(2), Q31
  static const uint16_t kSumFreq[4] = {0, 128, 64, 192}, kDiffFreq[4] = {256, 384, 320, 448};
  const int64_t rnd = static_cast<int64_t>(1) << (30 + s);
  const int32_t* rot = acodec_imdct_rot_long;
  int base = 0;  // rev6(G)
  for (int g = 0; g < 64; ++g) {
    const int32_t* p = z + 16 * g;
    // Butterfly k = 0 over values 0, 2, 4, 6 and k = 1 over 1, 3, 5, 7.
    int32_t a[8], b[8];
    for (int k = 0; k < 2; ++k) {
      const int32_t* x0 = p + 2 * k;
      const int32_t* x1 = x0 + 4;
      const int32_t* x2 = x0 + 8;
      const int32_t* x3 = x0 + 12;
      const int32_t a0r = x0[0] + x2[0], a0i = x0[1] + x2[1], a1r = x0[0] - x2[0], a1i = x0[1] - x2[1];
      const int32_t b0r = x1[0] + x3[0], b0i = x1[1] + x3[1], b1r = x1[0] - x3[0], b1i = x1[1] - x3[1];
      const int32_t y2r = a0r - b0r, y2i = a0i - b0i;
      const int32_t y1r = a1r + b1i, y1i = a1i - b1r;
      const int32_t y3r = a1r - b1i, y3i = a1i + b1r;
      int32_t* o = k ? b : a;
      o[0] = (a0r + b0r) >> s, o[1] = (a0i + b0i) >> s;
      if (k == 0) {
        o[2] = y2r >> s, o[3] = y2i >> s;
        o[4] = y1r >> s, o[5] = y1i >> s;
        o[6] = y3r >> s, o[7] = y3i >> s;
      } else {
        // y2 (-i); y1 (1 - i) / sqrt 2; y3 (-1 - i) / sqrt 2.
        o[2] = y2i >> s, o[3] = -y2r >> s;
        o[4] = static_cast<int32_t>(((static_cast<int64_t>(y1r) + y1i) * kC + rnd) >> (31 + s));
        o[5] = static_cast<int32_t>(((static_cast<int64_t>(y1i) - y1r) * kC + rnd) >> (31 + s));
        o[6] = static_cast<int32_t>(((static_cast<int64_t>(y3i) - y3r) * kC + rnd) >> (31 + s));
        o[7] = static_cast<int32_t>((-(static_cast<int64_t>(y3r) + y3i) * kC + rnd) >> (31 + s));
      }
    }
    // Radix-2 over the pairs (2j, 2j + 1): leg j of both butterflies.
    for (int j = 0; j < 4; ++j) {
      post_rotate(y, 1024, rot, base + kSumFreq[j], a[2 * j] + b[2 * j], a[2 * j + 1] + b[2 * j + 1]);
      post_rotate(y, 1024, rot, base + kDiffFreq[j], a[2 * j] - b[2 * j], a[2 * j + 1] - b[2 * j + 1]);
    }
    int bit = 32;  // reverse-carry increment of base
    while (base & bit) {
      base ^= bit;
      bit >>= 1;
    }
    base |= bit;
  }
}

// Pre-rotation of line pair j of the m lines brought below 2^29 (shifted
// left by sh, or right by -sh when kRight): c = (X[2j] + i X[m-1-2j]) w[j],
// halving products.
template <bool kRight>
[[gnu::always_inline]] inline void prerot(const int32_t* buf, int m, const int32_t* rot, int j, int sh, int32_t* cr,
                                          int32_t* ci) {
  int32_t a, b;
  if (kRight) {
    a = buf[2 * j] >> sh, b = buf[m - 1 - 2 * j] >> sh;
  } else {
    a = static_cast<int32_t>(static_cast<uint32_t>(buf[2 * j]) << sh);
    b = static_cast<int32_t>(static_cast<uint32_t>(buf[m - 1 - 2 * j]) << sh);
  }
  const int32_t wr = rot[2 * j], wi = rot[2 * j + 1];
  *cr = mulhi(a, wr) - mulhi(b, wi);
  *ci = mulhi(a, wi) + mulhi(b, wr);
}

// The halvings of the first stage: its inputs, just rotated, are below
// 2^29 by construction.
constexpr int kFirstHalvings = 3;
static_assert((((1u << 29) - 1) + (((1u << 29) - 1) >> 1)) >> kFirstHalvings < (1u << 27) &&
                  (((1u << 29) - 1) + (((1u << 29) - 1) >> 1)) >> (kFirstHalvings - 1) >= (1u << 27),
              "first-stage halvings as stage_halvings() chooses them");

// Pre-rotation of the m lines and the first radix-4 stage (span n = m / 2)
// in one pass: each butterfly rotates its four inputs itself, into work.
// Returns the OR of the output magnitudes.
template <bool kRight>
uint32_t prerot_first_stage(const int32_t* buf, int m, const int32_t* rot, int sh, int32_t* work) {
  const int n = m / 2, q = n / 4, step = 6 * (512 / n);
  int32_t x[8];
  for (int t = 0; t < 4; ++t) prerot<kRight>(buf, m, rot, t * q, sh, &x[2 * t], &x[2 * t + 1]);
  uint32_t acc = butterfly4_of<kFirstHalvings, false>(work, q, nullptr, x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
  const int32_t* tw = acodec_fft_r4_twiddle + step;
  for (int k = 1; k < q; ++k, tw += step) {
    for (int t = 0; t < 4; ++t) prerot<kRight>(buf, m, rot, k + t * q, sh, &x[2 * t], &x[2 * t + 1]);
    acc |= butterfly4_of<kFirstHalvings, true>(work + 2 * k, q, tw, x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
  }
  return acc;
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

void acodec_imdct_radix4(int32_t* buf, int m, int32_t* work, int* exp) {
  *exp = 0;
  if (m != 1024 && m != 128) return;
  const int32_t* rot = m == 1024 ? acodec_imdct_rot_long : acodec_imdct_rot_short;
  const int h = m == 1024 ? headroom_of<1024>(buf) : headroom_of<128>(buf);
  if (h >= 31) return;  // all zero
  // Pre-rotation of the lines brought below 2^29 (components below 2^29
  // again) fused with the first FFT stage, whose halvings follow from that
  // bound instead of a measurement. Forward FFT of the m/2 values (every
  // component below 2^29 between the stages), output in bit-reversed
  // order, then the post-rotation.
  const int sh = h - 2;
  const int n = m / 2;
  uint32_t acc =
      sh >= 0 ? prerot_first_stage<false>(buf, m, rot, sh, work) : prerot_first_stage<true>(buf, m, rot, -sh, work);
  int fexp = kFirstHalvings;
  const int last = n == 512 ? 8 : 4;  // 512: spans 512, 128, 32, then 8 and 2 fused
  for (int len = n / 4; len > last; len >>= 2) {
    const int s = stage_halvings(acc);
    fexp += s;
    acc = radix4_stage(work, n, len, s);
  }
  const int s = stage_halvings(acc);
  fexp += s;
  if (n == 512) {
    radix8_post(work, buf, s);
  } else {
    radix4_stage(work, n, 4, s);
    int r = 0;  // bit reversal of k over log2(n) bits
    for (int k = 0; k < n; ++k) {
      post_rotate(buf, m, rot, k, work[2 * r], work[2 * r + 1]);
      int bit = n >> 1;  // reverse-carry increment of r
      while (r & bit) {
        r ^= bit;
        bit >>= 1;
      }
      r |= bit;
    }
  }
  *exp = 2 + fexp - sh;
}

}  // namespace acodec
