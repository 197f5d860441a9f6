// The sound record: the media context of a FMT_KIND_AUDIO format context
// when a sound recording is muxed (the audio muxers' input). The recorder
// fills it; a muxer reads the sink, the audio values and the IAV object,
// and reports a failed write through the write-error flag.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_frame.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  FMT_SOUND_NAME_UNITS = 64,
  FMT_WAV_TAG_PCM = 1,
  FMT_WAV_TAG_IMA_ADPCM = 0x11,
  FMT_WAV_TAG_NONE = 0xff,
};

struct fmt_sound_t {
  uint32_t type;  // FMT_KIND_AUDIO
  uint32_t format_param;
  char16_t ext[5];                      // file name extension
  char16_t name[FMT_SOUND_NAME_UNITS];  // the DCF file name
  const STREAM_DESC* sink;              // the stream the muxer writes through
  STREAM_CONTEXT* sink_ctx;
  const MW_INDEX_OPS* index;
  INDEX_CONTEXT* index_ctx;
  uint32_t wav_tag;  // FMT_WAV_TAG_*
  uint32_t rate_value;
  uint32_t sample_rate;
  uint32_t channels;
  uint32_t byte_rate;
  uint32_t block_samples;  // 1024, 2041 for IMA ADPCM
  uint32_t bits;
  uint8_t eos, first;
  uint32_t iav_obj;
  const MW_FRAME_OPS* frames;  // the frame source of iav_obj
  uint32_t bits_base, bits_limit;
  uint32_t size_word;
  uint32_t size_limit_kb;  // all ones once reached
  uint32_t consumed;       // frames the muxer took, removed by the mux manager
  uint8_t write_error;
};
