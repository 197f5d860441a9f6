// The WM8978 stereo audio codec on I2C: a write-only register file of 58
// nine-bit registers. A write is two bytes in one transaction: (register
// x 2) + bit 8 of the value, then the low 8 bits. Writing R0 resets every
// register to its power-on value. Reads are not acknowledged (the chip
// cannot be read back). Every completed byte pair is logged.
//
// The chip's PLL (R36-R39: N in R36 bits 0-3, the pre-scaler in bit 4, K in
// R37-R39 as 6 + 9 + 9 bits) turns the master clock into
// f = MCLK / (prescale) x (N + K / 2^24); R1 bit 5 switches it on and R6 bit
// 8 selects it as the internal clock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/soc/idc.h"

namespace sim {

class Wm8978 : public I2cDevice {
 public:
  static constexpr uint16_t kAddress = 0x1a;  // 7-bit (0x34 in the 8-bit form)
  static constexpr unsigned kRegs = 58;

  Wm8978() { power_on(); }

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read(bool) override { return 0xff; }
  void stop() override { phase_ = 0; }

  void power_on();
  uint16_t reg(unsigned r) const { return r < kRegs ? regs_[r] : 0; }
  // Every completed write as its two bytes, in order.
  const std::vector<std::array<uint8_t, 2>>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  // The PLL output for a master clock (0 while the PLL is off).
  uint64_t pll_hz(uint64_t mclk) const;
  // The sample rate the chip's filters are set for (R7 bits 1-3).
  uint32_t rate_code() const { return (regs_[7] >> 1) & 7u; }

 private:
  std::array<uint16_t, kRegs> regs_{};
  unsigned phase_ = 0;
  uint8_t first_ = 0;
  std::vector<std::array<uint8_t, 2>> log_;
};

}  // namespace sim
