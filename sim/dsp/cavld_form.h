// The simulated DSP's reader of the CAVLC decode format: the word stream
// the ARM-side CAVLC decoder makes of each Baseline picture (forwarded
// parameter sets and control units, the slice header bits, the marker
// block 00000001 3B S R, the macroblock section of header words and
// reverse-order JPEG-coded residual blocks, the end word, the 64-byte
// trailer). Every picture of a range is checked (start codes, S, R and the
// 32-byte alignment, the header words against each other, the one-bit fill
// of each macroblock's residual bits, the end word and padding, the
// trailer) and rebuilt with the model's own CAVLC writer into a standard
// Annex B access unit (emulation prevention bytes added), which the decode
// unit then decodes like any other.
//
// Accepted: Baseline SPS (profile 66, frames only), PPS without CABAC,
// slice groups or weighted prediction; one I or P slice per picture with
// first_mb_in_slice 0; the macroblock kinds skipped, P_L0_16x16, P_8x8
// (8x8 sub-partitions), Intra 4x4 and Intra 16x16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp {

class CavldForm {
 public:
  struct Counters {
    uint32_t pictures = 0;  // rebuilt
    uint32_t refused = 0;   // ranges in the format that failed a check
  };

  // True when the range holds the decode format (a marker block behind a
  // word-aligned 00000001).
  static bool recognised(const std::vector<uint8_t>& bytes);

  // Rebuilds every picture of a range in the decode format into Annex B;
  // addrs (one ring address per byte) are rewritten so that each rebuilt
  // picture's bytes carry the address of its last byte in the ring. With
  // has_pts (a single-picture range announced with its pts) a control unit
  // carrying pts is put in front of the picture and forwarded control
  // units are left out. 1 rebuilt, 0 not the decode format, -1 a picture
  // failed a check (nothing rebuilt).
  int rebuild(std::vector<uint8_t>& bytes, std::vector<uint32_t>& addrs, bool has_pts, uint32_t pts);

  // Forgets the parameter sets (a new stream).
  void reset();
  const Counters& counters() const { return cnt_; }

 private:
  struct Sps {
    bool valid = false;
    uint32_t id = 0, log2_frame_num = 4, poc_type = 0, log2_poc_lsb = 4, poc_zero = 0;
    uint32_t width_mbs = 0, height_mbs = 0;
  };
  struct Pps {
    bool valid = false;
    uint32_t id = 0, sps_id = 0, bottom_poc = 0, refs_l0 = 1, deblock_ctl = 0, redundant = 0;
  };
  struct Picture;
  bool parse_sps(const std::vector<uint8_t>& rbsp);
  bool parse_pps(const std::vector<uint8_t>& rbsp);
  bool picture(const std::vector<uint8_t>& b, size_t& w, Picture& pic);
  bool slice_header(const std::vector<uint8_t>& b, size_t w, size_t& bits, Picture& pic);
  bool macroblocks(const std::vector<uint8_t>& b, size_t from, size_t words, Picture& pic);

  Sps sps_;
  Pps pps_;
  Counters cnt_;
  std::vector<uint8_t> nc_;  // TotalCoeff per 4x4 block: 16 luma, 4 Cb, 4 Cr per macroblock
};

}  // namespace dsp
