// The boot loader's NAND driver without a chip: the partition sizes and
// the layout they give, flash addresses, and the refused parameters; on a
// chip, the record and the banks its ID and dies give.
#include <gtest/gtest.h>

#include <string>

#include "sim/core/machine.h"
#include "sim/harness/soc_machine.h"
#include "sim/soc/uart.h"
#include "src/arch/arch.h"
#include "src/bld/bld.h"
#include "tests/bld/bld_rig.h"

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

namespace {

// The chip found from its ID and the banks that answer with it: parts of
// one, two and four dies share 0xecd35195 and 0xecdcc115, and the banks
// found pick the record (three take the one-die record); another fourth
// byte of a known maker and device still finds the part; an unknown ID
// finds nothing. The layout starts the same on each.
struct ChipCase {
  const char* label;
  uint32_t id;
  uint32_t page, ppb, blocks_per_bank, dies;
  int rc;
  uint32_t banks, blocks;
};

class BldNandProbe : public ::testing::TestWithParam<ChipCase> {};

TEST_P(BldNandProbe, TheRecordAndTheBanks) {
  const ChipCase& c = GetParam();
  sim::NandGeometry g;
  g.id = c.id;
  g.page_size = c.page;
  g.spare_size = c.page == 512 ? 16 : 64;
  g.pages_per_block = c.ppb;
  g.blocks_per_bank = c.blocks_per_bank;
  g.banks = c.dies;
  g.plane_mask = 0;
  bldrig::Rig rig(g);
  int rc = 99;
  flnand got{};
  ASSERT_TRUE(rig.run([&] {
    rc = nand_init();
    got = g_flnand;
  }));
  EXPECT_EQ(rc, c.rc);
  if (c.rc != 0) return;
  EXPECT_EQ(got.id, c.id);
  EXPECT_EQ(got.banks, c.banks);
  EXPECT_EQ(got.blocks, c.blocks);
  EXPECT_EQ(got.page_size, c.page);
  EXPECT_EQ(got.pages_per_block, c.ppb);
  EXPECT_EQ(got.block_size, c.page * c.ppb);
  // bst 0+1, ptb 1+2, bld 3+4, hal 7+2, pri 9+48, rom 57+120, dsp 177+40
  // on 128 KiB blocks.
  const uint32_t first[15] = {0, 1, 3, 7, 0, 9, 0, 0, 0, 57, 177, 0, 0, 0, 0};
  const uint32_t count[15] = {1, 2, 4, 2, 0, 48, 0, 0, 0, 120, 40, 0, 0, 0, 0};
  if (c.page == 2048 && c.ppb == 64)
    for (uint32_t i = 0; i < 15; ++i) {
      EXPECT_EQ(got.sblk[i], first[i]) << i;
      EXPECT_EQ(got.nblk[i], count[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bld, BldNandProbe,
    ::testing::Values(ChipCase{"Hy27uf081g2a", 0xadf1801du, 2048, 64, 1024, 1, 0, 1, 1024},
                      ChipCase{"Adf1OtherLowBytes", 0xadf10000u, 2048, 64, 1024, 1, 0, 1, 1024},
                      ChipCase{"Adf1OtherLowBytesTwoBanks", 0xadf11234u, 2048, 64, 1024, 2, 0, 2, 2048},
                      ChipCase{"K9k8g08OneDie", 0xecd35195u, 2048, 64, 8192, 1, 0, 1, 8192},
                      ChipCase{"K9wag08TwoDies", 0xecd35195u, 2048, 64, 8192, 2, 0, 2, 16384},
                      ChipCase{"ThreeDiesTakeTheOneDieRecord", 0xecd35195u, 2048, 64, 8192, 3, 0, 3, 24576},
                      ChipCase{"K9nbg08FourDies", 0xecd35195u, 2048, 64, 8192, 4, 0, 4, 32768},
                      ChipCase{"K9k4g08OneDie", 0xecdcc115u, 2048, 64, 4096, 1, 0, 1, 4096},
                      ChipCase{"K9w8g08TwoDies", 0xecdcc115u, 2048, 64, 4096, 2, 0, 2, 8192},
                      ChipCase{"SmallPage512", 0xad750000u, 512, 32, 2048, 1, 0, 1, 2048},
                      ChipCase{"UnknownMaker", 0x11223344u, 2048, 64, 1024, 1, -1, 0, 0}),
    [](const ::testing::TestParamInfo<ChipCase>& i) { return std::string(i.param.label); });

}  // namespace
