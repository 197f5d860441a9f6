// Time conversions of the format framework (90 kHz ticks from a movie's
// time base and from the audio clock), the player's size rounding, the
// frame class of an encoded-frame descriptor and the MPEG-2 CRC of the
// transport-stream muxer. Integer arithmetic only. Any context.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_frame.h"
#include "src/mw/formats/fmt_cache.h"

// 2 for frame types 5 and 6 (the still pictures), else 1 when the stream
// index (bits 6-7 of word 4) is 1, else 0.
int fmt_frame_class(const bits_info_t* desc);
// n x (90,000 x frame ticks / time scale), the division first; 0 for a time scale of 0.
int64_t fmt_ticks_from_frames(const FMT_MOVIE_CTX* mc, int64_t n);
// One video frame in 90 kHz ticks: 90,000 x ticks per frame / time scale.
uint32_t fmt_frame_duration(const FMT_MOVIE_CTX* mc);
// End of frame n in 90 kHz ticks: (n + 1) x 90,000 x ticks per frame / time scale.
uint64_t fmt_frame_to_time(const FMT_MOVIE_CTX* mc, uint64_t n);
// The player's size rounding (see the source).
uint32_t fmt_fit_size(uint32_t value, uint32_t limit, uint32_t unit, uint32_t size);
// 90 kHz length of end - start counted in audio-clock units (256 x the
// sample rate: 44,100 or 48,000); truncated toward zero.
uint64_t REC_CALC(uint64_t time, uint64_t start, uint64_t end, uint32_t rate);
// CRC-32/MPEG-2; 0xFFFFFFFF for a length of 0 or less.
uint32_t crc32_mpeg2(const uint8_t* data, int len);

// Argument records of the general functions.
struct FMT_REC_CALC_REQ {
  uint64_t time, start, end;
  uint32_t rate;
};
struct FMT_FRAME_TIME_REQ {
  const FMT_MOVIE_CTX* mc;
  uint64_t n;
  uint64_t* out;
};
struct FMT_FIT_REQ {
  uint32_t value, limit, unit, size;
};
