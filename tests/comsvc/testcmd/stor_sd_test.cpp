// The SD diagnostics `t sd` on the SD host and card models with the whole
// storage start-up: the boot sector, MBR and FS information as minfo reads
// them from the same mkfs.fat image, sector writes and reads through the
// card manager, the test mode around the storage task, the clock divider,
// host limits, time-outs, erase and the command log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/comsvc/testcmd/stor_sd.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/comsvc/testcmd/test_storage.h"
#include "src/drivers/hal_call.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sd.h"
#include "tests/comsvc/shell/shell_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"
#include "tests/support/shell_call.h"

namespace {

using sim::SdCard;

// Valid only while the body given to run() executes, since run() destroys the shell afterwards;
// t() depends on it.
tsrsh_env* g_console = nullptr;

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

std::string t(std::vector<std::string> words, int32_t* status) {
  words.insert(words.begin(), "t");
  // Marks the end of the earlier output, so that only what this command prints is returned.
  const std::size_t from = shtest::transcript().size();
  *status = shtest::call(cmd_t, std::move(words), {g_console->putc, g_console->getc, g_console->flush});
  std::string out;
  for (char c : shtest::since(from))
    if (c != '\r') out.push_back(c);
  return out;
}

// Boots the storage start-up on a card made by mkfs.fat (FAT32, mib MiB,
// with or without a master boot record) and runs body once D: is ready.
void run(const std::string& image, uint32_t mib, bool mbr, const std::function<void()>& body,
         sim::Time limit = 120 * sim::kSec) {
  // A failed ASSERT here returns from run() alone. The calling test continues without body having
  // run, and its -9 statuses or empty outputs then fail.
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
  ASSERT_TRUE(fstest::have_tool("minfo")) << "minfo (mtools) is needed for this test";
  ASSERT_TRUE(sdtest::mkfs_card(image, mib, "32", mbr));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(SdCard::Kind::kSdhc, uint64_t(mib) * sdtest::kMiB, image);
  // The rig gets a plain pointer; the local variable keeps ownership, so the card lives through
  // the whole of rig.boot().
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  // This limit is in simulated time. The default of 120 seconds suits the small cards; the 4 GiB
  // format test passes 3600.
  o.limit = limit;
  rig.boot(
      [&] {
        // The card is brought up by the storage start-up, not by this code. Without the wait, body
        // could run before D: exists; on a time-out the assertion leaves the lambda and body is
        // skipped.
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        test_cmd_reset();
        test_cmd_table_link();
        // Called on both sides of body, so that the diagnostics do not start from what an earlier
        // test in the same process set up.
        sd_test_reset();
        ASSERT_EQ(storage_test_register(), 0);
        shtest::attach_console();
        g_console = shtest::start_shell();
        body();
        shell_destroy(g_console);
        sd_test_reset();
        test_cmd_reset();
      },
      o);
}

// A value of minfo's "name: value" / "name=value" line ("" when missing).
std::string minfo_value(const std::string& info, const std::string& key) {
  // The key must stand at the start of a line, which the leading newline ensures; a key on the
  // very first line would not be found.
  const std::size_t at = info.find("\n" + key);
  if (at == std::string::npos) return "";
  std::size_t v = at + 1 + key.size();
  while (v < info.size() && (info[v] == ' ' || info[v] == ':' || info[v] == '=')) ++v;
  // The value ends at the first space or newline. A quoted value padded with spaces therefore
  // loses its closing quote: "FAT32   " comes back as a quote followed by FAT32.
  std::size_t end = v;
  while (end < info.size() && info[end] != '\n' && info[end] != ' ') ++end;
  return info.substr(v, end - v);
}

// The value printed after "label\t..." in the parse output.
std::string shown(const std::string& out, const std::string& label) {
  // Unlike minfo_value(), only tabs are skipped and the value runs to the end of the line, so
  // padding spaces survive and can be compared.
  const std::size_t at = out.find("\n" + label);
  if (at == std::string::npos) return "";
  std::size_t v = at + 1 + label.size();
  while (v < out.size() && out[v] == '\t') ++v;
  const std::size_t end = out.find('\n', v);
  return out.substr(v, end - v);
}

// An empty string, which the two lookups above return for a missing label, becomes -1 and not 0,
// so it cannot be taken for a real zero.
long num(const std::string& s, int base = 10) { return s.empty() ? -1 : std::strtol(s.c_str(), nullptr, base); }

// Reads the image from the host side, bypassing the code under test. A file that cannot be opened
// and a short read both give "", which cannot equal the non-empty patterns it is compared with.
std::string image_bytes(const std::string& image, uint64_t offset, std::size_t n) {
  std::string b(n, '\0');
  const int fd = open(image.c_str(), O_RDONLY);
  if (fd < 0) return "";
  const ssize_t got = pread(fd, b.data(), n, static_cast<off_t>(offset));
  close(fd);
  return got == static_cast<ssize_t>(n) ? b : "";
}

}  // namespace

