// The AVI muxer (format module `AVIMUX`): writes a recording from the
// encoder's IAV objects into an AVI file with OpenDML indexes. Media chunks
// go to the file from its first byte while the per-chunk index waits in the
// movie record's INDEX_BUFFER and spills to the temporary index file; at
// close whole clusters are inserted in front of the data for the headers,
// the standard indexes and the private record (key-frame list and
// composition offsets), so no media byte ever moves.
//
// The media context is the movie record `fmt_movie_t`. Process and close
// run in the mux manager's task; set and func in the application's task,
// under the module mutex (which close holds throughout).
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

struct fmt_movie_t;

enum : uint32_t {
  AVIMUX_MAX_DEFAULT = 2,
  AVIMUX_UDTA_SLOTS = 5,
  AVIMUX_UDTA_LIMIT = 256,
  AVIMUX_MISC_MAX = 2,  // data tracks the instance holds
  // Module parameters (set with handle 0).
  AVIMUX_SET_UDTA_LIMIT = 0xb3002012,
  AVIMUX_SET_HEAD_FRONT = 0xb3002040,
  AVIMUX_SET_PRIV = 0xb3002041,
  AVIMUX_SET_SPLIT_MB = 0xb3002042,
  // Module commands (func with handle 0).
  AVIMUX_FUNC_CUT_MS = 0xb3001212,
  AVIMUX_FUNC_UDTA_ADD = 0xb3001213,
  AVIMUX_FUNC_UDTA_DEL = 0xb3001214,
  AVIMUX_FUNC_THUMB = 0xb3001216,
  AVIMUX_FUNC_DURATION = 0xb3001218,
  AVIMUX_THUMB_RESERVE = 0x40000,  // the application's thumbnail reserve
  AVIMUX_THUMB_MAX = 16u << 20,    // the largest thumbnail reserve taken
};

// A maker-data entry (func 0xb3001213): tag (written big-endian), size and
// the bytes, copied at the call.
struct avimux_udta_t {
  uint32_t tag, size;
  const void* data;
};

// The duration estimator (func 0xb3001218): enc_duration_callback's shape.
using avimux_duration_fn = int (*)(int rate, int split_size, int index_capacity, int index_bps, int index_used,
                                   int* duration, int* reserved, int* working);

extern const FMT_DESC fmt_avimux_desc;

int fmt_avimux_init();
int fmt_avimux_set(FMT_CONTEXT* h, uint32_t code, mw_arg value);
int fmt_avimux_get(FMT_CONTEXT* h, uint32_t code, void* out);
int fmt_avimux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg);
int fmt_avimux_open(FMT_CONTEXT* h);
// The video frames written by this call, or -1, -2 (not ready), -3 (size
// limit), -4 (max_vcfno), -5 (time stamps near 2^32), -6 (all ended).
int fmt_avimux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg);
int fmt_avimux_close(FMT_CONTEXT* h);
// Rebuilds a recording cut off by a power loss or a pulled card from its
// temporary index file (m restored from the index's movie record, with the
// index open in m->idx and m->idx_func) into a finished AVI file, written
// through the stream s with context h. 0, or negative (the raw file and
// the index stay; the index is reset): EDT_RECOVER_NOTHING when the index
// holds no whole group of pictures the movie could keep.
int fmt_avimux_recover(fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h);

// Power-on state of the module (tests: a fresh boot).
void fmt_avimux_reset();
