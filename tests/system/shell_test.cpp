// The debug shell on the console of the whole camcorder, typed on as a
// person would: exact outputs of command lines, line editing and history,
// the start-up's tasks and kernel objects, memory by bus address and the
// abort path.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim/harness/camcorder.h"
#include "tests/system/system_util.h"

namespace {

const std::string kPrompt = "a:\\> ";

class ShellConsole : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(boot()); }

  // Power on (or the start after a reset) up to a shell that takes typing.
  void boot() {
    const std::size_t from = cam_.transcript().size();
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for("type 'help' for help\r\n\r\n", 20 * sim::kSec, from)) << cam_.transcript();
    ASSERT_TRUE(cam_.wait_for(kPrompt, 5 * sim::kSec, from)) << cam_.transcript();
    // The application logs its boot splash until the second start-up phase
    // has loaded its calibration: typing starts after it.
    ASSERT_TRUE(cam_.wait_for("DemoApp load calib done", 20 * sim::kSec, from)) << cam_.transcript();
    // The record screen's preview ends its preview-ready timer 750 ms
    // after the recorder reached preview.
    ASSERT_TRUE(cam_.wait_for("[app_timer_unregister(3)]", 20 * sim::kSec, from)) << cam_.transcript();
    // Its touch-enable timer logs 2 s after the first preview.
    ASSERT_TRUE(systest::wait_touch_after_first_preview(cam_, 10 * sim::kSec, from)) << cam_.transcript();
    // The test-script player looks for a script on the card about 2 s
    // after the start-up and logs that there is none.
    ASSERT_TRUE(cam_.wait_for("TestScript.txt doen't exist", 10 * sim::kSec, from)) << cam_.transcript();
    // The lens homes its focus motor at start-up and logs it when done.
    ASSERT_TRUE(cam_.wait_for("focus reset done", 20 * sim::kSec, from)) << cam_.transcript();
    cam_.run_for(50 * sim::kMs);
  }

  // Types line and Enter; everything the console shows from the echo up to
  // the next prompt.
  std::string raw(const std::string& line) {
    const std::size_t from = cam_.transcript().size();
    cam_.type(line + "\r");
    for (int i = 0; i < 2000; ++i) {
      cam_.run_for(5 * sim::kMs);
      const std::string s = cam_.transcript().substr(from);
      if (s.size() >= kPrompt.size() && s.compare(s.size() - kPrompt.size(), kPrompt.size(), kPrompt) == 0)
        return s.substr(0, s.size() - kPrompt.size());
    }
    ADD_FAILURE() << "no prompt after '" << line << "'\n" << cam_.transcript().substr(from);
    return cam_.transcript().substr(from);
  }
  // The same without the echo of the typed line.
  std::string cmd(const std::string& line) {
    const std::string s = raw(line);
    const std::size_t e = s.find("\r\n");
    return e == std::string::npos ? s : s.substr(e + 2);
  }

  harness::Camcorder cam_;
};

struct Line {
  const char* typed;
  const char* shown;  // echo and output up to the next prompt
};

TEST_F(ShellConsole, CommandLinesGiveTheirExactOutput) {
  const Line lines[] = {
      {"echo 'quoted  words' plain\\path", "echo 'quoted  words' plain\\path\r\r\nquoted  words plain\\path\r\n"},
      {"x'y'z", "x'y'z\r\r\n-tsrsh: x: command not found!\r\n"},
      {"echo one; echo two", "echo one; echo two\r\r\none\r\ntwo\r\n"},
      {"echo abc | echo def", "echo abc | echo def\r\r\ndef\r\n"},
      {"echo gone > /dev/null", "echo gone > /dev/null\r\r\n"},
      {"if false; then echo a; else echo b; fi", "if false; then echo a; else echo b; fi\r\r\nb\r\n"},
      {"echo a & b", "echo a & b\r\r\nline 1: syntax error 'b'\r\n"},
      {"echo 'open", "echo 'open\r\r\nline 1: unterminated string ''open'\r\n"},
      {"nosuchcommand", "nosuchcommand\r\r\n-tsrsh: nosuchcommand: command not found!\r\n"},
      {"echo ab\bc", "echo ab\x1b[D\x1b[Pc\r\r\nac\r\n"},
      {"echo bd\x1b[Dc", "echo bd\x1b[Dc\r\r\nbcd\r\n"},
      {"cho k\x1b[2~e", "cho k\x1b[5De\r\r\nk\r\n"},
      {"echo x > q:\\out.txt", "echo x > q:\\out.txt\r\r\ncannot open 'q:\\out.txt'!\r\n"},
      {"echo x > a:\\out.txt", "echo x > a:\\out.txt\r\r\n"},
      {"cat a:\\out.txt", "cat a:\\out.txt\r\r\nx\r\n"},
  };
  for (const Line& l : lines) EXPECT_EQ(raw(l.typed), l.shown) << l.typed;
  // The console carries text only: no NUL from the boot or the commands.
  EXPECT_EQ(cam_.transcript().find('\0'), std::string::npos);
}

