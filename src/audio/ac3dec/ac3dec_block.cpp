#include "ac3dec_block.h"

#include "acodec_fft.h"
#include "acodec_fixpt.h"
#include "src/audio/ac3enc/ac3enc_tables.h"

namespace ac3dec {

using namespace acodec;

namespace {

// z = (a + i b) (-cos t - i sin t), halving products.
void rot(int32_t a, int32_t b, const int32_t* cs, int32_t* re, int32_t* im) {
  int32_t c = cs[0], s = cs[1];
  *re = -mulhi(a, c) + mulhi(b, s);
  *im = -mulhi(a, s) - mulhi(b, c);
}

uint32_t mag(int32_t x) { return static_cast<uint32_t>(x ^ (x >> 31)); }

// Bit reversal of the transform's 7-bit (128 points) and 6-bit (64 points)
// indexes.
struct bitrev_t {
  uint8_t r7[128], r6[64];
  constexpr bitrev_t() : r7(), r6() {
    for (int i = 0; i < 128; ++i) {
      int r = 0;
      for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
      r7[i] = static_cast<uint8_t>(r);
      if (i < 64) r6[i] = static_cast<uint8_t>(r >> 1);
    }
  }
};
constexpr bitrev_t kBitrev;

}  // namespace

// exp(+2 pi i 4j / 512), j = 0..95, (re, im) in Q31: the decoders' table of
// exp(-2 pi i t / 512) at every fourth angle, conjugated, its -1 (the Q31
// minimum) negated to the Q31 maximum. Every twiddle of the 128- and
// 64-point transforms is one of these.
const int32_t ac3dec_imdct_twiddle[192] = {
    2147483647,  0,           2144896910,  105372028,   2137142927,  210490206,   2124240380,  315101295,   2106220352,
    418953276,   2083126254,  521795963,   2055013723,  623381598,   2021950484,  723465451,   1984016189,  821806413,
    1941302225,  918167572,   1893911494,  1012316784,  1841958164,  1104027237,  1785567396,  1193077991,  1724875040,
    1279254516,  1660027308,  1362349204,  1591180426,  1442161874,  1518500250,  1518500250,  1442161874,  1591180426,
    1362349204,  1660027308,  1279254516,  1724875040,  1193077991,  1785567396,  1104027237,  1841958164,  1012316784,
    1893911494,  918167572,   1941302225,  821806413,   1984016189,  723465451,   2021950484,  623381598,   2055013723,
    521795963,   2083126254,  418953276,   2106220352,  315101295,   2124240380,  210490206,   2137142927,  105372028,
    2144896910,  0,           2147483647,  -105372028,  2144896910,  -210490206,  2137142927,  -315101295,  2124240380,
    -418953276,  2106220352,  -521795963,  2083126254,  -623381598,  2055013723,  -723465451,  2021950484,  -821806413,
    1984016189,  -918167572,  1941302225,  -1012316784, 1893911494,  -1104027237, 1841958164,  -1193077991, 1785567396,
    -1279254516, 1724875040,  -1362349204, 1660027308,  -1442161874, 1591180426,  -1518500250, 1518500250,  -1591180426,
    1442161874,  -1660027308, 1362349204,  -1724875040, 1279254516,  -1785567396, 1193077991,  -1841958164, 1104027237,
    -1893911494, 1012316784,  -1941302225, 918167572,   -1984016189, 821806413,   -2021950484, 723465451,   -2055013723,
    623381598,   -2083126254, 521795963,   -2106220352, 418953276,   -2124240380, 315101295,   -2137142927, 210490206,
    -2144896910, 105372028,   -2147483647, 0,           -2144896910, -105372028,  -2137142927, -210490206,  -2124240380,
    -315101295,  -2106220352, -418953276,  -2083126254, -521795963,  -2055013723, -623381598,  -2021950484, -723465451,
    -1984016189, -821806413,  -1941302225, -918167572,  -1893911494, -1012316784, -1841958164, -1104027237, -1785567396,
    -1193077991, -1724875040, -1279254516, -1660027308, -1362349204, -1591180426, -1442161874, -1518500250, -1518500250,
    -1442161874, -1591180426, -1362349204, -1660027308, -1279254516, -1724875040, -1193077991, -1785567396, -1104027237,
    -1841958164, -1012316784, -1893911494, -918167572,  -1941302225, -821806413,  -1984016189, -723465451,  -2021950484,
    -623381598,  -2055013723, -521795963,  -2083126254, -418953276,  -2106220352, -315101295,  -2124240380, -210490206,
    -2137142927, -105372028,  -2144896910};

namespace {

// (re + i im) x w in Q31, one rounding.
inline void cmul(int32_t re, int32_t im, int32_t wr, int32_t wi, int32_t* ore, int32_t* oim) {
  *ore = static_cast<int32_t>((static_cast<int64_t>(re) * wr - static_cast<int64_t>(im) * wi + (1 << 30)) >> 31);
  *oim = static_cast<int32_t>((static_cast<int64_t>(re) * wi + static_cast<int64_t>(im) * wr + (1 << 30)) >> 31);
}

inline int32_t down(int32_t x, int s, int32_t half) { return (x + half) >> s; }

// Halvings a stage needs so that values below 2^limit in magnitude grow
// without overflow: the OR of magnitudes m must stay below 2^limit.
inline int halvings(uint32_t m, int limit) {
  int s = 0;
  while ((m >> s) >= (1u << limit)) ++s;
  return s;
}

// One radix-4 butterfly on p[0], p[2q], p[4q], p[6q] (complex values):
// inputs rounded down by s halvings (kRound: s > 0); kTwiddle: outputs
// 1..3 times the twiddles w2, w1, w3, products rounded once.
template <bool kRound, bool kTwiddle>
inline void butterfly4(int32_t* p0, int q, int s, int32_t half, const int32_t* w1, const int32_t* w2,
                       const int32_t* w3) {
  auto in = [s, half](int32_t v) { return kRound ? down(v, s, half) : v; };
  int32_t* p1 = p0 + 2 * q;
  int32_t* p2 = p1 + 2 * q;
  int32_t* p3 = p2 + 2 * q;
  const int32_t x0r = in(p0[0]), x0i = in(p0[1]);
  const int32_t x1r = in(p1[0]), x1i = in(p1[1]);
  const int32_t x2r = in(p2[0]), x2i = in(p2[1]);
  const int32_t x3r = in(p3[0]), x3i = in(p3[1]);
  const int32_t a0r = x0r + x2r, a0i = x0i + x2i, a1r = x0r - x2r, a1i = x0i - x2i;
  const int32_t b0r = x1r + x3r, b0i = x1i + x3i, b1r = x1r - x3r, b1i = x1i - x3i;
  p0[0] = a0r + b0r;
  p0[1] = a0i + b0i;
  // (a1 + i b1) and (a1 - i b1)
  const int32_t c2r = a1r - b1i, c2i = a1i + b1r, c3r = a1r + b1i, c3i = a1i - b1r;
  if (!kTwiddle) {
    p1[0] = a0r - b0r, p1[1] = a0i - b0i;
    p2[0] = c2r, p2[1] = c2i;
    p3[0] = c3r, p3[1] = c3i;
  } else {
    cmul(a0r - b0r, a0i - b0i, w2[0], w2[1], &p1[0], &p1[1]);
    cmul(c2r, c2i, w1[0], w1[1], &p2[0], &p2[1]);
    cmul(c3r, c3i, w3[0], w3[1], &p3[0], &p3[1]);
  }
}

// One radix-4 stage of span len over n points, group by group: the first
// butterfly of a group has the twiddles 1 and needs no products; the k-th
// takes exp(+2 pi i k m / len), m = 1..3, from the table (a step of
// 512 / len angles per k, 4 angles per entry).
template <bool kRound>
void radix4_stage(int32_t* z, int n, int len, int s) {
  const int32_t half = kRound ? 1 << (s - 1) : 0;
  const int q = len >> 2, step = 256 / len;  // table words per k
  for (int g = 0; g < n; g += len) {
    int32_t* p = z + 2 * g;
    butterfly4<kRound, false>(p, q, s, half, nullptr, nullptr, nullptr);
    const int32_t* w1 = ac3dec_imdct_twiddle + step;
    const int32_t* w2 = ac3dec_imdct_twiddle + 2 * step;
    const int32_t* w3 = ac3dec_imdct_twiddle + 3 * step;
    for (int k = 1; k < q; ++k, w1 += step, w2 += 2 * step, w3 += 3 * step)
      butterfly4<kRound, true>(p + 2 * k, q, s, half, w1, w2, w3);
  }
}

// OR of the magnitudes of kCount values, in a loop of its own so that the
// compiler can take several values per step.
template <int kCount>
uint32_t magnitudes(const int32_t* v) {
  // Two halves per step: one loop test for twice the values.
  uint32_t a0 = 0, a1 = 0;
  for (int i = 0; i < kCount / 2; ++i) a0 |= mag(v[i]), a1 |= mag(v[i + kCount / 2]);
  return a0 | a1;
}

// Unnormalised inverse FFT of n = 2^log2n complex values (64 or 128) in
// place, decimation in frequency in radix-4 stages, block floating point:
// every stage halves its input just as much as its growth needs. m: the OR
// of the input magnitudes. The radix-4 stages' result is z x 2^*exp, in
// bit-reversed order; for 128 points the last stage, radix 8, is left to
// the caller (it runs with the reordering): its halvings are *last_s.
void ifft(int32_t* z, int log2n, uint32_t m, int* exp, int* last_s) {
  const int n = 1 << log2n;
  int e = 0, len = n;
  for (; len >= 4 && !(n == 128 && len == 8); len >>= 2) {
    // A radix-4 butterfly grows a component up to 4 sqrt(2) times.
    const int s = halvings(m, 28);
    e += s;
    const bool last = len == 4;  // nothing after it needs m
    if (s)
      radix4_stage<true>(z, n, len, s);
    else
      radix4_stage<false>(z, n, len, 0);
    if (!last) m = n == 128 ? magnitudes<256>(z) : magnitudes<128>(z);
  }
  *last_s = 0;
  if (len == 8) {
    // An 8-point transform grows a component up to 8 sqrt(2) times.
    *last_s = halvings(m, 27);
    e += *last_s;
  }
  *exp = e;
}

// x / sqrt(2), rounded.
inline int32_t rsqrt2(int32_t x) {
  return static_cast<int32_t>((static_cast<int64_t>(x) * 0x5a82799a + (1 << 30)) >> 31);
}

// The 8-point inverse DFT of p[0..15] (8 complex values, inputs rounded
// down by s halvings): y[2m], y[2m + 1] output m. Inputs below 2^27 in
// magnitude keep every sum below 2^31.
inline void idft8(const int32_t* p, int s, int32_t half, int32_t* y) {
  int32_t xr[8], xi[8];
  for (int j = 0; j < 8; ++j) xr[j] = down(p[2 * j], s, half), xi[j] = down(p[2 * j + 1], s, half);
  // Radix 2: u = x_j + x_j+4, v = (x_j - x_j+4) exp(i pi j / 4).
  int32_t ur[4], ui[4], vr[4], vi[4];
  for (int j = 0; j < 4; ++j) ur[j] = xr[j] + xr[j + 4], ui[j] = xi[j] + xi[j + 4];
  const int32_t d0r = xr[0] - xr[4], d0i = xi[0] - xi[4], d1r = xr[1] - xr[5], d1i = xi[1] - xi[5];
  const int32_t d2r = xr[2] - xr[6], d2i = xi[2] - xi[6], d3r = xr[3] - xr[7], d3i = xi[3] - xi[7];
  vr[0] = d0r, vi[0] = d0i;
  vr[1] = rsqrt2(d1r - d1i), vi[1] = rsqrt2(d1r + d1i);
  vr[2] = -d2i, vi[2] = d2r;
  vr[3] = rsqrt2(-d3r - d3i), vi[3] = rsqrt2(d3r - d3i);
  // Two 4-point inverse DFTs: u gives the even outputs, v the odd ones.
  auto dft4 = [y](const int32_t* ar, const int32_t* ai, int odd) {
    const int32_t s0r = ar[0] + ar[2], s0i = ai[0] + ai[2], h0r = ar[0] - ar[2], h0i = ai[0] - ai[2];
    const int32_t s1r = ar[1] + ar[3], s1i = ai[1] + ai[3], h1r = ar[1] - ar[3], h1i = ai[1] - ai[3];
    int32_t* o = y + 2 * odd;
    o[0] = s0r + s1r, o[1] = s0i + s1i;    // output odd
    o[4] = h0r - h1i, o[5] = h0i + h1r;    // odd + 2: (a0 - a2) + i (a1 - a3)
    o[8] = s0r - s1r, o[9] = s0i - s1i;    // odd + 4
    o[12] = h0r + h1i, o[13] = h0i - h1r;  // odd + 6: (a0 - a2) - i (a1 - a3)
  };
  dft4(ur, ui, 0);
  dft4(vr, vi, 1);
}

// Negation of a transform output: the rotations' results lie within
// 2^30 sqrt(2) in magnitude (cos^2 + sin^2 = 1), never at the Q31 minimum.
inline int32_t neg(int32_t v) { return -v; }

// sat32 with one test for the common case: the value already fits.
inline int32_t fit32(int64_t v) {
  const int32_t low = static_cast<int32_t>(v);
  if (low == v) return low;
  return v > 0 ? kQ31Max : kQ31Min;
}

// Whether the window products are known to fit 32 bits.
template <bool kValue>
struct fits_t {
  static constexpr bool value = kValue;
};

// Right shift of a Q31 window product that also scales by 2^s.
int shift_of(int s) {
  int r = 31 - s;
  return r < 0 ? 0 : (r > 62 ? 62 : r);
}

// The pre-rotation of one transform of n4 = N/4 complex points (long: 128
// from X[0..255], short: 64 from every other coefficient starting at
// `first`): (X[N/2 - 1 - 2k], X[2k]) << h times -exp(i t_k) into z.
template <int kN4>
inline void pre_rotation(const int32_t* x, int first, const int32_t* rot_tab, int h, int32_t* z) {
  constexpr int n2 = 2 * kN4, stride = kN4 == 128 ? 1 : 2;
  for (int k = 0; k < kN4; ++k) {
    int32_t a = x[first + stride * (n2 - 1 - 2 * k)] << h, b = x[first + stride * 2 * k] << h;
    rot(a, b, rot_tab + 2 * k, &z[2 * k], &z[2 * k + 1]);
  }
}

// The first stage's magnitude from a bound on the coefficients instead of
// a scan: a rotation's component is at most max(|a|, |b|) sqrt(2) / 2 + 1,
// and 1 - 1/4 - 1/32 > sqrt(2) / 2.
inline uint32_t rotated_bound(uint32_t bound) { return bound - (bound >> 2) - (bound >> 5) + 2; }

}  // namespace

void ac3dec_imdct512_pre(const int32_t* coef, int h, int32_t* z) { pre_rotation<128>(coef, 0, ac3enc::kRotLong, h, z); }

void ac3dec_imdct256_pre(const int32_t* coef, int h, int32_t* z) {
  pre_rotation<64>(coef, 0, ac3enc::kRotShort, h, z);
  pre_rotation<64>(coef, 1, ac3enc::kRotShort, h, z + 128);
}

void ac3dec_imdct512_post(const int32_t* o, int g, int32_t* y) {
  const int r = kBitrev.r7[g << 3];  // the 4-bit reversal of g
  // Written out: the eight outputs' places are constants from r.
  auto out = [&](int m8) {
    const int k = r + 16 * m8;
    rot(o[2 * m8], o[2 * m8 + 1], ac3enc::kRotLong + 2 * k, &y[2 * k], &y[2 * k + 1]);
  };
  out(0), out(1), out(2), out(3), out(4), out(5), out(6), out(7);
}

// Flattened: the post-rotation of each group runs inline.
[[gnu::flatten]] int ac3dec_fft128(int32_t* z, uint32_t bound, int32_t* y) {
  int fexp = 0, s = 0;
  ifft(z, 7, rotated_bound(bound), &fexp, &s);
  // The group of 8 values at 8 g holds the 8-point transform whose
  // output m is the FFT output bitrev4(g) + 16 m.
  const int32_t half = s ? 1 << (s - 1) : 0;
  for (int g = 0; g < 16; ++g) {
    int32_t o[16];
    idft8(z + 16 * g, s, half, o);
    ac3dec_imdct512_post(o, g, y);
  }
  return fexp;
}

void ac3dec_fft64x2(int32_t* z, uint32_t bound, int* exp) {
  int s;
  ifft(z, 6, rotated_bound(bound), &exp[0], &s);
  ifft(z + 128, 6, rotated_bound(bound), &exp[1], &s);
}

void ac3dec_imdct256_post(const int32_t* z, int32_t* y) {
  for (int t = 0; t < 2; ++t, z += 128, y += 128)
    for (int k = 0; k < 64; ++k) {
      const int j = kBitrev.r6[k];
      rot(z[2 * j], z[2 * j + 1], ac3enc::kRotShort + 2 * k, &y[2 * k], &y[2 * k + 1]);
    }
}

void ac3dec_window_output(const int32_t* __restrict y, int blksw, const int* exp, int32_t* __restrict delay,
                          int32_t* __restrict pcm) {
  // The windowed block x (512 values) is not stored: each value is taken
  // from the transform output where the window needs it, and the window
  // applies the transforms' scales in one product each, then overlap-add.
  const int32_t* w = ac3enc::kWindow;
  const int r_lo = shift_of(exp[0]), r_hi = shift_of(exp[1]);
  // fits: the window products are known to fit 32 bits without
  // saturation.
  auto emit = [&](auto fits, int n, int32_t lo_x, int32_t hi_x) {
    const int64_t lo_p = (static_cast<int64_t>(lo_x) * w[n]) >> r_lo;
    const int64_t hi_p = (static_cast<int64_t>(hi_x) * w[255 - n]) >> r_hi;
    constexpr bool kFits = decltype(fits)::value;
    const int32_t lo = kFits ? static_cast<int32_t>(lo_p) : fit32(lo_p);
    // 2 (x + delay), Q30 -> Q31, saturated
    const int64_t sum = static_cast<int64_t>(lo) + delay[n];
    pcm[n] = static_cast<uint64_t>(sum + (1 << 29)) < (1u << 30) ? static_cast<int32_t>(sum) * 4
                                                                 : (sum > 0 ? kQ31Max : kQ31Min);
    delay[n] = kFits ? static_cast<int32_t>(hi_p) : fit32(hi_p);
  };
  auto window = [&](auto fits) {
    if (!blksw) {
      auto yr = [&](int n) { return y[2 * n]; };
      auto yi = [&](int n) { return y[2 * n + 1]; };
      for (int n = 0; n < 64; ++n) {
        emit(fits, 2 * n, neg(yi(64 + n)), neg(yr(64 + n)));
        emit(fits, 2 * n + 1, yr(63 - n), yi(63 - n));
        emit(fits, 128 + 2 * n, neg(yr(n)), yi(n));
        emit(fits, 128 + 2 * n + 1, yi(127 - n), neg(yr(127 - n)));
      }
    } else {
      const int32_t *y1 = y, *y2 = y + 128;
      for (int n = 0; n < 64; ++n) {
        emit(fits, 2 * n, neg(y1[2 * n + 1]), neg(y2[2 * n]));
        emit(fits, 2 * n + 1, y1[2 * (63 - n)], y2[2 * (63 - n) + 1]);
        emit(fits, 128 + 2 * n, neg(y1[2 * n]), y2[2 * n + 1]);
        emit(fits, 128 + 2 * n + 1, y1[2 * (63 - n) + 1], neg(y2[2 * (63 - n)]));
      }
    }
  };
  // A product x w >> r fits 32 bits when |x| <= 2^r (w < 2^31): the shifts
  // below 31 ask for a look at the transform outputs.
  auto fits = [](int r, uint32_t m) { return r >= 31 || m < (1u << r); };
  bool all_fit;
  if (!blksw) {
    all_fit = r_lo >= 31 || fits(r_lo, magnitudes<256>(y));
  } else {
    all_fit = (r_lo >= 31 || fits(r_lo, magnitudes<128>(y))) && (r_hi >= 31 || fits(r_hi, magnitudes<128>(y + 128)));
  }
  if (all_fit)
    window(fits_t<true>{});
  else
    window(fits_t<false>{});
}

void ac3dec_imdct_block(const int32_t* coef, int blksw, int shift, int32_t* delay, int32_t* pcm) {
  const uint32_t cm = magnitudes<256>(coef);
  int h = cm == 0 ? 0 : __builtin_clz(cm) - 1;
  h = h > 1 ? h - 1 : 0;
  // |coefficient << h| <= bound (a negative value's magnitude is one more
  // than its term in cm).
  const uint32_t bound = (cm + 1) << h;
  int32_t z[256];  // the FFT's values
  int32_t y[256];  // long: 128 complex; short: two transforms of 64
  // exp: the transform scale of each half of the block: y x 2^exp is the
  // output in Q30 (coefficient units); the window applies it.
  int exp[2];
  if (!blksw) {
    ac3dec_imdct512_pre(coef, h, z);
    exp[0] = exp[1] = ac3dec_fft128(z, bound, y) + 2 - h - shift;
  } else {
    ac3dec_imdct256_pre(coef, h, z);
    ac3dec_fft64x2(z, bound, exp);
    ac3dec_imdct256_post(z, y);
    exp[0] += 2 - h - shift, exp[1] += 2 - h - shift;
  }
  ac3dec_window_output(y, blksw, exp, delay, pcm);
}

}  // namespace ac3dec
