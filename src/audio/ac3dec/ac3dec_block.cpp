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

// Inverse FFT of n complex values through the forward one; *exp as there.
void ifft(int32_t* z, int log2n, int* exp) {
  int n = 1 << log2n;
  for (int i = 0; i < n; ++i) z[2 * i + 1] = z[2 * i + 1] == kQ31Min ? kQ31Max : -z[2 * i + 1];
  int flag = 0;
  acodec_cfft_bfp(z, log2n, &flag, exp, kQ31Max);
  for (int i = 0; i < n; ++i) z[2 * i + 1] = z[2 * i + 1] == kQ31Min ? kQ31Max : -z[2 * i + 1];
}

int32_t neg(int32_t v) { return v == kQ31Min ? kQ31Max : -v; }

int32_t win(int n) { return n < 256 ? ac3enc::kWindow[n] : ac3enc::kWindow[511 - n]; }

// One transform of n4 = N/4 complex points (long: 128 from X[0..255],
// short: 64 from every other coefficient starting at `first`), to y (Q30).
void transform(const int32_t* x, int stride, int first, int n2, const int32_t* rot_tab, int h, int32_t* y) {
  int n4 = n2 / 2;
  int log2 = n4 == 128 ? 7 : 6;
  int32_t z[256];
  for (int k = 0; k < n4; ++k) {
    int32_t a = x[first + stride * (n2 - 1 - 2 * k)] << h, b = x[first + stride * 2 * k] << h;
    rot(a, b, rot_tab + 2 * k, &z[2 * k], &z[2 * k + 1]);
  }
  int fexp = 0;
  ifft(z, log2, &fexp);
  for (int k = 0; k < n4; ++k) {
    int32_t re, im;
    rot(z[2 * k], z[2 * k + 1], rot_tab + 2 * k, &re, &im);
    y[2 * k] = re;
    y[2 * k + 1] = im;
  }
  // true value = y x 2^(fexp + 2 - h) in coefficient units (Q30).
  int s = fexp + 2 - h;
  for (int k = 0; k < 2 * n4; ++k) y[k] = shl_sat(y[k], s);
}

}  // namespace

void ac3dec_imdct_block(const int32_t* coef, int blksw, int32_t* delay, int32_t* pcm) {
  int h = acodec_headroom(coef, 256);
  if (h >= 31) h = 0;
  h = h > 1 ? h - 1 : 0;
  int32_t x[512];
  if (!blksw) {
    int32_t y[256];  // 128 complex
    transform(coef, 1, 0, 256, ac3enc::kRotLong, h, y);
    auto yr = [&](int n) { return y[2 * n]; };
    auto yi = [&](int n) { return y[2 * n + 1]; };
    for (int n = 0; n < 64; ++n) {
      x[2 * n] = neg(yi(64 + n));
      x[2 * n + 1] = yr(63 - n);
      x[128 + 2 * n] = neg(yr(n));
      x[128 + 2 * n + 1] = yi(127 - n);
      x[256 + 2 * n] = neg(yr(64 + n));
      x[256 + 2 * n + 1] = yi(63 - n);
      x[384 + 2 * n] = yi(n);
      x[384 + 2 * n + 1] = neg(yr(127 - n));
    }
  } else {
    int32_t y1[128], y2[128];
    transform(coef, 2, 0, 128, ac3enc::kRotShort, h, y1);
    transform(coef, 2, 1, 128, ac3enc::kRotShort, h, y2);
    for (int n = 0; n < 64; ++n) {
      x[2 * n] = neg(y1[2 * n + 1]);
      x[2 * n + 1] = y1[2 * (63 - n)];
      x[128 + 2 * n] = neg(y1[2 * n]);
      x[128 + 2 * n + 1] = y1[2 * (63 - n) + 1];
      x[256 + 2 * n] = neg(y2[2 * n]);
      x[256 + 2 * n + 1] = y2[2 * (63 - n) + 1];
      x[384 + 2 * n] = y2[2 * n + 1];
      x[384 + 2 * n + 1] = neg(y2[2 * (63 - n)]);
    }
  }
  for (int n = 0; n < 512; ++n) x[n] = mul_q31(x[n], win(n));
  for (int n = 0; n < 256; ++n) {
    pcm[n] = sat32((static_cast<int64_t>(x[n]) + delay[n]) * 4);  // 2 (x + delay), Q30 -> Q31
    delay[n] = x[256 + n];
  }
}

}  // namespace ac3dec
