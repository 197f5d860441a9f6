// Fixed-point FFT and transform kernels of the audio decoders.
//
// Data are Q31 words; complex values are (re, im) pairs. A block exponent is
// the count of doublings the caller must still apply to a kernel's output
// (value = output x 2^exp); kernels add to it. No division, no floating
// point. Every kernel but acodec_fft_radix4_pass works in place on the
// caller's buffer.
#pragma once
#include <cstdint>

namespace acodec {

// Gain the long IMDCT gives the conditional-scaling FFT: 2^(-2/7), so that
// the seven stages 3..9 of a 512-point transform scale by exactly 1/4.
constexpr int32_t kImdctStageGain = 0x6900bfbb;

// In-place bit-reversal permutation of n complex values.
void acodec_bitrev(int32_t* buf, int n);

// One radix-2 stage s >= 1 of a forward FFT of n = 2^log2n points (n <= 512):
// both butterfly inputs are scaled by gain (Q31; stages 1 and 2 take no gain),
// the outputs halved when shift is set. Returns the headroom flag of the
// outputs: 1 when a value has fewer than two redundant sign bits.
int acodec_cfft_stage(int32_t* buf, int n, int stage, int32_t gain, int shift);

// Complex forward FFT, natural-order output. Conditional scaling: stage 1
// always halves; every later stage halves only when the previous one left
// the headroom flag; stages 3.. scale by gain. *exp gets the halvings; *flag
// the last stage's headroom flag.
void acodec_cfft_bfp(int32_t* buf, int log2n, int* flag, int* exp, int32_t gain);
// Every stage halves (exp += log2n).
void acodec_cfft_half(int32_t* buf, int log2n, int* exp);
// No stage halves (saturating adds).
void acodec_cfft_plain(int32_t* buf, int log2n);
// mode 0 plain, 1 half, 2 conditional (gain 1).
void acodec_cfft_select(int32_t* buf, int log2n, int* flag, int* exp, int mode);
// Small FFT of n = 8, 16 or 32 points with overall scale 1/n; dir -1 is the
// forward (exp(-i...)) direction, any other value the inverse.
void acodec_cfft_small(int32_t* buf, int n, int dir);

// Out-of-place complex FFT with the positive exponent and scale 1/n:
//   output[m] = 1/n sum_k input[k] exp(+2 pi i k m / n),  m = 0..n-1,
// for n = 4, 16, 64 (a radix-4 first stage) and 8, 32, 128, 512 (a radix-8
// first stage), every later stage radix-4 with Q14 twiddles. Each stage
// divides by its radix, so no value grows for inputs whose complex magnitude
// is below full scale. input and output are distinct arrays of n complex
// samples; the input is left unchanged. Returns 0, or 1 (output untouched)
// for any other size.
int acodec_fft_radix4_pass(const int32_t* input, int32_t* output, int n);

// Smallest headroom (redundant sign bits) of the nonzero values; 31 if all 0.
int acodec_headroom(const int32_t* buf, int n);
int acodec_headroom16(const int16_t* buf, int n, int stride);
// Shifts every value left by its block's headroom; returns the new exp
// (exp minus the shift, so value = output x 2^exp still holds).
int acodec_normalise(int32_t* buf, int n, int exp);
// Every value << s (s > 0) or >> -s (s <= 0), no saturation.
void acodec_shift_array(int32_t* buf, int n, int s);
// x << s saturating (s >= 0), x >> -s (s < 0).
int32_t acodec_shl_sat(int32_t x, int s);
// Q31 to 16 bits, half away from zero, saturating.
int16_t acodec_round16(int32_t x);

// IMDCT kernels: the DCT-IV core of the inverse MDCT,
//   y[p] = sum_k X[k] cos(pi/M (p + 1/2)(k + 1/2)),  p, k = 0..M-1,
// for M = 1024 (long) and M = 128 (short), in place; true y = out x 2^exp
// relative to the input words (exp is set, not added to). The 2M-sample
// block follows from y by the MDCT symmetry (the filterbank does it).
void acodec_imdct_long(int32_t* buf, int* exp);
void acodec_imdct_short(int32_t* buf, int* exp);
// The same DCT-IV on a radix-8 block-floating-point FFT of M/2 points
// (decimation in frequency: three stages for M = 1024, two for M = 128; the
// pre-rotation inside the first stage, the post-rotation inside the last;
// the middle stage halves its input just as much as its growth needs; Q31
// twiddles with rounding): the cheap transform of the AAC filterbank. work
// holds M words of scratch; the result is in place, y = out x 2^exp (set).
// M = 1024 or 128; other sizes leave buf untouched with exp 0.
void acodec_imdct_radix8(int32_t* buf, int m, int32_t* work, int* exp);
// Pre-rotation of M real lines into M/2 complex values (halving products;
// exp + 1, flag = headroom flag).
void acodec_imdct_prerot(int32_t* buf, int m, const int32_t* tw, int* flag, int* exp);
// Post-rotation of M/2 complex FFT outputs into M real lines: halves the
// inputs first when flag is set (exp + 1); halving products (exp + 1).
void acodec_imdct_postrot(int32_t* buf, int m, const int32_t* tw, int* flag, int* exp);

// Windowing fold: for i < n with w1 = win_a[i], w2 = win_b[2n-1-i],
// x1 = buf[n+i], x2 = buf[n-1-i]: out[n-1-i] = 2(hi(w2 x2) - hi(w1 x1)),
// out[n+i] = 2(hi(-w2 x1) - hi(w1 x2)), saturating.
void acodec_window_fold(const int32_t* win_b, const int32_t* win_a, int32_t* out, const int32_t* buf, int n);

// Bit-serial Huffman decoding over a tree of signed-byte pairs: from node
// 0, each bit moves to tree[2 node + bit] until the entry is negative;
// returns that entry + 64. next_bit reads one bit from ctx.
int acodec_huff_tree(const int8_t* tree, int (*next_bit)(void* ctx), void* ctx);

}  // namespace acodec
