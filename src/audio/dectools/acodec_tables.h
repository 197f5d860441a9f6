// Constant tables shared by the audio decoders (generated, Q31).
#pragma once
#include <cstdint>

namespace acodec {

// exp(-2 pi i k / 512), k = 0..255, interleaved (re, im): the twiddles of
// every complex FFT up to 512 points (a smaller FFT takes every m-th entry).
extern const int32_t acodec_fft_twiddle[512];
// IMDCT rotations exp(-i pi (k + 1/8) / M) for M = 1024 (512 pairs) and
// M = 128 (64 pairs).
extern const int32_t acodec_imdct_rot_long[1024];
extern const int32_t acodec_imdct_rot_short[128];
// ((256 + i) / 512)^(4/3), i = 0..255, and 0x7fffffff: the mantissas of the
// inverse quantisers' |q|^(4/3), interpolated between entries.
extern const int32_t acodec_pow43_table[257];

}  // namespace acodec
