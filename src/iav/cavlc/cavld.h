// CAVLC picture decoder: converts one coded H.264 Baseline picture (Annex B
// NAL units) into the word-based decode format the DSP rebuilds CAVLC
// pictures from, and the decoder context the playback glue owns.
//
// Every read is bounded by the NAL unit being parsed and every write by the
// output buffer; the TotalCoeff tables are sized by the work area handed to
// cavld_setup_work_area, and a stream whose pictures do not fit them is
// refused (CAVLD_ERR_LIMIT) instead of overrunning them.
#pragma once

#include <stdint.h>

// Error flags of the decoder context.
#define CAVLD_ERR_START_CODE 0x01u  // a NAL unit did not begin with 00 00 00 01
#define CAVLD_ERR_SYNTAX 0x02u      // SPS or PPS outside the accepted syntax
#define CAVLD_ERR_REFS 0x08u        // more than two active reference pictures
#define CAVLD_ERR_LIMIT 0x10u       // picture beyond the tables or buffers, or slice data malformed

#define CAVLD_SLICE_P 0u
#define CAVLD_SLICE_I 2u

// Work area: fixed pieces (bit readers, parameter-set records, the slice
// parser's records, the decoder context; 2,112 bytes) and an unassigned
// tail of 4,848 bytes around the macroblock-row map (1 byte per
// macroblock) and the TotalCoeff counts (16 luma and 8 chroma bytes per
// macroblock), which are sized by the area.
#define CAVLD_WORK_FIXED_BYTES (2112u + 4848u)
#define CAVLD_WORK_COUNT_BYTES_PER_MB 24u
#define CAVLD_WORK_BYTES_PER_MB (1u + CAVLD_WORK_COUNT_BYTES_PER_MB)
// Largest picture of the camera's recordings: 1920x1088, 8160 macroblocks.
#define CAVLD_MAX_MBS 8160u
#define CAVLD_WORK_BYTES (CAVLD_WORK_FIXED_BYTES + CAVLD_MAX_MBS * CAVLD_WORK_BYTES_PER_MB)

struct CAVLD_VERSION {
  char revision[8];  // "1410"
  const char* source;
};

struct CAVLC_DEC_CTX {
  uint8_t* in_first;  // input ring, first and last byte
  uint8_t* in_last;
  uint8_t* out_first;  // output ring, first and last byte
  uint8_t* out_last;
  uint8_t* pic_start;  // picture being decoded (first and last byte)
  uint8_t* pic_end;
  uint8_t* read_pos;   // next NAL unit
  uint8_t* out_start;  // converted picture in the output ring
  uint8_t* out_end;
  uint32_t* out_wp;  // output write position in the output buffer
  uint8_t* linear_buf;
  uint32_t* out_buf;  // output buffer and its size in bytes
  uint32_t out_buf_size;
  uint8_t* work_buf;
  uint32_t error;
  uint32_t slice_type;  // of the last picture decoded (2 = I)
  uint32_t pics_decoded;
  uint32_t nal_consumed;  // bytes consumed by the last NAL unit
  uint32_t out_len;       // bytes of the last converted picture
  CAVLD_VERSION version;
};

// Lays the work area out (size bytes, cavld_layout_work_area) and points
// the picture decoder at it; the largest picture accepted has
// (size - CAVLD_WORK_FIXED_BYTES) / CAVLD_WORK_BYTES_PER_MB macroblocks
// (rounded down to a multiple of 8). The area must stay for as long as the
// decoder is used.
void cavld_setup_work_area(CAVLC_DEC_CTX* ctx, uint8_t* work, uint32_t size);
void cavld_init(CAVLC_DEC_CTX* ctx);
void cavld_reset(CAVLC_DEC_CTX* ctx);
// Converts pic_start..pic_end (emulation prevention removed in place) into
// the output buffer from out_wp; out_wp is left after the picture and
// out_len gives its length.  Errors show in ctx->error.
void cavld_decode_picture(CAVLC_DEC_CTX* ctx);
