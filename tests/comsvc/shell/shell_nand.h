// Support for the shell tests of the NAND commands: the NAND chip model
// behind the flash I/O controller, and the storage drivers brought up on it.
#pragma once

#include "sim/board/nand_chip.h"
#include "sim/harness/harness.h"

namespace shtest {

// Adds a fresh NAND chip model behind the flash I/O controller to rig (its
// write enable follows GPIO 39). Runs as a rig's setup, before boot.
void add_nand(harness::KernelRig& rig);
// Inside a task: clears the interrupt line table, resets the DMA, flash I/O,
// NAND, firmware partition, layout, NFTL and NVD state, then starts the
// flash I/O path from the NAND boot flags.
void nand_up();
// The chip model add_nand made (for faults).
sim::NandChip& nand_chip();

}  // namespace shtest
