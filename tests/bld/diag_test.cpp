// The boot loader's diagnostics on the rig, each through its console line:
// the NAND walks over the storage area (read, program, erase, erase up to
// a block) with failing blocks, the write-read-verify test marking the
// block that fails, the reclaim of late bad blocks, show bb and show meta
// after them; the IR monitor with received pulses, the DRAM test, and the SD
// read without a card. The monitors end on a key, as on the bench.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/soc/ir.h"
#include "sim/soc/pwc.h"
#include "tests/bld/bld_rig.h"

namespace {

// The storage area starts behind the firmware partitions (dsp ends at 217).
constexpr uint32_t kStorage = 217;

// Lines run on the rig, a key typed `key_after` (virtual µs) after each
// line starts (0: none); the console of each line, in order.
std::vector<std::string> lines(bldrig::Rig& rig, const std::vector<std::string>& ls, sim::Time key_after = 0,
                               const std::function<void()>& before = {}) {
  std::vector<std::string> out;
  EXPECT_TRUE(rig.run(
      [&] {
        arch_set_vectors(irq, nullptr);  // the loader's interrupt entry, as its reset code sets it
        vic_init();
        timer_init();
        enable_interrupts();
        if (nand_init() == 0) (void)nand_reset();
        if (before) before();
        for (const std::string& l : ls) {
          rig.uart().clear_transmitted();
          if (key_after) rig.machine().clock().schedule_in(key_after, [&rig] { rig.uart().inject("q"); });
          static char buf[256];
          std::strncpy(buf, l.c_str(), sizeof buf - 1);
          (void)cmd_dispatch(buf);
          rig.uart().drain();
          out.push_back(rig.uart().transmitted());
          uart_flush_input();
        }
      },
      600 * sim::kSec));
  return out;
}

bool has(const std::string& t, const std::string& part) { return t.find(part) != std::string::npos; }

TEST(BldDiagNand, WalksOverTheStorageAreaTellTheFailingBlocks) {
  bldrig::Rig rig;
  rig.nand->set_factory_bad(300);
  rig.nand->fail_erase(400);
  rig.nand->fail_program(500, 0);
  rig.nand->fail_read(510, 3);
  uint8_t probe[2048] = {};
  const auto t = lines(rig, {"diag nand erase", "diag nand prog", "diag nand read", "diag nand erase 250"}, 0, [] {});
  ASSERT_EQ(t.size(), 4u);
  // erase: the factory-bad block reported and skipped, the failing one told.
  EXPECT_TRUE(has(t[0], "running nand stress test ...\r\npress any key to terminate!\r\n")) << t[0];
  EXPECT_TRUE(has(t[0], "\r\nfailed at block 400\r\n")) << t[0];
  EXPECT_TRUE(has(t[0], "300")) << t[0];
  EXPECT_TRUE(has(t[0], " 15/807 (1%)\t\t\r")) << "the progress after the 16th block";
  EXPECT_TRUE(t[0].size() > 11 && t[0].compare(t[0].size() - 9, 9, "\r\ndone!\r\n") == 0) << t[0];
  // program: the counting pattern into every page; one page refuses.
  EXPECT_TRUE(has(t[1], "\r\nstart to program blocks\r\n")) << t[1];
  EXPECT_TRUE(has(t[1], "\r\nfailed at block 500\r\n")) << t[1];
  EXPECT_TRUE(has(t[2], "\r\nfailed at block 510\r\n")) << t[2];
  EXPECT_FALSE(has(t[2], "failed at block 500")) << t[2];
  // erase up to block 250: blocks 217-249 only, so 260 keeps its pattern.
  EXPECT_TRUE(has(t[3], "\r\ndone!\r\n")) << t[3];
  EXPECT_FALSE(has(t[3], "failed at block 400")) << t[3];
  std::memcpy(probe, rig.nand->record(260, 0), sizeof probe);
  EXPECT_EQ(probe[7], 7) << "block 260 still holds the program walk's pattern";
  EXPECT_EQ(rig.nand->record(249, 0)[7], 0xff) << "block 249 erased";
}

TEST(BldDiagNand, VerifyMarksTheFailingBlockAndReclaimRetestsLateBlocks) {
  bldrig::Rig rig;
  rig.nand->set_factory_bad(300);
  rig.nand->fail_erase(600);
  rig.nand->record(700, 2)[2048] = 0;  // a late mark (page 2): retested, not skipped
  const auto t =
      lines(rig, {"diag nand verify", "show bb", "diag nand rclm late", "show bb", "diag nand rclm nosuch"}, 0);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_TRUE(has(t[0], "\r\nnand_erase_block failed\r\n\r\nfailed at block 600\r\n")) << t[0];
  // 300 (factory) skipped, 700 retested and good again, 600 failed.
  EXPECT_TRUE(has(t[0], "\r\ntotal bad blocks: 2\r\n\r\ndone!\r\n")) << t[0];
  EXPECT_FALSE(has(t[0], "block 700")) << t[0];
  EXPECT_EQ(t[1],
            "----- Initial bad blocks -----\r\n300"
            "\r\n----- Late developed bad blocks -----\r\n600"
            "\r\nTotal bad blocks: 2\r\n");
  // The retest: 600 still cannot be erased and stays marked.
  EXPECT_TRUE(has(t[2], "\r\n Start to reclaim bad blocks...\r\n")) << t[2];
  EXPECT_TRUE(has(t[2], "nand_erase_block failed\r\n\r\nblock 600 is a bad block\r\n")) << t[2];
  EXPECT_FALSE(has(t[2], "block 700")) << t[2];
  EXPECT_FALSE(has(t[2], "block 300")) << "initial bad blocks are not of kind late";
  EXPECT_EQ(t[3],
            "----- Initial bad blocks -----\r\n300"
            "\r\n----- Late developed bad blocks -----\r\n600"
            "\r\nTotal bad blocks: 2\r\n");
  EXPECT_EQ(t[4], "") << "another kind ends the command silently";
}

TEST(BldShow, MetaAfterTheTableIsWritten) {
  bldrig::Rig rig;
  const auto t = lines(rig, {"show meta", "setenv sn X", "show meta"});
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], "meta appears damaged...\r\n") << "a blank chip";
  const std::string& m = t[2];
  for (const char* row : {"bst  sblk: 0\t nblk: 1\r\n", "ptb  sblk: 1\t nblk: 2\r\n", "bld  sblk: 3\t nblk: 4\r\n",
                          "hal  sblk: 7\t nblk: 2\r\n", "pri  sblk: 9\t nblk: 48\r\n", "rom  sblk: 57\t nblk: 120\r\n",
                          "dsp  sblk: 177\t nblk: 40\r\n", "cal  sblk: 0\t nblk: 0\r\n"})
    EXPECT_TRUE(has(m, row)) << row << "\n" << m;
  // The CRC shown is the CRC-32 of the stored meta's first 2044 bytes.
  std::vector<uint8_t> blk;
  for (uint32_t p = 2; p < 3; ++p) blk.insert(blk.end(), rig.nand->record(1, p), rig.nand->record(1, p) + 2048);
  char want[32];
  std::snprintf(want, sizeof want, "\r\n\r\ncrc32: 0x%08x\r\n", crc32(blk.data(), 2044));
  EXPECT_TRUE(m.size() > 20 && m.compare(m.size() - std::strlen(want), std::strlen(want), want) == 0) << m;
}

