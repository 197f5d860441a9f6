// The playback-capture kind's command switch: the stores of a picture
// captured from playback (qualities, file format and stream of track type
// 6, the 448-byte JPEG record with its three quantisation tables). Every
// code but MW_REC_GET_STATE answers -1, the store done all the same.
#pragma once

#include <cstdint>

#include "src/mw/core/mw_types.h"
#include "src/mw/recorder/rec_kind.h"

enum : uint32_t {
  REC_PBCAP_TRACK_TYPE = 6,
  REC_PBCAP_JPEG_BYTES = 448,
};

// The JPEG record: sizes and quality bytes, then the main, screennail and
// thumbnail quantisation tables.
struct rec_pbcap_jpeg_t {
  uint8_t head[64];
  uint8_t qtable[3][128];
};
static_assert(sizeof(rec_pbcap_jpeg_t) == REC_PBCAP_JPEG_BYTES, "the JPEG record is 448 bytes");

struct rec_pbcap_ctx_t {
  rec_inst_hdr_t hdr;
  uint8_t q_main, q_thumb, q_screen;
  uint8_t setup_byte_b, capture_byte;
  uint32_t format;
  char16_t name[5];
  uint32_t stream;
  rec_pbcap_jpeg_t* jpeg;
};

// The request of MW_REC_SET_FILE_FORMAT and MW_REC_SET_STREAM: the track
// type first.
int rec_pbcap_cmd(rec_pbcap_ctx_t* c, uint32_t code, mw_arg param);