// The parameter says whether the card has a master boot record in front of the volume.
class SdParse : public ::testing::TestWithParam<bool> {};

TEST_P(SdParse, BootSectorAndFsInfoAreWhatMinfoReads) {
  const bool mbr = GetParam();
  const std::string image = sdtest::image_path(mbr ? "sdparse_mbr.img" : "sdparse.img");
  std::string bs, fs, m;
  int32_t st_bs = -9, st_fs = -9, st_m = -9;
  run(image, 256, mbr, [&] {
    bs = t({"sd", "parse", "bs", "sd1"}, &st_bs);
    fs = t({"sd", "parse", "fs", "sd1"}, &st_fs);
    m = t({"sd", "parse", "mbr", "sd1"}, &st_m);
  });
  // mtools has to be pointed at the volume itself, and on the card with a master boot record that
  // does not begin at the start of the image; mtools_target() supplies the right form.
  const std::string info =
      fstest::run("MTOOLS_SKIP_CHECK=1 minfo -i " + sdtest::mtools_target(image, mbr) + " :: 2>&1").output;
  // Stops the test when minfo gave no report, as the checks below take their expected values from
  // it.
  ASSERT_TRUE(has(info, "bootsector information")) << info;
  EXPECT_EQ(st_bs, 0);
  // The partition begins at sector 2048, which is 1 MiB in 512-byte sectors; without a partition
  // table the volume begins at sector 0.
  const uint32_t start = mbr ? 2048 : 0;
  EXPECT_TRUE(has(bs, "read BS from sector " + std::to_string(start) + "... \n\n")) << bs;
  EXPECT_EQ(num(shown(bs, "Sector Size:")), num(minfo_value(info, "sector size")));
  EXPECT_EQ(num(shown(bs, "Sector Per Cluster:")), num(minfo_value(info, "cluster size")));
  EXPECT_EQ(num(shown(bs, "Reserved Sec:")), num(minfo_value(info, "reserved (boot) sectors")));
  EXPECT_EQ(num(shown(bs, "Numbers of FATS:")), num(minfo_value(info, "fats")));
  EXPECT_EQ(num(shown(bs, "Numbers of Side:")), num(minfo_value(info, "heads")));
  EXPECT_EQ(num(shown(bs, "Numbers of Hidden Sec:")), num(minfo_value(info, "hidden sectors")));
  EXPECT_EQ(num(shown(bs, "Total Sectors:")), num(minfo_value(info, "big size")));
  EXPECT_EQ(num(shown(bs, "Sector Per FAT32:")), num(minfo_value(info, "Big fatlen")));
  EXPECT_EQ(num(shown(bs, "Root Cluster:")), num(minfo_value(info, "rootCluster")));
  EXPECT_EQ(num(shown(bs, "FS Info:")), num(minfo_value(info, "infoSector location")));
  EXPECT_EQ(num(shown(bs, "Backup Boot Sector:")), num(minfo_value(info, "backup boot sector")));
  // Both sides are parsed as base 16, so a 0x prefix, letter case or leading zeros make no
  // difference.
  EXPECT_EQ(num(shown(bs, "volume SN:"), 16), num(minfo_value(info, "serial number"), 16));
  // The on-disk field is eight characters wide and padded with spaces, which are printed too.
  EXPECT_EQ(shown(bs, "File System type:"), "FAT32   ");
  EXPECT_TRUE(has(bs, "\nSuccess!\n")) << bs;

  EXPECT_EQ(st_fs, 0);
  EXPECT_TRUE(has(fs, "Get FS info from sector " + std::to_string(start + 1) + "\n")) << fs;
  // The signature is shown in disk order: the bytes 52 52 61 41 are the letters "RRaA".
  EXPECT_EQ(shown(fs, "Lead Signaure:"), "52 52 61 41");
  EXPECT_EQ(shown(fs, "Structure Signaure:"), "72 72 41 61");
  // Whatever its label suggests, this line is matched with minfo's count of free clusters.
  EXPECT_EQ(num(shown(fs, "Next Cluster Count:"), 16), num(minfo_value(info, "free clusters")));

  EXPECT_EQ(st_m, 0);
  if (mbr) {
    EXPECT_EQ(num(shown(m, "Strat Lba :")), 2048);
    // 256 MiB is 524288 sectors; without the 2048 in front of the partition, 522240 remain.
    EXPECT_EQ(num(shown(m, "Total Sectors:")), 256 * 2048 - 2048);
    // Both 0xb and 0xc are partition types for FAT32, so either is accepted.
    EXPECT_TRUE(shown(m, "Fat type:") == "0xb" || shown(m, "Fat type:") == "0xc") << m;
  } else {
    // A volume from sector 0 has the boot sector's signature but no table.
    EXPECT_EQ(num(shown(m, "Strat Lba :")), 0) << m;
  }
}

