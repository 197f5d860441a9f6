// The movie record fmt_movie_t: the record a movie muxer instance works on
// (the owner's media context of a FMT_KIND_MOVIE format context). While
// recording, the Recorder Mux Manager keeps these records in its pool with
// the type word and the check word at their head.
//
// The fields here are those the mux side shares with every muxer: the
// IAV objects the frames come from and the counts through which a muxer
// tells what it took, which the mux manager then removes.
#pragma once

#include <cstdint>

enum : uint32_t {
  FMT_MOVIE_CHECK = 0x12345678,
  FMT_MOVIE_MISC_TRACKS = 2,
  FMT_INDEX_BUFFER_SIZE = 36864,
  FMT_NO_AUDIO_COUNT = 0xffffff,  // the audio count of a record without audio
};

// One misc (extra) track of a movie.
struct fmt_misc_track_t {
  uint32_t type;
  uint32_t iav_obj;
  uint32_t ring_base, ring_limit;
  uint32_t buf_count, total_count;
  uint32_t sample_dur;  // 90 kHz
  uint64_t next_ts;
  uint16_t taken;  // frames written and not yet removed from the object
};

struct fmt_movie_t {
  uint32_t type;   // FMT_KIND_MOVIE
  uint32_t check;  // FMT_MOVIE_CHECK
  uint32_t role;   // 0 primary, 1 secondary, 2 thumbnail movie
  uint32_t video_obj, video_base, video_limit;
  uint32_t audio_obj, audio_base, audio_limit;
  // Audio frames the muxer wrote and the mux manager has not removed yet;
  // the muxer's next audio frame is frame audio_count + 1 of the object.
  uint32_t audio_count;
  uint32_t max_vcfno;  // the maximum video sample count of the file
  uint8_t misc_count;
  fmt_misc_track_t misc[FMT_MOVIE_MISC_TRACKS];
  uint8_t* index_buf;  // INDEX_BUFFER (FMT_INDEX_BUFFER_SIZE bytes)
};
