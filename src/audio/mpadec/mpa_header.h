// MPEG audio frame header, bit fields of the frame data and the layer III
// main-data reservoir.
#pragma once
#include <cstdint>

namespace mpadec {

constexpr int kMpaReservoirBytes = 3392;

// A frame header's fields (what a header parse sets).
struct mpa_header_fields_t {
  int32_t channels, lsf, mpeg25, layer, crc_present, bitrate_index, sampling_index;
  int32_t padding, private_bit, mode, mode_extension, copyright, original, emphasis;
  int32_t frame_bytes;  // bytes after the 4 header bytes (0: free format)
  int32_t locked;
};

// Header fields and reading position of the decoder state. A trial parse
// copies the fields only: the state with its reservoir is larger than the
// decode task's whole stack.
struct mpa_header_state_t : mpa_header_fields_t {
  int32_t bit_phase;
  const uint8_t* data_pointer;
  const uint8_t* data_end;  // reads stop here (zeros after)
  // Main-data reservoir: main data of earlier frames, newest last.
  uint8_t reservoir[2][kMpaReservoirBytes];
  int32_t saved_length;  // bytes of main data kept (negative: none)
  int32_t taken;
  int32_t half;
};

// 1 when the header word is usable (for layer 1..3, or any with layer 0).
int mpa_header_check(uint32_t header, int layer);
// Takes the fields of a checked header: 1, or 0 when it contradicts the
// locked stream (layer, sampling_index or channels).
int mpa_header_parse(mpa_header_fields_t* st, uint32_t header);
// Frame bytes after the header for a bit-rate index (0: free format).
int32_t mpa_frame_bytes(int layer, int lsf, int bitrate_index, int sampling_index, int padding);
uint32_t mpa_sample_rate(int sampling_index);
// Next n bits (1..24) from data_pointer / bit_phase; 0 for n <= 0 or no
// data_pointer. Bytes at or after data_end read as 0.
uint32_t acodec_peek_bits(mpa_header_state_t* st, int n);
uint32_t acodec_peek_bits16(mpa_header_state_t* st, int n);
// Places the last n bytes of the earlier main data in front of `dst`
// (which must have n bytes of room before it): 0, or -1 when the
// reservoir does not hold n bytes (nothing is copied then).
int mpa_main_data_prepend(mpa_header_state_t* st, uint8_t* dst, int32_t n);
// Appends main data bytes to the reservoir (older bytes drop out).
void mpa_main_data_save(mpa_header_state_t* st, const uint8_t* data, int32_t n);

}  // namespace mpadec
