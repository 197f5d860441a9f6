// vireo-agent: the development host's tool for the camcorder's debug agent.
// It connects to a camcorder running in vireo-sim --agent PORT (on
// 127.0.0.1) and offers the agent's services as commands a person types:
// the virtual terminal, a directory of the PC served as the camcorder's
// "/host" files, target memory reads and writes, the kernel object
// browser, the debugger service and the system trace recorder.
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

// Carries the agent's 32-bit words over one TCP connection as plain bytes, low byte first.
// connect_to() has to succeed before send() or recv() is of use, and the object owns the socket
// until it is destroyed.
class TcpTransport : public agenthost::Transport {
 public:
  bool connect_to(uint16_t port, std::string* error) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The comma operator stores the message and then makes the whole return expression false.
    if (fd_ < 0) return *error = std::strerror(errno), false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection leaves fd_ set; the destructor closes it, so no close is needed on this
    // path.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return *error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno), false;
    // Without TCP_NODELAY the stack may hold back a small segment until an earlier one is
    // acknowledged, which would slow down an exchange made of short requests and answers.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }
  ~TcpTransport() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Splits each word low byte first whatever the host's own byte order: 0x11223344 goes out as 44
  // 33 22 11. recv() puts words together in the same order.
  void send(const std::vector<uint32_t>& words) override {
    std::vector<uint8_t> b;
    for (uint32_t w : words)
      for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(w >> (8 * k)));
    size_t done = 0;
    // A stream socket may take just part of the buffer, so done marks where the next call goes on.
    // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE would end
    // the tool. The interface has no result to report an error with, so the rest is dropped.
    while (done < b.size()) {
      const ssize_t n = ::send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // False means that the connection has ended or the read failed. A timeout returns true with
  // nothing added, so true alone does not mean that words have arrived; new words are appended to
  // what out already holds.
  bool recv(std::vector<uint32_t>& out, int ms) override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    uint8_t buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.insert(in_.end(), buf, buf + n);
    // TCP keeps no word boundaries. Whole words are taken out and the rest waits in in_ for the
    // next call: 10 bytes give two words and leave 2 bytes behind.
    size_t i = 0;
    for (; i + 4 <= in_.size(); i += 4)
      out.push_back(static_cast<uint32_t>(in_[i]) | static_cast<uint32_t>(in_[i + 1]) << 8 |
                    static_cast<uint32_t>(in_[i + 2]) << 16 | static_cast<uint32_t>(in_[i + 3]) << 24);
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  // The steady clock does not jump when the time of day is set, so differences between two calls
  // are valid for timeouts; the value itself is no calendar time.
  int64_t now_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  // -1 means that no socket was made, which the destructor checks before closing.
  int fd_ = -1;
  // Received bytes that do not yet make up a word, at most three between calls.
  std::vector<uint8_t> in_;
};

// Printed by the help command and at the end of usage(), so a change to a command's form in
// run_command() or debug_command() needs a change here too.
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
    "  debug                     connect the debugger service (resets its breakpoints and contexts)\n"
    "  attach CTX TASK           bind debug context CTX (1-8) to task TASK (-1: the first task to hit a breakpoint)\n"
    "  break CTX ADDR [ORIG]     breakpoint of context CTX (0: every task) at ADDR; ORIG is read when not given\n"
    "  clear CTX ADDR            remove that breakpoint\n"
    "  go CTX [MS] [STEP1 STEP2] let the context run (with step traps at STEP1/STEP2) and wait up to MS\n"
    "                            milliseconds for it to stop\n"
    "  stop CTX                  stop the context's task\n"
    "  regs CTX                  show the registers of a stopped context\n"
    "  setreg CTX N VALUE        change register N (0-15, 16 = status) of a stopped context\n"
    "  detach CTX                release the context's task\n"
    "  call ADDR [ARG...]        call the code at ADDR with up to four arguments in a helper task\n"
    "  trace config SIZE [FULL]  give the trace recorder SIZE bytes of the agent's heap (FULL: stop when full)\n"
    "  trace start|stop|pause|resume|clear|reset|count\n"
    "  trace dump                pause the recorder and print its records (resume with trace resume)\n"
    "  help                      this text\n"
    "ADDR may be hal:N, the HAL's entry N. Code runs on the simulated core as code stubs (the HAL's entries\n"
    "and the images' entries, reached through calls of code addresses): breakpoints and step traps take\n"
    "effect there, when a task calls that address, not at arbitrary ARM instructions, and a stopped task's\n"
    "registers are those of the call (r0-r3 its arguments, pc the called address). In the camcorder the\n"
    "firmware's own exception handlers replace the agent's once it runs, so a breakpoint hit there ends in\n"
    "the firmware's crash dump; memory commands and function calls are always served.\n";

// Base 0 lets the prefix choose the notation: 16 and 0x10 are both sixteen, while 010 is octal and
// gives 8. On failure *v keeps its old value.
bool parse_u32(const std::string& s, uint32_t* v) {
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would make a good number look bad.
  errno = 0;
  const unsigned long x = std::strtoul(s.c_str(), &end, 0);
  // *end is non-zero when characters are left over, so "12k" is refused; the last test matters
  // where unsigned long is wider than 32 bits.
  if (s.empty() || *end || errno || x > 0xffffffffUL) return false;
  *v = static_cast<uint32_t>(x);
  return true;
}

// Prints rows of 16 bytes, each led by its target address. The last row may be shorter, and an
// empty buffer prints nothing.
void hexdump(uint32_t addr, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < b.size(); i += 16) {
    std::printf("%08x:", static_cast<unsigned>(addr + i));
    for (size_t j = i; j < i + 16 && j < b.size(); ++j) std::printf(" %02x", b[j]);
    std::printf("\n");
  }
}

