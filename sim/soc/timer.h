// The system timer block: three 32-bit down-counters on the APB clock.
//
// Registers (32-bit):
//   0x00 timer 1 count   0x04 reload   0x08 match 1   0x0c match 2
//   0x10 timer 2 count   0x14 reload   0x18 match 1   0x1c match 2
//   0x20 timer 3 count   0x24 reload   0x28 match 1   0x2c match 2
//   0x30 control: 4 bits per timer (timer n in bits 4(n-1)..4(n-1)+3):
//        bit 0 counts, bit 2 interrupt on underflow (other bits kept)
//
// A running timer (enabled, reload not 0) counts down once per input clock;
// when it reaches 0 it loads the reload value and, with its interrupt bit
// set, pulses its interrupt line (timer 1 line 12, timer 2 line 13, timer
// 3 line 14). The period is therefore `reload` input clocks (66000 at
// 66 MHz is 1 ms); a count of 0 underflows at the next clock. A reload of 0
// stops the counter where it is, as does clearing the enable bit. Writing
// a count register sets the current count; writing a reload register while
// the timer runs takes effect at the next underflow. Match registers are
// stored and read back only.
//
// Counts follow virtual time: a count register read computes the value from
// the clock, and the only events are the interrupts (timer 1's are of kind
// Tick, the others Background). Timer 1 is the kernel's tick source: while
// the machine idles, skip_to() moves its next interrupt later, and the
// ticks in between pass without interrupts while the count register and
// ticks_elapsed() go on as if time ran normally. ticks_elapsed() counts the
// underflows of timer 1 since power-on (only while it runs).
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/machine.h"

namespace sim {

class VicPair;

class SysTimer : public RegisterBlock, public TickSource {
 public:
  static constexpr uint32_t kBase = SOC_PHYS(SOC_TIMER_BASE);
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr uint32_t kDefaultHz = 66'000'000u;
  static constexpr unsigned kLine[3] = {SOC_TIMER1_IRQ, SOC_TIMER2_IRQ, SOC_TIMER3_IRQ};

  // A timer on its own (tests): no tick source registration.
  SysTimer(Clock& clock, VicPair& vics, uint32_t input_hz = kDefaultHz);
  // The machine's timer: registers itself as the machine's tick source.
  SysTimer(Machine& m, VicPair& vics, uint32_t input_hz = kDefaultHz);
  ~SysTimer() override;
  SysTimer(const SysTimer&) = delete;
  SysTimer& operator=(const SysTimer&) = delete;

  // Maps the block at its physical base.
  bool map(Bus& bus);

  const char* name() const override { return "timer"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Power-on: every register 0, nothing counting, no event pending.
  void reset() override;

  // The APB clock the counters run on (it changes with the operating mode).
  // Counts keep their current values; the rate changes from now on.
  void set_input_hz(uint32_t hz);
  uint32_t input_hz() const { return hz_; }

  // Current count of timer n (0-2), as the count register reads.
  uint32_t count(unsigned n) const;
  // Underflows of timer n (0-2) since power-on.
  uint64_t underflows(unsigned n) const;
  // Pending interrupt event of timer n (0 when none).
  EventId event_of(unsigned n) const { return timers_[n].event; }

  // TickSource (timer 1).
  uint64_t ticks_elapsed() const override { return underflows(0); }
  EventId next_tick_event() const override { return timers_[0].event; }
  uint64_t next_tick_number() const override { return timers_[0].next_number; }
  void skip_to(uint64_t tick) override;
  Time time_of_tick(uint64_t tick) const override { return time_of_underflow(0, tick); }

 private:
  struct Timer {
    uint32_t count = 0;  // count at `anchor` (the register value while stopped)
    uint32_t reload = 0;
    uint32_t match[2] = {0, 0};
    bool running = false;
    Time anchor = 0;           // virtual time the count was taken
    uint64_t base = 0;         // underflows before `anchor`
    EventId event = 0;         // pending interrupt event
    uint64_t next_number = 0;  // underflow number the event stands for
  };

  bool enabled(unsigned n) const { return (control_ >> (4 * n)) & 1u; }
  bool irq_enabled(unsigned n) const { return (control_ >> (4 * n + 2)) & 1u; }
  // Input clocks of timer n since its anchor.
  uint64_t cycles_since_anchor(unsigned n) const;
  // Virtual time of underflow number `k` of timer n (kNever when stopped).
  Time time_of_underflow(unsigned n, uint64_t k) const;
  // Takes the current count as the new anchor (before any change of state).
  void rebase(unsigned n);
  // Starts or stops timer n from the registers, and (re)schedules its event.
  void apply(unsigned n);
  void schedule(unsigned n);
  void on_underflow(unsigned n);

  Clock& clock_;
  VicPair& vics_;
  Machine* machine_ = nullptr;
  Bus* bus_ = nullptr;
  uint32_t hz_;
  uint32_t control_ = 0;
  std::array<Timer, 3> timers_{};
};

}  // namespace sim
