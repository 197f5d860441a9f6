// The simulated camcorder program.
//
// Powers on the camcorder and connects its console (UART 0, 115200 8N1) to
// this program's terminal: what the firmware prints appears on standard
// output, what is typed goes to the console's receiver. Virtual time is
// paced to the wall clock. On a terminal, input is passed through raw
// (control keys included); Ctrl-] ends the program.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim/harness/camcorder.h"

namespace {

constexpr char kQuitKey = 0x1d;  // Ctrl-]

void usage() {
  std::printf(
      "usage: vireo-sim [--cmdline TEXT] [--time SECONDS] [--no-pace]\n"
      "  --cmdline TEXT   kernel command line (default: \"%s\")\n"
      "  --time SECONDS   stop after this much virtual time (default: run until Ctrl-] or end of input)\n"
      "  --no-pace        run as fast as possible instead of at wall-clock speed\n",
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

// Reads what is waiting on standard input; false at its end or on the quit key.
bool pump_input(harness::Camcorder& cam, bool& input_open) {
  if (!input_open) return true;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
    char buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input_open = false;
      return true;
    }
    std::string text(buf, static_cast<std::size_t>(n));
    const std::size_t q = text.find(kQuitKey);
    if (q != std::string::npos) {
      cam.type(text.substr(0, q));
      return false;
    }
    cam.type(text);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  harness::CamcorderOptions opts;
  double seconds = -1;
  bool pace = true;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--cmdline") && i + 1 < argc) {
      opts.cmdline = argv[++i];
    } else if (!std::strcmp(argv[i], "--time") && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--no-pace")) {
      pace = false;
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "vireo-sim: unknown argument '%s'\n", argv[i]);
      usage();
      return 2;
    }
  }
  opts.console = [](char c) {
    std::fputc(c, stdout);
    if (c == '\n') std::fflush(stdout);
  };
  RawTerminal term;
  term.enable();
  harness::Camcorder cam(opts);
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
  if (r == sim::RunResult::Halted || r == sim::RunResult::Deadlock) {
    std::fprintf(stderr, "\nvireo-sim: %s\n%s", sim::run_result_name(r), cam.machine().last_report().c_str());
    return 1;
  }
  return 0;
}
