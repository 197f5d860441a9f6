// AC-3 decoder object: finds the sync word, copies the sync frame (either
// byte order), checks its CRCs, decodes the six audio blocks and writes
// 1536 samples per output channel.
//
// Calling order (one object, task context, never blocks): set the
// configuration fields, ac3_dec_open(obj); per call: obj->input,
// obj->input_bytes, obj->output; ac3_dec_decode_frame(obj); then drop
// obj->consumed bytes. frame_produced tells whether the output was written.
#pragma once
#include <cstdint>

namespace ac3dec {

struct ac3_dec_obj_t {
  uint32_t sample_rate;
  uint8_t status;  // 0 good; 1 sync, 2 fscod 3, 3 frmsizecod >= 38, 4 bsid above 10
  uint32_t frames_decoded;
  const uint8_t* input;
  int16_t* output;  // 1536 x output channels interleaved 16-bit samples
  uint32_t consumed;
  uint8_t need_more;
  uint16_t input_bytes;
  uint8_t frame_produced;
  uint8_t reproduction_preset;
  uint8_t compression_mode;
  uint8_t stereo_downmix_mode;
  uint8_t dual_mono_mode;
  uint8_t output_configuration;  // A/52 acmod numbering; 7 = the stream's own channels
  uint8_t lfe_output;
  uint16_t channel_order;
  uint16_t word_length;
  uint16_t output_channels;
  int32_t dynamic_range_scale_a, dynamic_range_scale_b, pcm_scale;
  uint8_t byte_order;  // 1: A/52 order (0x0b 0x77 first); else 16-bit little-endian words
  uint32_t fatal_error;
  uint32_t warning;
  uint8_t warning_report;
  uint8_t* work;
  uint32_t stream_information[13];
  char revision[8];
  char location[128];
};

// Clamps the configuration as documented and resets the decoder.
void ac3_dec_open(ac3_dec_obj_t* obj);
void ac3_dec_reset(ac3_dec_obj_t* obj);
// Decodes at most one sync frame.
void ac3_dec_decode_frame(ac3_dec_obj_t* obj);
// A/52 CRC-16 (x^16 + x^15 + x^2 + 1) over n bytes from crc.
uint16_t ac3_crc16(const uint8_t* p, int n, uint16_t crc);

}  // namespace ac3dec
