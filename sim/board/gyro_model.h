// The IDG-2000 gyro on SPI (8-bit frames): the first frame after a select
// is the register address (bit 7 = read), further frames read or write
// from there on with auto-increment. Register 0 holds the identity (0x69
// by default, read only); 0x15 the sample-rate divider (1 kHz / (divider
// + 1)); 0x1d-0x20 the latest x and y sample (big-endian signed, 131
// counts per degree per second). Samples come from a scripted angular-rate
// trace at the sample rate and also go into a FIFO (0x3a/0x3b count, 0x3c
// data: x high, x low, y high, y low per sample, oldest first).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "sim/soc/spi.h"

namespace sim {

class Machine;

class Idg2000 : public SpiDevice {
 public:
  struct Rate {
    double x_dps, y_dps;
  };
  using Trace = std::function<Rate(uint64_t us)>;
  static constexpr double kCountsPerDps = 131.0;

  explicit Idg2000(Machine& m, uint8_t identity = 0x69);

  void select(bool on) override;
  uint16_t exchange(uint16_t mosi, const SpiFormat& fmt) override;

  void set_trace(Trace t) { trace_ = std::move(t); }
  // The raw sample for a rate (rounded, clipped to 16 bits).
  static int16_t raw(double dps);
  uint8_t reg(uint8_t r) const { return regs_[r & 0x7fu]; }
  uint64_t sample_period_us() const { return 1000ull * (regs_[0x15] + 1u); }
  // The sample in the data registers at a time.
  Rate rate_at(uint64_t us) const;
  unsigned reads() const { return reads_; }

 private:
  void latch();
  uint8_t read_reg(uint8_t r);

  Machine& m_;
  Trace trace_;
  uint8_t regs_[128] = {};
  bool first_ = true;
  bool reading_ = false;
  uint8_t pointer_ = 0;
  uint64_t next_sample_ = 0;
  std::deque<uint8_t> fifo_;
  unsigned reads_ = 0;
};

// A shake of the camera from t0 on: each axis turns to and fro at hz, its
// angular rate a sine of amplitude x_dps (y_dps); the turn of the view is
// the rate's integral, (A / 2 pi f) (1 - cos 2 pi f t) degrees.
struct CameraShake {
  double x_dps = 0, y_dps = 0, hz = 0;
  uint64_t t0_us = 0;
  bool on() const { return hz > 0 && (x_dps != 0 || y_dps != 0); }
  Idg2000::Rate rate(uint64_t us) const;
  void turn(uint64_t us, double* x_deg, double* y_deg) const;
};

}  // namespace sim
