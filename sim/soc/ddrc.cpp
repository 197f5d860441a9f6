/*
 * Stores the block's words and adds side effects at a few offsets: command and mode writes are
 * counted and read back finished, self refresh is passed on to the DRAM, and pad termination is
 * reported through on_setting.
 */
#include "sim/soc/ddrc.h"

#include "sim/core/dram.h"

namespace sim {

void Ddrc::reset() {
  set_self_refresh(false);
  regs_.fill(0);
  commands_ = mode_writes_ = 0;
  // Reports true by rule, not from the zeroed pad word, for which drive_holds(0) is false.
  if (on_setting) on_setting(true);
}

bool Ddrc::read(uint32_t offset, unsigned width, uint32_t& value) {
  if (width != 4 || offset >= kBlockSize) return false;
  value = regs_[offset / 4];
  if (offset == kSelfRefresh) value = (value & ~kInSelfRefresh) | (in_self_refresh() ? kInSelfRefresh : 0);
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
  if (offset == kSelfRefresh) {
    const bool was = in_self_refresh();
    regs_[offset / 4] = value & ~kInSelfRefresh;
    // Acts only on a change of bit 31, so rewriting the same value counts no second entry.
    if (in_self_refresh() != was) set_self_refresh(!was);
    return true;
  }
  regs_[offset / 4] = value;
  if (offset == kPadTerm && on_setting) on_setting(drive_holds(value));
  return true;
}

void Ddrc::set_self_refresh(bool on) {
  if (on) ++self_refreshes_;
  if (dram_) dram_->set_self_refresh(on);
}

}  // namespace sim
