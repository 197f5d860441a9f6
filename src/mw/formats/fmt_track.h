// Track helpers of the muxers and demuxers: the level of a frame in its
// GOP, the extension of the encoder's 30-bit time stamps to 64-bit track
// time, and the reset of a context's running counters. Integer arithmetic only (scales are unsigned 16.16
// fixed point). Any context; a context belongs to one task.
#pragma once

#include <cstdint>

enum : uint32_t { FMT_GOP_MAX = 64, FMT_SCALE_ONE = 0x10000 };

struct FMT_GOP_CTX {
  uint16_t gop_len;      // N
  uint16_t hierarchy;    // non-zero: hierarchical GOP
  uint32_t first_frame;  // 1: frame 0 is the GOP's first
  uint8_t level[FMT_GOP_MAX + 2];
};

// Frame index 0 builds the level table and gives its length; k > 0 gives
// the level of frame k. -1 for a GOP length of 0 or beyond FMT_GOP_MAX.
int fmt_gop_level(FMT_GOP_CTX* ctx, uint32_t k);

struct FMT_TS_TRACK {
  uint64_t ref;         // R: reference stamp, 30-bit stamps are placed above it
  uint64_t first;       // the track's first stamp
  uint64_t last;        // the last extended stamp
  int64_t offset;       // composition offset
  uint32_t video_mode;  // bit 15: field coding
  uint32_t scale;       // 16.16; FMT_SCALE_ONE leaves D as it is
  uint32_t scale2;      // the second scale (reference update)
  uint32_t offset_disable;
  uint8_t b_frames;
  uint8_t mode;
  uint16_t gop_len;
  uint32_t first_frame;
  uint32_t frame_count;
  uint32_t frame_duration;
};

// The 30-bit stamp t as signed 64-bit time of the track (see the source).
int64_t fmt_mux_extend_ts(FMT_TS_TRACK* tr, uint32_t t);

enum : uint32_t { FMT_MAX_TRACK_RECS = 8 };

struct FMT_TRACK_REC {
  uint32_t run_a, run_b;  // the two running words of a track
};

struct FMT_RUN_CTX {
  uint32_t duration;     // bit 31: running
  uint32_t counters[7];  // frame counter, byte counters, flags
  uint8_t b_frames;
  int64_t time_a, time_b;  // cleared with one B frame
  uint32_t src_a, src_b;   // their stamps are unset while these are 0
  uint64_t stamp_a, stamp_b;
  uint32_t track_count;
  FMT_TRACK_REC tracks[FMT_MAX_TRACK_RECS];
};

// Clears the context's running counters before reuse. 0.
int fmt_stream_reset_tracks(FMT_RUN_CTX* ctx);
