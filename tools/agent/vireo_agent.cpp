// vireo-agent: the development host's tool for the camcorder's debug agent.
// It connects to a camcorder running in vireo-sim --agent PORT (on
// 127.0.0.1) and offers the agent's services as commands a person types:
// the virtual terminal, a directory of the PC served as the camcorder's
// "/host" files, target memory reads and writes, and the kernel object
// browser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/agent/agent_host.h"

namespace {

class TcpTransport : public agenthost::Transport {
 public:
  bool connect_to(uint16_t port, std::string* error) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return *error = std::strerror(errno), false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return *error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno), false;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }
  ~TcpTransport() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void send(const std::vector<uint32_t>& words) override {
    std::vector<uint8_t> b;
    for (uint32_t w : words)
      for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(w >> (8 * k)));
    size_t done = 0;
    while (done < b.size()) {
      const ssize_t n = ::send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  bool recv(std::vector<uint32_t>& out, int ms) override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    uint8_t buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.insert(in_.end(), buf, buf + n);
    size_t i = 0;
    for (; i + 4 <= in_.size(); i += 4)
      out.push_back(static_cast<uint32_t>(in_[i]) | static_cast<uint32_t>(in_[i + 1]) << 8 |
                    static_cast<uint32_t>(in_[i + 2]) << 16 | static_cast<uint32_t>(in_[i + 3]) << 24);
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }

 private:
  int fd_ = -1;
  std::vector<uint8_t> in_;
};

const char kHelp[] =
    "commands:\n"
    "  probe                     ask whether the agent answers\n"
    "  read ADDR LEN             show LEN bytes of target memory at ADDR (DRAM or a peripheral window)\n"
    "  write ADDR BYTE...        write bytes (hex) to target memory\n"
    "  get ADDR LEN FILE         copy target memory into a file on the PC\n"
    "  put ADDR FILE             copy a file of the PC into target memory\n"
    "  files DIR                 serve DIR as the camcorder's \"/host\" files (mounted when the terminal opens)\n"
    "  term                      connect the virtual terminal and open its default channel\n"
    "  type TEXT                 input for the camcorder's next terminal read (\\n for a new line)\n"
    "  wait MS                   serve the camcorder's requests for MS milliseconds\n"
    "  show                      print what the camcorder wrote to the terminal since the last show\n"
    "  expect TEXT MS            serve until the terminal has shown TEXT (at most MS milliseconds)\n"
    "  console                   the terminal interactively: lines typed go to the camcorder until end of input\n"
    "  tasks                     list the kernel's tasks with their states (object browser)\n"
    "  objects KIND              list the kernel's objects of a kind (semaphore eventflag dataqueue mailbox mutex\n"
    "                            fixedpool varpool cyclic alarm) with their record's words\n"
    "  help                      this text\n"
    "Breakpoints, single steps and register access of the debugger service are not offered: the simulated\n"
    "core runs the firmware as host code, which cannot be stopped at an ARM address.\n";

bool parse_u32(const std::string& s, uint32_t* v) {
  char* end = nullptr;
  errno = 0;
  const unsigned long x = std::strtoul(s.c_str(), &end, 0);
  if (s.empty() || *end || errno || x > 0xffffffffUL) return false;
  *v = static_cast<uint32_t>(x);
  return true;
}

void hexdump(uint32_t addr, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < b.size(); i += 16) {
    std::printf("%08x:", static_cast<unsigned>(addr + i));
    for (size_t j = i; j < i + 16 && j < b.size(); ++j) std::printf(" %02x", b[j]);
    std::printf("\n");
  }
}

std::string unescape(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      o.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
    } else {
      o.push_back(s[i]);
    }
  }
  return o;
}

// What the terminal showed and no show has printed yet.
std::string shown;

