// The stepper-motor controller (0x70004000, interrupt line 49): the pulse-
// pattern blocks (0x000 + 0x100 x channel) and the micro-step blocks
// (0x400 + 0x100 x channel) as 32-bit registers that keep what is written.
// The motors themselves are not modelled here; the interrupt line is driven
// by the board (set_irq), high while the controller asks for service.
//
// The pattern engines (channels 0-3) run once the board gives them a clock
// (set_pattern_clock): setting the control register's enable bit 31, or
// writing the count register while it is set, starts a run of count steps
// (bits 0-15 of the count + 1). A step lasts 2 x (divider + 1) clock
// periods (divider: control bits 0-11). Each of the five pins shifts out
// its pattern one bit a step: the upper word's bits from bit (bit length -
// 1) down to 0, then the bottom word's, then again (bit length: control
// bits 16-20, + 1). After the last step a pin holds its last bit (control
// bit 12 clear) or goes to the level of bit 13 (bit 12 set). A count write
// with bits 0-15 clear while a run goes on stops it where it is; so does
// clearing the enable bit. Status bit 27 (active) is set while a run goes
// on. Pin levels go to the board's pin hook (channel, pin, level) at the
// virtual time of their change, to the nearest microsecond.
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class VicPair;
class GpioBanks;

class StepperController : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = SOC_PHYS(SOC_STEPPER_BASE);
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr unsigned kLine = SOC_STEPPER_IRQ;

  explicit StepperController(VicPair& vics) : vics_(vics) {}

  const char* name() const override { return "stepper"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  uint32_t reg(uint32_t offset) const { return regs_[(offset & 0xfffu) / 4]; }
  void set_reg(uint32_t offset, uint32_t v) { regs_[(offset & 0xfffu) / 4] = v; }
  void set_irq(bool level);
  unsigned writes() const { return writes_; }

  static constexpr unsigned kPatternChannels = 4;
  static constexpr unsigned kPins = 5;
  // The pattern engines' input clock (0: they do not run).
  void set_pattern_clock(Clock* clock, uint32_t hz) {
    clock_ = clock;
    pattern_hz_ = hz;
  }
  void set_pin_hook(std::function<void(unsigned ch, unsigned pin, bool level)> hook) { pin_hook_ = std::move(hook); }
  // A pattern pin's level now.
  bool pin(unsigned ch, unsigned p) const { return ch < kPatternChannels && p < kPins && level_[ch][p]; }

 private:
  uint32_t reg_of(unsigned ch, uint32_t reg) const;
  void start(unsigned ch);
  void stop(unsigned ch);
  void drive(unsigned ch, unsigned p, bool level);

  VicPair& vics_;
  std::array<uint32_t, 0x400> regs_{};
  unsigned writes_ = 0;
  Clock* clock_ = nullptr;
  uint32_t pattern_hz_ = 0;
  std::function<void(unsigned, unsigned, bool)> pin_hook_;
  std::array<std::array<bool, kPins>, kPatternChannels> level_{};
  std::array<std::vector<EventId>, kPatternChannels> pending_{};
};

// The camcorder's strobe: pattern channel 3's pin 0 is GPIO 54's hardware
// function (the pin follows it while its afsel bit is set), and the pattern
// engines count the 24 MHz PWM clock.
constexpr unsigned kStrobeChannel = 3, kStrobePin = 0, kStrobeGpio = 54;
constexpr uint32_t kPatternHz = 24'000'000;
void connect_strobe(StepperController& s, GpioBanks& gpio, Clock& clock);

}  // namespace sim
