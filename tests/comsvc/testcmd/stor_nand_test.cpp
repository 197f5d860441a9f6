// The NAND low-level test `t nand` on the NAND chip model: its usage and
// argument checks, a full pass on a healthy chip, and the sub-tests that
// notice a chip whose reads come back with two flipped bits.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/comsvc/testcmd/test_cmd.h"
#include "src/comsvc/testcmd/test_storage.h"
#include "src/fio/nand/nand.h"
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

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// The outputs of a session at the shell with the storage tests registered:
// the argument checks, a run on the healthy chip, and a run after two bits
// of one sector of page 0 of block 1023 were made to read flipped.
struct Outputs {
  std::vector<std::string> bad_args;
  std::string healthy, flipped;
};

const Outputs& session() {
  static Outputs o;
  static bool done = false;
  if (done) return o;
  done = true;
  shtest::run(
      [&] {
        shtest::nand_up();
        ASSERT_TRUE(nand_is_probed()) << shtest::klog();
        test_cmd_reset();
        test_cmd_table_link();
        ASSERT_EQ(storage_test_register(), 0);
        shtest::start_shell();
        for (const char* l : {"t nand", "t nand 0 1", "t nand 2", "t nand 0x100000000", "t nand zz", "t"})
          o.bad_args.push_back(cmd(l));
        o.healthy = cmd("t nand 0");
        shtest::nand_chip().flip_bit(1023, 0, 100, 1);
        shtest::nand_chip().flip_bit(1023, 0, 101, 4);
        o.flipped = cmd("t nand 0");
        test_cmd_reset();
      },
      shtest::add_nand);
  return o;
}

const char* const kPasses[] = {
    "nand_main_only_test successful\n",
    "nand_main_ecc_test1 page by page access successful\n",
    "nand_main_ecc_test2 continuous access successful\n",
    "nand_spare_test successful\n",
    "nand_continuous_spare_test successful\n",
    "nand_ecc_test successful\n",
    "nand_write_pages_in_block_test successful\n",
    "nand_copyback_test successful\n",
    "nand_4bank_test successful\n",
    "nand_auto_read_status_test successful\n",
    "nand_erase_test_blocks successful\n",
};

}  // namespace

TEST(StorNand, UsageAndArgumentChecks) {
  const auto& outs = session().bad_args;
  ASSERT_EQ(outs.size(), 6u);
  const std::string usage = "Usage: nand [intlve]\n\twhere intlve is number of banks to interleave\n";
  EXPECT_TRUE(has(outs[0], usage)) << outs[0];
  EXPECT_TRUE(has(outs[1], usage)) << outs[1];
  for (int i = 2; i <= 4; ++i) {
    EXPECT_TRUE(has(outs[i], "Unsupported\n")) << outs[i];
    EXPECT_FALSE(has(outs[i], "nand_lowlevel_test start")) << outs[i];
  }
  EXPECT_TRUE(has(outs[5], "nand")) << outs[5];
}

TEST(StorNand, HealthyChipPassesEverySubTest) {
  const std::string& out = session().healthy;
  EXPECT_TRUE(has(out, "nand_lowlevel_test start\n")) << out;
  for (const char* line : kPasses) EXPECT_TRUE(has(out, line)) << line << "\n" << out;
  EXPECT_FALSE(has(out, "fail")) << out;
  EXPECT_FALSE(has(out, "bad block")) << out;
  EXPECT_TRUE(has(out, "spare buffer write time : ")) << out;
  EXPECT_TRUE(has(out, "write throughput : ")) << out;
  EXPECT_TRUE(has(out, "auto status: c0\n")) << out;
}

