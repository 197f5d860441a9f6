// Inside the AVCHD editing formats: a clip information file read into
// memory with its entry-point map, the map's entries in full, and the
// packet steps the divide and the recovery share.
#pragma once

#include <cstdint>

#include "src/fio/fs/ff.h"
#include "src/mw/formats/ts/clpi.h"

struct fmt_movie_t;

// A clip information file in a pool block.
struct avchd_clpi_t {
  uint8_t* data;
  uint32_t len;
  clpi_info_t info;
  const clpi_ep_stream_t* ep;  // the video's entry points (nullptr: none)
};
// Reads and parses the file through the edit's stream: 0 / -1.
int avchd_clpi_load(const char16_t* name, avchd_clpi_t* c);
void avchd_clpi_free(avchd_clpi_t* c);
// The movie values the packet and clip-information writers take.
void avchd_clpi_movie(const avchd_clpi_t& c, fmt_movie_t* m);
// A time from the clip's start as a PTS of its time-base sequences.
uint64_t avchd_clpi_abs_time(const clpi_info_t& in, uint32_t t);

// One entry point in full.
struct avchd_entry_t {
  uint64_t pts;  // the map's precision (512 ticks)
  uint32_t spn;
  uint32_t word;    // its fine entry as stored
  uint32_t coarse;  // the coarse entry it belongs to
};
// Every entry of the map into out (the fine count of them): 0 / -1.
int avchd_clpi_entries(const avchd_clpi_t& c, avchd_entry_t* out);
// 1 when the clip at path (its clip information c, its entries e) has open
// GOPs: the GOP order check at its second entry point (the first after the
// clip's own start, which has no picture before it) finds a B picture
// right behind the I picture in the file, one shown before it, so that
// each entry point after the first has N x its GOP index - (M - 1)
// pictures before it in the file. 0 for closed GOPs, a clip without B
// pictures (M of 1) or with fewer than two entry points.
int avchd_open_gop(const char16_t* path, const avchd_clpi_t& c, const avchd_entry_t* e);

// Source packet n of an open clip: 0 / -1.
int avchd_read_packet(FF_FILE* f, uint32_t n, uint8_t* p);
// Null packets appended to a clip of *pktcnt packets up to the next
// multiple of 32, their arrival time stamps going on from the last
// packet's by the packet period of the rate: 0 / -1.
int avchd_pad_end(const char16_t* path, uint32_t* pktcnt, uint32_t rate_bps);
// The PTS of the first video PES at or after packet P of a clip of total
// packets: 0 / -1.
int avchd_entry_pts(const char16_t* path, uint32_t P, uint32_t total, uint32_t* pts);
// The packets [u, v) of the sound frame a cut at packet P goes through
// (the frame begins before P and goes on behind it); u = v = 0 when no
// frame is cut or the span is not one of plain sound packets. 0 / -1.
int avchd_sound_span(const char16_t* path, uint32_t P, uint32_t total, uint32_t* u, uint32_t* v);
// Hides those packets as null packets (only their PID changes), or shows
// them again (the first as the frame's start). 0 / -1.
int avchd_sound_hide(const char16_t* path, uint32_t u, uint32_t v, bool hide);
