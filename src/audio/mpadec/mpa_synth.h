// Polyphase synthesis filterbank of the MPEG audio decoder (layers I-III):
// 32 subband samples of one channel and time slot into 32 PCM samples.
#pragma once
#include <cstdint>

namespace mpadec {

struct mpa_synth_t {
  int32_t v[2][1024];  // matrixing output of the last 16 slots, Q26
  int32_t slot;        // 0..15, stepped by channel 0
};

void mpa_synth_init(mpa_synth_t* s);
// Subband samples are Q28. Writes 32 16-bit samples to out_base at byte
// offset *offset (channel 0 the left, channel 1 the right slots of
// interleaved stereo frames); *offset grows by 128.
void mpadec_synth(mpa_synth_t* s, const int32_t* subband, int channel, int16_t* out_base, uint32_t* offset);
// The same samples in both slots of each frame.
void mpadec_synth_mono(mpa_synth_t* s, const int32_t* subband, int16_t* out_base, uint32_t* offset);
// Matrixing: V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k], i = 0..63.
void mpadec_dct32(const int32_t* in, int32_t* v);

}  // namespace mpadec
