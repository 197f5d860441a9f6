// The encode unit's hypothetical-reference-decoder signalling beyond what
// the H.264 encoder writes itself: the encoder describes its coded picture
// buffer as NAL HRD parameters only, so the VCL HRD parameters that the
// 0x3004 flags ask for are written into the sequence parameter set here,
// and the buffering-period SEI gets the VCL buffer's delays.
//
// The VCL buffer has the NAL buffer's rate, size and delays; it is
// described as variable rate (cbr_flag 0) because the filler data of a
// constant-rate stream is not VCL data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp {

class HrdRewrite {
 public:
  // Reads the encoder's SPS (NAL unit, header byte first, escaped), which
  // must carry NAL HRD parameters, and writes its form with nal and vcl
  // telling which of the two parameter sets stay (at least one). 0, or -1
  // (not an SPS this reader knows, no NAL HRD in it).
  int set_sps(const std::vector<uint8_t>& sps, bool nal, bool vcl);
  const std::vector<uint8_t>& sps() const { return sps_; }
  // Rewrites a buffering-period SEI NAL unit (one message, header byte
  // first, escaped) of the encoder to the kept parameter sets. 0 or -1.
  int buffering_period(std::vector<uint8_t>& sei) const;

 private:
  std::vector<uint8_t> sps_;
  bool nal_ = true, vcl_ = false;
  uint32_t cpb_cnt_ = 1;     // SchedSelIdx entries
  uint32_t delay_len_ = 24;  // initial_cpb_removal_delay(_offset) bits
};

}  // namespace dsp
