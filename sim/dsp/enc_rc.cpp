// Picture-level rate control of the encode unit (enc_rc.h).
#include "sim/dsp/enc_rc.h"

#include <algorithm>
#include <cmath>

#include "sim/dsp/enc_hrd.h"
#include "sim/dsp/enc_x264.h"

namespace dsp {

namespace {

// Quantiser offsets of I and B pictures from P pictures (the ratios of
// their quantiser steps: 1.4 and 1.3).
constexpr int kOffset[3] = {-3, 0, 2};
// Bits of each type at one quantiser, relative to P, until the type's own
// pictures tell.
constexpr double kRatio[3] = {2.5, 1.0, 0.5};
// The first pictures' P quantiser.
constexpr int kFirstQp = 24;
// The largest step of the P quantiser from one picture to the next.
constexpr int kStep = 2;
// The share of a picture's predicted bits kept free in the buffer.
constexpr double kMargin = 0.9;

int type_class(uint8_t type) { return type == kPicIdr || type == kPicI ? 0 : type == kPicP ? 1 : 2; }

double step(int qp) { return std::exp2(double(qp) / 6.0); }

}  // namespace

void RateCtl::open(const RcConfig& c) {
  *this = RateCtl();
  c_ = c;
  if (c_.fps_num == 0 || c_.fps_den == 0) c_.fps_num = c_.fps_den = 1;
  if (c_.max_rate < c_.bit_rate) c_.max_rate = c_.bit_rate;
  frame_bits_ = double(c_.bit_rate) * c_.fps_den / c_.fps_num;
  arrive_ = double(c_.max_rate) * c_.fps_den / c_.fps_num;
  fill_ = 0.9 * c_.cpb_bits;
  const double m = c_.m ? c_.m : 1;
  share_[0] = c_.n ? std::min(1.0, 1.0 / c_.n) : 0.0;
  share_[1] = std::max(0.0, 1.0 / m - share_[0]);
  share_[2] = 1.0 - share_[0] - share_[1];
}

double RateCtl::cplx_of(int t) const {
  if (known_[t]) return cplx_[t];
  for (int k : {1, 0, 2})
    if (known_[k]) return cplx_[k] / kRatio[k] * kRatio[t];
  return frame_bits_ * step(kFirstQp) * kRatio[t] / kRatio[1];
}

double RateCtl::predict(int t, int qp) const { return cplx_of(t) / step(qp); }

int RateCtl::pick(int64_t index, uint8_t type) {
  const int t = type_class(type);
  double pending = 0;
  for (const InFlight& f : flight_) pending += f.predicted;
  // What the stream is over the rate so far (coded and on its way), taken
  // back over about a second of pictures.
  const double count = double(coded_ + flight_.size());
  // Rate the pictures could not use is not saved up beyond a buffer's
  // worth (a second of the rate without one): later pictures would spend
  // it all at once.
  const double credit = c_.cpb_bits ? double(c_.cpb_bits) : frame_bits_ * double(c_.fps_num) / c_.fps_den;
  produced_ = std::max(produced_, frame_bits_ * count - pending - credit);
  const double over = produced_ + pending - frame_bits_ * count;
  const double horizon = std::max(1.0, double(c_.fps_num) / c_.fps_den);
  const double target = std::clamp(frame_bits_ - over / horizon, frame_bits_ / 4, frame_bits_ * 4);
  double mix = 0;
  for (int k = 0; k < 3; ++k) mix += share_[k] * cplx_of(k) / step(kOffset[k]);
  int base = int(std::lround(6.0 * std::log2(mix / target)));
  if (started_) base = std::clamp(base, base_ - kStep, base_ + kStep);
  base = std::clamp(base, c_.qp_min - kOffset[2], c_.qp_max - kOffset[0]);
  base_ = base;
  started_ = true;
  int qp = std::clamp(base + kOffset[t], c_.qp_min, c_.qp_max);
  // The buffer at the picture's decode time: those before it in the
  // encoder leave first.
  if (c_.cpb_bits) {
    const double avail = std::min(double(c_.cpb_bits), fill_ + double(flight_.size()) * arrive_ - pending);
    while (qp < c_.qp_max && predict(t, qp) > kMargin * avail) ++qp;
  }
  flight_.push_back({index, t, qp, predict(t, qp)});
  return qp;
}

size_t RateCtl::coded(int64_t index, size_t bytes) {
  size_t filler = 0;
  const auto it = std::find_if(flight_.begin(), flight_.end(), [&](const InFlight& f) { return f.index == index; });
  const double bits = double(bytes) * 8;
  if (it != flight_.end()) {
    const double sample = bits * step(it->qp);
    cplx_[it->type] = known_[it->type] ? (cplx_[it->type] + sample) / 2 : sample;
    known_[it->type] = true;
    flight_.erase(it);
  }
  produced_ += bits;
  ++coded_;
  if (!c_.cpb_bits) return 0;
  fill_ = bits > fill_ ? 0 : fill_ - bits;  // a picture that did not fit empties it
  if (c_.filler) {
    const double excess = fill_ + arrive_ - double(c_.cpb_bits);
    if (excess > 0) {
      size_t fb = std::max(size_t(std::ceil(excess / 8)), HrdWriter::kFillerOverhead);
      if (double(fb) * 8 > fill_) fb = 0;  // a buffer smaller than a frame's arrival: nothing to take
      fill_ -= double(fb) * 8;
      filler = fb;
      produced_ += double(fb) * 8;
    }
  }
  fill_ = std::min(fill_ + arrive_, double(c_.cpb_bits));
  return filler;
}

}  // namespace dsp
