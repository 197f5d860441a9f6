// The JPEG Huffman re-coder: rewrites a baseline JPEG whose Huffman tables
// are not the standard ones into the same picture coded with the standard
// tables of ITU-T T.81 Annex K, without decoding a coefficient (each
// symbol is decoded with the picture's tables and written with the
// standard code; the extra bits are copied). It works in place: the result
// overwrites the picture from its start and never passes the point up to
// which the input has been read; output waits in a ring in the caller's
// work memory. State is static: one picture at a time, in the caller's
// task; the caller may stop between slices.
#pragma once

#include <cstdint>

#include "src/mw/formats/exif/exif_image.h"

// Builds the standard encoder tables (once, before the first use).
void jpeg_transcode_init_tables();
// The picture (SOI at 0) and its segment record; work memory of at least
// 1024 bytes (the output ring: the largest power of two not above it); at
// most dst_limit bytes may be written. 0, or -1 (a scan or table that is
// not baseline with ids 0 and 1, three components 1-3).
int jpeg_transcode_setup(uint8_t* picture, uint8_t* work, uint32_t work_size, uint32_t dst_limit,
                         const jpeg_seg_info_t* seg);
// Re-codes up to (MCUs >> shift) MCUs (at least one). 0, or -1.
int jpeg_transcode_run_slice(uint32_t shift);
// Re-codes the rest and ends the picture: its size (EOI included), or -1.
int jpeg_transcode_finish();