// Turns \n, \r and \t into their control characters. Another character after a backslash stands
// for itself, so a doubled backslash gives one, and a single backslash at the very end is kept.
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

// ---- the debugger and the trace recorder ----

constexpr uint32_t kHalWindow = 0xfee00000u;  // where the firmware calls the HAL
constexpr uint32_t kHalDram = 0xc00a0000u;    // the same bytes in DRAM
// Offset of the entry table from the start of the HAL. Entries are 8 bytes apart, and the first
// word of each is the offset of its code.
constexpr uint32_t kHalEntryTable = 0x80u;
// The window covers 0xfee00000 up to, but not including, 0xff000000.
constexpr uint32_t kHalWindowSize = 0x00200000u;

// Needs four bytes from at onwards; the callers check the length. The top byte is widened before
// its shift because as an int it could run into the sign bit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}

// ADDR or hal:N.
bool code_address(agenthost::Agent& a, const std::string& s, uint32_t* addr) {
  // rfind with position 0 can match at the start alone, so this is a prefix test; other strings
  // are read as plain numbers.
  if (s.rfind("hal:", 0) != 0) return parse_u32(s, addr);
  uint32_t n = 0;
  std::vector<uint8_t> b;
  // The table is read through DRAM while the result is an address in the window. For hal:3 the
  // word at 0xc00a0098 is read; if it holds 0x400, the address is 0xfee00400.
  if (!parse_u32(s.substr(4), &n) || !a.mem_read(kHalDram + kHalEntryTable + 8 * n, 4, b) || b.size() < 4) return false;
  *addr = kHalWindow + le32(b, 0);
  return true;
}

// The word at a code address (through its DRAM alias for the HAL).
bool code_word(agenthost::Agent& a, uint32_t addr, uint32_t* w) {
  // 0xfee00100 is read at 0xc00a0100; an address outside the window is read as it is. The lower
  // bound is tested first because the unsigned subtraction would wrap below it.
  const uint32_t at = addr >= kHalWindow && addr - kHalWindow < kHalWindowSize ? kHalDram + (addr - kHalWindow) : addr;
  std::vector<uint8_t> b;
  if (!a.mem_read(at, 4, b) || b.size() < 4) return false;
  *w = le32(b, 0);
  return true;
}