// Two flipped bits in one sector of page 0 of block 1023: the driver's ECC
// read reports the page as not correctable (-2) and the sub-tests that read
// block 1023 with ECC fail, while those without ECC and on block 1022 pass.
TEST(StorNand, DoubleBitErrorFailsTheEccReadsOfThatBlock) {
  const std::string& out = session().flipped;
  EXPECT_TRUE(has(out, "nand_main_only_test fail\n")) << out;
  EXPECT_TRUE(has(out, "nand_main_ecc_test1 page by page access fail\n")) << out;
  EXPECT_TRUE(has(out, "nand_main_ecc_test2 continuous access fail\n")) << out;
  EXPECT_TRUE(has(out, "nand_copyback_test fail\n")) << out;
  EXPECT_TRUE(has(out, "nand_auto_read_status_test fail\n")) << out;
  EXPECT_TRUE(has(out, "nand_spare_test successful\n")) << out;
  EXPECT_TRUE(has(out, "nand_ecc_test successful\n")) << out;
  EXPECT_TRUE(has(out, "nand_erase_test_blocks successful\n")) << out;
}

// A second session in the same process, on a fresh chip model: the
// storage start-up finds the chip again and the battery passes.
TEST(StorNand, ASecondSessionFindsTheChipAgain) {
  session();
  std::string out;
  shtest::run(
      [&] {
        shtest::nand_up();
        ASSERT_TRUE(nand_is_probed());
        test_cmd_reset();
        test_cmd_table_link();
        ASSERT_EQ(storage_test_register(), 0);
        shtest::start_shell();
        out = cmd("t nand 0");
        test_cmd_reset();
      },
      shtest::add_nand);
  for (const char* line : kPasses) EXPECT_TRUE(has(out, line)) << line << "\n" << out;
}

// ---- nand_op ----------------------------------------------------------------------

namespace {

std::vector<std::string> nand_op_session(const std::vector<std::string>& lines) {
  std::vector<std::string> outs;
  shtest::run(
      [&] {
        shtest::nand_up();
        ASSERT_TRUE(nand_is_probed());
        test_cmd_reset();
        test_cmd_table_link();
        ASSERT_EQ(storage_test_register(), 0);
        shtest::start_shell();
        for (const std::string& l : lines) outs.push_back(cmd(l));
        test_cmd_reset();
      },
      shtest::add_nand);
  return outs;
}

}  // namespace

TEST(StorNandOp, PatternsWrittenReadBackAndTheChipHoldsThem) {
  const auto outs = nand_op_session({
      "t nand_op",
      "t nand_op frob",
      "t nand_op erase 10 2",
      "t nand_op wp m 7 10 0 1",
      "t nand_op rp m dump 10 0 1",
      "t nand_op wp m 0 10 1 1",
      "t nand_op ws m inc 11 4 8",
      "t nand_op rs m inc 11 4 8",
      "t nand_op rs m dec 11 4 8",
      "t nand_op ws m inc 11 0 0",
      "t nand_op rs m inc 11 250 8",
      "t nand_op randvrfy m 10 2 3",
      "t nand_op destroy 12 s 3",
      "t nand_op sbb",
  });
  ASSERT_EQ(outs.size(), 14u);
  EXPECT_EQ(outs[0].rfind("valid test targets for nand are:\n\trs\n\tws\n\trp\n\tbr\n\twp\n\tcb\n\terase\n", 0), 0u)
      << outs[0];
  EXPECT_TRUE(has(outs[0], "\tthruput\n\trandvrfy\n")) << outs[0];
  EXPECT_EQ(outs[1].rfind("valid test targets for nand are:\n", 0), 0u) << outs[1];
  EXPECT_TRUE(has(outs[2], "erase block 10 erase block 11 success\n")) << outs[2];
  EXPECT_TRUE(has(outs[3], "write block 10 page 0 with 1 pages... \nsuccess\n")) << outs[3];
  // Page 0 of block 10 holds bytes 7 only.
  std::string row = "\n";
  for (int i = 0; i < 16; ++i) row += " 7 ";
  EXPECT_TRUE(has(outs[4], "==================" + row + row)) << outs[4].substr(0, 300);
  const std::size_t dump = outs[4].find("==================");
  ASSERT_NE(dump, std::string::npos) << outs[4];
  EXPECT_FALSE(has(outs[4].substr(dump), " 0 ")) << outs[4].substr(0, 300);
  EXPECT_TRUE(has(outs[5], "Usage: wp [m|me|s] [rand|inc|dec|zero] [block] [page] [pages]\n")) << outs[5];
  EXPECT_TRUE(has(outs[6], "success\n")) << outs[6];
  EXPECT_TRUE(has(outs[7], "read block 11 sector 4 with 8 sectors... \nsuccess\n")) << outs[7];
  EXPECT_TRUE(has(outs[8], "sector 0 byte 0 is 0x0 but should be 0xff\nfailed!\n")) << outs[8];
  EXPECT_EQ(outs[9], "invalid argument!\n");
  EXPECT_EQ(outs[10], "invalid argument!\n");
  EXPECT_EQ(outs[11], "verify form block 10, len 2, loop 3\n");
  EXPECT_TRUE(has(outs[12], "To destory block 12 \nerase+write count: 3\n")) << outs[12];
  EXPECT_TRUE(has(outs[13], "Total bad blocks: ") || has(outs[13], "No bad blocks")) << outs[13];
}

