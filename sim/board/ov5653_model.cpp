/*
 * Turns I2C traffic into register state, and register state into timed frames. Bytes arrive
 * through write(), which sets the pointer and passes data to store(); that logs them and either
 * holds them in the group or hands them to apply(), which changes regs_. A change of 0x3008
 * reaches update_streaming(), which starts or cancels a chain of clock events where frame_start()
 * schedules its own successor. A launched group lands there before the frame's values are latched,
 * so one frame sees it whole.
 */
#include "sim/board/ov5653_model.h"

#include "sim/core/machine.h"

namespace sim {

namespace {
uint16_t word(const std::vector<uint8_t>& r, uint16_t hi) { return static_cast<uint16_t>(r[hi] << 8 | r[hi + 1]); }
}  // namespace

Ov5653::Ov5653(Machine& m, std::function<uint32_t()> input_clock, uint8_t revision, uint8_t sub_revision)
    : m_(m), clock_(std::move(input_clock)), regs_(65536, 0), revision_(revision), sub_revision_(sub_revision) {
  power_on_values();
}

// Fills regs_ directly because apply() refuses the identity registers. The I2C pointer, the write
// log, the frame counter and streaming_ survive, so a reset while frames run must be followed by
// update_streaming().
void Ov5653::power_on_values() {
  std::fill(regs_.begin(), regs_.end(), 0);
  regs_[0x300a] = 0x56;
  regs_[0x300b] = revision_;
  regs_[0x3d04] = sub_revision_;
  regs_[0x3008] = 0x42;  // software standby
  regs_[0x380c] = 0x0c;  // 3200 pixel clocks
  regs_[0x380d] = 0x80;
  regs_[0x380e] = 0x07;  // 1968 lines
  regs_[0x380f] = 0xb0;
  group_.clear();
  group_recording_ = group_launch_ = false;
  exposure_pipe_.assign(kExposureLatency, 0);
  gain_pipe_.assign(kGainLatency, 0);
}

Ov5653::Readout Ov5653::readout() const {
  Readout r;
  r.width = word(regs_, 0x3808);
  r.height = word(regs_, 0x380a);
  const unsigned b = regs_[0x3818] & 3u;
  r.bin = b == 1 ? 2 : b == 2 ? 4 : 1;
  // Where the readout families start on the array: by output size,
  // binning and (the two full-array readouts) the first row 0x3803.
  struct Place {
    uint16_t w, h, bin, vs, x, y;  // vs 0: any
  };
  static const Place kPlaces[] = {
      {2592, 1948, 1, 0x0e, 9, 5}, {2592, 1948, 1, 0x0a, 9, 1},  {1296, 978, 2, 0, 11, 1},
      {1296, 978, 1, 0, 657, 485}, {1920, 1088, 1, 0, 345, 433}, {1280, 724, 2, 0, 27, 253},
      {1280, 724, 1, 0, 665, 613}, {568, 358, 4, 0, 19, 17},     {568, 358, 2, 0, 11, 1},
      {640, 480, 4, 0, 19, 17},
  };
  for (const Place& p : kPlaces) {
    if (p.w != r.width || p.h != r.height || p.bin != r.bin || (p.vs != 0 && p.vs != regs_[0x3803])) continue;
    r.x = p.x;
    r.y = p.y;
    return r;
  }
  // Any other readout: centred on the array.
  const uint32_t w = r.width * r.bin, h = r.height * r.bin;
  // The test keeps the unsigned subtraction from wrapping when the readout is wider than the
  // array. A 1280 x 960 readout at 1:1 starts at column (2608 - 1280) / 2 = 664 and row 500.
  r.x = w < kArrayWidth ? (kArrayWidth - w) / 2 : 0;
  r.y = h < kArrayHeight ? (kArrayHeight - h) / 2 : 0;
  return r;
}

uint32_t Ov5653::input_hz() const { return clock_ ? clock_() : 0; }

uint64_t Ov5653::row_time_ps() const {
  const uint64_t pix = 4ull * input_hz();
  return pix ? uint64_t(word(regs_, 0x380c)) * 1000000000000ull / pix : 0;
}

// With a 24 MHz input clock and the power-on registers, pix is 96 MHz and 3200 * 1968 clocks last
// 65600000 ns. Even with 0xffff in each register pair the product stays below 2^64.
uint64_t Ov5653::frame_period_ns() const {
  const uint64_t pix = 4ull * input_hz();
  if (!pix) return 0;
  const uint64_t lines = uint64_t(word(regs_, 0x380e)) + word(regs_, 0x350c);
  return uint64_t(word(regs_, 0x380c)) * lines * 1000000000ull / pix;
}

bool Ov5653::start(bool read) {
  // A read goes on from the pointer that earlier traffic left; a write first takes two address
  // bytes, high byte first.
  pointer_left_ = read ? 0 : 2;
  return true;
}

bool Ov5653::write(uint8_t byte) {
  if (pointer_left_) {
    pointer_ = static_cast<uint16_t>(pointer_ << 8 | byte);
    --pointer_left_;
    return true;
  }
  store(pointer_, byte);
  pointer_ = static_cast<uint16_t>(pointer_ + 1);
  return true;
}

uint8_t Ov5653::read(bool) {
  const uint8_t v = regs_[pointer_];
  pointer_ = static_cast<uint16_t>(pointer_ + 1);
  return v;
}

void Ov5653::stop() {}

void Ov5653::store(uint16_t r, uint8_t v) {
  writes_.push_back({m_.now(), r, v});
  if (writes_.size() > kKeptWrites) writes_.pop_front();
  if (r == 0x3212) {
    const uint8_t op = v & 0xf0;
    if (op == 0x00) {
      group_recording_ = true;
      group_.clear();
    } else if (op == 0x10) {
      group_recording_ = false;
    } else if (op == 0xa0) {
      group_recording_ = false;
      group_launch_ = true;  // the held writes land at the next frame start
      // In standby no frame start will come, so the group is applied at once.
      if (!streaming_) {
        for (const auto& w : group_) apply(w.first, w.second);
        group_.clear();
        group_launch_ = false;
      }
    }
    regs_[r] = v;
    return;
  }
  if (group_recording_) {
    group_.push_back({r, v});
    return;
  }
  apply(r, v);
}

void Ov5653::apply(uint16_t r, uint8_t v) {
  if (r == 0x300a || r == 0x300b || r == 0x3d04) return;  // identity: read only
  if (r == 0x3008 && (v & 0x80)) {
    power_on_values();  // software reset: power-on values, standby
    update_streaming();
    return;
  }
  regs_[r] = v;
  if (r == 0x3008) update_streaming();
}

void Ov5653::update_streaming() {
  const bool on = !(regs_[0x3008] & 0x40) && input_hz() != 0;
  if (on == streaming_) return;
  streaming_ = on;
  if (on) {
    // next_ns_ keeps exact nanoseconds while the event time is rounded up to whole microseconds,
    // so the rounding does not add up from frame to frame.
    next_ns_ = m_.now() * 1000ull + frame_period_ns();
    frame_ev_ =
        m_.clock().schedule_at((next_ns_ + 999) / 1000, [this] { frame_start(); }, EventKind::Work, "ov5653-frame");
  } else if (frame_ev_) {
    m_.clock().cancel(frame_ev_);
    frame_ev_ = 0;
  }
}

void Ov5653::frame_start() {
  // Cleared first, so that a standby set by the group or a listener does not cancel the event that
  // is already running.
  frame_ev_ = 0;
  if (!streaming_) return;
  if (group_launch_) {
    for (const auto& w : group_) apply(w.first, w.second);
    group_.clear();
    group_launch_ = false;
  }
  // Latch what was written during the last frame; the pipelines give the
  // values of the frame that starts now.
  const uint32_t exposure = uint32_t(regs_[0x3500] & 0x0f) << 16 | uint32_t(regs_[0x3501]) << 8 | regs_[0x3502];
  const uint16_t gain = static_cast<uint16_t>((regs_[0x350a] & 1u) << 8 | regs_[0x350b]);
  // After the push, the back of the two-entry exposure pipe is the value latched one frame
  // earlier, while the one-entry gain pipe gives the value just latched. Exposure written during
  // frame 10 is latched at 11 and reported by 12; gain written then is reported by 11.
  exposure_pipe_.insert(exposure_pipe_.begin(), exposure);
  exposure_pipe_.pop_back();
  gain_pipe_.insert(gain_pipe_.begin(), gain);
  gain_pipe_.pop_back();
  Frame f;
  f.number = frame_no_++;
  f.start_ns = next_ns_;
  f.line_length = word(regs_, 0x380c);
  f.frame_lines = uint32_t(word(regs_, 0x380e)) + word(regs_, 0x350c);
  f.period_ns = frame_period_ns();
  f.exposure16 = exposure_pipe_.back();
  f.gain_code = gain_pipe_.back();
  frames_.push_back(f);
  if (frames_.size() > kKeptFrames) frames_.pop_front();
  for (const FrameListener& l : listeners_) l(f);
  if (!streaming_ || f.period_ns == 0) return;
  next_ns_ += f.period_ns;
  frame_ev_ =
      m_.clock().schedule_at((next_ns_ + 999) / 1000, [this] { frame_start(); }, EventKind::Work, "ov5653-frame");
}

}  // namespace sim