// Sends one debugger request and waits for its answer. After true, r holds at least one word, so
// callers may look at r[0] without a size check; further words they must check themselves.
bool dbg1(agenthost::Agent& a, const std::vector<uint32_t>& req, std::vector<uint32_t>& r) {
  if (!a.debug(req, r) || r.empty()) return std::printf("the debugger did not answer\n"), false;
  return true;
}

// For requests whose first answer word is 0 on success. attach does not fit, since it also accepts
// positive values.
bool status_ok(agenthost::Agent& a, const std::vector<uint32_t>& req, const char* what) {
  std::vector<uint32_t> r;
  if (!dbg1(a, req, r)) return false;
  if (r[0] != 0) return std::printf("%s refused (status %d)\n", what, static_cast<int32_t>(r[0])), false;
  return true;
}

// Indexed by the first word of a stop report; print_stop() maps larger values to entry 0.
const char* kStopWhy[] = {"?", "stopped on request", "breakpoint", "exception", "?", "?", "wait cancelled"};

// The report holds the reason, exception, task, pc and a mask of changed registers in words 0 to
// 4. Word 10 counts the breakpoint records, which start at word 11 and take three words each,
// hence the minimum of 11 words.
void print_stop(const std::vector<uint32_t>& w) {
  if (w.size() < 11) return (void)std::printf("short stop report\n");
  std::printf("%s: task %u pc 0x%08x (exception %u)", kStopWhy[w[0] < 7 ? w[0] : 0], w[2], w[3], w[1]);
  std::printf(" changed:");
  // Bit i stands for register i, so a mask of 0x10003 prints r0, r1 and cpsr.
  for (int i = 0; i < 18; ++i)
    if (w[4] & (1u << i)) std::printf(" %s", i == 16 ? "cpsr" : ("r" + std::to_string(i)).c_str());
  std::printf("\n");
  // The second test asks for the last word of record i, so a count larger than the report stops at
  // the last complete record: with 14 words, record 0 is printed and record 1 is not.
  for (uint32_t i = 0; i < w[10] && 13 + 3 * i < w.size(); ++i)
    std::printf("  breakpoint 0x%08x hits %u kind 0x%x\n", w[11 + 3 * i], w[12 + 3 * i], w[13 + 3 * i]);
}

// Up to three bytes left at the end are dropped, and an empty message gives no words, so callers
// check the size before indexing.
std::vector<uint32_t> words_of(const agenthost::Message& m) {
  std::vector<uint32_t> w;
  for (size_t i = 0; i + 4 <= m.data.size(); i += 4) w.push_back(le32(m.data, i));
  return w;
}

// The reverse of words_of(), for requests that go through post(), which is given bytes here.
std::vector<uint8_t> bytes_of(const std::vector<uint32_t>& w) {
  std::vector<uint8_t> v;
  for (uint32_t x : w)
    for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(x >> (8 * k)));
  return v;
}