INSTANTIATE_TEST_SUITE_P(Card, SdParse, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "WithMbr" : "Superfloppy"; });

TEST(SdSectors, WrittenPatternReadsBackAndLandsOnTheCard) {
  const std::string image = sdtest::image_path("sdsectors.img");
  std::string ws, rs_inc, rs_dec, dump, cmdlog, off;
  int32_t st_ws = -9, st_inc = -9, st_dec = -9, st = -9;
  run(image, 64, false, [&] {
    // Logging starts before the write, and only for command 25, the multiple-block write, so the
    // reads that follow do not change what "get" reports.
    t({"sd", "cmd_log", "enable", "25", "sd1"}, &st);
    ws = t({"sd", "ws", "inc", "100000", "4", "sd1"}, &st_ws);
    rs_inc = t({"sd", "rs", "inc", "100000", "4", "sd1"}, &st_inc);
    // Reading the same sectors against the opposite pattern proves that the comparison can fail:
    // "inc" begins with 0x00 where "dec" expects 0xff.
    rs_dec = t({"sd", "rs", "dec", "100000", "4", "sd1"}, &st_dec);
    dump = t({"sd", "rs", "dump", "100000", "1", "sd1"}, &st);
    cmdlog = t({"sd", "cmd_log", "get", "sd1"}, &st);
    t({"sd", "cmd_log", "disable", "sd1"}, &st);
    off = t({"sd", "cmd_log", "get", "sd1"}, &st);
  });
  EXPECT_EQ(st_ws, 0);
  EXPECT_EQ(ws, "write to sector 100000 with 4 sectors... success\n");
  EXPECT_EQ(st_inc, 0);
  EXPECT_EQ(rs_inc, "read from sector 100000 with 4 sectors ... success\n");
  EXPECT_EQ(st_dec, -1);
  // The odd-looking "0xfffailed!" is the value 0xff with "failed!" printed right after it, without
  // a line break.
  EXPECT_EQ(rs_dec, "read from sector 100000 with 4 sectors ... sector 0 byte 0 is 0x0 but should be 0xfffailed!\n");
  EXPECT_TRUE(has(dump,
                  "\n\tsector 100000 (0x186a0)\n\t00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n\t"
                  "------------------------------------------------\n"
                  "   0\t00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n"
                  "  10\t10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F \n"))
      << dump;
  // The last row starts at 0x1F0 (496) and ends the 512-byte sector. The pattern repeats every 256
  // bytes, so it holds F0 to FF again.
  EXPECT_TRUE(has(dump, " 1F0\tF0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF \nsuccess\n")) << dump;
  // Four sectors are 2048 bytes, and the pattern runs on across the sector borders.
  std::string want(2048, '\0');
  for (int i = 0; i < 2048; ++i) want[i] = static_cast<char>(i % 256);
  EXPECT_TRUE(image_bytes(image, 100000ull * 512, 2048) == want);
  // Four sectors go out as one command: a count of 1, the start sector 100000 (0x186a0) as its
  // argument and a block count of 4.
  EXPECT_TRUE(has(cmdlog, "command : \t25\ncommand count: \t1\n")) << cmdlog;
  EXPECT_TRUE(has(cmdlog, "arg : \t\t0x186a0\nmin blk cnt : \t0x4\n")) << cmdlog;
  // Once logging is disabled, "get" answers with a hint and no longer shows the earlier figures.
  EXPECT_EQ(off, "please enable cmd_log first\n\n");
}

