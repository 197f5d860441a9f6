// Steps shared by the two recovery procedures (private to
// src/mw/formats/iso): the saved context, single index entries, the movie
// file, the work buffers, the trim of the clusters behind the cut.
#pragma once

#include <cstdint>

#include "src/mw/formats/iso/isomux.h"

struct iso_rec_t {
  fmt_movie_t* m;
  const char* who;
  ctx_fmt_isomux_t c;  // the context saved in the index file
  uint8_t* slot;
  void* slot_raw;
  uint8_t* unit;  // one 512-byte unit of the index file
  void* unit_raw;
  uint32_t loaded = 0xffffffffu;
  uint8_t* index;
  void* index_raw;
  uint64_t size;  // the movie file's size
  bool open, index_closed, iso;
};

// Takes the buffers, reads the saved context, points the movie's sink at s.
int iso_rec_begin(iso_rec_t* r, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, const char* who);
// Four bytes of the index file at offset (inside the index).
int iso_rec_read(iso_rec_t* r, uint32_t offset, uint8_t* out4);
// Opens the movie file "r+" and reads its size.
int iso_rec_open(iso_rec_t* r);
// The index buffer for the moov writers and the read-back buffer.
int iso_rec_buffers(iso_rec_t* r);
// Seeks to end_pos, closes the file and waits until it is written.
int iso_rec_close_file(iso_rec_t* r);
// Closes the index, deletes the clusters behind end_pos and closes the
// tail with a free box (zero-filled when asked).
int iso_rec_trim(iso_rec_t* r, uint32_t cs, bool zero_fill);
// Releases everything; on failure prints the write-error line. result.
int iso_rec_end(iso_rec_t* r, int result);
// Regions first..first+n-1 (ISO regions, then MS-MP4 tables) lie in the
// index, in order, whole entries.
bool iso_rec_regions_sane(const ctx_fmt_isomux_t& c, uint32_t first, uint32_t n);
