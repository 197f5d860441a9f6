// Helpers of the MS-MP4 muxer shared by its writers, its sample path and
// the recovery (private to src/mw/formats/iso).
#pragma once

#include <cstdint>

#include "src/mw/formats/iso/isomux.h"

// Byte offset of table t in INDEX_BUFFER (the tables follow one another).
uint32_t msmp4_table_offset(const ctx_fmt_isomux_t* c, uint32_t t);
// Frame durations in 90 kHz ticks: video, and AAC (1024 samples; 1.0
// without audio).
double msmp4_vdur(const fmt_movie_t* m);
double msmp4_adur(const fmt_movie_t* m);
// The RAM capacities of the seven tables.
void msmp4_capacities(ctx_fmt_isomux_t* c, const fmt_movie_t* m);
// Writes the moov into the head reserve of the closed file (clusters
// inserted after the first one when it does not fit), the free filler and
// the mdat size; end_pos grows by the inserted bytes. 0 or negative.
int msmp4_write_head(ctx_fmt_isomux_t* c, fmt_movie_t* m, const char* who);