// `help NAME` and `NAME --help` print the command's usage; every command
// the listing names has one.
TEST_F(ShellConsole, HelpNameAndDashDashHelpPrintTheUsage) {
  const Line lines[] = {
      {"help cd", "Usage: cd [path]\r\n\tchanges the working directory\r\n"},
      {"cd --help", "Usage: cd [path]\r\n\tchanges the working directory\r\n"},
      {"ls --help", "Usage: ls [path]\r\n\tlists a directory\r\n"},
      {"help readl", "Usage: readl <addr>\r\n\treads a 32-bit word at a bus address\r\n"},
      {"poweroff --help", "Usage: poweroff [yes]\r\n\tswitches the camcorder off\r\n"},
      {"help pwd", "Usage: pwd\r\n\tprints the working directory\r\n"},
      {"help nosuch", "help: 'nosuch' is not a built-in command\r\n"},
  };
  for (const Line& l : lines) EXPECT_EQ(cmd(l.typed), l.shown) << l.typed;
  const std::string list = cmd("help");
  ASSERT_EQ(list.rfind("supported built-in commands:\r\n", 0), 0u) << list;
  int n = 0;
  const std::string names = list.substr(list.find('\n') + 1);
  for (std::size_t at = names.find_first_not_of("\t\r\n"); at != std::string::npos;) {
    const std::size_t end = names.find_first_of("\t\r\n", at);
    const std::string name = names.substr(at, end - at);
    EXPECT_EQ(cmd("help " + name).rfind("Usage: " + name, 0), 0u) << name;
    ++n;
    at = end == std::string::npos ? end : names.find_first_not_of("\t\r\n", end);
  }
  EXPECT_EQ(n, 78);
}

TEST_F(ShellConsole, ArrowKeysRecallHistory) {
  EXPECT_EQ(cmd("echo first"), "first\r\n");
  EXPECT_EQ(cmd("echo second"), "second\r\n");
  EXPECT_EQ(raw("\x1b[A"), "echo second\r\r\nsecond\r\n");
  EXPECT_EQ(cmd("\x1b[A\x1b[A\x1b[A"), "first\r\n");
  EXPECT_EQ(cmd("\x1b[A\x1b[A\x1b[B"), "first\r\n");
}

TEST_F(ShellConsole, PsListsTheStartUpTasksAndTheObjectsGoToTheLog) {
  const std::string ps = cmd("ps");
  EXPECT_EQ(ps.substr(0, 38), " ID  PRI      STAT ACT WUP SUS  NAME\r\n");
  for (const char* name : {"  110  WAIT_FLG   0   0   0  print_daemon_task\r\n", "  MW Message Manager\r\n",
                           "   55 WAIT_RDTQ   0   0   0  Host Control Manager\r\n", "  0   0   0  tsrsh\r\n",
                           "  120   RUNNING   0   0   0  ps \r\n"})
    EXPECT_NE(ps.find(name), std::string::npos) << name << "\n" << ps;
  EXPECT_EQ(ps.find("main_task"), std::string::npos) << "main_task has ended (dormant)";
  const std::size_t from = cam_.transcript().size();
  cmd("ps os");
  ASSERT_TRUE(cam_.wait_for("Alarm Handlers:\r\n---------------\r\n", 2 * sim::kSec, from));
  const std::string log = cam_.transcript().substr(from);
  EXPECT_NE(log.find("Tasks:\r\n------\r\ntsk (1):\r\nDORMANT"), std::string::npos) << log;
  EXPECT_NE(log.find("Event Flags:\r\n------------\r\nflg (1): "), std::string::npos) << log;
  EXPECT_NE(log.find("Variable-size Memory Pools:\r\n---------------------------\r\nmpl (1): "), std::string::npos)
      << log;
  // The IAV set-up made the 14 MiB pool the coded bits come from (its
  // free size is that less the pool's own bookkeeping and the bits rings
  // of the image pipeline's two 3A statistics objects, 0x2000 and 0xc200
  // bytes).
  bool iav_pool = false;
  for (std::size_t at = log.find("mpl ("); at != std::string::npos; at = log.find("mpl (", at + 1)) {
    unsigned id = 0, waiting = 0, free_size = 0;
    if (std::sscanf(log.c_str() + at, "mpl (%u): %u 0x%x", &id, &waiting, &free_size) == 3 && id > 2)
      iav_pool |= free_size <= 0xe00000u - 0xe200u && free_size >= 0xe00000u - 0xe200u - 0x100u;
  }
  EXPECT_TRUE(iav_pool) << log;
}