TEST(StorNandOp, MarkedBlocksAreListedAndReTested) {
  const auto outs = nand_op_session({
      "t nand_op mbb 20 2 init",
      "t nand_op mbb 30 1",
      "t nand_op sbb",
      "t nand_op rbb init",
      "t nand_op sbb",
      "t nand_op rbb twice",
      "t nand_op mbb 20",
  });
  ASSERT_EQ(outs.size(), 7u);
  EXPECT_EQ(outs[0], "Mark block 20 to bad.\nsuccess\nMark block 21 to bad.\nsuccess\n");
  EXPECT_EQ(outs[1], "Mark block 30 to bad.\nsuccess\n");
  EXPECT_TRUE(has(outs[2], "----- Initial bad blocks -----")) << outs[2];
  EXPECT_TRUE(has(outs[2], "\n20\t21")) << outs[2];
  EXPECT_TRUE(has(outs[2], "----- Late developed bad blocks -----\n30")) << outs[2];
  // The two marked by hand come back good; block 30 (late) is not re-tested.
  EXPECT_TRUE(has(outs[3], "block 20 is a good block\nblock 21 is a good block\n")) << outs[3];
  EXPECT_FALSE(has(outs[3], "block 30")) << outs[3];
  EXPECT_FALSE(has(outs[4], "\n20\t21")) << outs[4];
  EXPECT_TRUE(has(outs[4], "\n30")) << outs[4];
  EXPECT_EQ(outs[5].rfind("Usage: rbb [init|late|other|all]\n", 0), 0u) << outs[5];
  EXPECT_EQ(outs[6].rfind("Usage: mbb [start block] [len] <marker>\n", 0), 0u) << outs[6];
}

TEST(StorNandOp, BurstReadsTheSparesOfBlocksAndCopyBackMovesAPage) {
  const auto outs = nand_op_session({
      "t nand_op erase 40 2",
      "t nand_op wp s inc 40 0 4",
      "t nand_op wp s dec 41 0 4",
      "t nand_op br inc 40 1 4",
      "t nand_op br dec 40 1 4",
      "t nand_op br inc 40 2 4",
      "t nand_op erase 50 2",
      "t nand_op wp m 9 50 3 1",
      "t nand_op cb 50 3 51",
      "t nand_op rp m dump 51 3 1",
  });
  ASSERT_EQ(outs.size(), 10u);
  EXPECT_EQ(outs[3], "burst read block 40,1 pages_in_blk 4 ... \nsuccess\n");
  EXPECT_TRUE(has(outs[4], "page 0 byte 0 is 0x0 but should be 0xff\nfailed!\n")) << outs[4];
  // Block 41's spares follow block 40's: its first byte is the first that
  // differs.
  EXPECT_EQ(outs[5], "burst read block 40,2 pages_in_blk 4 ... \npage 4 byte 256 is 0xff but should be 0x0\nfailed!\n");
  EXPECT_EQ(outs[8], "");
  std::string row = "\n";
  for (int i = 0; i < 16; ++i) row += " 9 ";
  EXPECT_TRUE(has(outs[9], "==================" + row + row)) << outs[9].substr(0, 300);
}
