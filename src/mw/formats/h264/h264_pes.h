// The PES header reader of the AVCHD demuxer: one PES header from the
// clip stream, its 33-bit time stamps, and the audio or video times the
// demuxer keeps (audio from its frame counter, video from the stamp and
// the clip's segment table).
//
// The AVCHD demuxer's movie context is not in the tree yet: the reader
// works on a record holding exactly the values it uses of it, which that
// context will carry.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

enum : uint32_t { H264_PES_SEGMENTS = 8 };

struct h264_pes_ctx_t {
  const STREAM_DESC* clip;  // positioned at the first byte of a PES packet
  STREAM_CONTEXT* clip_h;
  uint32_t audio_tag;  // 0x00FF AAC, 0x0001 LPCM, 0x2000 AC-3, 0 other
  uint32_t error;
  double vdelta, adelta;  // frame durations, 90 kHz
  uint64_t vbase, abase;  // base times, 90 kHz
  int32_t vframes, aframes;
  uint8_t seg_count, seg_index;
  uint32_t seg_first_packet[H264_PES_SEGMENTS];
  uint32_t seg_start_pts[H264_PES_SEGMENTS];
  uint32_t packet;
  uint32_t counter;
  uint16_t counter_limit;
  // Written.
  uint64_t audio_time, video_end, video_pts;
  uint64_t pts;  // the PES header's 33-bit PTS
};

struct h264_pes_frame_t {
  int32_t payload;       // audio: the payload size
  uint32_t seg_changed;  // video: the segment advanced
};

// Reads one PES header (kind 0 audio, 1 video): the bytes consumed (14 or
// 19 with the optional header, plus 3 or 4 for audio), 6 for a packet that
// is no PES, 9 for PTS_DTS_flags 0 or 1, 0 after a wrong marker nibble
// ("get_pts_dts_frompes fail", error set).
uint32_t get_pts_dts_frompes(h264_pes_ctx_t* ctx, uint32_t kind, h264_pes_frame_t* frame);