TEST_F(ShellConsole, BackgroundJobListedAndEnded) {
  EXPECT_EQ(cmd("sleep 30 &"), "");
  EXPECT_EQ(cmd("jobs"), "[1] sleep 30 \r\n[2] jobs \r\n");
  const std::string ps = cmd("ps");
  const std::size_t at = ps.find("  sleep 30 \r\n");
  ASSERT_NE(at, std::string::npos) << ps;
  const std::size_t line = ps.rfind("\r\n", at) + 2;
  const int tid = std::stoi(ps.substr(line, 3));
  EXPECT_EQ(cmd("kill " + std::to_string(tid)), "kill: " + std::to_string(tid) + " killed\r\n[1] Done\tsleep 30 \r\n");
  EXPECT_EQ(cmd("jobs"), "[1] jobs \r\n");
}

TEST_F(ShellConsole, MemoryByBusAddressAndErrorsForAddressesOutsideTheMap) {
  EXPECT_EQ(cmd("writel 0xc7f00000 0xa5a51234"), "");
  EXPECT_EQ(cmd("readl 0xc7f00000"), "0xa5a51234\r\n");
  EXPECT_EQ(cmd("readw 0xc7f00002"), "0xa5a5\r\n");
  EXPECT_EQ(cmd("writeb 0xc7f00000 0x99"), "");
  EXPECT_EQ(cmd("readl 0xc7f00000"), "0xa5a51299\r\n");
  // A register: UART 0's scratch register.
  EXPECT_EQ(cmd("writeb 0xd900501c 0x5a"), "");
  EXPECT_EQ(cmd("readb 0xd900501c"), "0x5a\r\n");
  EXPECT_EQ(cmd("readl 0xd900501c"), "0x0000005a\r\n");
  // Typos and protected memory answer an error; the camera runs on.
  EXPECT_EQ(cmd("readl zz"), "readl: 'zz' is not an address\r\n");
  EXPECT_EQ(cmd("readl 0x20000000"), "readl: address 0x20000000 is not mapped\r\n");
  EXPECT_EQ(cmd("writel 0xc0100000 0x1234"), "writel: address 0xc0100000 is read-only\r\n");
  EXPECT_EQ(cmd("readl 0xd9f00000"), "readl: no register at 0xd9f00000\r\n");
  EXPECT_EQ(cmd("readl"), "Usage: readl <addr>\r\n");
  EXPECT_EQ(cmd("readl 0xc7f00000"), "0xa5a51299\r\n");
}

TEST_F(ShellConsole, LongLinesAndPipelinesEndInTheirErrorResults) {
  const std::string w(300, 'w');
  // 253 characters submit the line without Enter.
  const std::size_t from = cam_.transcript().size();
  cam_.type(w.substr(0, 253));
  ASSERT_TRUE(cam_.wait_for(kPrompt, 2 * sim::kSec, from));
  EXPECT_EQ(cam_.transcript().substr(from),
            w.substr(0, 253) + "\r\r\n-tsrsh: " + w.substr(0, 127) + ": command not found!\r\n" + kPrompt);
  std::string pipeline = "echo a";
  while (pipeline.size() + 2 <= 253) pipeline += "|t";
  EXPECT_EQ(cmd(pipeline), "cannot create pipe!\r\n");
  EXPECT_EQ(cmd("echo still alive"), "still alive\r\n");
  const std::string info = cmd("yyinfo");
  EXPECT_NE(info.find("pipe mallocs:\t"), std::string::npos);
}

// With the system monitor on, a crash that stops the core is ended by the
// hardware watchdog: the camcorder starts again by itself and says why;
// a reset asked for at the shell is a chip reset again.
TEST_F(ShellConsole, WatchdogRestartsACrashedCamcorderAndTheShellSaysWhy) {
  EXPECT_EQ(cmd("sysmon reboot_from"), "reboot_from chip reset\r\n");
  EXPECT_EQ(cmd("sysmon enable"), "");
  const std::size_t from = cam_.transcript().size();
  cam_.type("trap dat\r");
  ASSERT_EQ(cam_.run_for(10 * sim::kSec), sim::RunResult::Reset) << cam_.transcript().substr(from);
  EXPECT_NE(cam_.transcript().find("--- ARM ABORT EXCEPTION ---", from), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(boot());
  EXPECT_EQ(cmd("sysmon reboot_from"), "reboot_from wdt\r\n");
  cam_.type("reboot yes\r");
  ASSERT_EQ(cam_.run_for(5 * sim::kSec), sim::RunResult::Reset);
  ASSERT_NO_FATAL_FAILURE(boot());
  EXPECT_EQ(cmd("sysmon reboot_from"), "reboot_from chip reset\r\n");
}

// Without the monitor nothing restarts a crashed core: the run ends halted.
TEST_F(ShellConsole, CrashWithoutTheMonitorHaltsTheCore) {
  cam_.type("trap dat\r");
  EXPECT_EQ(cam_.run_for(10 * sim::kSec), sim::RunResult::Halted);
}

}  // namespace
