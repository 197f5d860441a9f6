#include "sim/soc/ddrc.h"

namespace sim {

void Ddrc::reset() {
  regs_.fill(0);
  commands_ = mode_writes_ = 0;
}

bool Ddrc::read(uint32_t offset, unsigned width, uint32_t& value) {
  if (width != 4 || offset >= kBlockSize) return false;
  value = regs_[offset / 4];
  return true;
}

bool Ddrc::write(uint32_t offset, unsigned width, uint32_t value) {
  if (width != 4 || offset >= kBlockSize) return false;
  if (offset == kCommand) {
    ++commands_;
    regs_[offset / 4] = 0;  // done at once
    return true;
  }
  if (offset == kModeReg) {
    ++mode_writes_;
    regs_[offset / 4] = value & ~(1u << 31);
    return true;
  }
  regs_[offset / 4] = value;
  return true;
}

}  // namespace sim
