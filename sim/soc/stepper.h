// The stepper-motor controller (0x70004000, interrupt line 49): the pulse-
// pattern blocks (0x000 + 0x100 x channel) and the micro-step blocks
// (0x400 + 0x100 x channel) as 32-bit registers that keep what is written.
// The motors themselves are not modelled here; the interrupt line is driven
// by the board (set_irq), high while the controller asks for service.
#pragma once

#include <array>
#include <cstdint>

#include "sim/core/bus.h"

namespace sim {

class VicPair;

class StepperController : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x70004000u;
  static constexpr uint32_t kBlockSize = 0x1000u;
  static constexpr unsigned kLine = 49;

  explicit StepperController(VicPair& vics) : vics_(vics) {}

  const char* name() const override { return "stepper"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  uint32_t reg(uint32_t offset) const { return regs_[(offset & 0xfffu) / 4]; }
  void set_reg(uint32_t offset, uint32_t v) { regs_[(offset & 0xfffu) / 4] = v; }
  void set_irq(bool level);
  unsigned writes() const { return writes_; }

 private:
  VicPair& vics_;
  std::array<uint32_t, 0x400> regs_{};
  unsigned writes_ = 0;
};

}  // namespace sim
