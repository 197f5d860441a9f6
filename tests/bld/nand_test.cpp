// The boot loader's NAND driver without a chip: the partition sizes and
// the layout they give, flash addresses, and the refused parameters.
#include <gtest/gtest.h>

#include <string>

#include "sim/core/machine.h"
#include "sim/harness/soc_machine.h"
#include "sim/soc/uart.h"
#include "src/arch/arch.h"
#include "src/bld/bld.h"

namespace {

class BldNand : public ::testing::Test {
 protected:
  void SetUp() override {
    soc_ = harness::build_soc_machine(66000000u, false);
    g_flnand = {};
    g_flnand.page_size = 2048;
    g_flnand.spare_size = 64;
    g_flnand.pages_per_block = 64;
    g_flnand.block_size = 2048 * 64;
    g_flnand.blocks = 1024;
  }
  void TearDown() override {
    g_flnand = {};
    delete soc_.machine;
  }
  harness::SocMachine soc_;
};

TEST_F(BldNand, PartitionSizesAndAddresses) {
  const uint32_t sizes[15] = {0x800, 0x40000, 0x80000, 0x40000, 0, 0x600000, 0, 0, 0, 0xf00000, 0x500000, 0, 0, 0, 0};
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(get_part_size(i), sizes[i]) << i;
  EXPECT_EQ(get_part_size(15), 0u);
  EXPECT_EQ(addr_from_block_page(3, 5), 403456u);
  EXPECT_EQ(addr_from_block_page(0, 0), 0u);
  g_flnand.page_size = 512;
  g_flnand.pages_per_block = 32;
  EXPECT_EQ(addr_from_block_page(3, 5), (3u * 32 + 5) * 512);
  g_flnand.page_size = 4096;
  EXPECT_EQ(addr_from_block_page(3, 5), 0xffffffffu);
}

TEST_F(BldNand, TransfersOutsideOneBlockAreRefused) {
  sim::Machine& m = *soc_.machine;
  sim::Uart& uart = *soc_.uart[0];
  uint8_t buf[64] = {};
  int r[6] = {};
  bool done = false;
  m.power_on([&] {
    uart_init();
    r[0] = nand_read_pages(10, 60, 8, buf);
    r[1] = nand_prog_pages(10, 64, 1, buf);
    r[2] = nand_read_spare(10, 0, 0, buf);
    r[3] = nand_prog_spare(10, 0, 65, buf);
    r[4] = nand_read_pages(10, 0, 1, nullptr);
    r[5] = nand_read(10, 64, 1, buf);
    done = true;
    for (;;) arch_wait_for_interrupt();
  });
  ASSERT_EQ(m.run_for(100000, [&] { return done; }), sim::RunResult::Condition) << m.last_report();
  uart.drain();
  for (int v : r) EXPECT_EQ(v, -1);
  EXPECT_EQ(uart.transmitted(),
            "ERR: parameter error in nand_read_pages()\r\n"
            "ERR: parameter error in nand_prog_pages()\r\n"
            "ERR: parameter error in nand_read_spare()\r\n"
            "ERR: parameter error in nand_prog_spare()\r\n"
            "ERR: parameter error in nand_read_pages()\r\n"
            "ERR: parameter error in nand_read()\r\n");
}

}  // namespace