// Recorder requests go through browse(), not through the debugger's debug(), so they do not pass
// through dbg1(). The caller makes sure that args[0] exists.
bool trace_command(agenthost::Agent& a, const std::vector<std::string>& args) {
  // Subcommands that need no arguments and whose answer is just a status. One more of this sort
  // needs only a line in this table.
  static const std::pair<const char*, uint32_t> kSimple[] = {
      {"clear", 0x10001}, {"resume", 0x10002}, {"reset", 0x10003}, {"start", 0x1000e}, {"stop", 0x1000f}};
  std::vector<uint32_t> r;
  const std::string& sub = args[0];
  for (const auto& [name, code] : kSimple) {
    if (sub != name) continue;
    if (!a.browse({code}, r) || r.empty()) return std::printf("the recorder did not answer\n"), false;
    if (r[0]) return std::printf("trace %s refused (status %d)\n", name, static_cast<int32_t>(r[0])), false;
    std::printf("trace %s done\n", name);
    return true;
  }
  uint32_t size = 0;
  if (sub == "config" && args.size() >= 2 && parse_u32(args[1], &size)) {
    // The word has to be "full" in lower case; anything else is sent as 0, the same as leaving it
    // out.
    const uint32_t full = args.size() > 2 && args[2] == "full" ? 1 : 0;
    if (!a.browse({0x10007, 0, size, full, 0}, r) || r.empty()) return std::printf("no answer\n"), false;
    if (r[0]) return std::printf("trace config refused (status %d)\n", static_cast<int32_t>(r[0])), false;
    (void)a.browse({0x10005}, r);
    // The number comes from a second request, whose answer has replaced the status in r. If that
    // answer is too short, 0 is printed though the configuration itself was accepted.
    std::printf("trace recorder holds %u records\n", r.size() > 1 ? r[1] : 0);
    return true;
  }
  if (sub == "count") {
    if (!a.browse({0x10004}, r) || r.size() < 2) return std::printf("no answer\n"), false;
    std::printf("%u records\n", r[1]);
    return true;
  }
  if (sub == "dump") {
    // The answer is a status followed by two pairs of address and record count, five words in all.
    if (!a.browse({0x10011}, r) || r.size() < 5) return std::printf("no answer\n"), false;
    if (r[0]) return std::printf("trace dump refused (status %d)\n", static_cast<int32_t>(r[0])), false;
    std::printf("%u records\n", r[2] + r[4]);
    // Span 0 is r[1] and r[2], span 1 is r[3] and r[4]. They are printed in that order, and a span
    // with no records is not read from the target.
    for (int span = 0; span < 2; ++span) {
      const uint32_t at = r[1 + 2 * span], n = r[2 + 2 * span];
      std::vector<uint8_t> b;
      if (n && !a.mem_read(at, 32 * n, b)) return std::printf("records not read\n"), false;
      for (uint32_t i = 0; i < n; ++i) {
        // A record takes 32 bytes: two single bytes, three halfwords from offset 2, four words
        // from offset 8 and a 64-bit time from offset 24.
        const size_t o = 32 * i;
        // The high word is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined.
        const uint64_t t = le32(b, o + 24) | static_cast<uint64_t>(le32(b, o + 28)) << 32;
        std::printf("%10llu ms kind %2u f1 %3u  %04x %04x %04x  %08x %08x %08x %08x\n",
                    static_cast<unsigned long long>(t), b[o], b[o + 1], b[o + 2] | b[o + 3] << 8,
                    b[o + 4] | b[o + 5] << 8, b[o + 6] | b[o + 7] << 8, le32(b, o + 8), le32(b, o + 12),
                    le32(b, o + 16), le32(b, o + 20));
      }
    }
    return true;
  }
  return std::printf("bad trace command\n"), false;
}

