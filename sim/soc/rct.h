// The clock and reset block (RCT): PLL control, system configuration,
// soft reset and power control, as far as the HAL and the kernel read and
// write them.
//
// Registers (32-bit, at physical 0x70170000; the firmware uses 0xd9170000):
//   0x000 core PLL control: integer multiplier bits 24-30, pre-divider
//         (sdiv) bits 16-19, output multiplier (sout) bits 12-15
//   0x004 core PLL fraction: 0 (bit 31 alone is no fraction) for integer mode
//   0x02c PLL lock status: one bit a PLL (lcd 0x01, vout 0x02, sensor
//         0x08, idsp 0x10, ddr 0x20, core 0x40, audio 0x80), all set: the
//         PLLs lock at once (a test can hold some back)
//   0x034 system configuration word (read only; set by the board): bit 5
//         the boot NAND has 2048-byte pages, bit 13 the ARM clock comes
//         from the core PLL, bit 26 the reference is 24 MHz (this board's
//         crystal; clear would mean 27 MHz). Bits 13 and 26 are set by default.
//   0x050 power control: writing bit 5 switches the camcorder off
//   0x068 soft reset: writing bit 0 resets the chip
//   0x104 core PLL control 2: bit 6 adds one to the multiplier
//   0x118 core clock post divider, bits 0-3
//   0x054 audio PLL control, 0x058 its fraction, 0x060 pre-scaler, 0x05c
//         post-scaler: the DAI takes its master clock from audio_hz()
//   any other word in the block: plain storage (0 at power-on)
//
// Core clock = ((24 MHz x (int + 1 + bit6) x (sout + 1)) / (sdiv + 1) /
// post) / 2. The power-on values give 132 MHz (int 10, post 1), so the APB
// clock (half the core clock) is 66 MHz.
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>

#include "sim/core/bus.h"

namespace sim {

class Machine;

class Rct : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = SOC_PHYS(SOC_RCT_BASE);
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr uint32_t kRefHz = 24'000'000u;
  static constexpr uint32_t kPllCtrl = 0x000;
  static constexpr uint32_t kPllFrac = 0x004;
  static constexpr uint32_t kPllLock = 0x02c;
  static constexpr uint32_t kPllLocked = 0xffu;
  static constexpr uint32_t kSysConfig = 0x034;
  static constexpr uint32_t kSysConfigNand2k = 1u << 5;
  static constexpr uint32_t kSysConfigEthernet = 1u << 7;
  static constexpr uint32_t kSysConfigRef24 = 1u << 26;
  static constexpr uint32_t kSysConfigArmCore = 1u << 13;
  static constexpr uint32_t kPowerCtrl = 0x050;
  static constexpr uint32_t kSoftReset = 0x068;
  static constexpr uint32_t kResetCause = 0x078;  // bit 0: the watchdog reset the chip
  static constexpr uint32_t kPllCtrl2 = 0x104;
  static constexpr uint32_t kPostDiv = 0x118;
  static constexpr uint32_t kPowerOffBit = 1u << 5;
  static constexpr uint32_t kDefaultPllCtrl = 10u << 24;  // 24 MHz x 11 / 2 = 132 MHz core
  static constexpr uint32_t kDefaultPostDiv = 1;

  explicit Rct(Machine& m) : m_(m) { reset(); }

  bool map(Bus& bus) { return bus.map(kBase, kBlockSize, this); }

  const char* name() const override { return "rct"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  // The board's system configuration word (kept across power-on).
  void set_system_config(uint32_t v) { sysconfig_ = v; }
  uint32_t system_config() const { return sysconfig_; }
  // Lock bits that stay clear (a PLL that does not lock).
  void hold_pll_lock(uint32_t mask) { lock_held_ = mask; }
  // Holds the core PLL's multipliers and output divider: writes to its
  // control word keep those fields (the camcorder's bus-clocked models,
  // timers, I2C, PWM and watchdog, count a fixed 66 MHz APB clock, so the
  // core clock that feeds it cannot move under them).
  void hold_core_pll(bool on) { core_held_ = on; }
  // Register contents by offset (tests and the simulator's set-up).
  uint32_t reg(uint32_t offset) const { return regs_[(offset & (kBlockSize - 1)) / 4]; }
  void set_reg(uint32_t offset, uint32_t v) { regs_[(offset & (kBlockSize - 1)) / 4] = v; }
  // The core clock the PLL registers give (0 in fractional mode or with a
  // post divider of 0).
  uint32_t core_hz() const;
  // A PLL's output from its registers (control, fraction, pre-scaler and
  // post-scaler words), to the nearest Hz; 0 while powered down.
  uint32_t pll_hz(uint32_t ctrl, uint32_t frac, uint32_t pre, uint32_t post) const;
  // The audio PLL (the DAI's master clock) and the sensor PLL (the
  // sensor's input clock).
  uint32_t audio_hz() const { return pll_hz(0x054, 0x058, 0x060, 0x05c); }
  uint32_t sensor_hz() const { return pll_hz(0x024, 0x028, 0x04c, 0x030); }

 private:
  Machine& m_;
  uint32_t sysconfig_ = kSysConfigRef24 | kSysConfigArmCore;
  uint32_t lock_held_ = 0;
  bool core_held_ = false;
  std::array<uint32_t, kBlockSize / 4> regs_{};
};

}  // namespace sim
