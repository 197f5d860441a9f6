// Plain I2C devices of the board's buses: a register file (as sensors,
// codecs and EEPROMs present themselves) and a device that never answers.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/soc/idc.h"

namespace sim {

// 256 or 65536 byte registers behind an 8- or 16-bit register pointer.
// A write phase sets the pointer from its first one or two bytes and
// writes the rest from there on; a read returns bytes from the pointer;
// both advance it (wrapping).
class I2cRegisterSlave : public I2cDevice {
 public:
  explicit I2cRegisterSlave(unsigned pointer_bytes = 1);

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read(bool ack) override;
  void stop() override;

  uint8_t reg(uint32_t index) const { return regs_[index % regs_.size()]; }
  void set_reg(uint32_t index, uint8_t v) { regs_[index % regs_.size()] = v; }
  uint32_t pointer() const { return pointer_; }
  unsigned starts() const { return starts_; }
  unsigned stops() const { return stops_; }

 private:
  unsigned pointer_bytes_;
  std::vector<uint8_t> regs_;
  uint32_t pointer_ = 0;
  unsigned pointer_left_ = 0;  // pointer bytes still expected in this write phase
  unsigned starts_ = 0;
  unsigned stops_ = 0;
};

// Holds the bus address but acknowledges nothing (a device without power,
// or one that has locked up).
class I2cSilentSlave : public I2cDevice {
 public:
  bool start(bool) override {
    ++starts_;
    return false;
  }
  bool write(uint8_t) override { return false; }
  uint8_t read(bool) override { return 0xff; }
  unsigned starts() const { return starts_; }

 private:
  unsigned starts_ = 0;
};

}  // namespace sim
