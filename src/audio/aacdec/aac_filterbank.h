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
// The first halves of the frames whose previous block or own block has a
// short slope, written to out[n * stride], n = 0..1023. y is the long
// block's transform output at the output scale 2^(31 - sh) (the 2048
// samples by symmetry, as in aac_filterbank_long), st the state before the
// frame (its overlap and previous shape and sequence).
// ONLY_LONG or LONG_START after LONG_START or EIGHT_SHORT: the overlap's
// flat part and short slope plus the current long slope; from sample 576 on
// the current block alone (the overlap is zero there).
void aac_window_long_after_short(const aac_filterbank_state* st, const int32_t* y, int32_t* out, int stride, int sh);
// LONG_STOP after ONLY_LONG or LONG_STOP: the whole previous long half,
// plus the current block's short slope (samples 448..575) and flat part
// (576..1023).
void aac_window_stop_after_long(const aac_filterbank_state* st, const int32_t* y, int32_t* out, int stride, int sh);
// LONG_STOP after LONG_START or EIGHT_SHORT: samples 0..447 copied from the
// overlap, 448..575 the two short slopes, 576..1023 the current flat part.
void aac_window_stop_after_start(const aac_filterbank_state* st, const int32_t* y, int32_t* out, int stride, int sh);
// EIGHT_SHORT after ONLY_LONG or LONG_STOP: z (words 448..1023) holds the
// eight windows overlapped at the output scale; samples 0..447 are the
// previous long half alone, 448..1023 that half plus the windows.
void aac_window_short_after_long(const aac_filterbank_state* st, const int32_t* z, int32_t* out, int stride);
// Copies 64 words to dst[i * stride].
void aac_copy_strided(int32_t* dst, int stride, const int32_t* src);

// EIGHT_SHORT frames; scratch holds 2048 words.
void aac_filterbank_short(aac_filterbank_state* st, aac_channel_data_t* ch, int32_t* out, int stride, int32_t* scratch,
                          uint32_t* pcm = nullptr, int half = AAC_PCM_LOW);

}  // namespace aacdec