TEST(SdTestMode, HostCommandsNeedItAndTheStorageTaskIsSuspendedMeanwhile) {
  const std::string image = sdtest::image_path("sdmode.img");
  std::string before, on, clk, clkoff, off, after, base_note;
  int32_t st_before = -9, st_clk = -9, st = -9, st_after = -9;
  uint32_t base = 0;
  run(image, 64, false, [&] {
    // The expected clock depends on this base frequency, so it is read from the running system and
    // not assumed.
    base = get_sd_freq_hz();
    before = t({"sd", "clkon", "400", "sd1"}, &st_before);
    // The order of the calls is the test: one host command before test mode, two inside it and one
    // after normal mode, of which the first and the last must be refused.
    on = t({"sd", "test_mode"}, &st);
    clk = t({"sd", "clkon", "400", "sd1"}, &st_clk);
    clkoff = t({"sd", "clkoff", "sd1"}, &st);
    off = t({"sd", "normal_mode"}, &st);
    after = t({"sd", "basic", "400", "3", "sd1"}, &st_after);
  });
  EXPECT_EQ(st_before, -1);
  EXPECT_EQ(before, "please enable SD test mode before proceeding!\n");
  // Entering test mode reports the storage task as suspended and leaving it reports the same task
  // as resumed, so the two do not use the card at once.
  EXPECT_TRUE(has(on, "suspended task NAME=stktask_func ID=")) << on;
  EXPECT_TRUE(has(on, "SD diagnostic commands ready to be used!\n")) << on;
  EXPECT_EQ(st_clk, 0);
  // The divider doubles until base / (2 n) is at most the clock asked for.
  uint32_t n = 1;
  while (base / (2 * n) > 400000 && n < 0x80) n *= 2;
  // With a 48 MHz base, n = 32 gives 750000 Hz, still too fast, and n = 64 gives 375000 Hz, the
  // first value not above 400000.
  EXPECT_EQ(clk, "SD/MMC desired clk = 400000\nSD/MMC actual clk  = " + std::to_string(base / (2 * n)) + "\n");
  // The fixed number is checked only on that base clock; on another the computed value above is
  // the whole check.
  if (base == 48000000u) {
    EXPECT_TRUE(has(clk, "actual clk  = 375000\n"));
  }
  EXPECT_EQ(clkoff, "SDCLK turned off!\n");
  EXPECT_TRUE(has(off, "resumed task NAME=stktask_func ID=")) << off;
  EXPECT_TRUE(has(off, "SD diagnostic finished, resume normal operations\n")) << off;
  EXPECT_EQ(st_after, -1);
  EXPECT_EQ(after, "please enable SD test mode before proceeding!\n");
}

TEST(SdTestMode, BasicInitialisesTheCardAndPollsItsStatus) {
  const std::string image = sdtest::image_path("sdbasic.img");
  std::string out;
  int32_t st = -9, st_basic = -9;
  run(image, 64, false, [&] {
    t({"sd", "test_mode"}, &st);
    // The clock is given in kHz, so 25000 appears in the output as 25000000. The card is handed
    // back with normal_mode afterwards.
    out = t({"sd", "basic", "25000", "250", "sd1"}, &st_basic);
    t({"sd", "normal_mode"}, &st);
  });
  EXPECT_EQ(st_basic, 0);
  EXPECT_TRUE(has(out, "SD/MMC desired clk = 25000000\n")) << out;
  EXPECT_TRUE(has(out, "...\ndone!\n")) << out;
}

TEST(SdHost, MaxFrequencyAndTimeouts) {
  const std::string image = sdtest::image_path("sdhost.img");
  std::string low, set, shown_ms, tmo;
  int32_t st_low = -9, st_set = -9, st_tmo = -9, st = -9;
  uint32_t max_hz = 0;
  run(image, 64, false, [&] {
    // 9999 and 10000 sit on the two sides of the lower limit: the first is refused with -3 and the
    // second is accepted.
    low = t({"sd", "max_freq", "9999", "sd1"}, &st_low);
    set = t({"sd", "max_freq", "10000", "sd1"}, &st_set);
    // Copied while the system is running; the card structure keeps Hz where the command takes kHz.
    max_hz = sdmmc_get_card(0)->max_clock_hz;
    tmo = t({"sd", "timeout", "1500", "init", "sd1"}, &st_tmo);
    // A separate "show" proves that the new time-out was stored and not merely echoed by the
    // command that set it.
    shown_ms = t({"sd", "timeout", "show", "sd1"}, &st);
  });
  EXPECT_EQ(st_low, -3);
  EXPECT_TRUE(has(low, "Must over 10000 khz\n")) << low;
  EXPECT_EQ(st_set, 0);
  EXPECT_TRUE(has(set, "Set to 10000 khz\n")) << set;
  EXPECT_EQ(max_hz, 10000000u);
  EXPECT_EQ(st_tmo, 0);
  EXPECT_TRUE(has(tmo, "\nSDMMC [0] init timeout = 1500 ms\nSDMMC [0] tran timeout = ")) << tmo;
  EXPECT_TRUE(has(shown_ms, "init timeout = 1500 ms\n")) << shown_ms;
}

