// The simulated SoC's core blocks on a new machine, as the test rigs and
// the whole camcorder share them: the two vectored interrupt controllers,
// the system timer, the clock and reset block, the three GPIO banks and
// the two UARTs, each mapped at its physical base.
#pragma once

#include <cstdint>

#include "sim/core/machine.h"

namespace sim {
class VicPair;
class SysTimer;
class GpioBanks;
class Uart;
class Rct;
class Ddrc;
}  // namespace sim

namespace harness {

struct SocMachine {
  sim::Machine* machine = nullptr;  // owned by the caller (delete)
  sim::VicPair* vics = nullptr;     // the blocks are owned by the machine
  sim::SysTimer* timer = nullptr;
  sim::Rct* rct = nullptr;
  sim::Ddrc* ddrc = nullptr;
  sim::GpioBanks* gpio = nullptr;
  sim::Uart* uart[2] = {nullptr, nullptr};
};

// A new machine, made current, with the core blocks; the timer counts at
// timer_hz (the APB clock).
SocMachine build_soc_machine(uint32_t timer_hz, bool stop_on_deadlock);

}  // namespace harness
