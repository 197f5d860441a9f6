#include "sim/harness/soc_machine.h"

#include "sim/soc/ddrc.h"
#include "sim/soc/gpio.h"
#include "sim/soc/rct.h"
#include "sim/soc/timer.h"
#include "sim/soc/uart.h"
#include "sim/soc/vic.h"

namespace harness {

SocMachine build_soc_machine(uint32_t timer_hz, bool stop_on_deadlock) {
  SocMachine s;
  s.machine = new sim::Machine();
  sim::Machine& m = *s.machine;
  m.make_current();
  m.set_stop_on_deadlock(stop_on_deadlock);
  s.vics = &m.own<sim::VicPair>(m);
  s.vics->map(m.bus());
  s.timer = &m.own<sim::SysTimer>(m, *s.vics, timer_hz);
  s.timer->map(m.bus());
  s.rct = &m.own<sim::Rct>(m);  // clocks, PLLs and resets
  s.rct->map(m.bus());
  s.rct->hold_core_pll(true);  // the models below count a fixed APB clock
  // The DRAM controller (the bootstrap sets it up, the HAL sets its arbiter
  // and refresh, standby puts the DRAM into self refresh).
  s.ddrc = &m.add_device<sim::Ddrc>(sim::Ddrc::kBase, sim::Ddrc::kBlockSize, &m.dram());
  s.gpio = &m.own<sim::GpioBanks>(*s.vics);
  s.gpio->map(m.bus());
  for (unsigned n = 0; n < 2; ++n) {
    s.uart[n] = &m.own<sim::Uart>(m.clock(), *s.vics, n);
    s.uart[n]->map(m.bus());
  }
  return s;
}

}  // namespace harness
