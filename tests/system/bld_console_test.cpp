// The boot loader's console as a factory station uses it: a chip written
// by the flash programmer (fwprog-run) with the boot images and the HAL,
// vireo-sim on it with its console on a pseudo-terminal, the boot loader
// at its prompt; console lines and their answers, the device parameters
// read back from the NAND image afterwards; files sent with lrzsz's sx
// (XMODEM-CRC, and 1 KiB blocks with -k) into DRAM and compared there, a
// firmware file sent to "xmdl firmware" and the NAND it programmed checked
// by nandcheck, transfers cancelled by sx and with ^X; the boot area's
// erase refused when a script sends the answer ahead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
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

// A file's bytes, from a fixed pattern: every byte value, then a mix in
// which XMODEM's own control bytes (SOH, STX, EOT, ACK, NAK, CAN) and the
// terminal's (XON, XOFF, Ctrl-], Ctrl-\\) come often.
std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = i < 256 ? static_cast<uint8_t>(i) : static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

// The bytes of a dump 8 answer, in order.
std::vector<uint8_t> dumped(const std::string& answer) {
  std::vector<uint8_t> out;
  std::istringstream in(answer);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w;
    words >> w;  // the address
    while (words >> w) out.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
  }
  return out;
}

// sx (lrzsz) on the console's terminal, as a person runs it from a shell
// there: its exit status; stderr (its progress) into `log`.
int sx(const std::string& tty, const std::string& args, const std::string& file, const std::string& log) {
  return std::system(("sx " + args + " " + file + " <" + tty + " >" + tty + " 2>" + log).c_str());
}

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
    {"diag nand part nosuch 1", "parition name not recognized!\r\n"},
    {"w32 0xc8000000 1", "address out of range!\r\n"},
    {"setmem 8 0xc7fffff0 - 0xc8000000 : 1", "end address out of range!\r\n"},
    {"exec 0xc8000000", "address out of range!\r\n"},
    {"xmdl 0xc0100000 go", "3rd argument must be exec...\r\n"},
    {"setenv sn CAM-0042", ""},
    {"setenv lan_ip 10.1.2.3", ""},
    {"setenv eth_mac 02:00:00:aa:bb:cc", ""},
    {"setenv lan_ip 10.1.2", "IP addr error!\r\n"},
    {"sh netboot", "eth_mac: 02:00:00:aa:bb:cc\r\nlan_ip: 10.1.2.3\r\n"},
    {"sh flash", "pri partition blocks: 9 - 57\r\n"},
    // The HAL the boot loader mapped: its entry list, and entry 7 (the
    // boot type) called by its index.
    {"hal", "\r\n7 "},
    {"hal 7", "result = "},
    {"diag nand part all 1", "\r\nbld\tSuccess: 1\tFailed: 0\r\nhal\tSuccess: 1\tFailed: 0\r\ndone\r\n"},
    {"diag nand", "Usage: diag"},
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
  ASSERT_EQ(std::system("command -v sx >/dev/null"), 0) << "sx (lrzsz) is missing: tools/setup.sh installs it";
  SimRun sim(home, {"--pty", "--pty-raw", "--no-card", "--dc-in", "--nand", nand});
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
  // Files sent with sx into DRAM: 128-byte blocks, and 1 KiB blocks with
  // -k (its tail in 128-byte blocks). Each arrives whole, padded with ^Z
  // to its last block; the area was cleared before.
  const struct {
    const char* args;
    uint32_t seed;
  } kSends[] = {{"", 1}, {"-k", 2}};
  for (const auto& send : kSends) {
    SCOPED_TRACE(std::string("sx ") + send.args);
    const std::vector<uint8_t> file = pattern(3000, send.seed);
    const std::string path_of_file = home + "/send.bin";
    ASSERT_TRUE(write_file(path_of_file, file));
    EXPECT_EQ(con.line("setmem 8 0xc0100000 - 0xc0100fff : 0"), "");
    con.type("xmdl 0xc0100000\r");
    EXPECT_EQ(sx(path, send.args, path_of_file, home + "/sx.log"), 0) << systest::read_file(home + "/sx.log");
    // (sx may have read the boot loader's last line and prompt: the next
    // line's answer is what counts.)
    std::vector<uint8_t> want = file;
    want.resize(3072, 0x1a);
    want.resize(3200, 0);
    EXPECT_EQ(dumped(con.line("dump 8 0xc0100000 - 0xc0100c7f")), want);
  }
  // A firmware file with a ROMFS image sent to "xmdl firmware": it is
  // programmed, and the NAND holds it (checked once the simulator is done).
  const std::string fw = home + "/fw.bin", rom = home + "/rom.bin";
  ASSERT_TRUE(write_file(rom, pattern(20000, 3)));
  ASSERT_EQ(std::system((std::string(VIREO_MKFWPROG) + " firmware " + fw + " rom=" + rom).c_str()), 0);
  {
    const std::size_t from = con.shown().size();
    con.type("xmdl firmware\r");
    EXPECT_EQ(sx(path, "-k", fw, home + "/sx.log"), 0) << systest::read_file(home + "/sx.log");
    // What came while sx ran is sx's; the report comes after the programming.
    ASSERT_TRUE(
        con.until("\r\n------ Report ------\r\nrom:\tsuccess\r\n\r\n\t- Program Terminated -\r\ntesboot> ", from))
        << con.shown().substr(from);
  }
  // sx stopped by its user in the middle: it cancels, the boot loader says
  // so and is back at its prompt.
  {
    const std::string big = home + "/big.bin";
    ASSERT_TRUE(write_file(big, pattern(200000, 4)));
    const std::size_t from = con.shown().size();
    con.type("xmdl 0xc0100000\r");
    const pid_t child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", ("exec sx -k " + big + " <" + path + " >" + path + " 2>/dev/null").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(child, 0);
    sleep(3);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(con.until("\r\ndownload failed!\r\ntesboot> ", from)) << con.shown().substr(from);
    EXPECT_NE(con.line("r8 0xc0100000").find("0xc0100000  :  0x"), std::string::npos);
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
  // The ROMFS image that "xmdl firmware" programmed, its table entry, the
  // meta block and the bad-block list, checked by nandcheck.
  const std::string check = home + "/check.txt";
  EXPECT_TRUE(sh(std::string(VIREO_NANDCHECK) + " " + fw + " " + nand + " >" + check + " 2>&1"))
      << systest::read_file(check);
  EXPECT_NE(systest::read_file(check).find("ok rom\n"), std::string::npos) << systest::read_file(check);
  sh("rm -rf " + home);
}

}  // namespace
