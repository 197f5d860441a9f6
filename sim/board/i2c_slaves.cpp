/*
 * Implements a register file on I2C: start() arms the pointer bytes, write() consumes them before
 * storing data, and read() continues from the pointer.
 */
#include "sim/board/i2c_slaves.h"

namespace sim {

I2cRegisterSlave::I2cRegisterSlave(unsigned pointer_bytes)
    : pointer_bytes_(pointer_bytes == 2 ? 2u : 1u), regs_(pointer_bytes == 2 ? 65536u : 256u, 0) {}

bool I2cRegisterSlave::start(bool read) {
  ++starts_;
  pointer_left_ = read ? 0 : pointer_bytes_;
  // A read start keeps the pointer, so a preceding write phase can select the register to read.
  if (!read) pointer_ = 0;
  return true;
}

bool I2cRegisterSlave::write(uint8_t byte) {
  if (pointer_left_) {
    pointer_ = (pointer_ << 8 | byte) % regs_.size();
    --pointer_left_;
    return true;
  }
  regs_[pointer_] = byte;
  pointer_ = (pointer_ + 1) % regs_.size();
  return true;
}

uint8_t I2cRegisterSlave::read(bool) {
  const uint8_t v = regs_[pointer_];
  pointer_ = (pointer_ + 1) % regs_.size();
  return v;
}

void I2cRegisterSlave::stop() { ++stops_; }

}  // namespace sim
