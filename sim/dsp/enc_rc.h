// The encode unit's rate control: a quantiser per picture for the H.264
// encoder, so that the stream keeps the set-up's average rate and its
// coded picture buffer (as the DSP's own rate control does, picture by
// picture: the encoder spends no look-ahead on it).
//
// Pictures are given their quantiser as they enter the encoder (display
// order) and are accounted for as they leave it (decode order). A
// picture's bits are predicted from the last pictures of its type coded
// (bits halve every 6 steps of the quantiser); the quantiser is the one
// whose predicted bits over the GOP's mix of types meet the rate, less a
// share of what is over or under so far (filler data counted: a stream
// is never under the rate by more than a buffer's worth), and never one
// whose predicted picture would not fit the buffer.
//
// The buffer model is the HRD's: bits arrive at the buffer rate, each
// picture leaves it whole at its decode time. A constant-rate stream gets
// filler data wherever the buffer would overflow (its pictures fall short
// of the rate), so that it carries the rate whatever the pictures; at a
// variable rate the arrival pauses while the buffer is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp {

struct RcConfig {
  uint32_t bit_rate = 0;  // average, bit/s
  uint32_t max_rate = 0;  // into the buffer, bit/s (the average at a constant rate)
  uint32_t cpb_bits = 0;
  bool filler = false;  // constant rate: overflow is filled
  uint32_t fps_num = 30, fps_den = 1;
  uint32_t m = 1, n = 15;  // the GOP's shape: an anchor every m, an I picture every n (0: none after the first)
  int qp_min = 0, qp_max = 51;
};

class RateCtl {
 public:
  void open(const RcConfig& c);
  // The quantiser of the next picture to enter the encoder, of the given
  // type (kPicIdr, kPicI, kPicP or kPicB), with display index `index`.
  int pick(int64_t index, uint8_t type);
  // The picture with display index `index` left the encoder with `bytes`
  // in the stream (everything of its access unit but the filler): the
  // filler data to add to it (0, or at least the filler overhead).
  size_t coded(int64_t index, size_t bytes);
  // Bits in the buffer at the next picture's removal.
  uint64_t fill() const { return uint64_t(fill_); }

 private:
  struct InFlight {
    int64_t index;
    int type;  // 0 I, 1 P, 2 B
    int qp;
    double predicted;
  };
  double predict(int type, int qp) const;
  double cplx_of(int type) const;

  RcConfig c_;
  double frame_bits_ = 0;  // the average rate's bits per frame
  double arrive_ = 0;      // bits arriving into the buffer per frame
  double share_[3] = {};   // the GOP's share of each type
  double cplx_[3] = {};    // bits * 2^(qp / 6), per type
  bool known_[3] = {};
  int base_ = 0;  // the last picture's P quantiser
  bool started_ = false;
  double produced_ = 0;  // bits of the pictures accounted for, with their filler data
  uint64_t coded_ = 0;   // pictures accounted for
  double fill_ = 0;
  std::vector<InFlight> flight_;
};

}  // namespace dsp
