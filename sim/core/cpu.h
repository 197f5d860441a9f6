// The simulated ARM core as the software sees it: the interrupt mask (the I
// bit of the status register), the IRQ input from the interrupt
// controllers, dispatch points, exceptions, and the cost of bus accesses in
// virtual time.
//
// The operating system installs its entries in `CpuVectors`, as it would
// write the exception vector table; the idle hooks are how the machine's run
// loop hands the CPU to the operating system and learns what it waits for.
#pragma once

#include <cstdint>
#include <string>

#include "sim/core/clock.h"

namespace sim {

struct Fiber;
class Machine;

// Registers saved at an exception, as the exception entry stores them.
struct ExcFrame {
  uint32_t r[13] = {};
  uint32_t sp = 0;
  uint32_t lr = 0;
  uint32_t pc = 0;  // the exception mode's lr (return address, unadjusted)
  uint32_t spsr = 0;
  uint32_t fault_address = 0;  // data abort: the address nothing answered
};

// ARM exception numbers as the kernel's def_exc uses them.
enum : unsigned {
  kExcReset = 0,
  kExcUndefined = 1,
  kExcSwi = 2,
  kExcPrefetchAbort = 3,
  kExcDataAbort = 4,
  kExcReserved = 5,
};

struct CpuVectors {
  // IRQ entry: called at a dispatch point while the IRQ input is asserted
  // and the I bit is clear.
  void (*irq)() = nullptr;
  // Exception entry (undefined instruction, SWI, aborts).
  void (*exception)(unsigned excno, const ExcFrame& frame) = nullptr;
  // Idle hooks of the operating system, read by the machine's run loop.
  // The tick number (in the tick source's count) at which the kernel next
  // has a time-out or handler due; kNever when none is pending.
  uint64_t (*next_tick)() = nullptr;
  std::string (*report)() = nullptr;  // task table for deadlock and halt reports
  void (*shutdown)() = nullptr;       // power cut or reset: drop every task context
};

// CPSR mode bits and flags the firmware's status reads can see.
constexpr uint32_t kCpsrI = 0x80;
constexpr uint32_t kCpsrF = 0x40;
constexpr uint32_t kModeSvc = 0x13;
constexpr uint32_t kModeIrq = 0x12;
constexpr uint32_t kModeSys = 0x1f;

class Cpu {
 public:
  explicit Cpu(Machine& m) : m_(m) {}

  void reset();

  CpuVectors& vectors() { return vectors_; }

  // The I bit.
  bool irq_masked() const { return (cpsr_ & kCpsrI) != 0; }
  // Sets or clears the I bit; clearing it is a dispatch point.
  void set_irq_masked(bool masked);
  uint32_t cpsr() const { return cpsr_; }
  void set_mode(uint32_t mode) { cpsr_ = (cpsr_ & ~0x1fu) | (mode & 0x1f); }

  // IRQ input, one bit per source (each interrupt controller is a source).
  void set_irq_source(unsigned source, bool asserted);
  bool irq_asserted() const { return irq_sources_ != 0; }

  // A dispatch point: delivers a pending IRQ when the I bit is clear.
  void dispatch_point();

  // A bus access costs virtual time; reaching a due event fires it. Also a
  // dispatch point.
  void bus_access();
  // Sets how many nanoseconds one bus access costs (default 100).
  void set_bus_access_ns(unsigned ns) { access_ns_ = ns; }
  // Counts what the CPU does that the machine sees: bus accesses, charged
  // time, interrupt entries and yields to the run loop.
  uint64_t activity() const { return activity_; }
  // The time of the bus accesses a polling loop would make from now on
  // passes at once, up to the last one before `stop` (the access that
  // reaches `stop` is the loop's next, made as usual); nothing fires.
  void pass_polls(Time stop);

  // Delivers an exception to the installed entry (with no entry, the
  // machine halts).
  void raise_exception(unsigned excno, ExcFrame frame);

  // The running fiber gives the CPU back to the machine's run loop, which
  // resumes it later at this point: busy code passing the run limit
  // (idle = false), or the idle loop waiting for an interrupt (idle = true),
  // while the machine advances time to the next event.
  void yield_to_machine(bool idle = false);
  // Restores the I bit without making it a dispatch point (the interrupt
  // entry's return path).
  void set_irq_masked_raw(bool masked) {
    if (masked)
      cpsr_ |= kCpsrI;
    else
      cpsr_ &= ~kCpsrI;
  }
  // Stops the CPU for good: the running code never continues.
  [[noreturn]] void halt_forever();

  // Charges busy time directly (a device model's cost of a CPU operation).
  void charge(Time us);

  // How the handler of the exception just raised returns, as a handler on
  // the device does by changing its saved registers: by default past the
  // faulting instruction; or to an address with r0-r3 set (the code call
  // fetches there again); or with the call done and r0 its result (the
  // handler performed the instruction). raise_exception clears it before
  // calling the handler; the raiser takes it right after.
  enum class ExcReturn { Past, Resume, Complete };
  struct ExcReturnInfo {
    ExcReturn how = ExcReturn::Past;
    uint32_t pc = 0;
    uint32_t r[4] = {};
  };
  void set_exc_return(const ExcReturnInfo& r) { exc_return_ = r; }
  ExcReturnInfo take_exc_return() {
    const ExcReturnInfo r = exc_return_;
    exc_return_ = ExcReturnInfo{};
    return r;
  }

 private:
  friend class Machine;
  Machine& m_;
  CpuVectors vectors_;
  uint32_t cpsr_ = kCpsrI | kCpsrF | kModeSvc;
  uint32_t irq_sources_ = 0;
  void advance(Time us);

  unsigned access_ns_ = 100;
  unsigned ns_accum_ = 0;
  uint64_t activity_ = 0;
  ExcReturnInfo exc_return_;
};

}  // namespace sim