// 1 done, 0 failed, -1 not a debugger command of this form.
int debug_command(agenthost::Agent& a, const std::string& cmd, const std::vector<std::string>& args) {
  uint32_t ctx = 0, v = 0, addr = 0;
  std::vector<uint32_t> r;
  if (cmd == "debug" && args.empty()) {
    if (!dbg1(a, {0x20010}, r) || r.size() < 3 || r[0]) return std::printf("connect refused\n"), 0;
    std::printf("debugger connected (version 0x%x, agent 0x%08x)\n", r[1], r[2]);
    return 1;
  }
  // trace and call are handled before the context number is parsed, because their first argument
  // is not one.
  if (cmd == "trace" && !args.empty()) return trace_command(a, args) ? 1 : 0;
  // At most five arguments: the address and four values for the call. For hal:N this condition
  // already reads target memory.
  if (cmd == "call" && !args.empty() && code_address(a, args[0], &addr) && args.size() <= 5) {
    std::vector<uint32_t> argv;
    for (size_t i = 1; i < args.size(); ++i) {
      if (!parse_u32(args[i], &v)) return -1;
      argv.push_back(v);
    }
    // Here the first word is the helper task and the second the status, unlike the answers that
    // begin with their status.
    if (!dbg1(a, {0x10002}, r) || r.size() < 2 || r[1]) return std::printf("no helper task\n"), 0;
    const uint32_t helper = r[0];
    std::vector<uint32_t> req = {0x10003, 1, helper, addr, static_cast<uint32_t>(argv.size())};
    req.insert(req.end(), argv.begin(), argv.end());
    // The request is posted and awaited in two steps so that the called code gets a limit of its
    // own, 5000 ms, whatever --timeout says. The sequence number ties the answer to this request.
    const uint16_t seq = a.post(agenthost::Agent::kDebugPort, bytes_of(req));
    agenthost::Message m;
    const bool got = a.await(agenthost::Agent::kDebugPort, seq, m, 5000);
    (void)a.debug({0x10005, helper}, r);
    const std::vector<uint32_t> w = words_of(m);
    if (!got || w.size() < 2) return std::printf("the call did not return\n"), 0;
    std::printf("0x%08x returned %u (0x%08x)\n", addr, w[1], w[1]);
    return 1;
  }
  // The commands below all start with a context number. Returning -1 makes run_command() print its
  // message about a bad command.
  if (args.empty() || !parse_u32(args[0], &ctx)) return -1;
  if (cmd == "attach" && args.size() == 2) {
    const uint32_t task = args[1] == "-1" ? 0xffffffffu : (parse_u32(args[1], &v) ? v : 0);
    if (!dbg1(a, {0x2000d, ctx, task, 1}, r)) return 0;
    // Values from 0 upwards count as success here, so the word is compared as signed.
    if (static_cast<int32_t>(r[0]) < 0)
      return std::printf("attach refused (status %d)\n", static_cast<int32_t>(r[0])), 0;
    std::printf("context %u attached\n", ctx);
    return 1;
  }
  // Resolving the address is part of the condition, so an address that cannot be resolved ends in
  // the -1 at the bottom.
  if ((cmd == "break" || cmd == "clear") && args.size() >= 2 && code_address(a, args[1], &addr)) {
    if (cmd == "clear") {
      if (!dbg1(a, {0x20007, 1, ctx, addr, 0}, r)) return 0;
      std::printf("breakpoint 0x%08x cleared\n", addr);
      return 1;
    }
    uint32_t orig = 0;
    // With ORIG given, target memory is not read; otherwise the word now at the address is
    // fetched. Either way it travels in the breakpoint request.
    if (args.size() > 2 ? !parse_u32(args[2], &orig) : !code_word(a, addr, &orig))
      return std::printf("the instruction at 0x%08x cannot be read\n", addr), 0;
    if (!status_ok(a, {0x20006, 1, ctx, addr, 1u << 16, orig, 0}, "breakpoint")) return 0;
    std::printf("breakpoint 0x%08x\n", addr);
    return 1;
  }
  if (cmd == "go") {
    // Without MS the wait is 0, so the command does not stay to see the context stop.
    uint32_t ms = 0, s1 = 0, s2 = 0;
    if (args.size() > 1 && !parse_u32(args[1], &ms)) return -1;
    // Stepping needs both addresses, hence at least four arguments: context, MS, STEP1 and STEP2.
    const bool step = args.size() > 3 && code_address(a, args[2], &s1) && code_address(a, args[3], &s2);
    uint32_t o1 = 0, o2 = 0;
    // The words now at the step addresses go along at the end of the request, as orig does for a
    // breakpoint.
    if (step && (!code_word(a, s1, &o1) || !code_word(a, s2, &o2))) return std::printf("step address unreadable\n"), 0;
    const uint16_t seq =
        a.post(agenthost::Agent::kDebugPort, bytes_of({0x20008, ctx, step ? 1u : 0u, s1, s2, 0, 0, o1, o2}));
    agenthost::Message m;
    // No answer in time is a normal outcome, not a failure: the context simply has not stopped
    // yet.
    if (!a.await(agenthost::Agent::kDebugPort, seq, m, static_cast<int>(ms))) {
      std::printf("context %u running\n", ctx);
      return 1;
    }
    const std::vector<uint32_t> w = words_of(m);
    // The length tells the two answers apart: a single word is a refusal status, a longer one is a
    // stop report.
    if (w.size() == 1) return std::printf("go refused (status %d)\n", static_cast<int32_t>(w[0])), 0;
    print_stop(w);
    return 1;
  }
  if (cmd == "stop" && args.size() == 1) return status_ok(a, {0x20016, ctx}, "stop") ? 1 : 0;
  if (cmd == "detach" && args.size() == 1) return status_ok(a, {0x2000e, ctx}, "detach") ? 1 : 0;
  if (cmd == "regs" && args.size() == 1) {
    // Asks for 18 registers; the mask 0x3ffff has bits 0 to 17 set.
    if (!dbg1(a, {0x20004, ctx, 18, 0x3ffff, 0, 0, 0, 0, 0}, r)) return 0;
    // r[0] is the number of registers and their values follow, so register i is in r[i + 1]. The
    // loop also stops at the words received. Four go on a line: nothing before r0, a line break
    // before r4, two spaces before r5.
    for (uint32_t i = 0; i < r[0] && i + 1 < r.size(); ++i)
      std::printf("%s%-4s %08x", i % 4 ? "  " : (i ? "\n" : ""),
                  i == 16   ? "cpsr"
                  : i == 17 ? "x"
                            : ("r" + std::to_string(i)).c_str(),
                  r[i + 1]);
    std::printf("\n");
    return 1;
  }
  // addr merely holds the new VALUE here. The mask selects one register: N = 16 sends 0x10000, and
  // v < 18 keeps the bit within the registers that regs shows.
  if (cmd == "setreg" && args.size() == 3 && parse_u32(args[1], &v) && v < 18 && parse_u32(args[2], &addr))
    return status_ok(a, {0x20005, ctx, 1, 1u << v, 0, 0, 0, 0, 0, addr}, "setreg") ? 1 : 0;
  return -1;
}