TEST(BldDiagMonitors, IrPrintsEachPulseNineOnTheFirstLine) {
  bldrig::Rig rig;
  std::vector<uint32_t> pulses;
  for (int i = 0; i < 12; ++i) pulses.push_back(i % 2 ? 1690 : 560);
  const auto t = lines(rig, {"diag ir"}, 3 * sim::kSec,
                       [&] { rig.machine().clock().schedule_in(500000, [&rig, pulses] { rig.io.ir->send(pulses); }); });
  const std::string head = "running IR diagnostics...\r\npress any key to quit!\r\n";
  ASSERT_EQ(t[0].compare(0, head.size(), head), 0) << t[0];
  const std::string body = t[0].substr(head.size());
  // 12 numbers: nine, a line end, three; then the end.
  int numbers = 0;
  for (size_t i = 0; i < body.size(); ++i)
    if (std::isdigit(static_cast<unsigned char>(body[i])) &&
        (i == 0 || !std::isdigit(static_cast<unsigned char>(body[i - 1]))))
      ++numbers;
  EXPECT_EQ(numbers, 12) << body;
  const size_t first_end = body.find("\r\n");
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(std::count(body.begin(), body.begin() + static_cast<long>(first_end), ' '), 9) << body;
  EXPECT_TRUE(body.size() > 9 && body.compare(body.size() - 9, 9, "\r\ndone!\r\n") == 0) << body;
}

