/*
 * Creates the board-level peripheral models inside the machine, maps them on its bus and returns
 * plain pointers, valid only while the machine lives.
 */
#include "sim/soc/board_io.h"

#include "sim/core/machine.h"
#include "sim/soc/dai.h"
#include "sim/soc/dma.h"
#include "sim/soc/ir.h"
#include "sim/soc/pwc.h"
#include "sim/soc/pwm.h"
#include "sim/soc/wdt.h"

namespace sim {

BoardIo add_board_io(Machine& m, VicPair& vics, uint32_t apb_hz) {
  BoardIo io{};
  for (unsigned n = 0; n < 2; ++n) {
    io.dma[n] = &m.own<DmaController>(m, vics, n);
    io.dma[n]->map(m.bus());
  }
  io.gdma = &m.own<Gdma>(m);
  io.gdma->map(m.bus());
  io.pwm = &m.own<Pwm>();
  io.pwm->map(m.bus());
  io.ir = &m.own<IrReceiver>(m, vics);
  io.ir->map(m.bus());
  io.pwc = &m.own<Pwc>(m);
  io.pwc->map(m.bus());
  io.wdt = &m.own<Watchdog>(m, apb_hz);
  io.wdt->map(m.bus());
  io.dai = &m.own<Dai>(m);
  // Dai::map attaches its FIFO ports to this controller, so the DMA loop must have run first.
  io.dai->map(m.bus(), *io.dma[0]);
  return io;
}

}  // namespace sim
