// The PWM outputs: channel 0 in its own block (physical 0x70008000) and
// channels 1-4 in the stepper/PWM block (0x70004300-0x7000432f; the model
// answers only that window, the stepper registers are another model's).
//
// Channel 0: 0x00 period ((high - 1) << 16 | (low - 1)), 0x04 enable (bit
// 0), 0x08 control (bit 0 clock source, (divider - 1) in bits 1-15).
// Channels 1-4: control at 0x304, 0x30c, 0x314, 0x31c (bit 0 enable,
// (divider - 1) in bits 1-15, bit 31: on the first channel of a pair the
// programmed PWM clock, on the second the complementary output), period at
// 0x320 + 4 (ch - 1) ((high - 1) << 10 | (low - 1), 10 bits each).
//
// A test reads what each channel puts out with pattern(): its enable, high
// and low times in PWM clock ticks and the divider, as the registers hold
// them now. The channel 1-4 registers are read through the bus, so the
// patterns stay right when a model of the whole stepper/PWM block (one that
// keeps what is written) holds that window instead of this one.
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>

#include "sim/core/bus.h"

namespace sim {

class Pwm {
 public:
  static constexpr uint32_t kBase0 = SOC_PHYS(SOC_PWM_BASE);
  static constexpr uint32_t kPairBase = SOC_PHYS(SOC_PWM_PAIR_BASE);
  static constexpr uint32_t kPairSize = SOC_PWM_PAIR_SIZE;

  struct Pattern {
    bool enabled = false;
    uint32_t high = 0, low = 0;  // ticks of the divided PWM clock
    uint32_t divider = 1;
    bool programmed_clock = false;  // the pair runs on the programmed PWM clock
    bool complementary = false;     // the pair's partner pin carries the inverse
    uint32_t period() const { return high + low; }
  };

  Pwm();
  bool map(Bus& bus);
  void reset();
  // What channel 0-4 puts out now.
  Pattern pattern(unsigned ch) const;
  // Output level of channel ch at `ticks` PWM-clock ticks after a period start.
  bool level_at(unsigned ch, uint64_t ticks) const;

 private:
  class Block : public RegisterBlock {
   public:
    Block(Pwm& p, bool pair) : p_(p), pair_(pair) {}
    const char* name() const override { return pair_ ? "pwm1-4" : "pwm0"; }
    bool read(uint32_t offset, unsigned width, uint32_t& value) override;
    bool write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override { p_.reset_block(pair_); }

   private:
    Pwm& p_;
    bool pair_;
  };
  void reset_block(bool pair);
  uint32_t pair_reg(uint32_t offset) const;
  Block b0_;
  Block pair_;
  Bus* bus_ = nullptr;
  std::array<uint32_t, 3> r0_{};   // period, enable, control
  std::array<uint32_t, 12> rp_{};  // 0x300.. 0x32c of the pair block, by word
};

}  // namespace sim
