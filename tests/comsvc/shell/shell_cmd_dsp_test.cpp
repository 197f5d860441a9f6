// The shell's log commands (dmesg, mesg, dsputil) and iavinfo through the
// test command, on the in-process console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/base/print_daemon.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_dbg.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "tests/comsvc/shell/shell_rig.h"

namespace {

// A command line on a console shell, line ends as "\n".
std::string cmd(const std::string& line) {
  std::string out;
  // The carriage returns are dropped so that expected texts can be written with a plain newline.
  for (char c : shtest::cmd(line))
    if (c != '\r') out += c;
  return out;
}

// Runs a handler in a context of its own writing to the console; the
// output, and the status through *status.
std::string direct(tsrsh_handler h, std::vector<std::string> words, int32_t* status) {
  // The handler is called directly so that its status can be read. Its context borrows the input
  // and output functions of a console shell, so what it prints lands in that shell's transcript.
  tsrsh_env* e = shell_job_create(nullptr, nullptr);
  EXPECT_NE(e, nullptr);
  tsrsh_env* console = shtest::start_shell();
  e->putc = console->putc;
  e->getc = console->getc;
  e->flush = console->flush;
  std::vector<char*> argv;
  // The arguments point into the strings of words, a copy owned by this call, so a handler may
  // write to them and they last until it returns.
  for (std::string& w : words) argv.push_back(w.data());
  // Taken after the shell has started, so that its start-up output is not counted as the
  // handler's.
  const std::size_t from = shtest::transcript().size();
  *status = h(e, static_cast<int>(argv.size()), argv.data());
  std::string out;
  for (char c : shtest::since(from))
    if (c != '\r') out += c;
  shell_destroy(console);
  shell_job_destroy(e);
  return out;
}

// A DSP log file of records with sequence numbers first..first+n-1.
std::string log_file(uint32_t first, uint32_t n) {
  std::string s;
  for (uint32_t i = 0; i < n; ++i) {
    // A record is 32 bytes: the sequence number in the first four, lowest byte first, and zeros
    // after it.
    std::string rec(32, '\0');
    const uint32_t q = first + i;
    for (int b = 0; b < 4; ++b) rec[b] = static_cast<char>(q >> (8 * b));
    s += rec;
  }
  return s;
}

TEST(ShellDsp, UsageAndStatusTable) {
  shtest::run([] {
    struct Case {
      std::vector<std::string> words;
      tsrsh_handler h;
      int32_t status;
      const char* text;
    };
    // An empty text means that the command must print nothing at all; any other text only has to
    // occur somewhere in the output. The differing negative statuses show which check turned the
    // command away.
    const Case cases[] = {
        {{"dmesg", "rtos", "10"}, cmd_dmesg, -2, "usage: dmesg [rtos|dsp|dsp_debug] -[num lines]\n"},
        {{"dmesg", "kernel", "-3"}, cmd_dmesg, -1, "usage: dmesg"},
        {{"dmesg", "rtos", "-0"}, cmd_dmesg, 0, ""},
        {{"mesg", "rtos", "maybe"}, cmd_mesg, -3, "usage: mesg [rtos|dsp] [on|off]\n"},
        {{"mesg", "cpu", "on"}, cmd_mesg, -2, "usage: mesg"},
        {{"mesg", "dsp"}, cmd_mesg, -1, "usage: mesg"},
        {{"dsputil"}, cmd_dsputil, -1, "valid commands are:\n\topenlog\n\tcloselog\n\tstat\n"},
        {{"dsputil", "nosuch"}, cmd_dsputil, -2, "valid commands are:\n"},
        {{"dsputil", "closelog"}, cmd_dsputil, -1, ""},
        {{"dsputil", "stat"}, cmd_dsputil, -1, "usage: stat [filename]\n"},
        {{"dsputil", "set_debug", "6", "1"}, cmd_dsputil, -2, "0:ALL, 1:ENCODER"},
        {{"dsputil", "set_debug", "api", "loud"}, cmd_dsputil, -3, "0: OFF, 1: NORMAL"},
    };
    for (const Case& c : cases) {
      int32_t st = 0;
      const std::string out = direct(c.h, c.words, &st);
      EXPECT_EQ(st, c.status) << c.words[0] << " " << (c.words.size() > 1 ? c.words[1] : "");
      if (c.text[0])
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
      else
        EXPECT_EQ(out, "") << c.words[0];
    }
  });
}

TEST(ShellDsp, MesgSwitchesDspOutputAndReportsBoth) {
  shtest::run([] {
    tsrsh_env* sh = shtest::start_shell();
    const std::string out = cmd("mesg dsp on");
    // Switching one side reports both, so the rtos state is printed although only dsp was changed.
    EXPECT_NE(out.find("rtos mesg enabled\n"), std::string::npos) << out;
    EXPECT_NE(out.find("dsp mesg enabled\n"), std::string::npos) << out;
    uint32_t rtos = 0, dsp = 0;
    mesg_get_state(&rtos, &dsp);
    EXPECT_EQ(dsp, 1u);
    cmd("mesg dsp off");
    mesg_get_state(&rtos, &dsp);
    EXPECT_EQ(dsp, 0u);
    shell_destroy(sh);
  });
}

TEST(ShellDsp, StatDisplayAndVersionOfFiles) {
  shtest::run([] {
    tsrsh_env* sh = shtest::start_shell();
    // Three records numbered 5, 6 and 7, which the stat output must report as total 3, first 5 and
    // last 7.
    shtest::files()["a:\\dsp.log"] = log_file(5, 3);
    EXPECT_NE(cmd("dsputil stat a:\\dsp.log")
                  .find("Total sequence number: 3\nFirst sequence number: 5\nLast sequence number : 7\n"),
              std::string::npos);
    EXPECT_NE(cmd("dsputil stat a:\\none.log").find("ff_fopen a:\\none.log failed!"), std::string::npos);
    // Asks for a start at 4, one below the first record in the file, to bring out the warning.
    const std::string below = cmd("dsputil display a:\\dsp.log 4 2");
    EXPECT_NE(below.find("The start sequence is less then the first sequence in file!\n"), std::string::npos) << below;
    std::string img(64, '\0');
    // The version word holds major and minor in its upper and lower halves, so 0x00020003 prints
    // as 2.3. The date word holds the year in its upper half, then the month and the day in one
    // byte each. They sit at bytes 32 and 36 of the image.
    const uint32_t ver = 0x00020003u, date = (2023u << 16) | (12u << 8) | 26u;
    for (int b = 0; b < 4; ++b) {
      img[32 + b] = static_cast<char>(ver >> (8 * b));
      img[36 + b] = static_cast<char>(date >> (8 * b));
    }
    shtest::files()["a:\\code.bin"] = img;
    shell_destroy(sh);
    int32_t st = 0;
    const std::string out = direct(cmd_dsputil, {"dsputil", "ver", "a:\\code.bin"}, &st);
    EXPECT_EQ(st, 4);
    EXPECT_NE(out.find("version:2.3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("date   :2023/12/26\n"), std::string::npos) << out;
  });
}

TEST(ShellDsp, OpenlogTwiceRefusesTheSecond) {
  shtest::run([] {
    int32_t st = 0;
    direct(cmd_dsputil, {"dsputil", "openlog", "a:\\one.log"}, &st);
    EXPECT_EQ(st, 0);
    // The refused open must leave the first log open: the closelog that follows succeeds, and only
    // the one after it fails.
    direct(cmd_dsputil, {"dsputil", "openlog", "a:\\two.log"}, &st);
    EXPECT_EQ(st, -1);
    direct(cmd_dsputil, {"dsputil", "closelog"}, &st);
    EXPECT_EQ(st, 0);
    direct(cmd_dsputil, {"dsputil", "closelog"}, &st);
    EXPECT_EQ(st, -1);
  });
}

// The DSP command buffer the command layer writes into in these tests.
constexpr uint32_t kCmdBuf = 0xc0100000u;
// Reads the 32-bit word at index i, lowest byte first, so word(1) is bytes 4 to 7 of the buffer.
uint32_t word(unsigned i) { return dspf_le_get(static_cast<uint8_t*>(dram_ptr(kCmdBuf)) + 4 * i, 4); }

TEST(ShellDsp, SetDebugAndIavinfoCmdReachTheCommandBuffer) {
  shtest::run([] {
    // Cleared first so that a word no command has written reads as 0, which the last argument
    // check relies on.
    memset(dram_ptr(kCmdBuf), 0, IAV_CMD_BUF_SIZE);
    iav_cmd_reset();
    ASSERT_EQ(iav_cmd_init(dram_ptr(kCmdBuf), 256, 2048, dram_ptr(0xc0110000u)), 0);
    iav_cmd_enable();
    test_cmd_table_link();
    int32_t st = 0;
    direct(cmd_dsputil, {"dsputil", "set_debug", "ENCODER", "verbose"}, &st);
    EXPECT_EQ(st, 0);
    ASSERT_EQ(word(1), 1u);
    EXPECT_EQ(word(2), 0x100du);
    // The low byte is 1, the number the usage text gives for ENCODER, and the byte above it is 2
    // for verbose.
    EXPECT_EQ(word(3), 0x00000201u);
    tsrsh_env* sh = shtest::start_shell();
    cmd("t iavinfo cmd 0x3007 0x11 0x22");
    // Word 1 counts the commands written, so it goes from 1 to 2. The second command starts 32
    // words, or 128 bytes, after the first: its code comes first, then the two arguments, and the
    // argument not given stays 0.
    ASSERT_EQ(word(1), 2u);
    EXPECT_EQ(word(2 + 32), 0x3007u);
    EXPECT_EQ(word(3 + 32), 0x11u);
    EXPECT_EQ(word(4 + 32), 0x22u);
    EXPECT_EQ(word(5 + 32), 0u);
    const std::string usage = cmd("t iavinfo");
    EXPECT_NE(usage.find("Usage: iavinfo [info] op\n\tvalid ops:\n\tvid_enc - information of video encode object\n"),
              std::string::npos)
        << usage;
    shell_destroy(sh);
  });
}

TEST(ShellDsp, IavdumpWritesTheNewest128KiBOldestFirst) {
  shtest::run([] {
    iav_dbg_reset();
    print_daemon_init();
    test_cmd_table_link();
    tsrsh_env* sh = shtest::start_shell();
    // Run before the initialisation on purpose: this dump must fail with the first of the two log
    // messages checked below.
    shtest::cmd("t iavinfo iavdump a:\\msg.bin");
    ASSERT_EQ(iav_dbg_init(), 0);
    shtest::cmd("t iavinfo iavmsg on");
    shtest::cmd("t iavinfo iavdump a:\\empty.bin");
    // Looks the name up with count(), because indexing the map would create the very entry whose
    // absence is being checked.
    EXPECT_EQ(shtest::files().count("a:\\empty.bin"), 0u);
    // The messages go through the kernel log, so the print daemon needs a moment to send them.
    dly_tsk(5);
    EXPECT_NE(shtest::klog().find("iav debug message not initialized"), std::string::npos) << shtest::klog();
    EXPECT_NE(shtest::klog().find("no iav msg to dump"), std::string::npos);
    std::string all;
    char line[16];
    // Each message takes 8 bytes: 7 characters and the newline added by the logger. The 20,000
    // messages make 160,000 bytes, so the oldest 28,928 are overwritten and the dump must begin at
    // L003616.
    for (int i = 0; i < 20000; ++i) {
      snprintf(line, sizeof line, "L%06d", i);
      iav_dbg_printf(1, 0, "%s", line);
      all += std::string(line) + "\n";
    }
    shtest::cmd("t iavinfo iavdump a:\\msg.bin");
    ASSERT_EQ(shtest::files().count("a:\\msg.bin"), 1u);
    const std::string& got = shtest::files()["a:\\msg.bin"];
    EXPECT_EQ(got.size(), 131072u);
    // Compared as a plain condition so that a failure does not print two strings of 128 KiB.
    EXPECT_TRUE(got == all.substr(all.size() - 131072)) << "oldest first";
    shell_destroy(sh);
  });
}

}  // namespace
