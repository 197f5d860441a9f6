// AAC decoder filterbank: inverse MDCT, windowing for the four window
// sequences and both shapes, and overlap-add with the previous frame.
#pragma once
#include <cstdint>

#include "aac_syntax.h"

namespace aacdec {

struct aac_filterbank_state {
  const int32_t* win[4];  // long sine, long KBD, short sine, short KBD
  int32_t overlap[1024];  // windowed second half of the previous block, output scale
  int8_t overlap_small;   // 1: every overlap word in [-2^30, 2^30)
  int8_t prev_shape;
  int8_t prev_sequence;
};

// A Q31 sample doubled and rounded to 16 bits, saturating:
// (2v + 0x8000) >> 16 = (v + 0x4000) >> 15.
inline uint32_t aac_pcm16(int32_t v) {
  int32_t r = static_cast<int32_t>((static_cast<int64_t>(v) + 0x4000) >> 15);
  if (__builtin_expect(static_cast<uint32_t>(r + 32768) > 65535u, 0)) r = r > 0 ? 32767 : -32768;
  return static_cast<uint16_t>(r);
}

// Where a channel's 16-bit samples go in the words of a PCM frame.
enum { AAC_PCM_LOW = 0, AAC_PCM_HIGH = 1, AAC_PCM_BOTH = 2 };  // first of two (high half 0), second, mono
// The 16-bit forms of n Q31 samples into pcm as half says.
void aac_pcm_put(uint32_t* pcm, const int32_t* v, int n, int half);

void aac_filterbank_init(aac_filterbank_state* st);
// ONLY_LONG, LONG_START and LONG_STOP frames: 1024 Q31 samples of the
// channel's aligned spectrum (destroyed) to out[n * stride]; scratch holds
// 1024 words. With pcm set, the samples go to pcm instead as 16-bit halves
// (aac_pcm_put; out may or may not be written). Returns the window sequence.
int aac_filterbank_long(aac_filterbank_state* st, aac_channel_data_t* ch, int32_t* out, int stride, int32_t* scratch,
                        uint32_t* pcm = nullptr, int half = AAC_PCM_LOW);
// EIGHT_SHORT frames; scratch holds 2048 words.
void aac_filterbank_short(aac_filterbank_state* st, aac_channel_data_t* ch, int32_t* out, int stride, int32_t* scratch,
                          uint32_t* pcm = nullptr, int half = AAC_PCM_LOW);

}  // namespace aacdec
