// AC-3 decoder block reconstruction: the A/52 inverse transform (512-point
// and two 256-point), window and overlap-add of one channel.
//
// A long block: ac3dec_imdct512_pre, ac3dec_fft128 (which hands its last
// stage's groups to ac3dec_imdct512_post); a short-block pair:
// ac3dec_imdct256_pre, ac3dec_fft64x2, ac3dec_imdct256_post; then
// ac3dec_window_output. Values are complex pairs (re, im).
#pragma once
#include <cstdint>

namespace ac3dec {

// The transforms' twiddles exp(+2 pi i 4j / 512), j = 0..95, (re, im) Q31.
extern const int32_t ac3dec_imdct_twiddle[192];

// 256 coefficients (Q30 x 2^shift: the channel's extra gain shift) to 256
// Q31 PCM samples of the block, the shift taken off; delay holds the
// second half of the previous block's windowed output (Q30).
void ac3dec_imdct_block(const int32_t* coef, int blksw, int shift, int32_t* delay, int32_t* pcm);

// The pre-rotation of a long block: the 256 coefficients, shifted left by
// h, as 128 complex values into z.
void ac3dec_imdct512_pre(const int32_t* coef, int h, int32_t* z);
// The 128-point inverse FFT of z in place, block floating point (bound:
// the largest coefficient magnitude after the shift by h), its last stage
// running into the post-rotation: y x 2^returned value is the rotated
// output.
int ac3dec_fft128(int32_t* z, uint32_t bound, int32_t* y);
// The post-rotation of the eight outputs o of the FFT's last-stage group
// g (outputs bitrev4(g) + 16 m, m = 0..7) into y.
void ac3dec_imdct512_post(const int32_t* o, int g, int32_t* y);
// The pre-rotation of a short-block pair: the even coefficients into
// z[0..127], the odd ones into z[128..255] (64 complex values each).
void ac3dec_imdct256_pre(const int32_t* coef, int h, int32_t* z);
// The two 64-point inverse FFTs of z in place (outputs in bit-reversed
// order), exp[t] the scale of transform t.
void ac3dec_fft64x2(int32_t* z, uint32_t bound, int* exp);
// The post-rotation of both 64-point transforms from bit-reversed order
// into y (the first in y[0..127], the second in y[128..255]).
void ac3dec_imdct256_post(const int32_t* z, int32_t* y);
// The window over the transform output y (y x 2^exp[0] and 2^exp[1] the
// Q30 values of the block's first and second halves), overlap-added with
// delay into 256 Q31 samples pcm (saturated); delay takes the second half.
void ac3dec_window_output(const int32_t* y, int blksw, const int* exp, int32_t* delay, int32_t* pcm);

}  // namespace ac3dec
