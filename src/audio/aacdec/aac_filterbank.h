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

void aac_filterbank_init(aac_filterbank_state* st);
// ONLY_LONG, LONG_START and LONG_STOP frames: 1024 Q31 samples of the
// channel's aligned spectrum (destroyed) to out[n * stride]; scratch holds
// 1024 words. Returns the window sequence.
int aac_filterbank_long(aac_filterbank_state* st, aac_channel_data_t* ch, int32_t* out, int stride, int32_t* scratch);
// EIGHT_SHORT frames; scratch holds 2048 words.
void aac_filterbank_short(aac_filterbank_state* st, aac_channel_data_t* ch, int32_t* out, int stride, int32_t* scratch);

}  // namespace aacdec
