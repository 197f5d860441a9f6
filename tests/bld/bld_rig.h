// A rig for the boot images' drivers: the SoC's core blocks, the DMA
// controllers, the flash I/O controller with a NAND chip, the SD host with
// its slots, the serial ports and the board's I/O blocks, on one machine; the boot images' code runs in the machine's
// core context and the console is UART 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/board/nand_chip.h"
#include "sim/board/sd_card.h"
#include "sim/core/machine.h"
#include "sim/harness/soc_machine.h"
#include "sim/soc/board_io.h"
#include "sim/soc/flash_io.h"
#include "sim/soc/gpio.h"
#include "sim/soc/rct.h"
#include "sim/soc/sd_host.h"
#include "sim/soc/spi.h"
#include "sim/soc/uart.h"
#include "src/arch/arch.h"
#include "src/bld/bld.h"

namespace bldrig {

constexpr uint32_t kApbHz = 66000000u;

struct Rig {
  harness::SocMachine soc;
  sim::NandChip* nand = nullptr;
  sim::FlashIo* fio = nullptr;
  sim::SdHost* sd = nullptr;
  sim::SpiPorts* spi = nullptr;
  sim::BoardIo io{};

  explicit Rig(sim::NandGeometry g = {}) {
    soc = harness::build_soc_machine(kApbHz, false);
    sim::Machine& m = *soc.machine;
    io = sim::add_board_io(m, *soc.vics, kApbHz);
    spi = &m.own<sim::SpiPorts>(m, *soc.vics);
    nand = &m.own<sim::NandChip>(g);
    fio = &m.own<sim::FlashIo>(m, *soc.vics, *nand);
    fio->map(m.bus(), *io.dma[1]);
    sim::GpioBanks* gpio = soc.gpio;
    fio->set_write_enable([gpio] { return gpio->level(39); });
    sd = &m.own<sim::SdHost>(m, *soc.vics, soc.gpio);
    sd->map(m.bus());
    sim::FlashIo* f = fio;
    sd->set_slot_selector([f] { return f->sd_slot(); });
    g_haladdr = 0;
    g_flnand = {};
  }
  ~Rig() {
    g_flnand = {};
    g_haladdr = 0;
    delete soc.machine;
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  sim::Machine& machine() { return *soc.machine; }
  sim::Uart& uart() { return *soc.uart[0]; }
  // The boot device: boot type 1 (the SD slot) or the NAND.
  void boot_from_card(bool on) {
    uint32_t v = soc.rct->system_config();
    soc.rct->set_system_config(on ? (v | (1u << 11)) : (v & ~(1u << 11)));
  }

  // Runs fn in the core's context (the console initialised first) until
  // it returns or `limit` of virtual time passes: true when it returned.
  bool run(const std::function<void()>& fn, sim::Time limit = 20 * sim::kSec) {
    bool done = false;
    machine().power_on([&] {
      uart_init();
      fn();
      done = true;
      // The core stops (whatever interrupt is still pending).
      arch_halt();
    });
    (void)machine().run_for(limit, [&] { return done; });
    uart().drain();
    return done;
  }
  std::string console() { return uart().transmitted(); }
};

}  // namespace bldrig
