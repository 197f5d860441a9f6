// The SoC blocks of the board-level drivers, added to a machine in one
// call: both DMA controllers, the graphics DMA, the PWM outputs, the IR
// receiver, the ADC and RTC block, the watchdog and the DAI, each mapped at its
// physical base.
#pragma once

#include <cstdint>

namespace sim {

class Machine;
class VicPair;
class DmaController;
class Gdma;
class Pwm;
class IrReceiver;
class Pwc;
class Watchdog;
class Dai;

struct BoardIo {
  DmaController* dma[2];
  Gdma* gdma;
  Pwm* pwm;
  IrReceiver* ir;
  Pwc* pwc;
  Watchdog* wdt;
  Dai* dai;  // on the first DMA controller's receive and transmit ports
};

// The models are owned by the machine.
BoardIo add_board_io(Machine& m, VicPair& vics, uint32_t apb_hz);

}  // namespace sim
