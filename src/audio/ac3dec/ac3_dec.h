// AC-3 decoder object: finds the sync word, copies the sync frame (either
// byte order), checks its CRCs, decodes the six audio blocks and writes
// 1536 samples per output channel.
//
// Calling order (one object, task context, never blocks): set the
// configuration fields, ac3_dec_open(obj); per call: obj->input,
// obj->input_bytes, obj->output; ac3_dec_decode_frame(obj); then drop
// obj->consumed bytes. frame_produced tells whether the output was written.
//
// The output format follows word_length: 0 writes interleaved 16-bit
// samples; 1..24 write one 32-bit word per sample holding the sample of
// that many bits with its most significant bit at bit 23.
#pragma once
#include <cstdint>

namespace ac3dec {

struct ac3_dec_obj_t {
  uint32_t sample_rate;
  uint8_t status;  // 0 good; 1 sync, 2 fscod 3, 3 frmsizecod >= 38, 4 bsid above 10
  uint32_t frames_decoded;
  const uint8_t* input;
  void* output;  // 1536 x output channels interleaved samples (word_length)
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

// Block library: one command entry. The frame it reads is held as
// little-endian 16-bit words (word 0 = 0x0b77).
enum : uint16_t {
  kAc3LibReset = 0,
  kAc3LibSyncInfo = 1,  // request kind 5
  kAc3LibCrc = 2,       // request kind 6; high u16 of the command word: initial CRC
  kAc3LibBlock = 3,     // request kind 0x11; high u16: CRC-failed flag
};

struct ac3_lib_request_t {
  uint16_t kind;         // 5 sync information, 6 CRC check, 0x11 block decode
  const uint16_t* data;  // the frame (CRC check: the first word of the range)
  uint16_t zero[3];
  uint16_t crc_words;               // CRC check: number of 16-bit words
  int32_t* const* channel_output;   // block decode: six 256-sample Q31 areas
  const uint16_t* channel_strides;  // six values 6
  const uint16_t* channel_offsets;  // six values 0
  uint16_t settings;                // compr << 12 | stereo << 10 | dual << 8 | LFE << 3 | output mode
  uint16_t block;                   // 0..5
  int32_t dynamic_range_scale_b, dynamic_range_scale_a, pcm_scale;
  uint16_t zero16;
  uint32_t zero32;
  const int32_t* preset;  // selected preset row, null for none
  uint16_t extra;
};

struct ac3_lib_result_t {
  uint16_t tag;            // 0x0701; 0xffff for an unknown command
  uint16_t status;         // sync information: status code; CRC: remainder; block: 1 output ready
  const uint16_t* record;  // sync information: the packed record (8 words)
};

// command: low u16 the command, high u16 its argument (see above). Any
// other command gives {0xffff, 0xffff}.
void ac3_lib_command(const ac3_lib_request_t* req, uint32_t command, ac3_lib_result_t* result);
// Fatal-error and warning words of the last block decode.
void ac3_lib_errors(uint32_t* fatal_error, uint32_t* warning);
// A/52 CRC-16 (x^16 + x^15 + x^2 + 1) over n bytes from crc.
uint16_t ac3_crc16(const uint8_t* p, int n, uint16_t crc);

}  // namespace ac3dec
