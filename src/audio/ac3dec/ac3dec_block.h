// AC-3 decoder block reconstruction: the A/52 inverse transform (512-point
// and two 256-point), window and overlap-add of one channel.
#pragma once
#include <cstdint>

namespace ac3dec {

// 256 Q30 coefficients to 256 Q31 PCM samples of the block; delay holds
// the second half of the previous block's windowed output (Q30).
// The transforms' twiddles exp(+2 pi i 4j / 512), j = 0..95, (re, im) Q31.
extern const int32_t ac3dec_imdct_twiddle[192];

void ac3dec_imdct_block(const int32_t* coef, int blksw, int32_t* delay, int32_t* pcm);

}  // namespace ac3dec
