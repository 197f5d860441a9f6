// The shell's nftl command on the simulated NAND: the sub-command list, the
// partition state, sector tests with their patterns, mapping lookups and a
// hand-marked bad block.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/board/nand_chip.h"
#include "sim/soc/board_io.h"
#include "sim/soc/flash_io.h"
#include "sim/soc/gpio.h"
#include "src/fio/fio.h"
#include "src/fio/flash_ops.h"
#include "src/fio/flprf.h"
#include "src/fio/fw_part.h"
#include "src/fio/nand.h"
#include "src/fio/nand_layout.h"
#include "src/fio/nftl.h"
#include "src/fio/nvd.h"
#include "src/peripheral/dma.h"
#include "tests/comsvc/shell/shell_rig.h"

namespace {

std::unique_ptr<sim::NandChip> g_chip;

void add_nand(harness::KernelRig& rig) {
  g_chip = std::make_unique<sim::NandChip>();
  const sim::BoardIo io = sim::add_board_io(rig.machine(), rig.vics(), 66'000'000u);
  auto& fio = rig.machine().own<sim::FlashIo>(rig.machine(), rig.vics(), *g_chip);
  fio.map(rig.machine().bus(), *io.dma[1]);
  sim::GpioBanks* gpio = &rig.gpio();
  fio.set_write_enable([gpio] { return gpio->level(39); });
}

void nand_up() {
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

// A command's output with the console's CR LF as LF.
std::string cmd(const std::string& line) {
  std::string out = shtest::cmd(line), r;
  for (char c : out)
    if (c != '\r') r += c;
  return r;
}

}  // namespace

TEST(ShellNftl, ListStatusSectorTestsMappingAndMarking) {
  std::string list, unknown, init, again, status, ws, rs, rs_dec, rs0, l2p, l2p_none, l2p_max, mark, verify;
  shtest::run(
      [&] {
        nand_up();
        shtest::start_shell();
        list = cmd("nftl");
        unknown = cmd("nftl nope");
        init = cmd("nftl init stg 1");
        again = cmd("nftl init stg 1");
        status = cmd("nftl status stg");
        ws = cmd("nftl ws inc 0 8 stg");
        rs = cmd("nftl rs inc 0 8 stg");
        rs_dec = cmd("nftl rs dec 0 8 stg");
        rs0 = cmd("nftl rs inc 0 0 stg");
        l2p = cmd("nftl l2p stg 0 1 2");
        l2p_none = cmd("nftl l2p stg 5");
        l2p_max = cmd("nftl l2p stg 99999");
        mark = cmd("nftl mark_bb stg 100 99999 101");
        verify = cmd("nftl verify zero 64 32 stg");
      },
      add_nand);
  EXPECT_NE(list.find("valid test targets for flash are:\n\trs\n\tws\n\tverify\n"), std::string::npos) << list;
  EXPECT_NE(list.find("\tmark_bb\n"), std::string::npos);
  EXPECT_NE(unknown.find("valid test targets for flash are:"), std::string::npos);
  EXPECT_NE(init.find("nftl_stg: nftl init succeed"), std::string::npos) << init;
  EXPECT_NE(again.find("nftl_stg: already initialized"), std::string::npos) << again;
  EXPECT_NE(status.find("name: \t\t\tnftl_stg\n"), std::string::npos) << status;
  EXPECT_NE(status.find("lblks_per_zone: \t"), std::string::npos);
  EXPECT_NE(status.find("total_size: \t\t"), std::string::npos);
  EXPECT_NE(ws.find("write sector 0 with 8 sectors... \n"), std::string::npos) << ws;
  EXPECT_NE(ws.find("success"), std::string::npos);
  EXPECT_NE(rs.find("success"), std::string::npos) << rs;
  EXPECT_NE(rs_dec.find("sector 0 byte 0 is 0x0 but should be 0xff\n"), std::string::npos) << rs_dec;
  EXPECT_NE(rs_dec.find("failed!"), std::string::npos);
  EXPECT_NE(rs0.find("invalid argument!"), std::string::npos);
  EXPECT_NE(l2p.find("physical address for block 0:\nblock: "), std::string::npos) << l2p;
  EXPECT_NE(l2p.find("absolute sector: "), std::string::npos);
  EXPECT_NE(l2p_none.find("no physical address"), std::string::npos) << l2p_none;
  EXPECT_NE(l2p_max.find("the maximun block address is "), std::string::npos) << l2p_max;
  EXPECT_NE(mark.find("mark bad block 100 success"), std::string::npos) << mark;
  EXPECT_NE(mark.find("the maximun block address is"), std::string::npos);
  EXPECT_NE(mark.find("mark bad block 101 success"), std::string::npos);
  EXPECT_NE(verify.find("verify sector 64 with 32 sectors... "), std::string::npos) << verify;
  EXPECT_NE(verify.find(" 15/32 (46%)"), std::string::npos);
  EXPECT_NE(verify.find(" 31/32 (96%)"), std::string::npos);
  EXPECT_NE(verify.find("success"), std::string::npos);
}
