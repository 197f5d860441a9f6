// The EXIF demuxer: walks a JPEG/EXIF file once to find its primary
// picture, thumbnail and screennail (APP2 segments or the second image of
// an MPF file) and to collect its EXIF, GPS and MPF information into the
// image context, then copies one picture into an IAV decode object's
// bitstream ring behind an SOI of its own.
//
// Every length, offset and count of the file is checked against the file
// and its segment before it is used: a segment length below 2 or past the
// end, IFD offsets outside the APP1 segment, counts whose value would pass
// it, and MPF sizes larger than the file are refused (the picture or the
// tag is dropped, the parse fails when the primary picture cannot be
// found). Task context; the module's commands take its mutex.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/formats/exif/exif_image.h"

enum : uint32_t {
  MW_FMT_EXIFDEMUX_READ_CHUNK = 0xb3002060,
  MW_FMT_EXIFDEMUX_SLICE_SHIFT = 0xb3002061,
  EXIFDEMUX_CACHE_SIZE = 2048,
};

// Process modes.
enum : uint32_t {
  EXIFDEMUX_MODE_FULL = 2,
  EXIFDEMUX_MODE_THUMB = 3,
  EXIFDEMUX_MODE_SCREEN = 4,
};

// The parse through the context's source stream (open, positioned
// anywhere) with a cache of EXIFDEMUX_CACHE_SIZE bytes: fills the picture,
// EXIF and GPS fields, parsed = 1, valid = 1 on success. 0, or -1 (valid 0).
int exifdemux_parse_with(exif_image_t* im, uint8_t* cache);
// The same with the cache from pool 1.
int fmt_exifdemux_parse(exif_image_t* im);

// The segment record's DHT segment holds only the standard tables of
// ITU-T T.81 Annex K (combined, length 0x1a2, or one table of 0x1f / 0xb5).
bool exifdemux_dht_standard(const uint8_t* seg, uint32_t len);

int fmt_exifdemux_init();
int fmt_exifdemux_set_param(FMT_CONTEXT* h, uint32_t id, mw_arg value);
int fmt_exifdemux_get_param(FMT_CONTEXT* h, uint32_t id, void* out);
int fmt_exifdemux_func(FMT_CONTEXT* h, uint32_t cmd, mw_arg param);
int fmt_exifdemux_open(FMT_CONTEXT* h);
int fmt_exifdemux_close(FMT_CONTEXT* h);
int fmt_exifdemux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg a, mw_arg b);
const FMT_DESC* fmt_exifdemux_desc();
void exifdemux_reset();