// The ADC monitor reads the four channels every three ticks (0.3 s) and
// prints them when they change, channel 0 first, until a key.
TEST(BldDiagMonitors, AdcPrintsTheChannelsWhenTheyChange) {
  bldrig::Rig rig;
  const auto t = lines(rig, {"diag adc"}, 2 * sim::kSec, [&] {
    rig.io.pwc->set_level(0, 100);
    rig.io.pwc->set_level(1, 200);
    rig.io.pwc->set_level(2, 300);
    rig.io.pwc->set_level(3, 1023);
    rig.machine().clock().schedule_in(sim::kSec, [&rig] { rig.io.pwc->set_level(1, 512); });
  });
  const std::string head = "running ADC diagnostics...\r\npress any key to quit!\r\n";
  ASSERT_EQ(t[0].compare(0, head.size(), head), 0) << t[0];
  const std::string body = t[0].substr(head.size());
  const std::string first = "[100] [200] [300] [1023]          \r", second = "[100] [512] [300] [1023]          \r";
  EXPECT_EQ(body.compare(0, first.size(), first), 0) << body;
  EXPECT_TRUE(has(body, second)) << body;
  EXPECT_EQ(body.find(first, 1), std::string::npos) << "printed again without a change: " << body;
  EXPECT_TRUE(body.size() > 9 && body.compare(body.size() - 9, 9, "\r\ndone!\r\n") == 0) << body;
}

// The GPIO walk drives each line of both banks low in turn for two ticks
// and puts every register back as it found it.
TEST(BldDiagMonitors, GpioWalkEndsAndRestoresTheBanks) {
  bldrig::Rig rig;
  constexpr uint32_t kBank[2] = {0x70009000u, 0x7000a000u};
  constexpr uint32_t kRegs[5] = {0x00, 0x04, 0x18, 0x28, 0x2c};
  uint32_t before[2][5] = {}, after[2][5] = {};
  sim::Time start = 0, end = 0;
  std::string out;
  EXPECT_TRUE(rig.run(
      [&] {
        arch_set_vectors(irq, nullptr);  // the loader's interrupt entry, as its reset code sets it
        vic_init();
        timer_init();
        enable_interrupts();
        reg_write32(kBank[0] + 0x04, 0x0000ff00u);
        reg_write32(kBank[1] + 0x28, 0x12345678u);
        for (int k = 0; k < 2; ++k)
          for (int r = 0; r < 5; ++r) before[k][r] = reg_read32(kBank[k] + kRegs[r]);
        rig.uart().clear_transmitted();
        static char buf[] = "diag gpio";
        start = rig.machine().clock().now();
        (void)cmd_dispatch(buf);
        end = rig.machine().clock().now();
        rig.uart().drain();
        out = rig.uart().transmitted();
        for (int k = 0; k < 2; ++k)
          for (int r = 0; r < 5; ++r) after[k][r] = reg_read32(kBank[k] + kRegs[r]);
      },
      600 * sim::kSec));
  EXPECT_EQ(out, "running gpio diagnostics ... done!\r\n");
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 5; ++r) EXPECT_EQ(after[k][r], before[k][r]) << "bank " << k << " register " << kRegs[r];
  // 128 lines of two ticks each: 25.6 s at least, and not much more.
  EXPECT_GE(end - start, 128 * 2 * sim::kSec / 10 - 128 * sim::kSec / 10);
  EXPECT_LT(end - start, 128 * 2 * sim::kSec / 10 + 2 * sim::kSec);
}

TEST(BldDiagMemory, EveryRegionPastTheLoadersOwn) {
  bldrig::Rig rig;
  const auto t = lines(rig, {"diag mem"});
  EXPECT_TRUE(has(t[0], "running memory test ...\r\nregion 0xc0000000 - 0xc00fffff skipped\r\ntesting "))
      << t[0].substr(0, 200);
  EXPECT_TRUE(has(t[0], "testing 0xc0100000 - 0xc01fffff ... done\r\n")) << t[0].substr(0, 200);
  const std::string last = "testing 0xc7f00000 - 0xc7ffffff ... done\r\n";
  EXPECT_TRUE(t[0].size() > last.size() && t[0].compare(t[0].size() - last.size(), last.size(), last) == 0);
}

TEST(BldDiagSd, ReadWithoutACardEndsAtOnce) {
  bldrig::Rig rig;
  const auto t = lines(rig, {"diag sd read SDHC", "diag sd read"});
  EXPECT_EQ(t[0].compare(0, 57, "running SD stress test ...\r\npress any key to terminate!\r\n"), 0) << t[0];
  EXPECT_FALSE(has(t[0], "start to read")) << t[0];
  EXPECT_TRUE(has(t[1], "Usage: diag")) << "the help for a short sd form: " << t[1];
}

}  // namespace
