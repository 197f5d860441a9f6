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
