/*
 * Keeps the clock and reset registers as an array of words, with special handling for a few
 * offsets. Power-off and soft reset are passed on to the machine as requests, while the frequency
 * functions compute from whatever the registers hold at the call. The system configuration word
 * lives outside the array, so reset() does not clear it.
 */
#include "sim/soc/rct.h"

#include "sim/core/machine.h"

namespace sim {

void Rct::reset() {
  // The reset cause survives a chip reset, not a power cut.
  const uint32_t cause = m_.warm_boot() ? regs_[kResetCause / 4] : 0;
  // The cause has to be saved before this fill and put back after it.
  regs_.fill(0);
  regs_[kResetCause / 4] = cause;
  regs_[kPllCtrl / 4] = kDefaultPllCtrl;
  regs_[kPostDiv / 4] = kDefaultPostDiv;
}

bool Rct::read(uint32_t offset, unsigned width, uint32_t& value) {
  if (width != 4 || offset >= kBlockSize) return false;
  value = offset == kSysConfig ? sysconfig_ : regs_[offset / 4];
  if (offset == kPllLock) value = kPllLocked & ~lock_held_;  // the PLLs lock at once
  return true;
}

bool Rct::write(uint32_t offset, unsigned width, uint32_t value) {
  if (width != 4 || offset >= kBlockSize) return false;
  if (offset == kSysConfig) return true;  // read only
  // The mask covers the multiplier, pre-divider and output multiplier fields; those keep their
  // stored bits while the rest of the word takes the new value.
  if (core_held_ && offset == kPllCtrl) value = (value & ~0x7f0ff000u) | (regs_[kPllCtrl / 4] & 0x7f0ff000u);
  regs_[offset / 4] = value;
  if (offset == kPowerCtrl && (value & kPowerOffBit)) m_.request_power_off();
  if (offset == kSoftReset && (value & 1u)) {
    // A chip reset by software is not the watchdog's: the cause bit says
    // so after it.
    regs_[kResetCause / 4] &= ~1u;
    m_.request_reset();
  }
  return true;
}

uint32_t Rct::core_hz() const {
  if (regs_[kPllFrac / 4] & 0x7fffffffu) return 0;
  const uint32_t ctrl = regs_[kPllCtrl / 4];
  const uint64_t mul = ((ctrl >> 24) & 0x7fu) + 1 + ((regs_[kPllCtrl2 / 4] >> 6) & 1u);
  const uint64_t sdiv = ((ctrl >> 16) & 0xfu) + 1;
  const uint64_t sout = ((ctrl >> 12) & 0xfu) + 1;
  const uint64_t post = regs_[kPostDiv / 4] & 0xfu;
  if (!post) return 0;
  // Multiplying first keeps precision, and 64 bits are needed: the largest fields give 24 MHz x
  // 129 x 16, far over 32 bits.
  return static_cast<uint32_t>(kRefHz * mul * sout / sdiv / post / 2);
}

uint32_t Rct::pll_hz(uint32_t ctrl_off, uint32_t frac_off, uint32_t pre_off, uint32_t post_off) const {
  const uint32_t ctrl = reg(ctrl_off);
  if (ctrl & 0x30u) return 0;
  const uint32_t ref = (sysconfig_ & kSysConfigRef24) ? 24'000'000u : 27'000'000u;
  const uint32_t pre = reg(pre_off) & 0xffffu, post = reg(post_off) & 0xffffu;
  // The fraction is signed: 0x40000000 adds 0.25 to the multiplier and 0x80000000 takes away 0.5.
  // It counts only while control bit 3 is set.
  const double frac = (ctrl & 8u) ? static_cast<int32_t>(reg(frac_off)) / 4294967296.0 : 0.0;
  // A scaler of 0 divides by 1. With a 24 MHz reference, multiplier field 10, a fraction of 0.25
  // and the other fields 0, the result is 24 MHz x 11.25 = 270 MHz.
  const double f = (ref / (pre ? pre : 1)) * (((ctrl >> 24) & 0x7fu) + 1 + frac) * (((ctrl >> 12) & 0xfu) + 1) /
                   ((((ctrl >> 16) & 0xfu) + 1) * double(post ? post : 1));
  return static_cast<uint32_t>(f + 0.5);
}

}  // namespace sim
