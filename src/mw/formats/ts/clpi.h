// The AVCHD clip information file: the companion of every clip of 192-byte
// source packets, which tells a player the clip's rate and length, its
// streams and their coding parameters, its time-base sequences and,
// through the entry-point map, the source packet at which each I picture
// starts. The AVCHD muxer's close writes it (clpi_write); the AVCHD
// demuxer reads it back (clpi_read) into a record of its own. Both use
// one code table for the video format and frame rate (tsmux_video_format
// and tsmux_frame_rate_code, the muxer's PMT bytes).
//
// All multi-byte fields are big-endian. Task context; no lock.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

struct fmt_movie_t;

enum : uint32_t {
  CLPI_HEADER_SIZE = 40,
  CLPI_CLIPINFO_AT = 40,
  CLPI_PRIVATE_SIZE = 32,
  CLPI_SEQ_AT = 252,  // one time-base sequence, two program streams
  CLPI_PROG_AT = 278,
  CLPI_CPI_AT = 340,
  CLPI_EXT_SIZE = 94,
  CLPI_MAX_SEQ = 8,         // time-base sequences a reader keeps
  CLPI_MAX_EP_STREAMS = 4,  // entry-point streams a reader keeps
  CLPI_STREAM_PID_VIDEO = 0x1011,
  CLPI_STREAM_PID_AUDIO = 0x1100,
  CLPI_EP_COARSE_MAX = 3072,  // coarse entries of the EP-map buffer
  CLPI_EP_FINE_AT = 0x6000,   // fine entries in the EP-map buffer
  CLPI_EP_FINE_MAX = 3072,
};

// What the writer puts into the file besides the movie record's values:
// where the entry points are, the clip's packets, its times and the two
// recorder and media-manager words.
struct clpi_src_t {
  // The entry points: in memory (coarse at ep, fine at ep + 0x6000) or,
  // when spilled, in the entry-point file of the movie (m->idx) from the
  // given offsets, read back through the buffer at ep (0x9000 bytes).
  uint8_t* ep;
  uint32_t coarse, fine;  // entry counts
  uint8_t spilled;
  uint32_t coarse_at, fine_at;  // entry-point file offsets of the tables
  uint32_t ep_flushed_coarse;   // entries of each table already in the file
  uint32_t ep_flushed_fine;     // (the rest still in the buffer)
  uint32_t packets;             // source packets of the clip
  uint32_t intime, outtime;     // 45 kHz
  uint32_t rec_word_a, rec_word_b;
  uint32_t media_value_a, media_value_b;  // media-manager words of ExtensionData
  uint8_t colour;
  uint8_t cc_flag;  // the caption flag
};

// One time-base (STC) sequence.
struct clpi_seq_t {
  uint32_t spn_stc_start;
  uint32_t start, end;  // 45 kHz
};

// One entry-point stream of the CPI: counts and where its tables are in
// the file (absolute offsets).
struct clpi_ep_stream_t {
  uint16_t pid;
  uint32_t coarse, fine;
  uint32_t coarse_at, fine_at;
};

// What the reader gives back.
struct clpi_info_t {
  uint32_t seq_at, prog_at, cpi_at, mark_at, ext_at;
  uint32_t ts_rate_bps;  // recording rate in bits per second
  uint32_t packets;      // number_of_source_packets
  uint8_t atc_delta;     // a following-clip entry is present
  // The private block.
  uint16_t M, N, gop_type;
  uint32_t idr_interval, bitrate, rec_word_a, first_size, vcfno, acfno, rec_word_b;
  uint8_t colour;
  // SequenceInfo.
  uint32_t n_seq;
  clpi_seq_t seq[CLPI_MAX_SEQ];
  uint32_t cur_spn;     // SPN_STC_start of the last sequence
  uint32_t start, end;  // 45 kHz, of the last sequence
  uint64_t pts_off;     // start x 2 (90 kHz)
  // ProgramInfo (the streams the reader understands).
  uint32_t streams;
  uint8_t video_coding, video_format, frame_rate, aspect_code, cc_flag;
  uint32_t width, height;
  uint16_t mode;  // 1 frame pictures, 2 field pictures
  uint32_t rate, scale;
  uint16_t aspect_x, aspect_y;
  uint32_t audio_tag, channels, sample_rate;
  // CPI.
  uint32_t n_ep;
  clpi_ep_stream_t ep[CLPI_MAX_EP_STREAMS];
  uint32_t total_fine;
  // Derived.
  double frame_dur;      // 90 kHz
  uint32_t duration_ms;  // vcfno x frame duration
  // 1: a read failure or a value out of range (the file is not used).
  uint32_t error;
};

// Writes the clip information file name (UTF-16) for the movie m through
// the stream s on context h (opened with "w" and closed here). 0, or -1
// with m->error = 2 on a write or close failure.
int clpi_write(fmt_movie_t* m, const clpi_src_t* src, const STREAM_DESC* s, STREAM_CONTEXT* h, const char16_t* name);

// Reads the clip information file name through s on h (opened with "r"
// and closed here) into *out. 0, or -1 with out->error = 1.
int clpi_read(const STREAM_DESC* s, STREAM_CONTEXT* h, const char16_t* name, clpi_info_t* out);
// The same from bytes in memory (len of them).
int clpi_parse(const uint8_t* data, uint32_t len, clpi_info_t* out);

// The five digits of a clip number from its file name: the five characters
// before the last "." (or the last five); 0 with "Plist file number should
// be >=1" for a number below 1.
uint32_t clpi_clip_number(const char16_t* name);
