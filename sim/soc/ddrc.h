// The DRAM controller (physical 0x60004000) as the bootstrap's set-up
// sequence drives it.
//
// Registers (32-bit, offsets in the block):
//   0x00 control: bit 0 the controller serves DRAM; the rest stored
//   0x04 configuration (low two bits: DRAM kind)   0x08-0x10 timing
//   0x14 command: bits 0-5 start a precharge, refresh, mode or calibration
//        command; each reads back 0 once done (at once in this model)
//   0x18 mode register write: bit 31 busy, reads back clear
//   0x1c self refresh: writing bit 31 puts the DRAM into self refresh
//        (bit 30 then reads 1) and clearing it brings it back; while in
//        self refresh the DRAM answers no access (a data abort)
//   0x20, 0x24, 0x28 further set-up words, stored
//   0x24 pad termination: bits 4-2 the pads' drive strength; a strength
//        of 0 or 1 is too weak for this board's DRAM (see on_setting)
// Any other word of the block is plain storage. The set-up steps are
// counted (commands(), mode_writes()) so tests can see the sequence ran.
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>
#include <functional>

#include "sim/core/bus.h"

namespace sim {

class Dram;

class Ddrc : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = SOC_PHYS(SOC_DDRC_BASE);
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr uint32_t kControl = 0x00, kCommand = 0x14, kModeReg = 0x18, kSelfRefresh = 0x1c;
  static constexpr uint32_t kSelfRefreshRequest = 1u << 31, kInSelfRefresh = 1u << 30;

  // dram: the DRAM this controller serves (none: self refresh only reads back).
  explicit Ddrc(Dram* dram = nullptr) : dram_(dram) { reset(); }
  bool map(Bus& bus) { return bus.map(kBase, kBlockSize, this); }

  const char* name() const override { return "ddrc"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  uint32_t reg(uint32_t offset) const { return regs_[(offset % kBlockSize) / 4]; }
  unsigned commands() const { return commands_; }
  unsigned mode_writes() const { return mode_writes_; }
  bool in_self_refresh() const { return (regs_[kSelfRefresh / 4] & kSelfRefreshRequest) != 0; }
  // Times the DRAM went into self refresh.
  unsigned self_refreshes() const { return self_refreshes_; }
  // Called with whether the pads' drive (pad termination bits 4-2) holds
  // the DRAM's data, at each write of the pad termination and at reset
  // (true): the board's faults of a weak drive hang on it.
  static constexpr uint32_t kPadTerm = 0x24;
  static bool drive_holds(uint32_t pad_term) { return ((pad_term >> 2) & 7u) >= 2; }
  std::function<void(bool holds)> on_setting;

 private:
  void set_self_refresh(bool on);

  Dram* dram_;
  std::array<uint32_t, kBlockSize / 4> regs_{};
  unsigned commands_ = 0, mode_writes_ = 0, self_refreshes_ = 0;
};

}  // namespace sim
