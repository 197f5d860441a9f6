// AAC-LC decoder object: ADTS, ADIF, LOAS/LATM or raw data blocks, one raw
// data block per call into 16-bit stereo PCM words (low half left, high
// half right; a mono stream fills both halves).
//
// Calling order (one object, task context, never blocks):
//   obj->work = memory of at least AAC_DEC_WORK_BYTES (4-byte aligned);
//   aac_dec_open(obj); set stream_format, configured_sample_rate,
//   output_channels, extra_configuration; aac_dec_setup(obj);
//   per call: obj->input / obj->input_bytes / obj->output (2048 words),
//   aac_dec_prepare_input(obj), aac_dec_decode_frame(obj).
// Results are in the object: error (0 or an AAC_DEC_* code), consumed
// (bytes the caller drops before the next call), output_produced,
// frame_length, sample_rate, channels, errors.
#pragma once
#include <cstdint>

#include "aac_syntax.h"

namespace aacdec {

constexpr uint32_t AAC_DEC_WORK_BYTES = 160000;
enum { AAC_FORMAT_RAW = 0, AAC_FORMAT_ADIF = 1, AAC_FORMAT_ADTS = 2, AAC_FORMAT_LOAS = 3 };

struct aac_dec_obj_t {
  uint8_t header_state;
  uint8_t mode_byte;
  uint32_t stream_format;
  uint32_t stream_property[2];
  uint32_t profile;
  uint32_t mono_flag;
  uint32_t sbr_flag;
  uint32_t frame_length;
  uint32_t channels;
  uint32_t output_channels;
  uint32_t input_bits;
  uint32_t raw_blocks;
  uint32_t mono_output;
  uint32_t extra_configuration;
  uint32_t configured_sample_rate;
  int32_t error;
  uint32_t sample_rate;
  uint32_t core_sample_rate;
  uint32_t frames_decoded;
  uint32_t errors;
  int8_t sbr_downsampled;
  int8_t sbr_complex_stereo;  // SBR of two channels: 1 complex mode (set at open), 0 real low-power
  uint32_t consumed;
  uint32_t input_bytes;
  uint32_t* output;
  const uint8_t* input;
  uint8_t output_produced;
  uint8_t* work;
  uint8_t need_more_data;
  char revision[8];
  char location[128];
};

// Open: clears the counters and lays out the work memory. 0, or -1 when
// the work memory is missing or misaligned.
int32_t aac_dec_open(aac_dec_obj_t* obj);
// Reset before a stream: creates the decoder instance for the stream format.
int32_t aac_dec_setup(aac_dec_obj_t* obj);
// Bit reader over input / input_bytes.
void aac_dec_prepare_input(aac_dec_obj_t* obj);
// Decodes at most one raw data block; returns obj->error.
int32_t aac_dec_decode_frame(aac_dec_obj_t* obj);

}  // namespace aacdec