// Runs one command line: false when it failed.
bool run_command(agenthost::Agent& a, const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  std::vector<std::string> args;
  for (std::string w; in >> w;) args.push_back(w);
  uint32_t addr = 0, len = 0;
  if (cmd.empty() || cmd[0] == '#') return true;
  if (cmd == "help") {
    std::fputs(kHelp, stdout);
    return true;
  }
  if (cmd == "probe") {
    const bool ok = a.probe();
    std::printf("%s\n", ok ? "agent answers" : "no answer");
    return ok;
  }
  if (cmd == "read" && args.size() == 2 && parse_u32(args[0], &addr) && parse_u32(args[1], &len)) {
    std::vector<uint8_t> b;
    if (!a.mem_read(addr, len, b)) return std::printf("read refused or not answered\n"), false;
    hexdump(addr, b);
    return true;
  }
  if (cmd == "write" && args.size() >= 2 && parse_u32(args[0], &addr)) {
    std::vector<uint8_t> b;
    for (size_t i = 1; i < args.size(); ++i) {
      uint32_t v = 0;
      if (!parse_u32("0x" + args[i], &v) || v > 0xff) return std::printf("bad byte '%s'\n", args[i].c_str()), false;
      b.push_back(static_cast<uint8_t>(v));
    }
    if (!a.mem_write(addr, b)) return std::printf("write refused or not answered\n"), false;
    std::printf("%zu bytes written\n", b.size());
    return true;
  }
  if (cmd == "get" && args.size() == 3 && parse_u32(args[0], &addr) && parse_u32(args[1], &len)) {
    std::vector<uint8_t> b;
    if (!a.mem_read(addr, len, b)) return std::printf("read refused or not answered\n"), false;
    std::ofstream f(args[2], std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!f) return std::printf("%s: cannot write\n", args[2].c_str()), false;
    std::printf("%zu bytes to %s\n", b.size(), args[2].c_str());
    return true;
  }
  if (cmd == "put" && args.size() == 2 && parse_u32(args[0], &addr)) {
    std::ifstream f(args[1], std::ios::binary);
    if (!f) return std::printf("%s: cannot read\n", args[1].c_str()), false;
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!a.mem_write(addr, b)) return std::printf("write refused or not answered\n"), false;
    std::printf("%zu bytes from %s\n", b.size(), args[1].c_str());
    return true;
  }
  if (cmd == "files" && args.size() == 1) {
    a.set_host_dir(args[0]);
    std::printf("serving %s as /host\n", args[0].c_str());
    return true;
  }
  if (cmd == "term" && args.empty()) {
    const bool ok = a.terminal_open();
    std::printf("%s\n", ok ? "terminal open" : "terminal refused");
    return ok;
  }
  if (cmd == "type") {
    const size_t at = line.find("type") + 5;
    a.type(at <= line.size() ? unescape(line.substr(at)) : "");
    return true;
  }
  if (cmd == "wait" && args.size() == 1 && parse_u32(args[0], &len)) {
    a.serve(static_cast<int>(len));
    return true;
  }
  if (cmd == "expect" && args.size() == 2 && parse_u32(args[1], &len)) {
    // Serves until the terminal has shown TEXT, at most MS milliseconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(len);
    while (shown.find(args[0]) == std::string::npos && std::chrono::steady_clock::now() < end) {
      a.serve(20);
      shown += a.take_output();
    }
    const bool ok = shown.find(args[0]) != std::string::npos;
    if (!ok) std::printf("'%s' not shown\n", args[0].c_str());
    return ok;
  }
  if (cmd == "show" && args.empty()) {
    a.serve(50);
    shown += a.take_output();
    std::fputs(shown.c_str(), stdout);
    shown.clear();
    return true;
  }
  if (cmd == "console" && args.empty()) {
    if (!a.terminal_open()) return std::printf("terminal refused\n"), false;
    for (;;) {
      a.serve(20);
      std::fputs(a.take_output().c_str(), stdout);
      std::fflush(stdout);
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        std::string l;
        if (!std::getline(std::cin, l)) break;
        a.type(l + "\n");
      }
    }
    return true;
  }
  if ((cmd == "tasks" && args.empty()) || (cmd == "objects" && args.size() == 1)) {
    agenthost::KernelPicture k;
    if (!a.kernel_picture(k)) return std::printf("no picture of the kernel: %s\n", a.why().c_str()), false;
    if (cmd == "tasks") {
      std::printf("%4s %-18s %4s %4s %-6s %s\n", "id", "state", "pri", "base", "wait", "object");
      for (const auto& t : k.tasks)
        std::printf("%4u %-18s %4u %4u 0x%04x %u:%u%s\n", t.id, agenthost::task_state_name(t.state), t.priority,
                    t.base_priority, t.wait, t.wait_kind, t.wait_object,
                    t.left ? (" (" + std::to_string(t.left) + " ms left)").c_str() : "");
      std::printf("ready queue:");
      for (uint32_t id : k.ready) std::printf(" %u", id);
      std::printf("\n");
      return true;
    }
    int shown = 0;
    for (const auto& o : k.objects) {
      if (args[0] != agenthost::object_kind_name(o.kind)) continue;
      std::printf("%s %u:", agenthost::object_kind_name(o.kind), o.id);
      for (uint32_t v : o.words) std::printf(" %u", v);
      std::printf("\n");
      ++shown;
    }
    std::printf("%d %s object(s)\n", shown, args[0].c_str());
    return true;
  }
  std::printf("unknown or bad command '%s' (try help)\n", line.c_str());
  return false;
}

int usage(FILE* f) {
  std::fprintf(f,
               "usage: vireo-agent --port PORT [COMMAND ...]\n"
               "Connects to the debug agent of a camcorder in 'vireo-sim --agent PORT' (127.0.0.1 only) and runs\n"
               "each COMMAND argument in turn, or reads commands from standard input, one a line.\n%s",
               kHelp);
  return f == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = -1;
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return usage(stdout);
    if (a == "--port" && i + 1 < argc) {
      uint32_t p = 0;
      if (!parse_u32(argv[++i], &p) || p == 0 || p > 65535) return usage(stderr);
      port = static_cast<int>(p);
    } else {
      commands.push_back(a);
    }
  }
  if (port < 0) return usage(stderr);
  TcpTransport t;
  std::string error;
  if (!t.connect_to(static_cast<uint16_t>(port), &error)) {
    std::fprintf(stderr, "vireo-agent: %s\n", error.c_str());
    return 1;
  }
  agenthost::Agent agent(t);
  agent.set_timeout(3000);
  agent.set_link_seq(static_cast<uint8_t>(getpid() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
  bool ok = true;
  if (commands.empty()) {
    for (std::string line; std::getline(std::cin, line);) ok = run_command(agent, line) && ok;
  } else {
    for (const std::string& c : commands) {
      ok = run_command(agent, c) && ok;
      std::fflush(stdout);
    }
  }
  return ok ? 0 : 1;
}
