// vireo-sim as a person and a script use it together: the console on its
// standard input and output, the control socket beside it, the images in
// a state directory of the test's own. The simulator runs unpaced; every
// wait is for what the console or the socket shows (bounded in wall time).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/system/disk_image.h"
#include "tests/system/sim_run.h"
#include "tests/system/system_util.h"

namespace {

using systest::connect_to;
using systest::new_dir;
using systest::read_file;
using systest::sh;
using systest::SimRun;

// A whole session through the console and the control socket: the first
// run formats A: and G: itself, files go onto A: and the card, the card is
// pulled (console) and put back (socket), the power is cut (socket) and
// switched on (console); everything is found again, then in a second run
// of the program; the card image is read by mtools and passes fsck.fat.
TEST(SimSession, ConsoleAndControlSocketTogether) {
  ASSERT_TRUE(sh("command -v mdir >/dev/null && command -v mtype >/dev/null && command -v fsck.fat >/dev/null"))
      << "mtools and dosfstools are needed for this test";
  const std::string home = new_dir();
  ASSERT_FALSE(home.empty());
  const std::string sock = home + "/control";
  const std::string state = home + "/vireo";
  // The power cut below ends the firmware's tasks in the middle of their
  // calls: what they had taken from the host's heap stays taken, from an
  // image that is unloaded. The simulator of the sanitizer build is run
  // without its leak check for this session.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_before = asan ? asan : "";
  setenv("ASAN_OPTIONS", (asan_before + (asan_before.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  struct Restore {
    std::string value;
    bool had;
    ~Restore() {
      if (had)
        setenv("ASAN_OPTIONS", value.c_str(), 1);
      else
        unsetenv("ASAN_OPTIONS");
    }
  } restore{asan_before, asan != nullptr};
  {
    // On its DC adapter: run ahead of a slow host without pacing, the
    // camcorder would reach its battery's three idle minutes and switch
    // itself off in the middle of the session.
    SimRun sim(home, {"--no-pace", "--dc-in", "--control", sock, "--card-size", "64"});
    ASSERT_TRUE(sim.until_text("A drive is not formatted: format a")) << sim.shown();
    ASSERT_TRUE(sim.until_text("G drive is not formatted: format g")) << sim.shown();
    // The shell's first prompt follows the drives' messages.
    ASSERT_TRUE(sim.until_text("type 'help' for help\r\n\r\na:\\> ")) << sim.shown();
    EXPECT_LT(sim.shown().find("G drive is not formatted"), sim.shown().find("type 'help' for help")) << sim.shown();
    EXPECT_NE(sim.shown().find("new NAND image " + state +
                               "/nand.img (factory-fresh, with the build's DSP partition, ROMFS, kernel and HAL)"),
              std::string::npos)
        << sim.shown();
    EXPECT_NE(sim.shown().find("ROMFS: initialized"), std::string::npos) << sim.shown();
    // The DSP boots from the partition the new image got: its screens can be written.
    const std::string png = home + "/screen0.png";
    EXPECT_EQ(sim.control(sock, "screen 0 " + png), "ok");
    EXPECT_EQ(read_file(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The card is blank, as a new one: the camcorder's formatter makes its volume.
    EXPECT_NE(sim.shell("format d").find("format successful!"), std::string::npos) << sim.shown();
    sim.shell("echo kept on the nand > a:\\NOTE.TXT");
    sim.shell("echo kept on the card > d:\\CARD.TXT");
    ASSERT_TRUE(sim.shell_until("cat d:\\CARD.TXT", "kept on the card")) << sim.shown();

    EXPECT_EQ(sim.console_command("card eject"), "ok");
    EXPECT_EQ(sim.shell("ls d:\\").find("CARD.TXT"), std::string::npos) << "the card is out";
    EXPECT_EQ(sim.control(sock, "card insert"), "ok");
    EXPECT_TRUE(sim.shell_until("ls d:\\", "CARD.TXT")) << sim.shown();

    EXPECT_EQ(sim.control(sock, "power cut"), "ok");
    EXPECT_NE(sim.control(sock, "time").find("powered off"), std::string::npos);
    const std::size_t cut = sim.shown().size();
    EXPECT_EQ(sim.console_command("power on"), "ok");
    ASSERT_TRUE(sim.until_text("type 'help' for help", cut)) << sim.shown().substr(cut);
    EXPECT_TRUE(sim.shell_until("cat a:\\NOTE.TXT", "kept on the nand")) << sim.shown().substr(cut);
    EXPECT_TRUE(sim.shell_until("cat d:\\CARD.TXT", "kept on the card")) << sim.shown().substr(cut);
    EXPECT_EQ(sim.shown().find("not formatted", cut), std::string::npos) << sim.shown().substr(cut);
    sim.shell("echo second file > d:\\TWO.TXT");
    ASSERT_TRUE(sim.shell_until("cat d:\\TWO.TXT", "second file"));
    const std::string t = sim.control(sock, "time");
    ASSERT_EQ(t.rfind("ok ", 0), 0u) << t;
    EXPECT_GT(std::strtod(t.c_str() + 3, nullptr), 1.0) << "virtual time since the power came back";
    // The card's volume written back and marked clean, as before taking it out.
    sim.shell("cardmgr d unmount");
    // The shell runs one line after the other: the unmount is done once a
    // later line has answered (a reply can trail its prompt by one line).
    EXPECT_TRUE(sim.shell_until("echo unmount-done", "unmount-done")) << sim.shown();
    EXPECT_EQ(sim.control(sock, "quit"), "ok");
    EXPECT_EQ(sim.finish(), 0) << sim.shown();
  }
  // The card image, read on the PC side.
  const std::string card = state + "/card.img";
  const std::string img = card + "@@" + std::to_string(systest::first_partition_offset(card));
  EXPECT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mdir -i " + img + " ::/ | grep -q CARD"));
  EXPECT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " ::/CARD.TXT | grep -q 'kept on the card'"));
  EXPECT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " ::/TWO.TXT | grep -q 'second file'"));
  const std::string vol = home + "/volume.img", rep = home + "/fsck.txt";
  ASSERT_TRUE(systest::copy_volume(card, vol));
  EXPECT_TRUE(sh("fsck.fat -n " + vol + " >" + rep + " 2>&1")) << read_file(rep);
  {
    // The next run finds both drives as they were left.
    SimRun sim(home, {"--no-pace", "--dc-in", "--control", sock});
    ASSERT_TRUE(sim.until_text("type 'help' for help")) << sim.shown();
    EXPECT_TRUE(sim.shell_until("cat a:\\NOTE.TXT", "kept on the nand")) << sim.shown();
    EXPECT_TRUE(sim.shell_until("cat d:\\TWO.TXT", "second file")) << sim.shown();
    EXPECT_EQ(sim.shown().find("not formatted"), std::string::npos) << sim.shown();
    EXPECT_EQ(sim.console_command("quit"), "ok");
    EXPECT_EQ(sim.finish(), 0) << sim.shown();
  }
  {
    // --fresh: new images, formatted again.
    SimRun sim(home, {"--no-pace", "--fresh", "--no-card"});
    ASSERT_TRUE(sim.until_text("A drive is not formatted: format a")) << sim.shown();
    sim.type("\x1d\x1d");
    EXPECT_EQ(sim.finish(), 0) << sim.shown();
  }
  sh("rm -rf " + home);
}

// A NAND image made with a backup kernel: the camcorder boots as usual;
// with a page of the kernel damaged in the image file, the boot loader
// refuses it and the backup kernel brings the shell up.
TEST(SimSession, BackupKernelTakesOverFromADamagedKernel) {
#ifdef VIREO_SANITIZE
  GTEST_SKIP() << "the sanitizer build's kernel does not fit its partition: its NAND image has no boot images";
#endif
  const std::string home = new_dir();
  ASSERT_FALSE(home.empty());
  const std::string nand = home + "/vireo/nand.img";
  {
    SimRun sim(home, {"--no-pace", "--fresh", "--no-card", "--backup-kernel"});
    ASSERT_TRUE(sim.until_text("type 'help' for help")) << sim.shown();
    EXPECT_NE(sim.shown().find(", kernel, backup kernel and HAL); it boots through its bootstrap and boot loader"),
              std::string::npos)
        << sim.shown();
    EXPECT_EQ(sim.shown().find("load_partition() failed"), std::string::npos) << sim.shown();
    sim.type("\x1d\x1d");
    EXPECT_EQ(sim.finish(), 0) << sim.shown();
  }
  {
    // Page 0 of the kernel partition's fourth block (block 12; pages of
    // 2048 + 64 bytes, 64 to a block): a byte flipped beyond what the
    // check code corrects.
    FILE* f = std::fopen(nand.c_str(), "r+b");
    ASSERT_NE(f, nullptr) << nand;
    const long at = (12L * 64) * 2112 + 100;
    ASSERT_EQ(std::fseek(f, at, SEEK_SET), 0);
    const int c = std::fgetc(f);
    ASSERT_NE(c, EOF);
    ASSERT_EQ(std::fseek(f, at, SEEK_SET), 0);
    std::fputc(c ^ 0xff, f);
    std::fclose(f);
  }
  {
    SimRun sim(home, {"--no-pace", "--no-card"});
    ASSERT_TRUE(sim.until_text("type 'help' for help")) << sim.shown();
    EXPECT_NE(sim.shown().find("pri - load_partition() failed!"), std::string::npos) << sim.shown();
    EXPECT_EQ(sim.shown().find("tesboot> "), std::string::npos) << sim.shown();
    sim.type("\x1d\x1d");
    EXPECT_EQ(sim.finish(), 0) << sim.shown();
  }
  sh("rm -rf " + home);
}

// A script piped in: at its end the program stops once the shell has
// answered every line, even when log lines follow the shell's last prompt
// (here a background job's, which it prints after the prompt that follows
// the line starting it).
TEST(SimSession, EndOfPipedInputEndsTheRunWhenLogLinesFollowTheLastPrompt) {
  const std::string home = new_dir();
  ASSERT_FALSE(home.empty());
  {
    SimRun sim(home, {"--no-pace", "--fresh", "--no-card"});
    sim.type("sleep 1\r(sleep 0.1; echo printed late) &\r");
    sim.end_input();
    EXPECT_EQ(sim.finish(), 0) << sim.shown();
    const std::string& s = sim.shown();
    const std::size_t late = s.rfind("printed late\r\n");
    ASSERT_NE(late, std::string::npos) << s;
    EXPECT_LT(s.rfind("\\> "), late) << "the job's line should follow the last prompt\n" << s;
  }
  sh("rm -rf " + home);
}

// Quitting the simulator switches the camcorder off as its user does: the
// files written to a FAT16 card are on it and its volume is clean for the
// PC (no dirty bit for fsck.fat, mtools reads it without complaint).
TEST(SimSession, QuitWritesTheCardBackAndLeavesItClean) {
  ASSERT_TRUE(sh("command -v mkfs.fat >/dev/null && command -v mtype >/dev/null && command -v fsck.fat >/dev/null"))
      << "mtools and dosfstools are needed for this test";
  const std::string home = new_dir();
  ASSERT_FALSE(home.empty());
  const std::string card = home + "/card16.img", note = home + "/pc.txt";
  ASSERT_TRUE(sh("mkfs.fat -F 16 -C " + card + " 131072 >/dev/null && echo from the pc > " + note +
                 " && MTOOLS_SKIP_CHECK=1 mcopy -i " + card + " " + note + " ::/PC.TXT"));
  {
    SimRun sim(home, {"--no-pace", "--fresh", "--card", card});
    ASSERT_TRUE(sim.until_text("type 'help' for help")) << sim.shown();
    ASSERT_TRUE(sim.shell_until("ls d:\\", "PC.TXT")) << sim.shown();
    sim.shell("echo written before quitting > d:\\QUIT.TXT");
    ASSERT_TRUE(sim.shell_until("cat d:\\QUIT.TXT", "written before quitting")) << sim.shown();
    EXPECT_EQ(sim.console_command("quit"), "ok");
    EXPECT_EQ(sim.finish(), 0) << sim.shown();
    EXPECT_NE(sim.shown().find("powering off..."), std::string::npos) << sim.shown();
  }
  const std::string rep = home + "/fsck.txt";
  EXPECT_TRUE(sh("fsck.fat -n " + card + " >" + rep + " 2>&1")) << read_file(rep);
  EXPECT_EQ(read_file(rep).find("Dirty bit"), std::string::npos) << read_file(rep);
  EXPECT_TRUE(sh("mtype -i " + card + " ::/QUIT.TXT | grep -q 'written before quitting'"));
  sh("rm -rf " + home);
}

// The simulator's command line: Ctrl-], several commands (each answered on
// its line, the prompt shown again), then an empty line back to the
// console, whose shell then answers as before. On the console's terminal,
// and with --pty on the program's own terminal (the console is then on the
// pseudo-terminal).
struct CommandLineSession {
  const char* name;
  std::vector<std::pair<std::string, std::string>> commands;  // a command, the start of its answer
};

const CommandLineSession kSessions[] = {
    {"time_twice", {{"time", "ok "}, {"time", "ok "}}},
    {"help_and_time", {{"help", "ok commands: "}, {"time", "ok "}}},
    {"errors_keep_it_open", {{"fly to the moon", "error: "}, {"card eject", "error: "}, {"time", "ok "}}},
    {"card_hdmi_time_help",
     {{"card write-protect on", "error: "}, {"hdmi unplug", "error: "}, {"time", "ok "}, {"help", "ok "}}},
    // The power cut at a chosen write of the card needs a card (and a count).
    {"cut_at_write_refusals",
     {{"power cut at-write 0", "error: usage: power cut at-write N"},
      {"power cut at-write 3", "error: power cut at-write: the slot is empty"},
      {"card writes", "error: card writes: there is no card"},
      {"time", "ok "}}},
};

// The answers of one session in what a terminal showed from `from` on:
// "vireo-sim> CMD\r\nANSWER\r\n" for each, then the empty line's
// "vireo-sim> \r\n".
void expect_session(const std::string& shown, std::size_t from, const CommandLineSession& s) {
  std::size_t at = from;
  for (const auto& [cmd, answer] : s.commands) {
    const std::string echo = "vireo-sim> " + cmd + "\r\n";
    at = shown.find(echo, at);
    ASSERT_NE(at, std::string::npos) << cmd << "\n" << shown.substr(from);
    at += echo.size();
    EXPECT_EQ(shown.compare(at, answer.size(), answer), 0) << cmd << ": " << shown.substr(at, 80);
  }
  EXPECT_NE(shown.find("\r\nvireo-sim> \r\n", at), std::string::npos) << "the empty line\n" << shown.substr(from);
  EXPECT_EQ(shown.find("vireo-sim> ", from), shown.find("vireo-sim> " + s.commands[0].first, from))
      << "one prompt per command, the first for the first";
}

TEST(SimCommandLine, SeveralCommandsThenAnEmptyLineOnTheConsole) {
  const std::string home = new_dir();
  ASSERT_FALSE(home.empty());
  SimRun sim(home, {"--no-pace", "--no-card"});
  ASSERT_TRUE(sim.until_text("type 'help' for help\r\n\r\na:\\> ")) << sim.shown();
  // The start-up's last line: the shell's answers below are not cut by the
  // start-up's log lines on the same console.
  ASSERT_TRUE(sim.until_text("DemoApp load calib done")) << sim.shown();
  for (const CommandLineSession& s : kSessions) {
    SCOPED_TRACE(s.name);
    const std::size_t from = sim.shown().size();
    std::string keys = "\x1d";
    for (const auto& c : s.commands) keys += c.first + "\r";
    sim.type(keys + "\r");
    ASSERT_TRUE(sim.until_text("\r\nvireo-sim> \r\n", from)) << sim.shown().substr(from);
    expect_session(sim.shown(), from, s);
    // Back on the console.
    const std::string word = std::string("back_after_") + s.name;
    EXPECT_NE(sim.shell("echo " + word).find(word), std::string::npos) << sim.shown().substr(from);
  }
  sim.type("\x1d\x1d");
  EXPECT_EQ(sim.finish(), 0) << sim.shown();
  sh("rm -rf " + home);
}

TEST(SimCommandLine, SeveralCommandsThenAnEmptyLineOnTheOwnTerminalWithPty) {
  const std::string home = new_dir();
  ASSERT_FALSE(home.empty());
  SimRun sim(home, {"--no-pace", "--no-card", "--pty"});
  ASSERT_TRUE(sim.until_text("vireo-sim: console on ")) << sim.shown();
  for (const CommandLineSession& s : kSessions) {
    SCOPED_TRACE(s.name);
    const std::size_t from = sim.shown().size();
    std::string keys = "\x1d";
    for (const auto& c : s.commands) keys += c.first + "\r";
    sim.type(keys + "\r");
    ASSERT_TRUE(sim.until_text("\r\nvireo-sim> \r\n", from)) << sim.shown().substr(from);
    expect_session(sim.shown(), from, s);
  }
  // Other keys on this terminal go nowhere; Ctrl-] and quit end the program.
  sim.type("echo nothing\r\x1dquit\r");
  EXPECT_EQ(sim.finish(), 0) << sim.shown();
  EXPECT_EQ(sim.shown().find("nothing\r\n"), std::string::npos) << sim.shown();
  sh("rm -rf " + home);
}

// Control-socket clients one right after the other, each connecting as the
// one before has gone (or is going): every one is taken and answered, none
// is told that another is connected. Each row is how a client leaves.
TEST(SimControlSocket, ClientsBackToBackAreEachTaken) {
  const std::string home = new_dir();
  ASSERT_FALSE(home.empty());
  const std::string sock = home + "/control";
  SimRun sim(home, {"--no-pace", "--no-card", "--control", sock});
  ASSERT_TRUE(sim.until_text("type 'help' for help")) << sim.shown();
  enum Leave { kAfterTheAnswer, kWithoutReading, kTwoLinesAtOnce, kHalfCloseThenRead };
  struct Row {
    const char* name;
    Leave leave;
  };
  const Row rows[] = {{"after_the_answer", kAfterTheAnswer},
                      {"without_reading", kWithoutReading},
                      {"two_lines_at_once", kTwoLinesAtOnce},
                      {"half_close_then_read", kHalfCloseThenRead}};
  // Reads one answer line (bounded); "" when none came.
  auto answer = [](int fd) {
    std::string got;
    for (int i = 0; i < 500 && got.find('\n') == std::string::npos; ++i) {
      pollfd p{fd, POLLIN, 0};
      char b[256];
      if (poll(&p, 1, 20) > 0) {
        const ssize_t n = recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        got.append(b, static_cast<std::size_t>(n));
      }
    }
    return got.substr(0, got.find('\n'));
  };
  for (int round = 0; round < 5; ++round) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + " round " + std::to_string(round));
      const int fd = connect_to(sock);
      ASSERT_GE(fd, 0);
      const std::string line = r.leave == kTwoLinesAtOnce ? "time\ntime\n" : "time\n";
      ASSERT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
      if (r.leave == kHalfCloseThenRead) shutdown(fd, SHUT_WR);
      if (r.leave != kWithoutReading) {
        const std::string a = answer(fd);
        EXPECT_EQ(a.rfind("ok ", 0), 0u) << a;
      }
      close(fd);
    }
  }
  EXPECT_EQ(sim.control(sock, "quit"), "ok");
  EXPECT_EQ(sim.finish(), 0) << sim.shown();
  sh("rm -rf " + home);
}

