/*
 * Moves the simulated core through virtual time and hands control between firmware code, its
 * interrupt and exception entries, and the machine's run loop. Bus accesses and charged time both
 * end in the same clock loop, which fires events as they fall due and yields once the run limit is
 * reached. Interrupt sources only set bits here; delivery waits for a dispatch point.
 */
#include "sim/core/cpu.h"

#include <cstdio>
#include <cstdlib>

#include "sim/core/fiber.h"
#include "sim/core/machine.h"

namespace sim {

void Cpu::reset() {
  cpsr_ = kCpsrI | kCpsrF | kModeSvc;
  irq_sources_ = 0;
  ns_accum_ = 0;
  vectors_ = {};
}

void Cpu::set_irq_masked(bool masked) {
  set_irq_masked_raw(masked);
  if (!masked) dispatch_point();
}

void Cpu::set_irq_source(unsigned source, bool asserted) {
  const uint32_t bit = 1u << (source & 31);
  if (asserted)
    irq_sources_ |= bit;
  else
    irq_sources_ &= ~bit;
}

void Cpu::dispatch_point() {
  if (!irq_masked() && irq_sources_ != 0 && vectors_.irq) {
    ++activity_;
    vectors_.irq();
  }
}

void Cpu::charge(Time us) {
  ++activity_;
  advance(us);
}

void Cpu::advance(Time us) {
  Clock& c = m_.clock();
  // Time moves event by event, so each handler sees the clock at its own due time; an event due
  // exactly at the end still fires.
  const Time end = c.now() + us;
  while (c.now() < end) {
    const Time next = c.next_time();
    if (next > end) {
      c.advance_to(end);
      break;
    }
    c.advance_to(next);
    c.fire_due();
  }
  if (c.now() >= m_.run_limit_) yield_to_machine(false);
}

void Cpu::bus_access() {
  ++activity_;
  ns_accum_ += access_ns_;
  if (ns_accum_ >= 1000) {
    const Time us = ns_accum_ / 1000;
    ns_accum_ %= 1000;
    advance(us);
  }
}

void Cpu::pass_polls(Time stop) {
  if (access_ns_ == 0 || stop == kNever) return;
  // Each access moves the position now x 1000 + ns_accum_ on by
  // access_ns_, and the clock follows its whole microseconds: the last
  // access before `stop` is the one whose position is below stop x 1000.
  const uint64_t at = m_.clock().now() * 1000 + ns_accum_, end = stop * 1000;
  // When the very next access reaches the stop, there is nothing to skip.
  if (end <= at + access_ns_) return;
  // With the clock at 5 us, 300 ns accumulated, 100 ns per access and a stop of 6 us, this gives
  // 5300 + 699 / 100 * 100 = 5900: clock 5, remainder 900.
  const uint64_t last = at + (end - 1 - at) / access_ns_ * access_ns_;
  m_.clock().advance_to(last / 1000);
  ns_accum_ = static_cast<unsigned>(last % 1000);
}

void Cpu::raise_exception(unsigned excno, ExcFrame frame) {
  frame.spsr = cpsr_;
  exc_return_ = ExcReturnInfo{};
  if (!vectors_.exception) {
    std::fprintf(stderr, "cpu: exception %u with no handler installed\n", excno);
    // Does not return, so the empty entry below is never called.
    m_.halt();
  }
  vectors_.exception(excno, frame);
}

void Cpu::yield_to_machine(bool idle) {
  Fiber* self = fiber_current();
  // The main fiber is the run loop itself, so there is nobody to yield to.
  if (self == fiber_main()) return;
  ++activity_;
  m_.cpu_fiber_ = self;
  m_.cpu_idle_ = idle;
  fiber_switch(fiber_main());
}

void Cpu::halt_forever() { m_.halt(); }

}  // namespace sim