TEST(SdArgs, UsageAndErrors) {
  struct Row {
    std::vector<std::string> words;
    int32_t status;
    // The text the output must start with; "" demands no output at all.
    const char* starts;
  };
  // Several rows turn on a single detail: 99999999999 does not fit in 32 bits, 0x10 is refused
  // because these sector numbers are decimal, erase from 5 to 1 ends before it starts, and sd2 is
  // a valid name for a slot in which run() puts no card.
  const std::vector<Row> rows = {
      {{"sd"}, -1, "valid test targets for SD are:\n\ttest_mode\n\tnormal_mode\n\tclkon\n"},
      {{"sd", "frob"}, -2, "valid test targets for SD are:\n"},
      {{"sd", "rs", "inc", "0", "1", "sd9"}, -2, "Usage: rs [rand|inc|dec|dump] [sec_num] [sec_cnt] [sd1|sd2|sdio]\n"},
      {{"sd", "rs", "inc", "0", "0", "sd1"}, -1, "Usage: rs"},
      {{"sd", "rs", "inc", "0", "99999999999", "sd1"}, -1, "Usage: rs"},
      {{"sd", "rs", "inc", "0x10", "1", "sd1"}, -1, "Usage: rs"},
      {{"sd", "ws", "inc", "0", "1", "sd9"}, -2, ""},
      {{"sd", "ws", "ones", "0", "1", "sd1"}, -4, "Usage: ws [rand|inc|dec|zero]"},
      {{"sd", "rs", "inc", "0", "1", "sd2"}, -2, "not a memory card!\n"},
      {{"sd", "parse", "vbr", "sd1"}, -1, "Usage: parse [mbr|bs|fs] [sd1|sd2|sdio]\n"},
      {{"sd", "parse", "bs", "sd7"}, -2, "Usage: parse"},
      {{"sd", "max_freq", "1", "2", "sd1"}, -1, "Usage: max_freq [clk] [sd1|sd2|sdio]\n"},
      {{"sd", "max_freq", "sdx"}, -2, "Usage: max_freq"},
      {{"sd", "timeout", "show", "sdx"}, -1, "Usage: timeout [show]"},
      {{"sd", "timeout", "sd1"}, -2, "Usage: timeout"},
      {{"sd", "timeout", "list", "sd1"}, -3, "Usage: timeout"},
      {{"sd", "timeout", "10", "idle", "sd1"}, -4, "Usage: timeout"},
      {{"sd", "cmd_log", "start", "sd1"}, -4, "Usage: cmd_log [enable]"},
      {{"sd", "cmd_log", "get", "sdz"}, -2, "Usage: cmd_log"},
      {{"sd", "erase", "5", "1", "sd1"}, -1, "Usage: erase [s_blk] [e_blk]"},
      {{"sd", "test_mode", "now"}, -1, "Usage: test_mode\n"},
      {{"sd", "chk_fmt"}, -1, "Usage: chk_fmt [sd1|sd2][sdio]\n[Caution] Data on card would be lost!\n\n"},
      {{"sd", "chk_fmt", "sdx"}, -2, "Usage: chk_fmt"},
      {{"sd", "chk_fmt", "sd2"}, -3, "not a memory card!\n"},
      {{"sd", "shmoo", "1", "up", "sd1"}, -3, "Usage: shmoo shmoo [sd1|sd2|sdio]\n"},
      {{"sd", "shmoo", "1", "sd1"}, -1, "Usage: shmoo"},
      {{"sd", "shmoo", "sd9"}, -2, "Usage: shmoo"},
      {{"sd", "vdata", "400", "1", "sd1"}, -1, "please enable SD test mode before proceeding!\n"},
      {{"chk_low_spd", "9d", "0x10000"}, -2, "Usage: chk_low_spd [slot] [bs] [ms] [lim] [mode]\n"},
      {{"chk_low_spd", "e"}, -3, ""},
      {{"chk_low_spd", "d", "1", "2", "3", "phy", "6"}, -1, "Usage: chk_low_spd"},
      {{"chk_low_spd", "d", "100", "0", "20", "phy"}, -1, "Usage: chk_low_spd"},
  };
  std::vector<std::string> outs;
  std::vector<int32_t> sts;
  // One boot serves the whole table, and the rows run in order. No row leaves test mode on, so
  // "vdata" near the end is still refused.
  run(sdtest::image_path("sdargs.img"), 64, false, [&] {
    for (const Row& r : rows) {
      // The expected statuses are all negative, so a command that never sets one fails its row.
      int32_t st = 0;
      outs.push_back(t(r.words, &st));
      sts.push_back(st);
    }
  });
  // When run() gave up early, outs is empty; stopping here keeps the loop from indexing into it.
  ASSERT_EQ(outs.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string line;
    for (const std::string& w : rows[i].words) line += w + " ";
    EXPECT_EQ(sts[i], rows[i].status) << line << "\n" << outs[i];
    if (*rows[i].starts == '\0')
      EXPECT_EQ(outs[i], "") << line;
    else
      EXPECT_EQ(outs[i].rfind(rows[i].starts, 0), 0u) << line << "\n" << outs[i];
  }
}

