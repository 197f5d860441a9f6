// A development board on a test network: vireo-sim with its Ethernet port
// on a tap device in a network namespace of the test's own (the board
// 192.0.2.2, the host 192.0.2.1, no route out), the boot loader at its
// console on a pseudo-terminal. The host's ping is answered and the
// board's `ping` finds the host; frames the board must not answer
// (fragments, bad checksums, IPv6, lengths past the frame, other hosts'
// and bad UDP) get no answer in tcpdump's capture while the control frame
// does; `netboot` refuses a compressed kernel larger than its staging
// room, then downloads a ramdisk of whole blocks and a kernel from
// tftpd-hpa and starts the kernel, which finds its ramdisk tag.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/harness/code_head.h"
#include "tests/system/sim_run.h"
#include "tests/system/system_util.h"

namespace {

using systest::new_dir;
using systest::read_file;
using systest::sh;
using systest::SimRun;

constexpr const char* kPrompt = "tesboot> ";
constexpr const char* kTap = "vtap0";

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
  std::string line(const std::string& l, int seconds = 120) {
    const std::size_t from = shown_.size();
    type(l + "\r");
    const std::string echo = l + "\r\n";
    if (!until(echo, from, seconds) || !until(kPrompt, shown_.find(echo, from) + echo.size(), seconds)) {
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

// A program in the background (its output to a file), ended by signal.
class Background {
 public:
  Background(const std::string& cmd, const std::string& log) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", ("exec " + cmd + " >" + log + " 2>&1").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Background() { stop(SIGKILL); }
  void stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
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

// The test's own network namespace (as root, or through a user namespace):
// "" or why none can be made here.
std::string enter_network_namespace() {
  if (unshare(CLONE_NEWNET) == 0) return "";
  const int first = errno;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return std::string("no network namespace can be made here (unshare: ") + std::strerror(first) + ", " +
           std::strerror(errno) + ")";
  auto put = [](const std::string& path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    return static_cast<bool>(f);
  };
  if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return "no network namespace can be made here (the user namespace's maps cannot be written)";
  return "";
}

// Tools the journey runs: "" or what is missing.
std::string missing_tools() {
  std::string m;
  const struct {
    const char* check;
    const char* what;
  } tools[] = {{"command -v in.tftpd", "in.tftpd (Debian package tftpd-hpa)"},
               {"command -v tcpdump", "tcpdump (Debian package tcpdump)"},
               {"command -v ping", "ping (Debian package iputils-ping)"},
               {"command -v ip", "ip (Debian package iproute2)"},
               {"/usr/bin/python3 -c 'import scapy.all' 2>/dev/null", "scapy for /usr/bin/python3 (python3-scapy)"}};
  for (const auto& t : tools)
    if (!sh(std::string(t.check) + " >/dev/null 2>&1")) m += std::string(m.empty() ? "" : ", ") + t.what;
  return m;
}

TEST(NetbootJourney, PingTheDropsAndANetworkBootFromTftpd) {
#ifdef VIREO_SANITIZE
  GTEST_SKIP() << "the sanitizer build's chips carry no boot images";
#endif
  const std::string missing = missing_tools();
  ASSERT_EQ(missing, "") << "missing: tools/setup.sh installs them";
  const std::string why = enter_network_namespace();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(sh("ip link set lo up && ip tuntap add dev " + std::string(kTap) +
                 " mode tap && ip addr add 192.0.2.1/24 dev " + kTap + " && ip link set " + kTap + " up"));
  const std::string home = new_dir("vireo_net_");
  ASSERT_FALSE(home.empty());
  chmod(home.c_str(), 0755);
  // What the TFTP server serves: the kernel (its code head over the
  // stand-in's module), a ramdisk of 512 x 12 bytes, a compressed image
  // larger than the staging room.
  const std::string tftp = home + "/tftp";
  ASSERT_EQ(mkdir(tftp.c_str(), 0755), 0);
  const std::string module = read_file(VIREO_NETKERNEL_MODULE);
  ASSERT_FALSE(module.empty());
  ASSERT_TRUE(write_file(
      tftp + "/netkernel.bin",
      codehead::make_payload(codehead::code_kind::kernel, std::vector<uint8_t>(module.begin(), module.end()))));
  const std::vector<uint8_t> ramdisk = pattern(512 * 12, 1);
  ASSERT_TRUE(write_file(tftp + "/ramdisk.img", ramdisk));
  ASSERT_TRUE(write_file(tftp + "/big.gz", pattern(2 * 1024 * 1024 + 1000, 2)));
  sh("chmod 0644 " + tftp + "/*");
  Background tftpd("in.tftpd --foreground --secure --address 192.0.2.1:69 " + tftp, home + "/tftpd.log");
  // A chip with the boot images and the HAL (the boot loader comes to its
  // console), on the board with the Ethernet port.
  const std::string nand = home + "/nand.img", prog = home + "/prog.bin";
  ASSERT_TRUE(sh(std::string(VIREO_MKFWPROG) + " prog " + prog + " " + VIREO_PROG_MODULE + " bst=" +
                 VIREO_BST_PARTITION + " bld=" + VIREO_BLD_PARTITION + " hal=" + VIREO_HAL_PARTITION + " >/dev/null"));
  ASSERT_TRUE(sh(std::string(VIREO_FWPROG_RUN) + " --quiet " + prog + " " + nand + " >/dev/null"));
  SimRun sim(home, {"--pty", "--pty-raw", "--no-card", "--dc-in", "--nand", nand, "--tap", kTap});
  sim.set_wall_bound(180);
  ASSERT_TRUE(sim.until_text("vireo-sim: console on ")) << sim.shown();
  ASSERT_TRUE(sim.until_text("\n", sim.shown().find("console on ")));
  const std::size_t at = sim.shown().find("console on ") + 11;
  Pty con(sim.shown().substr(at, sim.shown().find_first_of("\r\n", at) - at));
  ASSERT_TRUE(con.ok());
  ASSERT_TRUE(con.until(kPrompt, 0)) << con.shown();
  // The network parameters, then a restart that brings the interface up
  // with them. No automatic network boot (auto_dl stays off).
  for (const char* l : {"setenv eth_mac 02:00:00:aa:bb:cc", "setenv lan_ip 192.0.2.2", "setenv lan_mask 255.255.255.0",
                        "setenv tftpd 192.0.2.1", "setenv rmd_addr 0xc1000000", "setenv rmd_file ramdisk.img",
                        "setenv pri_addr 0xc0100000", "setenv pri_file big.gz", "setenv pri_comp 1"})
    EXPECT_EQ(con.line(l), "") << l;
  {
    const std::size_t from = con.shown().size();
    con.type("reboot\r");
    ASSERT_TRUE(con.until(kPrompt, from + 8)) << con.shown().substr(from);
    EXPECT_EQ(con.shown().find("auto-boot from network", from), std::string::npos);
  }
  // The host's ping is answered; the board's finds the host.
  const std::string ping_log = home + "/ping.log";
  EXPECT_TRUE(sh("ping -c 3 -W 5 192.0.2.2 >" + ping_log + " 2>&1")) << read_file(ping_log);
  EXPECT_NE(read_file(ping_log).find("3 received"), std::string::npos) << read_file(ping_log);
  EXPECT_EQ(con.line("ping 192.0.2.1"), "alive!\r\n");
  EXPECT_EQ(con.line("ping 192.0.2.9"), "no echo reply! ...\r\n");
  EXPECT_EQ(con.line("ping 192.0.2"), "IP addr error!\r\n");
  // Frames that get no answer, and the control that does, in tcpdump's view.
  {
    const std::string pcap = home + "/drops.pcap", log = home + "/tcpdump.log";
    Background dump(std::string("tcpdump -i ") + kTap + " -n -U --immediate-mode -w " + pcap, log);
    for (int i = 0; i < 100 && read_file(log).find("listening on") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string inject = home + "/inject.log";
    ASSERT_TRUE(sh(std::string("/usr/bin/python3 ") + VIREO_SOURCE_DIR + "/tests/system/net_inject.py " + kTap +
                   " 02:00:00:aa:bb:cc >" + inject + " 2>&1"))
        << read_file(inject);
    // The board answers within a few slices; give it a second of wall time.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    dump.stop(SIGINT);
    const std::string seen = home + "/seen.txt";
    ASSERT_TRUE(sh("tcpdump -r " + pcap + " -n '(src host 192.0.2.2 or ether src 02:00:00:aa:bb:cc) and not arp' >" +
                   seen + " 2>/dev/null"));
    const std::string answers = read_file(seen);
    EXPECT_NE(answers.find("ICMP echo reply, id 99,"), std::string::npos) << answers;
    std::size_t lines = 0;
    for (char c : answers) lines += c == '\n';
    EXPECT_EQ(lines, 1u) << "only the control is answered:\n" << answers;
  }
  // netboot: the compressed kernel larger than the staging room is
  // refused, with the server told; then the kernel itself.
  {
    const std::string a = con.line("netboot", 180);
    EXPECT_NE(a.find("downloading ramdisk ... got 6144 bytes\r\n"), std::string::npos) << a;
    EXPECT_NE(a.find("downloading rtos ...."), std::string::npos) << a;
    EXPECT_NE(a.find(". larger than its room of 2097152 bytes: failed!\r\n"), std::string::npos) << a;
    EXPECT_NE(a.find("failed! ...\r\n"), std::string::npos) << a;
  }
  EXPECT_EQ(con.line("setenv pri_file netkernel.bin"), "");
  EXPECT_EQ(con.line("setenv pri_comp 0"), "");
  const std::string pcap = home + "/boot.pcap", log = home + "/tcpdump2.log";
  Background dump(std::string("tcpdump -i ") + kTap + " -n -U --immediate-mode -w " + pcap, log);
  for (int i = 0; i < 100 && read_file(log).find("listening on") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::size_t from = con.shown().size();
  con.type("netboot rd=net console=ttyS0\r");
  const std::string started =
      "netkernel: machine 0x4c7, ramdisk 0xc1000000 size 6144, cmdline \"rd=net console=ttyS0\"";
  EXPECT_TRUE(con.until(started, from, 120)) << con.shown().substr(from);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  dump.stop(SIGINT);
  // The ramdisk's transfer (the first): blocks 1-12 of 512 bytes and the
  // empty block 13, each acknowledged, then the kernel's from block 1.
  const std::string acks = home + "/acks.txt";
  ASSERT_TRUE(sh(std::string("/usr/bin/python3 ") + VIREO_SOURCE_DIR + "/tests/system/net_inject.py --acks " + pcap +
                 " >" + acks + " 2>&1"))
      << read_file(acks);
  sh("tcpdump -r " + pcap + " -n -c 40 >" + home + "/boot.txt 2>&1");
  EXPECT_EQ(read_file(acks).substr(0, 33), "1 2 3 4 5 6 7 8 9 10 11 12 13 1 2")
      << read_file(home + "/boot.txt") << read_file(log);
  (void)sim.finish();
  tftpd.stop();
  sh("rm -rf " + home);
}

}  // namespace
