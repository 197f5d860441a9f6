/*
 * Serves a gyro's registers and sample FIFO over SPI from a rate trace, and computes a sine shake
 * in the same rate type. Selecting the device latches: the FIFO catches up to the machine's clock
 * and the data and count registers are refreshed. exchange() then moves bytes at the pointer, so a
 * read burst sees one consistent sample.
 */
#include "sim/board/gyro_model.h"

#include <cmath>

#include "sim/core/machine.h"

namespace sim {

Idg2000::Idg2000(Machine& m, uint8_t identity) : m_(m) { regs_[0x00] = identity; }

int16_t Idg2000::raw(double dps) {
  const double v = std::nearbyint(dps * kCountsPerDps);
  // Clips before the cast, which is undefined for values outside int16_t: 300 dps gives 39300,
  // stored as 32767.
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

Idg2000::Rate Idg2000::rate_at(uint64_t us) const {
  if (!trace_) return {0, 0};
  const uint64_t p = sample_period_us();
  // Rounds down to the sample's start: with a 5000 us period, 12345 reads the trace at 10000.
  return trace_(us / p * p);
}

void Idg2000::latch() {
  const uint64_t now = m_.now();
  const uint64_t p = sample_period_us();
  // Zero means nothing sampled yet; starting at the current period avoids replaying everything
  // since time 0.
  if (next_sample_ == 0) next_sample_ = now / p * p;
  for (; next_sample_ <= now; next_sample_ += p) {
    const Rate r = trace_ ? trace_(next_sample_) : Rate{0, 0};
    const int16_t x = raw(r.x_dps), y = raw(r.y_dps);
    for (uint8_t b : {uint8_t(uint16_t(x) >> 8), uint8_t(x), uint8_t(uint16_t(y) >> 8), uint8_t(y)}) fifo_.push_back(b);
    while (fifo_.size() > 1024) fifo_.pop_front();
  }
  const Rate r = rate_at(now);
  const int16_t x = raw(r.x_dps), y = raw(r.y_dps);
  regs_[0x1d] = uint8_t(uint16_t(x) >> 8);
  regs_[0x1e] = uint8_t(x);
  regs_[0x1f] = uint8_t(uint16_t(y) >> 8);
  regs_[0x20] = uint8_t(y);
  const uint16_t count = uint16_t(fifo_.size());
  regs_[0x3a] = uint8_t(count >> 8);
  regs_[0x3b] = uint8_t(count);
}

void Idg2000::select(bool on) {
  if (on) {
    first_ = true;
    latch();
  }
}

uint8_t Idg2000::read_reg(uint8_t r) {
  if (r == 0x3c) {
    if (fifo_.empty()) return 0;
    const uint8_t b = fifo_.front();
    fifo_.pop_front();
    return b;
  }
  return regs_[r & 0x7fu];
}

uint16_t Idg2000::exchange(uint16_t mosi, const SpiFormat&) {
  const uint8_t b = uint8_t(mosi);
  if (first_) {
    first_ = false;
    reading_ = (b & 0x80) != 0;
    pointer_ = b & 0x7fu;
    if (reading_) ++reads_;
    return 0;
  }
  if (reading_) {
    const uint8_t v = read_reg(pointer_);
    // The pointer stays on the FIFO register, so one burst can drain many bytes.
    if (pointer_ != 0x3c) pointer_ = uint8_t((pointer_ + 1) & 0x7fu);
    return v;
  }
  if (pointer_ != 0x00) regs_[pointer_] = b;
  pointer_ = uint8_t((pointer_ + 1) & 0x7fu);
  return 0;
}

Idg2000::Rate CameraShake::rate(uint64_t us) const {
  if (!on() || us < t0_us) return {0, 0};
  const double w = 2 * 3.14159265358979323846 * hz, t = double(us - t0_us) / 1e6;
  return {x_dps * std::sin(w * t), y_dps * std::sin(w * t)};
}

void CameraShake::turn(uint64_t us, double* x_deg, double* y_deg) const {
  *x_deg = *y_deg = 0;
  if (!on() || us < t0_us) return;
  const double w = 2 * 3.14159265358979323846 * hz, t = double(us - t0_us) / 1e6;
  // Integral of the sine from t0; on() has ensured hz > 0, so w is not zero.
  const double k = (1 - std::cos(w * t)) / w;
  *x_deg = x_dps * k;
  *y_deg = y_dps * k;
}

}  // namespace sim
