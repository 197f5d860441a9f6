// The boot loader's console as a factory station uses it: a chip written
// by the flash programmer (fwprog-run) with the boot images and the HAL,
// vireo-sim on it with its console on a pseudo-terminal, the boot loader
// at its prompt; console lines and their answers, the device parameters
// read back from the NAND image afterwards, an XMODEM transfer cancelled
// with ^X, and the boot area's erase refused when a script sends the
// answer ahead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/board/nand_chip.h"
#include "tests/system/sim_run.h"
#include "tests/system/system_util.h"

namespace {

using systest::new_dir;
using systest::sh;
using systest::SimRun;

constexpr const char* kPrompt = "tesboot> ";

// The console's terminal, raw, as a PC program opens it.
class Pty {
 public:
  explicit Pty(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~Pty() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void type(const std::string& s) { (void)!write(fd_, s.data(), s.size()); }
  const std::string& shown() const { return shown_; }
  bool until(const std::string& text, std::size_t from, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (shown_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) shown_.append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }
  // One console line: its answer up to the next prompt.
  std::string line(const std::string& l) {
    const std::size_t from = shown_.size();
    type(l + "\r");
    const std::string echo = l + "\r\n";
    if (!until(echo, from) || !until(kPrompt, shown_.find(echo, from) + echo.size())) {
      ADD_FAILURE() << "no prompt after '" << l << "'\n" << shown_.substr(from);
      return {};
    }
    const std::size_t body = shown_.find(echo, from) + echo.size();
    return shown_.substr(body, shown_.find(kPrompt, body) - body);
  }

 private:
  int fd_ = -1;
  std::string shown_;
};

struct LineRow {
  const char* line;
  const char* answer;  // a part of the answer
};

const LineRow kRows[] = {
    {"sh ptb", "cmdline: \"demoapp=advthm demoapp=disp_dual lcd=a030dn01\"\r\n"},
    {"s", "'s' is not a recognized command! Type 'help' for help...\r\n"},
    {"r", "'r' is not a recognized command! Type 'help' for help...\r\n"},
    {"r3 0x70005014", "0x70005014  :  0x000000"},
    {"setmem 32 0xc1000000 - 0xc100001f : 0x11223344", ""},
    {"dump 32 0xc1000000 - 0xc100001f",
     "0xc1000000 44 33 22 11 44 33 22 11 44 33 22 11 44 33 22 11 \r\n"
     "0xc1000010 44 33 22 11 44 33 22 11 44 33 22 11 44 33 22 11 \r\n"},
    {"r32 0xc8000000", "address out of range!\r\n"},
    {"dump 8 0xc7fffff0 - 0xc8000010", "end address out of range!\r\n"},
    {"xmdl 0xc8000000", "address out of range!\r\n"},
    {"erase nosuch", "parition name not recognized!\r\n"},
    {"setenv sn CAM-0042", ""},
    {"setenv lan_ip 10.1.2.3", ""},
    {"setenv eth_mac 02:00:00:aa:bb:cc", ""},
    {"setenv lan_ip 10.1.2", "IP addr error!\r\n"},
    {"sh netboot", "eth_mac: 02:00:00:aa:bb:cc\r\nlan_ip: 10.1.2.3\r\n"},
    {"sh flash", "pri partition blocks: 9 - 57\r\n"},
};

TEST(BootLoaderConsole, AFactoryStationOverThePty) {
#ifdef VIREO_SANITIZE
  GTEST_SKIP() << "the sanitizer build's chips carry no boot images";
#endif
  const std::string home = new_dir();
  ASSERT_FALSE(home.empty());
  // The factory's chip before its kernel: a programmer image with the
  // bootstrap, the boot loader and the HAL run on it first; the boot
  // loader finds no kernel to start and comes to its console.
  const std::string nand = home + "/nand.img", prog = home + "/prog.bin";
  ASSERT_EQ(std::system((std::string(VIREO_MKFWPROG) + " prog " + prog + " " + VIREO_PROG_MODULE +
                         " bst=" + VIREO_BST_PARTITION + " bld=" + VIREO_BLD_PARTITION + " hal=" + VIREO_HAL_PARTITION)
                            .c_str()),
            0);
  ASSERT_EQ(std::system((std::string(VIREO_FWPROG_RUN) + " --quiet " + prog + " " + nand + " >/dev/null").c_str()), 0);
  SimRun sim(home, {"--pty", "--no-card", "--dc-in", "--nand", nand});
  sim.set_wall_bound(120);
  ASSERT_TRUE(sim.until_text("vireo-sim: console on ")) << sim.shown();
  ASSERT_TRUE(sim.until_text("\n", sim.shown().find("console on ")));
  const std::size_t at = sim.shown().find("console on ") + 11;
  const std::string path = sim.shown().substr(at, sim.shown().find_first_of("\r\n", at) - at);
  Pty con(path);
  ASSERT_TRUE(con.ok()) << path;
  ASSERT_TRUE(con.until(kPrompt, 0)) << con.shown();
  for (const LineRow& r : kRows) {
    SCOPED_TRACE(r.line);
    std::string l = r.line;
    const std::string answer = con.line(l);
    EXPECT_NE(answer.find(r.answer), std::string::npos) << answer;
  }
  // A script's answer sent with the command does not confirm the boot
  // area's erase.
  {
    const std::size_t from = con.shown().size();
    con.type("erase boot\ryes\r");
    EXPECT_TRUE(con.until("refused: confirm on the console, not from a script\r\ntesboot> ", from))
        << con.shown().substr(from);
  }
  // ^X typed while the receiver waits: the download fails, the prompt is back.
  {
    const std::size_t from = con.shown().size();
    con.type("xmdl 0xc0100000\r");
    ASSERT_TRUE(con.until("  press ^X to quit\r\n", from));
    con.type("\x18");
    EXPECT_TRUE(con.until("\r\ndownload failed!\r\ntesboot> ", from)) << con.shown().substr(from);
  }
  // Back to the simulator, which ends and writes its images.
  sim.type("\x1dquit\r");
  EXPECT_EQ(sim.finish(), 0) << sim.shown();
  // The device parameters as stored, read from the NAND image: the table
  // in the first good block of the ptb partition.
  sim::NandChip chip;
  ASSERT_EQ(chip.open_image(nand), "");
  uint32_t tb = 1;
  while (tb < 3 && chip.record(tb, 0)[2048] != 0xff) ++tb;
  std::vector<uint8_t> t;
  for (uint32_t p = 0; p < 2; ++p) t.insert(t.end(), chip.record(tb, p), chip.record(tb, p) + 2048);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t[896])), "CAM-0042");
  const uint8_t ip[4] = {10, 1, 2, 3}, mac[6] = {0x02, 0, 0, 0xaa, 0xbb, 0xcc};
  EXPECT_EQ(std::memcmp(&t[1966], ip, 4), 0);
  EXPECT_EQ(std::memcmp(&t[1960], mac, 6), 0);
  sh("rm -rf " + home);
}

}  // namespace