// Bad input on the control channel gets one error line each; a second
// client is told so and closed while the first goes on; the camcorder
// keeps running. Bad set-ups are refused before it starts.
TEST(SimSession, BadInputGetsOneLineErrors) {
  const std::string home = new_dir();
  ASSERT_FALSE(home.empty());
  const std::string sock = home + "/control";
  const std::string small = home + "/small.img", odd = home + "/odd.img";
  if (FILE* f = std::fopen(small.c_str(), "wb")) std::fclose(f);
  ASSERT_EQ(truncate(small.c_str(), 4096), 0);
  if (FILE* f = std::fopen(odd.c_str(), "wb")) std::fclose(f);
  ASSERT_EQ(truncate(odd.c_str(), (8 << 20) + 7), 0);
  {
    SimRun sim(home, {"--no-pace", "--control", sock, "--no-card"});
    ASSERT_TRUE(sim.until_text("type 'help' for help")) << sim.shown();
    for (const std::string& line :
         {std::string("fly to the moon"), std::string("card insert ") + home + "/missing.img",
          std::string("card insert ") + small, std::string("card insert ") + odd, std::string("card eject"),
          std::string("power on"), std::string("touch 9999 1"), std::string(5000, 'x')}) {
      SCOPED_TRACE(line.substr(0, 40));
      const std::string a = sim.control(sock, line);
      EXPECT_EQ(a.rfind("error: ", 0), 0u) << a;
    }
    // A second client: one error line, then the end of its connection.
    const int second = connect_to(sock);
    ASSERT_GE(second, 0);
    std::string got;
    for (int i = 0; i < 200 && got.find('\n') == std::string::npos; ++i) {
      EXPECT_EQ(sim.control(sock, "time").rfind("ok ", 0), 0u) << "the first client goes on";
      pollfd p{second, POLLIN, 0};
      char b[256];
      if (poll(&p, 1, 10) > 0) {
        const ssize_t n = recv(second, b, sizeof b, 0);
        if (n > 0) got.append(b, static_cast<std::size_t>(n));
      }
    }
    EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << got;
    close(second);
    // The same on the console.
    EXPECT_EQ(sim.console_command("card eject").rfind("error: ", 0), 0u);
    EXPECT_NE(sim.shell("echo still running").find("still running"), std::string::npos) << sim.shown();
    // The firmware switches itself off: the program waits for the power to
    // come back through the control channel.
    const std::size_t off = sim.shown().size();
    sim.type("poweroff yes\r");
    ASSERT_TRUE(sim.until_text("the camcorder switched itself off", off)) << sim.shown().substr(off);
    EXPECT_NE(sim.control(sock, "time").find("powered off"), std::string::npos);
    EXPECT_EQ(sim.control(sock, "power on"), "ok");
    ASSERT_TRUE(sim.until_text("type 'help' for help", off)) << sim.shown().substr(off);
    EXPECT_TRUE(sim.shell_until("echo on again", "on again")) << sim.shown().substr(off);
    // Another run on the same images is refused.
    SimRun other(home, {"--no-pace", "--no-card"});
    EXPECT_EQ(other.finish(), 1);
    EXPECT_NE(other.shown().find("in use by another vireo-sim"), std::string::npos) << other.shown();
    EXPECT_EQ(sim.control(sock, "quit"), "ok");
    EXPECT_EQ(sim.finish(), 0) << sim.shown();
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--card", small}, std::vector<std::string>{"--card", odd},
        std::vector<std::string>{"--control", small, "--no-card"}}) {
    SimRun sim(home, args);
    EXPECT_EQ(sim.finish(), 1) << sim.shown();
    EXPECT_EQ(sim.shown().find("tsrsh"), std::string::npos) << "the camcorder was started: " << sim.shown();
  }
  SimRun both(home, {"--card", small, "--no-card"});
  EXPECT_EQ(both.finish(), 2);
  sh("rm -rf " + home);
}

}  // namespace
