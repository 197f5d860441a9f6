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
  // Process modes of this module beside the frame's and the TS demuxer's:
  // the tables re-aligned with the play position after a search.
  AVCHDDEMUX_OP_FW_SYNC = 12,
  AVCHDDEMUX_OP_BW_SYNC = 13,
  // The stream's parameters taken from another movie record (its address
  // the first argument).
  AVCHDDEMUX_OP_TAKE_PARAMS = 17,
};

// The AVCHD demuxer's own record of an instance: the stream's movie
// record, the clip information and the packet-count table of trick play.
struct fmt_avchddemux_ctx {
  tsdemux_movie_t ts;
  char16_t clpi_name[64];
  const STREAM_DESC* clpi;  // the clip-information stream
  STREAM_CONTEXT* clpi_h;
  clpi_info_t info;  // what the clip information says
  // The packet-count table: the packet number of each entry point from a
  // fine index on, in clip order.
  uint32_t* table;          // nullptr until the first build
  void* table_block;        // the heap block to release at close (nullptr: given by the caller)
  uint32_t table_cap;       // entries the table holds
  uint32_t idr_mark;        // table fill when the last IDR picture was fed from it
  uint32_t table_fill;      // entries in the table
  uint32_t table_cursor;    // next entry to feed
  uint32_t table_complete;  // 1: the table reaches the end of the clip
  uint32_t iidr_cnt;        // fine index of the current entry point
  uint32_t next_window;     // fine index at which the next window starts
  uint32_t coarse_done;     // coarse entries a builder consumed
  uint8_t table_seg;        // time-base segment the table is built for
  uint32_t table_start;     // fine index of the table's first entry
  uint8_t at_seg_start;     // the backward table starts at the segment's first packet
  // The trick state: 0 normal play, 1 every or the anchor pictures forward,
  // 2 the I pictures forward from the table, 3 the same skipping IDR
  // periods; N + 1 backward GOP windows, N + 2 the I pictures backward
  // from the table, N + 3 the same skipping IDR periods.
  uint32_t trick;
};

extern const FMT_DESC fmt_avchddemux_desc;
int fmt_avchddemux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg);
void fmt_avchddemux_reset();
fmt_movie_t* fmt_avchddemux_movie(const FMT_MOVIE_CTX* mc);

// Reads what the demuxer takes of the clip information (GOP values, coding
// parameters, segments, the EP map's entry points into the table of c):
// 0, or -1 with the error flag 1 (no file, a short file, a wrong stream
// type, entry points beyond the clip).
int avchddemux_read_clpi(fmt_avchddemux_ctx* a, tsdemux_ctx* c);
// The packet numbers of entry points from their coarse entry's SPN and
// their fine entry's 17 bits, each not below the one before it.
uint32_t avchddemux_entry_spn(uint32_t coarse_spn, uint32_t fine_bits, uint32_t previous);
// Builds the forward packet-count table of `capacity` bytes (capacity / 4
// entries) from fine index iidr_cnt of segment table_seg, reading the EP
// map of the clip information. The table block is taken from the heap on
// first use. The segment index (0 for the first), -1 when the clip has no
// CPI (no table), or 0 with the error flag 1 (no such segment, a short or
// unreadable file, no memory).
int fmt_avchddemux_build_fw_pktcnt_table(fmt_avchddemux_ctx* a, uint32_t capacity);
// Builds the backward packet-count table of `capacity` bytes ending at
// fine index iidr_cnt (exclusive; 0: the segment's end, iidr_cnt then 1)
// of segment table_seg: the entry points before the current position, as
// many as fit, walked downwards from the fill. pktcnt becomes the last
// entry. The window's first fine index (next_window and table_start too);
// 0 and no table when the clip has no CPI; 0 with the error flag 1 as the
// forward table.
int fmt_avchddemux_build_bw_pktcnt_table(fmt_avchddemux_ctx* a, uint32_t capacity);
// The table capacities (bytes) of the forward and the backward table for
// a clip of `total` entry points, the backward one ending at `iidr_cnt`.
uint32_t avchddemux_fw_capacity(uint32_t total);
uint32_t avchddemux_bw_capacity(uint32_t total, uint32_t iidr_cnt);
// Trick play from the tables (avchddemux_trick.cpp): the I pictures alone
// forward (speed N and up) and backward, and the re-alignment of the
// tables with the play position (process modes 12 and 13). Pictures fed
// (fields counted), or -1 when the speed is not one they serve.
int avchddemux_trick(tsdemux_ctx* c, fmt_avchddemux_ctx* a, uint32_t dir, uint32_t speed, uint32_t count);
int avchddemux_fw_table_sync(tsdemux_ctx* c, fmt_avchddemux_ctx* a);
int avchddemux_bw_table_sync(tsdemux_ctx* c, fmt_avchddemux_ctx* a);
// Releases the table's heap block: 0, or -1 with the error flag 1.
int avchddemux_release_table(fmt_avchddemux_ctx* a);

// The start of a recording of `seconds` whose file was last modified at
// the FAT date and time words given: "yyyy-mm-dd " into date and
// "hh:mm:ss " into time (24 bytes each).
void avchddemux_start_text(uint16_t fat_date, uint16_t fat_time, double seconds, char* date, char* time);

// 1 when s is a decimal number: a leading '-' and then digits only (also
// none); else 0. The image test commands check their arguments with it.
int str_is_number(const char* s);

// Sets up an open record (the clip stream and the clip-information stream
// given) and runs one process call on it.
void avchddemux_start(tsdemux_ctx* c, fmt_avchddemux_ctx* a);
int avchddemux_process(tsdemux_ctx* c, fmt_avchddemux_ctx* a, uint32_t mode, uint32_t arg_a, uint32_t arg_b);
// Process mode 17: the clip parsed on first use, then its picture
// structure, width, height and entropy coding mode taken from the movie
// record `from`. 0, or -1 without a record.
int avchddemux_take_params(tsdemux_ctx* c, fmt_avchddemux_ctx* a, const tsdemux_movie_t* from);
