// Polyphase synthesis filterbank of the MPEG audio decoder (layers I-III):
// 32 subband samples of one channel and time slot into 32 PCM samples.
#pragma once
#include <cstdint>

namespace mpadec {

// The matrixing of each slot is V[i] = sum_k cos((16 + i)(2k + 1) pi / 64)
// S[k], i = 0..63; all 64 values follow from the 32-point DCT
// X[m] = sum_k cos(m (2k + 1) pi / 64) S[k]: V[i] = X[16 + i] (i < 16),
// V[16] = 0, V[i] = -X[48 - i] (17..48), V[i] = -X[i - 48] (49..63). Only X
// is kept: x[ch][m] holds X[m] of the last 16 slots twice (columns slot and
// slot + 16) so the 16 slots from the newest one are contiguous.
struct mpa_synth_t {
  int32_t x[2][32][32];  // Q24
  int32_t slot;          // 0..15, stepped once per slot
};

void mpa_synth_init(mpa_synth_t* s);
// One slot of one channel: subband samples are Q24. Channel 0 steps the
// slot index first (channel 1 of the same slot then shares it); the 32
// samples go to the channel's half (0 left, 1 right) of 32 interleaved
// stereo frames (16-bit) at byte offset *offset of out_base; *offset grows
// by 128.
void mpadec_synth(mpa_synth_t* s, const int32_t* subband, int channel, int16_t* out_base, uint32_t* offset);
// One slot of both channels (mpadec_synth of the left, then the right
// channel into the same frames); *offset grows by 128.
void mpadec_synth_stereo(mpa_synth_t* s, const int32_t* left, const int32_t* right, int16_t* out_base,
                         uint32_t* offset);
// One channel: the same samples in both halves of each frame.
void mpadec_synth_mono(mpa_synth_t* s, const int32_t* subband, int16_t* out_base, uint32_t* offset);

}  // namespace mpadec
