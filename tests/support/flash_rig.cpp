/*
 * Creates the controller as an object the machine owns, maps it on the bus, and has its write
 * enable read the GPIO level through a callback.
 */
#include "tests/support/flash_rig.h"

#include "sim/soc/gpio.h"

namespace testrig {

sim::FlashIo& add_flash_io(harness::KernelRig& rig, const sim::BoardIo& io, sim::NandChip& chip) {
  sim::Machine& m = rig.machine();
  auto& fio = m.own<sim::FlashIo>(m, rig.vics(), chip);
  fio.map(m.bus(), *io.dma[1]);
  sim::GpioBanks* gpio = &rig.gpio();
  fio.set_write_enable([gpio] { return gpio->level(kNandWritePin); });
  return fio;
}

}  // namespace testrig
