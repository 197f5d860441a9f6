// Index helpers of the muxers and demuxers: writes at any byte offset of an
// index implementation whose transfers are whole 512-byte units, loading an
// index from a stream, and the recording-duration estimate that keeps a
// recording within the card's free space and the index capacity.
// Task context.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

// Writes size bytes of src at byte offset `offset` of the index: a head
// that does not start on a unit is merged into its unit (read, patch,
// write). The last result of the table's write (negative on failure).
int fmt_idxfile_write(uint32_t offset, uint32_t size, const void* src, INDEX_CONTEXT* ctx, const MW_INDEX_OPS* ops);

// Seeks the index stream to `offset` from its start and reads size bytes:
// the bytes read or a negative error.
int fmt_demux_load_index(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size, uint32_t offset, void* buf);

// Sizes in KiB, rate in KiB/s, durations in seconds (see the source). 0 or -1.
int enc_duration_callback(int rate, int split_size, int index_capacity, int index_bps, int index_used, int* duration,
                          int* reserved, int* working);