// ---- fast_ecn on the same rig ----------------------------------------------------

TEST(FastEcn, FormatsToFourGigabytesAndBothCountsAreWhatFsckFinds) {
  ASSERT_TRUE(fstest::have_tool("fsck.fat")) << "fsck.fat (dosfstools) is needed for this test";
  const std::string image = sdtest::image_path("fastecn.img");
  std::string out;
  int32_t st = -9;
  // A 4 GiB card (sparse), formatted by mkfs.fat first; the test formats it
  // again at 4096 MiB with its own layout.
  run(
      image, 4096, false,
      [&] {
        // The size argument is in gigabytes: 4 becomes the 4096 mb of the output.
        out = t({"fast_ecn", "d", "4"}, &st);
      },
      3600 * sim::kSec);
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(has(out, "format to 4096 mb\n16 files to be tested\n\n")) << out.substr(0, 400);
  EXPECT_FALSE(has(out, "Fail!!")) << out;
  EXPECT_TRUE(has(out, "write to file---d:\\test15.bin\n")) << out;
  EXPECT_TRUE(has(out, "test_fast_ecn completed!\n")) << out;
  // The command counts more than once, so the last figure is taken, the one that describes the
  // card as it is left. The label is 16 characters long, hence the + 16 below.
  const std::size_t last = out.rfind("empty clusters: ");
  ASSERT_NE(last, std::string::npos) << out;
  const long counted = std::strtol(out.c_str() + last + 16, nullptr, 10);
  // fsck.fat expects a volume at the start of its file, so the volume is copied out of the card
  // image first.
  const std::string vol = sdtest::extract_volume(image, sdtest::image_path("fastecn_vol.img"));
  ASSERT_FALSE(vol.empty());
  // The card was made without a partition table, its volume at sector 0. A start at sector 8192,
  // or 4 MiB, shows that the command laid it out anew.
  EXPECT_EQ(sdtest::volume_start(image), 8192u);
  const fstest::ToolResult fsck = fstest::run("fsck.fat -n " + vol + " 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  unsigned long used = 0, total = 0;
  const std::size_t at = fsck.output.rfind(", ");
  ASSERT_NE(at, std::string::npos) << fsck.output;
  ASSERT_EQ(sscanf(fsck.output.c_str() + at + 2, "%lu/%lu", &used, &total), 2) << fsck.output;
  // fsck.fat prints used and total clusters, for example 10/1000, so the free count to compare
  // with is the difference, 990.
  EXPECT_EQ(counted, static_cast<long>(total - used)) << fsck.output;
  const std::string info = fstest::run("MTOOLS_SKIP_CHECK=1 minfo -i " + vol + " :: 2>&1").output;
  // 64 sectors of 512 bytes make clusters of 32 KiB.
  EXPECT_EQ(minfo_value(info, "cluster size"), "64") << info;
  // The single opening quote is expected: minfo_value() cuts the value at the first padding space.
  EXPECT_EQ(minfo_value(info, "disk type"), "\"FAT32") << info;
  // A failed ASSERT above leaves the test before this point, so the images then stay on disk for
  // inspection.
  unlink(vol.c_str());
  unlink(image.c_str());
}

TEST(FastEcn, ModeSwitchSmallCardsAndSizesOutOfRange) {
  const std::string image = sdtest::image_path("fastecn_small.img");
  std::string on, status, off, small, two, big;
  int32_t st_small = -9, st_two = -9, st_big = -9, st = -9;
  run(image, 1024, false, [&] {
    on = t({"fast_ecn", "on"}, &st);
    status = t({"fast_ecn", "status"}, &st);
    off = t({"fast_ecn", "off"}, &st);
    // These three runs end with status 0 although nothing is formatted, so it is the output that
    // tells them apart: a hint on this 1024 MiB card when no size is given, and silence for the
    // sizes 2 and 33.
    small = t({"fast_ecn", "d"}, &st_small);
    two = t({"fast_ecn", "d", "2"}, &st_two);
    big = t({"fast_ecn", "d", "33"}, &st_big);
  });
  EXPECT_EQ(on, "fast_ecn mode turns on\n");
  EXPECT_EQ(status, "fast_ecn mode = 1\n");
  EXPECT_EQ(off, "fast_ecn mode turns off\n");
  EXPECT_EQ(st_small, 0);
  EXPECT_EQ(small, "Fast ecn only used on FAT32 storage over 2GB\ntest_fast_ecn completed!\n");
  EXPECT_EQ(st_two, 0);
  EXPECT_EQ(two, "");
  EXPECT_EQ(st_big, 0);
  EXPECT_EQ(big, "");
  unlink(image.c_str());
}

// ---- the destructive verify, the tuning sweep and the write speed watch ----------------

TEST(SdVdata, ThePatternLandsOnTheCardsFirstSectorsInTestModeOnly) {
  const std::string image = sdtest::image_path("sdvdata.img");
  std::string refused, out;
  int32_t st_refused = -9, st = -9, st_v = -9;
  run(image, 64, false, [&] {
    // The same command is tried before and after test_mode, so the refusal can only come from the
    // mode.
    refused = t({"sd", "vdata", "25000", "2", "sd1"}, &st_refused);
    t({"sd", "test_mode"}, &st);
    out = t({"sd", "vdata", "25000", "2", "sd1"}, &st_v);
    t({"sd", "normal_mode"}, &st);
  });
  EXPECT_EQ(st_refused, -1);
  EXPECT_EQ(refused, "please enable SD test mode before proceeding!\n");
  EXPECT_EQ(st_v, 0) << out;
  EXPECT_TRUE(has(out, "SD/MMC desired clk = 25000000\n")) << out;
  EXPECT_TRUE(has(out,
                  "Writing 256 block(s) of data to card\nCard content *WILL* be destroyed!\nPlease reformat card "
                  "before normal use ...\n..done!\n"))
      << out;
  // 256 blocks of 512 bytes are the first 128 KiB of the card. That includes the boot sector, so
  // the volume is gone afterwards and no file check could follow.
  std::string want(256 * 512, '\0');
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>(i % 256);
  EXPECT_TRUE(image_bytes(image, 0, want.size()) == want);
  unlink(image.c_str());
}

TEST(SdShmoo, TriesEachValueDownwardsAndGivesTheCardBack) {
  const std::string image = sdtest::image_path("sdshmoo.img");
  std::string down, bad, ws, rs;
  int32_t st_down = -9, st_bad = -9, st_ws = -9, st_rs = -9;
  run(image, 64, false, [&] {
    // Written before the sweep, so that the last read shows two things: the card works again and
    // its data has survived.
    ws = t({"sd", "ws", "dec", "5000", "2", "sd1"}, &st_ws);
    down = t({"sd", "shmoo", "3", "dec", "sd1"}, &st_down);
    bad = t({"sd", "shmoo", "3", "up", "sd1"}, &st_bad);
    // The storage reads the card again after the sweep.
    rs = t({"sd", "rs", "dec", "5000", "2", "sd1"}, &st_rs);
  });
  EXPECT_EQ(st_ws, 0) << ws;
  EXPECT_EQ(st_down, 0);
  // Counting down from 3 excludes the 3 itself, so three values are tried, ending at 0.
  EXPECT_EQ(down, "0x2\n0x1\n0x0\n");
  EXPECT_EQ(st_bad, -3);
  EXPECT_EQ(bad.rfind("Usage: shmoo shmoo [sd1|sd2|sdio]\n", 0), 0u) << bad;
  EXPECT_EQ(st_rs, 0);
  EXPECT_EQ(rs, "read from sector 5000 with 2 sectors ... success\n");
}

// "total calc N times" ... of the watch's summary.
long summary_value(const std::string& out, const std::string& label) {
  // Returns -1 for a missing label, which keeps it apart from a real count of 0, the expected
  // result when no sample is slow.
  const std::size_t at = out.rfind(label);
  return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + label.size(), nullptr, 10);
}

