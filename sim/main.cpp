// The simulated camcorder program.
//
// Powers on the camcorder and connects its console (UART 0, 115200 8N1) to
// this program's terminal: what the firmware prints appears on standard
// output, what is typed goes to the console's receiver. Virtual time is
// paced to the wall clock. On a terminal, input is passed through raw
// (control keys included); Ctrl-] ends the program. With --pty the console
// is a pseudo-terminal instead, whose name is printed (for screen, picocom
// or tmux to attach to). Ctrl-\ writes the current screens of both video
// outputs to PNG files (<prefix>0.png, <prefix>1.png; --screen sets the
// prefix and also writes them when the program ends).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "sim/board/sd_card.h"
#include "sim/harness/camcorder.h"

namespace {

constexpr char kQuitKey = 0x1d;    // Ctrl-]
constexpr char kScreenKey = 0x1c;  // Ctrl-backslash

std::string g_screen_prefix = "vireo-screen";

void write_screens(harness::Camcorder& cam) {
  const int n = cam.write_screens(g_screen_prefix);
  std::fprintf(stderr, "\r\nvireo-sim: %d screen(s) written to %s<channel>.png\r\n", n, g_screen_prefix.c_str());
}

void usage(FILE* to = stdout) {
  std::fprintf(
      to,
      "usage: vireo-sim [--cmdline TEXT] [--nand IMAGE] [--card IMAGE [--card-size MIB]] [--time SECONDS] [--no-pace]\n"
      "                 [--pty] [--screen PREFIX]\n"
      "  --cmdline TEXT   kernel command line (default: \"%s\")\n"
      "  --nand IMAGE     NAND image file of page records (made erased when missing; default: in memory)\n"
      "  --card IMAGE     an SD card in the slot, its blocks in the disk image IMAGE (a plain image that\n"
      "                   mkfs.fat makes and mtools reads; created sparse when missing)\n"
      "  --card-size MIB  capacity of a card image that is created (default 4096)\n"
      "  --time SECONDS   stop after this much virtual time (default: run until Ctrl-] or end of input)\n"
      "  --no-pace        run as fast as possible instead of at wall-clock speed\n"
      "  --pty            put the console on a pseudo-terminal and print its name\n"
      "  --screen PREFIX  write the screens of VOUT channels 0 and 1 to PREFIX0.png and PREFIX1.png at the\n"
      "                   end (Ctrl-\\ writes them at any time; default prefix vireo-screen)\n",
      harness::kDefaultCmdline);
}

struct RawTerminal {
  termios saved{};
  bool active = false;
  void enable() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
};

// The console on a pseudo-terminal: the master side, and the slave kept
// open so that the line stays up while nothing is attached. Output that
// the master cannot take now waits in `pending`.
struct PtyConsole {
  int master = -1;
  int slave = -1;
  std::string pending;
  bool open() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    if (!name) return false;
    slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) return false;
    termios t{};
    if (tcgetattr(slave, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(slave, TCSANOW, &t);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::printf("vireo-sim: console on %s\n", name);
    std::fflush(stdout);
    return true;
  }
  void flush() {
    while (!pending.empty()) {
      const ssize_t n = write(master, pending.data(), pending.size());
      if (n <= 0) break;
      pending.erase(0, static_cast<std::size_t>(n));
    }
    // Nobody reading: keep the newest 64 KiB.
    if (pending.size() > 65536) pending.erase(0, pending.size() - 65536);
  }
  ~PtyConsole() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

int g_input_fd = STDIN_FILENO;

// Reads what is waiting on the console input; false at its end or on the
// quit key.
bool pump_input(harness::Camcorder& cam, bool& input_open) {
  if (!input_open) return true;
  pollfd p{g_input_fd, POLLIN, 0};
  const short ready = g_input_fd == STDIN_FILENO ? (POLLIN | POLLHUP) : POLLIN;
  while (poll(&p, 1, 0) > 0 && (p.revents & ready)) {
    char buf[256];
    const ssize_t n = read(g_input_fd, buf, sizeof buf);
    if (n <= 0) {
      if (g_input_fd == STDIN_FILENO) input_open = false;
      return true;
    }
    std::string text(buf, static_cast<std::size_t>(n));
    for (std::size_t k; (k = text.find(kScreenKey)) != std::string::npos;) {
      text.erase(k, 1);
      write_screens(cam);
    }
    const std::size_t q = text.find(kQuitKey);
    if (q != std::string::npos) {
      cam.type(text.substr(0, q));
      // The host's prompt starts on a line of its own.
      std::fputs("\r\n", stdout);
      return false;
    }
    cam.type(text);
  }
  return true;
}

// A number of seconds or MiB: digits with an optional fraction, nothing
// else, not negative.
bool parse_amount(const char* text, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !(v >= 0) || v > 1e12) return false;
  *out = v;
  return true;
}

int bad_option(const char* what, const char* option, const char* value) {
  if (value)
    std::fprintf(stderr, "vireo-sim: %s '%s' for %s\n", what, value, option);
  else
    std::fprintf(stderr, "vireo-sim: %s %s\n", option, what);
  usage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  harness::CamcorderOptions opts;
  double seconds = -1;
  bool pace = true;
  bool use_pty = false;
  bool screens_at_end = false;
  std::string card_image;
  double card_mib = 4096;
  static const char* const kWithValue[] = {"--cmdline", "--nand", "--card", "--card-size", "--time", "--screen"};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool takes_value = false;
    for (const char* o : kWithValue) takes_value = takes_value || !std::strcmp(a, o);
    if (takes_value && i + 1 >= argc) return bad_option("needs a value", a, nullptr);
    if (!std::strcmp(a, "--cmdline")) {
      opts.cmdline = argv[++i];
    } else if (!std::strcmp(a, "--nand")) {
      opts.nand_image = argv[++i];
    } else if (!std::strcmp(a, "--card")) {
      card_image = argv[++i];
    } else if (!std::strcmp(a, "--card-size")) {
      if (!parse_amount(argv[++i], &card_mib) || card_mib < 1) return bad_option("bad size", a, argv[i]);
    } else if (!std::strcmp(a, "--time")) {
      if (!parse_amount(argv[++i], &seconds)) return bad_option("bad number of seconds", a, argv[i]);
    } else if (!std::strcmp(a, "--no-pace")) {
      pace = false;
    } else if (!std::strcmp(a, "--pty")) {
      use_pty = true;
    } else if (!std::strcmp(a, "--screen")) {
      g_screen_prefix = argv[++i];
      screens_at_end = true;
    } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "vireo-sim: unknown argument '%s'\n", a);
      usage(stderr);
      return 2;
    }
  }
  PtyConsole pty;
  RawTerminal term;
  if (use_pty) {
    if (!pty.open()) {
      std::fprintf(stderr, "vireo-sim: no pseudo-terminal: %s\n", std::strerror(errno));
      return 1;
    }
    g_input_fd = pty.master;
    opts.console = [&pty](char c) { pty.pending.push_back(c); };
  } else {
    opts.console = [](char c) {
      std::fputc(c, stdout);
      if (c == '\n') std::fflush(stdout);
    };
    term.enable();
  }
  std::unique_ptr<sim::SdCard> card;
  if (!card_image.empty()) {
    std::string error;
    card = harness::open_card_image(card_image, static_cast<std::uint64_t>(card_mib * 1048576.0), &error);
    if (!card) {
      std::fprintf(stderr, "vireo-sim: %s\n", error.c_str());
      return 1;
    }
  }
  harness::Camcorder cam(opts);
  if (card) cam.insert_card(0, card.get());
  if (!cam.power_on()) {
    std::fprintf(stderr, "vireo-sim: %s\n", cam.load_error().c_str());
    return 1;
  }

  const auto wall0 = std::chrono::steady_clock::now();
  const sim::Time limit = seconds < 0 ? sim::kNever : static_cast<sim::Time>(seconds * 1e6);
  bool input_open = true;
  sim::RunResult r = sim::RunResult::TimeLimit;
  constexpr sim::Time kSlice = 10 * sim::kMs;
  while (cam.machine().now() < limit) {
    if (!pump_input(cam, input_open)) break;
    r = cam.run_for(std::min(kSlice, limit - cam.machine().now()));
    std::fflush(stdout);
    if (use_pty) pty.flush();
    if (r == sim::RunResult::Halted || r == sim::RunResult::PoweredOff || r == sim::RunResult::Deadlock) break;
    if (r == sim::RunResult::Reset) {
      if (!cam.power_on()) break;
      continue;
    }
    if (pace) {
      const auto due = wall0 + std::chrono::microseconds(cam.machine().now());
      std::this_thread::sleep_until(due);
    } else if (!input_open && seconds < 0) {
      break;  // nothing more will come in and nothing bounds the run
    }
  }
  std::fflush(stdout);
  if (screens_at_end) write_screens(cam);
  if (r == sim::RunResult::Halted || r == sim::RunResult::Deadlock) {
    std::fprintf(stderr, "\nvireo-sim: %s\n%s", sim::run_result_name(r), cam.machine().last_report().c_str());
    return 1;
  }
  return 0;
}
