#include "sim/soc/stepper.h"

#include "sim/soc/vic.h"

namespace sim {

void StepperController::reset() {
  regs_.fill(0);
  writes_ = 0;
  set_irq(false);
}

bool StepperController::read(uint32_t offset, unsigned, uint32_t& value) {
  value = regs_[(offset & 0xfffu) / 4];
  return true;
}

bool StepperController::write(uint32_t offset, unsigned, uint32_t value) {
  regs_[(offset & 0xfffu) / 4] = value;
  ++writes_;
  return true;
}

void StepperController::set_irq(bool level) { vics_.set_line(kLine, level); }

}  // namespace sim
