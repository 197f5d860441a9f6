#include "tests/comsvc/shell/shell_nand.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/board/nand_chip.h"
#include "sim/soc/board_io.h"
#include "src/fio/fio.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/nand/nftl.h"
#include "src/fio/nand/nvd.h"
#include "src/drivers/dma.h"
#include "src/drivers/irq.h"
#include "tests/support/flash_rig.h"

namespace shtest {

namespace {

std::unique_ptr<sim::NandChip> g_chip;

}  // namespace

void add_nand(harness::KernelRig& rig) {
  g_chip = std::make_unique<sim::NandChip>();
  const sim::BoardIo io = sim::add_board_io(rig.machine(), rig.vics(), 66'000'000u);
  testrig::add_flash_io(rig, io, *g_chip);
}

sim::NandChip& nand_chip() { return *g_chip; }

void nand_up() {
  // The interrupt line table outlives a rig: a second session would find
  // the controller's lines taken by the first one's handlers.
  irq_table_init();
  dma_reset_state();
  fio_reset_state();
  nand_reset_state();
  flash_ops_reset_state();
  fw_part_reset_state();
  nand_layout_reset_state();
  nftl_reset_state();
  nvd_reset_state();
  ASSERT_EQ(dma_init(), 0);
  ASSERT_EQ(fio_init(), 0);
  flash_set_boot_flags(0x1);
  stg_fio_start();
}

}  // namespace shtest
