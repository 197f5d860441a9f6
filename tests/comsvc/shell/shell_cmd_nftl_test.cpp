// The shell's nftl command on the simulated NAND: the sub-command list, the
// partition state, sector tests with their patterns, mapping lookups and a
// hand-marked bad block.
#include <gtest/gtest.h>

#include <string>

#include "tests/comsvc/shell/shell_nand.h"
#include "tests/comsvc/shell/shell_rig.h"

namespace {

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
        shtest::nand_up();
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
      shtest::add_nand);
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
