// The software picture converter: scales and rotates 8-bit and 16-bit
// pixel bitmaps in DRAM by nearest-neighbour replication, with an optional
// colour key, and picks single-pixel converters between bitmap formats.
// The graphics blending buffer, the GUI objects and the photo player draw
// with it. Reached directly and through the system commands 0xb0001091
// (sw_converter_run) and 0xb0001092 (mw_set_sw_converter).
//
// Any task; the working data lives on the caller's stack (about 3 KiB for
// scaling, 3 KiB more for rotation). The pixel converter selection is one
// static record without a lock: selections from two tasks overwrite each
// other.
#pragma once

#include <cstdint>

enum : uint32_t {
  SW_CONV_MAX_W = 1920,  // horizontal counts of a scale plan
  SW_CONV_MAX_H = 1082,  // vertical counts of a scale plan
  SW_CONV_ROT_ROWS = 1920,
  SW_CONV_ROT_COLS = 1080,
  SW_PIXFMT_COUNT = 12,
};

// Operation codes: 8-bit pixels scaled and rotated by 0, 90, 180 and 270
// degrees clockwise, then the same for 16-bit pixels.
enum : uint32_t {
  SW_CONV_8_0 = 1000,
  SW_CONV_8_90 = 1090,
  SW_CONV_8_180 = 1180,
  SW_CONV_8_270 = 1270,
  SW_CONV_16_0 = 2000,
  SW_CONV_16_90 = 2090,
  SW_CONV_16_180 = 2180,
  SW_CONV_16_270 = 2270,
};

// One job, owned by the caller. Widths, x positions, pitches and row
// lengths in bytes; heights and y positions in rows. Base addresses are
// DRAM bus addresses.
struct SW_CONV_JOB {
  uint32_t src_base, src_pitch, src_width, src_height;
  uint32_t dst_base, dst_pitch, dst_width, dst_height;
  uint32_t crop_x, crop_y, crop_w, crop_h;  // the part of the source drawn
  uint32_t dst_x, dst_y;                    // where it starts (inputs and results)
  uint32_t out_len, out_rows;               // results; out_len an input in placement 2
  uint32_t op;                              // SW_CONV_*
  uint32_t keyed;                           // 1: source pixels equal to key are not drawn
  uint32_t key;
  uint32_t place;  // 1 align the crop to whole groups, 2 keep dst_x/dst_y/out_len, else from 0
};

// The scale plan of one job: count i of a table is the number of
// destination pixels (rows) source position i of a group gives.
struct SW_SCALE_PLAN {
  uint32_t src_gw, dst_gw, src_gh, dst_gh;
  uint8_t bpp;
  uint8_t shift;
  uint8_t hcount[SW_CONV_MAX_W];
  uint8_t vcount[SW_CONV_MAX_H];
  uint32_t keyed, key;
};

// Draws the job and fills its results. 0; -1 for an unknown operation code
// (the 16-bit codes' byte fields are still halved and doubled), and -1
// without drawing for a source beyond the plan's tables, a zero size, or
// buffers outside DRAM. Writes stay inside the destination's width and
// height; the crop is limited to the source.
int sw_converter_run(SW_CONV_JOB* job);

// A converter from one pixel value to another.
typedef uint32_t (*SW_PIXCONV_FN)(uint32_t v);

// Selects the converter from source format to destination format (palette
// of 3-byte entries and alpha table of bytes at DRAM bus addresses, fixed
// value F). 0, or -1 with the identity converter for formats out of range
// or a pair without a converter.
int mw_set_sw_converter(uint8_t src_fmt, uint8_t dst_fmt, uint32_t palette, uint32_t alpha, uint8_t fixed,
                        SW_PIXCONV_FN* out);

// The record of system command 0xb0001092 (the out pointer in p2).
struct SW_PIXCONV_REQ {
  uint32_t src_fmt, dst_fmt, palette, alpha;
  uint8_t fixed;
};
int sw_pixconv_cmd(const SW_PIXCONV_REQ* req, SW_PIXCONV_FN* out);
