// Constant tables shared by the audio decoders (generated, Q31).
#pragma once
#include <cstdint>

namespace acodec {

// exp(-2 pi i k / 512), k = 0..255, interleaved (re, im): the twiddles of
// every complex FFT up to 512 points (a smaller FFT takes every m-th entry).
extern const int32_t acodec_fft_twiddle[512];
// exp(-2 pi i f k / 512) for f = 1..7 per butterfly k = 0..63, interleaved
// (re, im): the twiddles of the radix-8 decimation-in-frequency stages
// (span L takes every (512 / L)-th butterfly's fourteen words).
extern const int32_t acodec_fft_r8_twiddle[896];
// IMDCT rotations exp(-i pi (k + 1/8) / M) for M = 1024 (512 pairs) and
// M = 128 (64 pairs).
extern const int32_t acodec_imdct_rot_long[1024];
extern const int32_t acodec_imdct_rot_short[128];
// Q14 twiddle pairs of the out-of-place radix-4/8 FFT (cosine in the low
// half, sine in the high half): per radix-4 stage after the first, in order
// of increasing span L, and per butterfly k = 0..L/4-1, the pairs of
// exp(+2 pi i m k / L) with m = 2, 1, 3 for the legs 1, 2, 3. The radix-8 family's table
// covers the spans 32, 128 and 512, the radix-4 family's 16 and 64.
extern const uint32_t acodec_fft_q14_radix8[504];
extern const uint32_t acodec_fft_q14_radix4[60];
// ((256 + i) / 512)^(4/3), i = 0..255, and 0x7fffffff: the mantissas of the
// inverse quantisers' |q|^(4/3), interpolated between entries (the AAC
// decoder's table; the layer III requantiser uses the same one).
extern const int32_t aac_pow43_table[257];
// 256 / (257 + i), i = 0..255, Q31: the reciprocal of the divisors at the
// top of each of 256 steps of [0.5, 1), where fx_div_table starts.
extern const int32_t acodec_recip_table[256];

}  // namespace acodec
