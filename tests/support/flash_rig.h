// Support for the tests whose machine has the flash I/O controller: the
// controller with its NAND chip mapped as on the camcorder.
#pragma once

#include "sim/board/nand_chip.h"
#include "sim/harness/harness.h"
#include "sim/soc/board_io.h"
#include "sim/soc/flash_io.h"

namespace testrig {

// GPIO line of the NAND chip's write enable.
constexpr unsigned kNandWritePin = 39;

// Adds the flash I/O controller in front of chip to rig's machine, on the
// board's second DMA channel, its write enable following kNandWritePin. Runs
// before boot; chip must outlive the machine.
sim::FlashIo& add_flash_io(harness::KernelRig& rig, const sim::BoardIo& io, sim::NandChip& chip);

}  // namespace testrig