TEST(ChkLowSpd, FillsTheFreeSpaceAndCountsTheSamplesBelowTheLimit) {
  ASSERT_TRUE(fstest::have_tool("mdir")) << "mdir (mtools) is needed for this test";
  struct Row {
    const char* lim;
    bool all_low;  // every sample below the limit, else none
  };
  // The two limits are extremes: no rate is below 0, and 100000 Mbit/sec is meant to lie above
  // whatever the card model reaches. The result thus does not depend on the exact speed.
  for (const Row& r : {Row{"100000", true}, Row{"0", false}}) {
    SCOPED_TRACE(r.lim);
    // Both passes use the same file name. run() formats it afresh each time, so the second pass
    // starts with an empty volume and not the one just filled.
    const std::string image = sdtest::image_path("lowspd.img");
    std::string out, usage;
    int32_t st = -9, st_usage = -9;
    run(image, 64, false, [&] {
      out = t({"chk_low_spd", "d", "65536", "200", r.lim}, &st);
      // A block size of 0 must be refused even on the card that has just been filled.
      usage = t({"chk_low_spd", "d", "0"}, &st_usage);
    });
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(has(out, "\n------- start file write -------\nbs = 65536, time interval = 200 ms, limit = " +
                             std::string(r.lim) + " Mbit/sec\npress any key to stop...\n"))
        << out;
    EXPECT_TRUE(has(out, "chk_low_spd completed!\n")) << out;
    const long samples = summary_value(out, "total calc ");
    EXPECT_GT(samples, 2) << out;
    EXPECT_EQ(summary_value(out, "low speed "), r.all_low ? samples : 0) << out;
    // When every sample is slow, the longest run of slow samples is the whole series, so both
    // figures equal the total.
    EXPECT_EQ(summary_value(out, "max consecutive number is "), r.all_low ? samples : 0) << out;
    // One "offset,rate" line a sample, the offsets growing.
    long lines = 0, last = -1;
    // The search starts at the sample with offset 0 and then goes from newline to newline. Lines
    // that do not begin with a digit, or whose number is not followed directly by a comma, are
    // passed over, so the summary is not counted.
    for (std::size_t at = out.find("\n0,"); at != std::string::npos; at = out.find('\n', at + 1)) {
      if (at + 1 >= out.size() || out[at + 1] < '0' || out[at + 1] > '9') continue;
      char* end = nullptr;
      const long off = std::strtol(out.c_str() + at + 1, &end, 10);
      if (*end != ',') continue;
      // last starts at -1 so that the first offset, 0, already counts as growing.
      EXPECT_GT(off, last);
      last = off;
      ++lines;
    }
    EXPECT_EQ(lines, samples);
    // The file took the volume's free space, in whole blocks: less than a
    // block is left.
    const std::string dir =
        fstest::run("MTOOLS_SKIP_CHECK=1 mdir -a -i " + sdtest::mtools_target(image, false) + " :: 2>&1").output;
    EXPECT_TRUE(has(dir, "test")) << dir;
    // (The rig ends with the volume still mounted: its dirty bit is set.)
    const fstest::ToolResult fsck = fstest::run("fsck.fat -n " + image + " 2>&1");
    // The dirty bit makes the exit status useless here, so the report is searched instead: an
    // indented line in it fails the test.
    EXPECT_FALSE(has(fsck.output, "\n  ")) << fsck.output;
    const std::string info =
        fstest::run("MTOOLS_SKIP_CHECK=1 minfo -i " + sdtest::mtools_target(image, false) + " :: 2>&1").output;
    unsigned long used = 0, total = 0;
    const std::size_t comma = fsck.output.rfind(", ");
    ASSERT_NE(comma, std::string::npos) << fsck.output;
    ASSERT_EQ(sscanf(fsck.output.c_str() + comma + 2, "%lu/%lu", &used, &total), 2) << fsck.output;
    // minfo gives the cluster size in sectors; times 512 it is in bytes, the unit of the block
    // size below.
    const long cluster = num(minfo_value(info, "cluster size")) * 512;
    ASSERT_GT(cluster, 0) << info;
    // Less than one 65536-byte block may remain, otherwise the command stopped before the card was
    // full.
    EXPECT_LT(static_cast<long>(total - used) * cluster, 65536) << fsck.output;
    EXPECT_EQ(st_usage, -1);
    EXPECT_EQ(usage.rfind("Usage: chk_low_spd [slot] [bs] [ms] [lim] [mode]\n", 0), 0u) << usage;
    unlink(image.c_str());
  }
}
