// The encode unit's hypothetical-reference-decoder signalling: the HRD
// parameters in the sequence parameter set's VUI (NAL, VCL or both, one
// coded picture buffer each), the buffering-period and picture-timing SEIs
// and the filler data, written by the model (the H.264 encoder codes at
// the quantisers the unit's rate control gives it and describes no buffer
// of its own).
//
// The VCL buffer has the NAL buffer's rate, size and delays; it is
// described as variable rate (cbr_flag 0) because the filler data of a
// constant-rate stream is not VCL data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp {

struct HrdConfig {
  uint32_t bit_rate = 0;  // bit/s into the buffer (the peak of a variable rate)
  uint32_t cpb_bits = 0;  // the coded picture buffer
  bool cbr = false;       // cbr_flag of the NAL parameters
  bool nal = true, vcl = false;
  bool pic_struct = false;  // picture-timing SEIs carry pic_struct
  uint32_t fps_num = 30, fps_den = 1;
};

class HrdWriter {
 public:
  // Every delay field's length in bits.
  static constexpr unsigned kDelayBits = 24;
  // A filler NAL unit's bytes in the stream beyond its 0xff bytes (start
  // code, header, trailing bits).
  static constexpr size_t kFillerOverhead = 6;

  // Reads the encoder's SPS (NAL unit, header byte first, escaped), which
  // must carry VUI timing, and writes its form with the HRD parameters of
  // c. The rate and buffer are written as the H.264 scales allow: bit_rate()
  // and cpb_bits() are what the stream says. 0, or -1 (not an SPS this
  // reader knows, no timing, HRD parameters of its own, a frame not a
  // whole number of ticks, no set asked for).
  int set_sps(const std::vector<uint8_t>& sps, const HrdConfig& c);
  const std::vector<uint8_t>& sps() const { return sps_; }
  uint32_t bit_rate() const { return rate_value_ << (rate_scale_ + 6); }
  uint32_t cpb_bits() const { return size_value_ << (size_scale_ + 4); }
  // Clock ticks (the SPS timing's) per frame.
  uint32_t ticks_per_frame() const { return ticks_; }

  // SEI NAL units (header byte first, escaped): a buffering period with
  // the initial removal delay and offset (90 kHz) of each set, a picture
  // timing with the removal and output delays (ticks).
  std::vector<uint8_t> buffering_period(uint32_t delay, uint32_t offset) const;
  std::vector<uint8_t> picture_timing(uint32_t removal, uint32_t output) const;
  // A filler-data NAL unit (header byte first) taking `bytes` of the
  // stream with its start code (at least kFillerOverhead).
  static std::vector<uint8_t> filler(size_t bytes);

 private:
  std::vector<uint8_t> sps_;
  HrdConfig c_;
  uint32_t rate_value_ = 0, rate_scale_ = 0, size_value_ = 0, size_scale_ = 0;
  uint32_t ticks_ = 2;
};

}  // namespace dsp
