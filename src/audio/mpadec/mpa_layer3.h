// MPEG audio layer III: side information, scale factors, Huffman values,
// requantisation, stereo processing, reordering, alias reduction and the
// hybrid filter bank, for MPEG-1, MPEG-2 and MPEG-2.5.
#pragma once
#include <cstdint>

#include "mpa_header.h"
#include "mpa_synth.h"

namespace mpadec {

struct mpa_granule_t {
  int32_t part2_3_length, big_values, global_gain, scalefac_compress;
  int32_t window_switching, block_type, mixed, table_select[3], subblock_gain[3];
  int32_t region0_count, region1_count, preflag, scalefac_scale, count1table_select;
};

struct mpa_side_info_t {
  int32_t main_data_begin;
  int32_t scfsi[2][4];
  mpa_granule_t gr[2][2];
};

struct mpa_l3_state_t {
  int32_t overlap[2][32][18];  // second halves of the last IMDCT blocks, Q24
  int32_t xr[2][576];          // requantised lines, Q28 (within +-4)
  int32_t is[576];             // Huffman values of one channel
  int16_t sf_long[2][22];
  int16_t sf_short[2][13][3];
  int16_t nonzero[2];                 // lines up to the last nonzero value
  uint8_t main_data[512 + 2048 + 8];  // earlier main data, this frame's after 512
  int32_t sb[2][18][32];              // hybrid output per channel and slot, Q24
};

// Side information from p (after header and CRC): its size in bytes.
int mpa_l3_side_info(const mpa_header_state_t* hs, const uint8_t* p, mpa_side_info_t* si);
// Lines where the granule's big-value regions 1 and 2 begin (before the
// big_values limit), from the band tables of the sampling index (0..8).
void mpa_l3_regions(int sampling_index, const mpa_granule_t& g, int32_t* r1, int32_t* r2);
// Decodes one layer III frame: side information and main data follow the
// header in frame (frame_len bytes including the header). Writes
// 1152 (MPEG-1) or 576 stereo frames to pcm. Returns 0, or -1 when the
// reservoir could not supply the frame's earlier main data (silence out).
int mpa_l3_decode(mpa_header_state_t* hs, mpa_l3_state_t* st, mpa_synth_t* syn, const uint8_t* frame, int32_t frame_len,
                  int16_t* pcm);

}  // namespace mpadec