// What the terminal showed and no show has printed yet.
std::string shown;

// Runs one command line: false when it failed.
bool run_command(agenthost::Agent& a, const std::string& line) {
  // Each branch tests the command's name together with the form of its arguments, so a known
  // command with wrong arguments falls through to the message at the end.
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  std::vector<std::string> args;
  // Words are split at white space without quoting, so a file name or an expect text cannot
  // contain a space; type takes its text from the raw line instead.
  for (std::string w; in >> w;) args.push_back(w);
  uint32_t addr = 0, len = 0;
  // Blank lines and lines starting with # count as success, so a command script may contain them
  // without changing the exit code.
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
      // Adding 0x makes bare digits hexadecimal: "10" is sixteen, and "0x10" is refused because it
      // would become "0x0x10". The bytes are all parsed before mem_write(), so a bad one leaves
      // target memory unchanged.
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
    // This test covers a failed open as well, because writing to a stream that is not open sets
    // its error state.
    if (!f) return std::printf("%s: cannot write\n", args[2].c_str()), false;
    std::printf("%zu bytes to %s\n", b.size(), args[2].c_str());
    return true;
  }
  if (cmd == "put" && args.size() == 2 && parse_u32(args[0], &addr)) {
    std::ifstream f(args[1], std::ios::binary);
    if (!f) return std::printf("%s: cannot read\n", args[1].c_str()), false;
    // The extra parentheses around the first iterator are needed; without them the line would
    // declare a function.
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
    // The text starts after the one character that follows "type", so further spaces are kept. For
    // a bare "type" the position is 5 and the length 4, which gives empty input. No line end is
    // added; the user writes \n for it.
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
    // Text already waiting in shown matches at once, even with MS 0. Matching does not use it up,
    // so the same expect succeeds again until show clears it. Serving in slices of 20 ms keeps the
    // wait close to its limit.
    while (shown.find(args[0]) == std::string::npos && std::chrono::steady_clock::now() < end) {
      a.serve(20);
      shown += a.take_output();
    }
    const bool ok = shown.find(args[0]) != std::string::npos;
    if (!ok) std::printf("'%s' not shown\n", args[0].c_str());
    return ok;
  }
  if (cmd == "show" && args.empty()) {
    // Serving for a short while first lets output that is still on its way join this show.
    a.serve(50);
    shown += a.take_output();
    std::fputs(shown.c_str(), stdout);
    // From here on expect can no longer find the text just printed.
    shown.clear();
    return true;
  }
  if (cmd == "console" && args.empty()) {
    if (!a.terminal_open()) return std::printf("terminal refused\n"), false;
    for (;;) {
      // Short serving turns alternate with a look at standard input that does not block, so the
      // camcorder's requests are answered while nobody types. Output is printed directly and does
      // not go into shown, so a later expect will not find it.
      a.serve(20);
      std::fputs(a.take_output().c_str(), stdout);
      std::fflush(stdout);
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        std::string l;
        // poll() also reports end of input, where getline fails; that is how the console ends.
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
    // This counter hides the global shown, the terminal's text, within this block.
    int shown = 0;
    for (const auto& o : k.objects) {
      // Kinds are compared by name, so an unknown KIND matches nothing and is reported as 0
      // objects.
      if (args[0] != agenthost::object_kind_name(o.kind)) continue;
      std::printf("%s %u:", agenthost::object_kind_name(o.kind), o.id);
      for (uint32_t v : o.words) std::printf(" %u", v);
      std::printf("\n");
      ++shown;
    }
    std::printf("%d %s object(s)\n", shown, args[0].c_str());
    return true;
  }
  if (cmd == "debug" || cmd == "attach" || cmd == "break" || cmd == "clear" || cmd == "go" || cmd == "stop" ||
      cmd == "regs" || cmd == "setreg" || cmd == "detach" || cmd == "call" || cmd == "trace") {
    const int r = debug_command(a, cmd, args);
    // 1 and 0 settle the command; -1 goes on to the message below.
    if (r >= 0) return r == 1;
  }
  std::printf("unknown or bad command '%s' (try help)\n", line.c_str());
  return false;
}

