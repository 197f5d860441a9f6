// The watchdog counter (physical 0x7000c000), on the APB clock.
//
// Registers: 0x00 current count (read), 0x04 reload, 0x08 restart (0x4755
// reloads the count), 0x0c control (0 stopped, 3 running with chip reset on
// expiry, 5 running with a status flag on expiry; other values stop it),
// 0x10 status (bit 0 after an expiry), 0x14 status clear (write 1), 0x18
// reset pulse width (byte). The count goes down once per APB clock; at 0 it
// sets the status and, in reset mode, marks the last reset as the
// watchdog's in the clock and reset block (0x70170078 bit 0) and resets the
// machine (Machine::request_reset); in status mode it reloads and goes on.
// A power cycle stops it; the number of resets it caused is kept. It
// counts on while the core is halted (a crash with the counter armed ends
// in its reset, as on the chip).
#pragma once

#include "src/arch/soc_map.h"
#include <cstdint>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class Machine;

class Watchdog : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = SOC_PHYS(SOC_WDT_BASE);
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr uint32_t kRestartKey = 0x4755u;

  // A halted core does not stop the count: the machine keeps its clock
  // running while the watchdog is armed to reset.
  Watchdog(Machine& m, uint32_t apb_hz = 66'000'000u);
  bool map(Bus& bus) { return bus.map(kBase, kBlockSize, this); }

  const char* name() const override { return "wdt"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  // The APB clock changes (the count so far is kept).
  void set_clock_hz(uint32_t hz);
  uint32_t resets_caused() const { return resets_; }
  uint32_t expiries() const { return expiries_; }
  bool running() const { return control_ == 3 || control_ == 5; }

 private:
  uint32_t count_now() const;
  void restart();
  void schedule();
  void expire();

  Machine& m_;
  uint32_t hz_;
  uint32_t reload_ = 0, control_ = 0, status_ = 0, width_ = 0;
  uint32_t count_at_start_ = 0;  // count when counting last (re)started
  Time start_ = 0;
  EventId ev_ = 0;
  uint32_t resets_ = 0, expiries_ = 0;
};

}  // namespace sim
