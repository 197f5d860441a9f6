/*
 * Backs the receiver and gate registers with stored words and turns each sensor frame into a pulse
 * on the interrupt controllers.
 */
#include "sim/soc/vin.h"

#include "sim/soc/vic.h"

namespace sim {

bool VinBlock::map(Bus& bus) { return bus.map(kRxBase, kWindow, &rx_) && bus.map(kGateBase, kWindow, &gate_); }

void VinBlock::frame_start(uint64_t at_ns) {
  // Offset writes are stamped with now_, so they carry the time of the last frame start, not of
  // the write itself.
  now_ = at_ns / 1000;
  sof_ns_.push_back(at_ns);
  vics_.pulse(kSofLine);
}

bool VinBlock::Rx::read(uint32_t offset, unsigned, uint32_t& value) {
  offset &= 0xffu;
  if (offset == 0x98) {
    static const uint32_t kLocked[4] = {0x3d7u, 0x357u, 0x157u, 0u};
    // For example, 0x200 in register 0x04 gives index 1 and reads 0x357.
    value = v.streaming_ ? kLocked[(v.regs_[1] >> 9) & 3u] : 0u;
    return true;
  }
  value = v.regs_[offset / 4];
  return true;
}

bool VinBlock::Rx::write(uint32_t offset, unsigned, uint32_t value) {
  offset &= 0xffu;
  v.regs_[offset / 4] = value;
  if (offset == 0x30 || offset == 0x3c || offset == 0x40) v.offsets_.push_back({v.now_, offset, value, v.gate_value_});
  return true;
}

bool VinBlock::Gate::read(uint32_t offset, unsigned, uint32_t& value) {
  value = (offset & 0xffu) == 0 ? v.gate_value_ : 0;
  return true;
}

bool VinBlock::Gate::write(uint32_t offset, unsigned, uint32_t value) {
  if ((offset & 0xffu) == 0) v.gate_value_ = value;
  return true;
}

}  // namespace sim