// Help that was asked for returns 0 and wrong usage 2, which scripts can tell from 1, a failed
// connection or command.
int usage(FILE* f) {
  std::fprintf(f,
               "usage: vireo-agent --port PORT [--timeout MS] [COMMAND ...]\n"
               "Connects to the debug agent of a camcorder in 'vireo-sim --agent PORT' (127.0.0.1 only) and runs\n"
               "each COMMAND argument in turn, or reads commands from standard input, one a line. Each answer\n"
               "of the camcorder is awaited up to MS milliseconds (3000) before the request is sent again.\n%s",
               kHelp);
  return f == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = -1;
  uint32_t timeout_ms = 3000;
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return usage(stdout);
    if (a == "--port" && i + 1 < argc) {
      uint32_t p = 0;
      // The range check makes the later narrowing to 16 bits exact.
      if (!parse_u32(argv[++i], &p) || p == 0 || p > 65535) return usage(stderr);
      port = static_cast<int>(p);
    } else if (a == "--timeout" && i + 1 < argc) {
      if (!parse_u32(argv[++i], &timeout_ms) || timeout_ms == 0 || timeout_ms > 600000) return usage(stderr);
    } else {
      // Commands are collected and run after the whole command line has been read, so options may
      // follow them. An argument that is no known option also lands here and fails later as an
      // unknown command.
      commands.push_back(a);
    }
  }
  if (port < 0) return usage(stderr);
  // Declared before the agent that uses it, and so destroyed after it.
  TcpTransport t;
  std::string error;
  if (!t.connect_to(static_cast<uint16_t>(port), &error)) {
    std::fprintf(stderr, "vireo-agent: %s\n", error.c_str());
    return 1;
  }
  agenthost::Agent agent(t);
  agent.set_timeout(static_cast<int>(timeout_ms));
  // Mixing the process id with the clock makes it unlikely that two runs start from the same
  // number; the cast keeps the low 8 bits.
  agent.set_link_seq(static_cast<uint8_t>(getpid() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
  bool ok = true;
  if (commands.empty()) {
    // run_command() stands before && so that later commands still run after a failure; the other
    // way round they would be skipped. One failure is enough for exit code 1.
    for (std::string line; std::getline(std::cin, line);) ok = run_command(agent, line) && ok;
  } else {
    for (const std::string& c : commands) {
      ok = run_command(agent, c) && ok;
      // When stdout is a pipe or a file it is buffered, so this lets a reader see each command's
      // output before the next one starts.
      std::fflush(stdout);
    }
  }
  return ok ? 0 : 1;
}
