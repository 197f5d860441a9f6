// The boot loader's USB download as a PC program drives it: a chip written
// by the flash programmer with the boot images and the HAL, vireo-sim on
// it with its console on a pseudo-terminal and its control socket, the
// computer's side of the cable through vireo-usb.
// - The download mode at power-up (usbdl_mode set, the cable in): the
//   descriptors, memory words, downloads with a right and a wrong CRC-32,
//   an image larger than its room and a load address outside DRAM
//   refused; the image whose download failed is not started and the boot
//   goes on to the console.
// - The console's usbdl: memory and the partition table read back, an
//   image without a code head not started; usbdl fwprog with a programmer
//   image that does not check refused, then the good one started: it
//   programs the kernel partition, nandcheck finds it in the NAND, and an
//   upload of the kernel partition (12) gives its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/system/sim_run.h"
#include "tests/system/system_util.h"

namespace {

using systest::new_dir;
using systest::sh;
using systest::SimRun;

constexpr const char* kPrompt = "tesboot> ";

// The console's terminal, raw.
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
  std::size_t size() const { return shown_.size(); }
  bool until(const std::string& text, std::size_t from, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (shown_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return shown_.find(text, from) != std::string::npos;  // hung up: the simulator ended
        shown_.append(buf, static_cast<size_t>(n));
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

std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// One command on the simulator's control socket (its console is on the
// pseudo-terminal): the answer line.
std::string control(const std::string& sock, const std::string& cmd) {
  const int fd = systest::connect_to(sock);
  if (fd < 0) return "cannot connect to " + sock;
  const std::string line = cmd + "\n";
  (void)!write(fd, line.data(), line.size());
  std::string answer;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
  close(fd);
  return answer;
}

// vireo-usb on the simulator's socket: exit status, standard output.
struct Tool {
  std::string sock, home;
  int run(const std::string& args, std::string* out = nullptr) const {
    const std::string o = home + "/tool.out";
    const int rc = std::system((std::string(VIREO_USB_TOOL) + " " + sock + " " + args + " >" + o + " 2>&1").c_str());
    if (out) *out = systest::read_file(o);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
};

TEST(BootLoaderUsbDownload, APcProgramOverTheCable) {
#ifdef VIREO_SANITIZE
  GTEST_SKIP() << "the sanitizer build's chips carry no boot images";
#endif
  const std::string home = new_dir();
  ASSERT_FALSE(home.empty());
  const std::string nand = home + "/nand.img", prog = home + "/prog.bin", kprog = home + "/kprog.bin";
  const std::string mk = std::string(VIREO_MKFWPROG) + " prog ";
  ASSERT_EQ(std::system((mk + prog + " " + VIREO_PROG_MODULE + " bst=" + VIREO_BST_PARTITION +
                         " bld=" + VIREO_BLD_PARTITION + " hal=" + VIREO_HAL_PARTITION)
                            .c_str()),
            0);
  // The programmer image the PC sends later: the kernel partition.
  ASSERT_EQ(std::system((mk + kprog + " " + VIREO_PROG_MODULE + " pri=" + VIREO_KERNEL_PAYLOAD).c_str()), 0);
  ASSERT_EQ(std::system((std::string(VIREO_FWPROG_RUN) + " --quiet " + prog + " " + nand + " >/dev/null").c_str()), 0);
  const std::string sock = home + "/control.sock";
  // vireo-sim on the chip, its console on a pseudo-terminal, at the boot
  // loader's prompt.
  auto start = [&](std::unique_ptr<SimRun>* sim, std::unique_ptr<Pty>* con) {
    sim->reset(new SimRun(home, {"--pty", "--pty-raw", "--no-card", "--dc-in", "--nand", nand, "--control", sock}));
    (*sim)->set_wall_bound(300);
    ASSERT_TRUE((*sim)->until_text("vireo-sim: console on ")) << (*sim)->shown();
    ASSERT_TRUE((*sim)->until_text("\n", (*sim)->shown().find("console on ")));
    const std::size_t at = (*sim)->shown().find("console on ") + 11;
    const std::string path = (*sim)->shown().substr(at, (*sim)->shown().find_first_of("\r\n", at) - at);
    con->reset(new Pty(path));
    ASSERT_TRUE((*con)->ok()) << path;
    ASSERT_TRUE((*con)->until(kPrompt, 0)) << (*con)->shown();
  };
  std::unique_ptr<SimRun> run;
  std::unique_ptr<Pty> pty;
  ASSERT_NO_FATAL_FAILURE(start(&run, &pty));
  SimRun* simp = run.get();
  Pty* conp = pty.get();
  const Tool tool{sock, home};
  SimRun& sim = *simp;
  Pty& con = *conp;
  std::string out;

  // Without the environment's request the boot loader never enters the
  // download mode, cable or not.
  EXPECT_EQ(con.line("setenv auto_boot 0"), "");
  EXPECT_EQ(con.line("setenv usbdl_mode 1"), "");
  ASSERT_EQ(control(sock, "usb cable in"), "ok");

  // ---- the download mode at power-up: the four kernel files ----
  std::size_t from = con.size();
  ASSERT_EQ(control(sock, "power cut"), "ok");
  ASSERT_EQ(control(sock, "power on"), "ok");
  ASSERT_TRUE(con.until("Entered USB download mode (01)...\r\n", from)) << con.shown().substr(from);
  ASSERT_TRUE(con.until("Download 4 kernel files\r\n", from)) << con.shown().substr(from);
  // Descriptors: the configuration cut to the length asked for, and at
  // most its 46 stored bytes.
  EXPECT_EQ(tool.run("descriptor 2 0 9", &out), 0) << out;
  EXPECT_EQ(out.rfind("9 bytes: 09 02 20 00 01 01 00 c0", 0), 0u) << out;
  EXPECT_EQ(tool.run("descriptor 2 0 255", &out), 0) << out;
  EXPECT_EQ(out.rfind("46 bytes: 09 02 20 00", 0), 0u) << out;
  EXPECT_NE(out.find(" 07 05 82 03 40 00 10\n"), std::string::npos) << out;
  EXPECT_EQ(tool.run("descriptor 1 0 18", &out), 0) << out;
  EXPECT_EQ(out.rfind("18 bytes: 12 01 00 02 00 00 00 40 55 42 01 00", 0), 0u) << out;
  EXPECT_EQ(tool.run("lsusb", &out), 0) << out;
  EXPECT_NE(out.find("TSRA Tessarine USB generic class"), std::string::npos) << out;
  EXPECT_NE(out.find("bInterfaceClass 255"), std::string::npos) << out;
  EXPECT_NE(out.find("wMaxPacketSize 0x0200"), std::string::npos) << out;
  // Memory words: DRAM and the peripheral windows only.
  EXPECT_EQ(tool.run("dl write 0xc1000000 0x5a17c0de", &out), 0) << out;
  EXPECT_EQ(tool.run("dl read 0xc1000000", &out), 0) << out;
  EXPECT_NE(out.find("value 0x5a17c0de"), std::string::npos) << out;
  EXPECT_EQ(tool.run("dl read 0x70005014", &out), 0) << out;  // the UART's status register
  const struct {
    const char* args;
  } kRefusedWords[] = {{"dl read 0xd0000000"},
                       {"dl read 0x00000000"},
                       {"dl write 0xfee00000 1"},
                       {"dl read 0xc1000002"},
                       {"dl write 0xc8000000 1"}};
  for (const auto& r : kRefusedWords) {
    EXPECT_EQ(tool.run(r.args, &out), 1) << r.args << "\n" << out;
    EXPECT_NE(out.find("status 1"), std::string::npos) << r.args << "\n" << out;
  }
  EXPECT_EQ(tool.run("dl read 0xc1000000", &out), 0) << out;
  EXPECT_NE(out.find("value 0x5a17c0de"), std::string::npos) << out;
  // File 1 with a wrong CRC-32: status 1, and the download goes on.
  const std::string small = home + "/small.bin", big = home + "/big.bin", odd = home + "/odd.bin";
  const std::vector<uint8_t> small_bytes = pattern(5000, 1), odd_bytes = pattern(4096, 3);
  ASSERT_TRUE(write_file(small, small_bytes));
  ASSERT_TRUE(write_file(big, pattern(2 << 20, 2)));
  ASSERT_TRUE(write_file(odd, odd_bytes));
  EXPECT_EQ(tool.run("dl load 0xc0100000 " + small + " 0x12345678", &out), 1) << out;
  EXPECT_NE(out.find("status 1"), std::string::npos) << out;
  ASSERT_TRUE(con.until("Prkernel is loaded\r\n", from)) << con.shown().substr(from);
  // File 2 right (a multiple of the packet size: it ends with an empty
  // packet): status 0.
  EXPECT_EQ(tool.run("dl load 0xc3e00000 " + odd, &out), 0) << out;
  ASSERT_TRUE(con.until("code is loaded\r\n", from)) << con.shown().substr(from);
  // File 3 larger than the 1 MiB up to the end of its room: drained and
  // refused, the engine answers on.
  EXPECT_EQ(tool.run("dl load 0xc3f00000 " + big, &out), 1) << out;
  EXPECT_NE(out.find("status 1"), std::string::npos) << out;
  ASSERT_TRUE(con.until("refused: image larger than its room in DRAM\r\n", from)) << con.shown().substr(from);
  ASSERT_TRUE(con.until("memd is loaded\r\n", from)) << con.shown().substr(from);
  // File 4: a load address outside DRAM is refused, the file goes where
  // it belongs.
  EXPECT_EQ(tool.run("dl load 0xd0000000 " + small, &out), 1) << out;
  EXPECT_EQ(tool.run("dl load 0xc3eb9c00 " + small, &out), 0) << out;
  // The kernel file whose download failed is not started; the boot goes
  // on (no automatic boot: the console).
  ASSERT_TRUE(con.until("default_bin is loaded\r\n", from)) << con.shown().substr(from);
  ASSERT_TRUE(con.until("not started: a download did not match its CRC-32\r\n", from)) << con.shown().substr(from);
  ASSERT_TRUE(con.until(kPrompt, from)) << con.shown().substr(from);
  EXPECT_EQ(con.shown().find("Start to run...", from), std::string::npos);

  // ---- the console's usbdl, driven by the host ----
  EXPECT_EQ(con.line("setenv usbdl_mode 0"), "");
  from = con.size();
  con.type("usbdl\r");
  ASSERT_TRUE(con.until("entering usb_task\r\n", from)) << con.shown().substr(from);
  // The file 2 sent into DRAM, read back with its CRC-32.
  const std::string back = home + "/back.bin";
  EXPECT_EQ(tool.run("dl upload mem:0xc3e00000:4096 " + back, &out), 0) << out;
  EXPECT_EQ(bytes_of(back), odd_bytes);
  EXPECT_NE(out.find("length 4096"), std::string::npos) << out;
  // Memory beyond DRAM is not sent.
  EXPECT_EQ(tool.run("dl upload mem:0xc7fff000:0x2000 " + back, &out), 1) << out;
  // The partition table: the device parameters' magic at its end.
  EXPECT_EQ(tool.run("dl upload 16 " + back, &out), 0) << out;
  const std::vector<uint8_t> ptb = bytes_of(back);
  ASSERT_EQ(ptb.size(), 4096u);
  EXPECT_EQ(le32(ptb, 896 + 1200), 0x8732dfe6u);
  EXPECT_EQ(ptb[928], 0u);  // usbdl_mode as set
  // Command 4 answers status 2; an unknown get selector length 0.
  EXPECT_EQ(tool.run("dl cmd 4", &out), 1) << out;
  EXPECT_NE(out.find("status 2"), std::string::npos) << out;
  EXPECT_EQ(tool.run("dl cmd 2 0 7", &out), 0) << out;
  EXPECT_NE(out.find("words 0x00000000"), std::string::npos) << out;
  // Data without a code head: the host asks for it to run, the boot loader
  // refuses.
  EXPECT_EQ(tool.run("dl exec 0xc3e00000", &out), 0) << out;
  ASSERT_TRUE(con.until("image at 0xc3e00000 not started: no code head\r\n", from)) << con.shown().substr(from);
  ASSERT_TRUE(con.until("\r\ntransfer failed!\r\n" + std::string(kPrompt), from)) << con.shown().substr(from);

  // ---- usbdl fwprog ----
  // A programmer image damaged before it was sent (its CRC-32 taken over
  // the damaged bytes): the transfer checks, the code head does not.
  std::vector<uint8_t> bad = bytes_of(kprog);
  ASSERT_GT(bad.size(), 0x1000u);
  bad[0x800] ^= 0x40;
  const std::string badprog = home + "/bad.bin";
  ASSERT_TRUE(write_file(badprog, bad));
  from = con.size();
  con.type("usbdl fwprog\r");
  ASSERT_TRUE(con.until("Download 1 firmware programming file\r\n", from)) << con.shown().substr(from);
  EXPECT_EQ(tool.run("dl load 0xc0100000 " + badprog, &out), 0) << out;
  ASSERT_TRUE(con.until("image at 0xc0100000 not started: code CRC-32\r\n", from)) << con.shown().substr(from);
  ASSERT_TRUE(con.until("\r\ntransfer failed!\r\n" + std::string(kPrompt), from)) << con.shown().substr(from);
  // The good image: started, it programs the kernel partition.
  from = con.size();
  con.type("usbdl fwprog\r");
  ASSERT_TRUE(con.until("Download 1 firmware programming file\r\n", from)) << con.shown().substr(from);
  EXPECT_EQ(tool.run("dl load 0xc0100000 " + kprog, &out), 0) << out;
  ASSERT_TRUE(con.until("Start to run...\r\n", from)) << con.shown().substr(from);
  ASSERT_TRUE(con.until("\r\n------ Report ------\r\npri:\tsuccess\r\n", from, 300)) << con.shown().substr(from);
  ASSERT_TRUE(con.until("- Program Terminated -", from)) << con.shown().substr(from);

  // The programmer stops the core when it is done: the simulator ends
  // and writes the NAND image.
  EXPECT_EQ(sim.finish(), 1) << sim.shown();

  // ---- the kernel partition read back, on the next start ----
  ASSERT_NO_FATAL_FAILURE(start(&run, &pty));
  SimRun& sim2 = *run;
  Pty& con2 = *pty;
  ASSERT_EQ(control(sock, "usb cable in"), "ok");
  from = con2.size();
  con2.type("usbdl upload\r");
  ASSERT_TRUE(con2.until("entering usb_task\r\n", from)) << con2.shown().substr(from);
  const std::string kern = home + "/kern.bin";
  EXPECT_EQ(tool.run("dl upload 12 " + kern, &out), 0) << out;
  const std::vector<uint8_t> up = bytes_of(kern), payload = bytes_of(VIREO_KERNEL_PAYLOAD);
  ASSERT_EQ(up.size(), payload.size() + 256) << out;
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), up.begin() + 256));
  EXPECT_EQ(le32(up, 12), payload.size());  // img_len of the entry
  EXPECT_EQ(le32(up, 24), 0x8732dfe6u);     // the table's magic
  EXPECT_EQ(std::vector<uint8_t>(up.begin() + 28, up.begin() + 256), std::vector<uint8_t>(228, 0));
  EXPECT_EQ(tool.run("dl end", &out), 0) << out;
  ASSERT_TRUE(con2.until("\r\nSuccessfully transferred ", from)) << con2.shown().substr(from);
  ASSERT_TRUE(con2.until(kPrompt, from)) << con2.shown().substr(from);

  sim2.type("\x1dquit\r");
  EXPECT_EQ(sim2.finish(), 0) << sim2.shown();
  // The NAND holds what the programmer carried (checked independently of
  // the firmware's code).
  const std::string check = home + "/check.txt";
  EXPECT_TRUE(sh(std::string(VIREO_NANDCHECK) + " " + kprog + " " + nand + " >" + check + " 2>&1"))
      << systest::read_file(check);
  EXPECT_NE(systest::read_file(check).find("ok pri\n"), std::string::npos) << systest::read_file(check);
  sh("rm -rf " + home);
}

}  // namespace
