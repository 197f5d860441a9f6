// The AVCHD demuxer (format module `AVCHDDEMUX`): plays the camcorder's
// AVCHD clips, M2TS files of 192-byte source packets (a 4-byte arrival
// time stamp in front of each transport packet) with the clip information
// file beside them. The clip information gives the GOP values, the coding
// parameters and, through its EP map, the packet and time of every entry
// point (I picture); the packets are fed as the TS demuxer feeds its
// 188-byte packets (the same picture, audio and misc framing), and the
// entry points stand in its table of I pictures from the start, so time
// search and trick play reach every part of the clip at once.
//
// Process runs in the player's demux task on the instance's own record;
// the module mutex guards only the module state and the slot search.
#pragma once

#include <cstdint>

#include "src/mw/formats/ts/clpi.h"
#include "src/mw/formats/ts/tsdemux.h"

enum : uint32_t {
  AVCHDDEMUX_PACKET = 192,
};

// The movie record: the stream's and the clip information's.
struct avchddemux_movie_t {
  tsdemux_movie_t ts;
  char16_t clpi_name[64];
  const STREAM_DESC* clpi;  // the clip-information stream
  STREAM_CONTEXT* clpi_h;
  clpi_info_t info;  // what the clip information says
};

extern const FMT_DESC fmt_avchddemux_desc;
int fmt_avchddemux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg);
void fmt_avchddemux_reset();
fmt_movie_t* fmt_avchddemux_movie(const FMT_MOVIE_CTX* mc);

// Reads what the demuxer takes of the clip information (GOP values, coding
// parameters, segments, the EP map's entry points into the table of c):
// 0, or -1 with the error flag 1 (no file, a short file, a wrong stream
// type, entry points beyond the clip).
int avchddemux_read_clpi(avchddemux_movie_t* a, tsdemux_ctx* c);
// The packet numbers of entry points from their coarse entry's SPN and
// their fine entry's 17 bits, each not below the one before it.
uint32_t avchddemux_entry_spn(uint32_t coarse_spn, uint32_t fine_bits, uint32_t previous);
// Sets up an open record (the clip stream and the clip-information stream
// given) and runs one process call on it.
void avchddemux_start(tsdemux_ctx* c, avchddemux_movie_t* a);
int avchddemux_process(tsdemux_ctx* c, avchddemux_movie_t* a, uint32_t mode, uint32_t arg_a, uint32_t arg_b);
