// The simulated camcorder program.
//
// Powers on the camcorder and connects its console (UART 0, 115200 8N1) to
// this program's terminal: what the firmware prints appears on standard
// output, what is typed goes to the console's receiver. Virtual time is
// paced to the wall clock. On a terminal, input is passed through raw
// (control keys included). With --pty the console is a pseudo-terminal
// instead, whose name is printed (for screen, picocom or tmux to attach to);
// with --pty-raw it carries every byte to the camcorder (a file transfer
// such as XMODEM), and the simulator's keys work on this program's own
// terminal only.
//
// The NAND and card images live in the state directory between runs
// (made on first use: a factory-fresh NAND, a blank card); --nand, --card,
// --no-card and --fresh change that.
//
// Ctrl-] opens the simulator's own command line ("vireo-sim> "): the
// control commands (card eject, power cut, time, quit ...), one after the
// other, each answered with "ok" or an error; an empty line goes back to
// the console, Ctrl-] again ends the program. With --pty the terminal the
// program runs in offers the same command line. --control PATH takes the same commands on a Unix
// socket. --agent PORT offers the firmware's debug agent channel to one
// host program (tools/vireo-agent) on 127.0.0.1:PORT only. Ctrl-\ writes the current screens of both video outputs to PNG
// files (<prefix>0.png, <prefix>1.png; --screen sets the prefix and also
// writes them when the program ends).
// --tap IFNAME makes the board a development board with its Ethernet port
// on the host's tap device IFNAME (the boot loader's network boot and ping).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/board/sd_card.h"
#include "sim/soc/wav_file.h"
#include "sim/harness/camcorder.h"
#include "sim/program/agent_socket.h"
#include "sim/program/control.h"
#include "sim/program/control_socket.h"
#include "sim/program/sound_io.h"
#include "sim/program/state_dir.h"
#include "sim/program/tap_device.h"
#include "sim/soc/eth_mac.h"
#include "sim/soc/pwc.h"
#include "tools/fwimg.h"

namespace {

constexpr char kEscapeKey = 0x1d;  // Ctrl-]
constexpr char kScreenKey = 0x1c;  // Ctrl-backslash
constexpr const char* kCommandPrompt = "vireo-sim> ";

std::string g_screen_prefix = "vireo-screen";
volatile std::sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int sig) { g_stop_signal = sig; }

void usage(FILE* to = stdout) {
  std::fprintf(
      to,
      "usage: vireo-sim [--cmdline TEXT] [--nand IMAGE [--backup-kernel]] [--card IMAGE [--card-size MIB] | "
      "--no-card]\n"
      "                 [--fresh] [--clock DATE] [--dc-in]\n"
      "                 [--control SOCKET] [--agent PORT] [--time SECONDS] [--no-pace] [--pty [--pty-raw]]\n"
      "                 [--screen PREFIX] [--tap IFNAME]\n"
      "                 [--mic FILE.wav|tone:HZ [--mic-once]] [--speaker FILE.wav] [--hdmi-audio FILE.wav]\n"
      "  --cmdline TEXT    kernel command line, kept on the NAND (default: \"%s\")\n"
      "  --nand IMAGE      NAND image file of page records (default: nand.img in the state directory;\n"
      "                    a missing one is made factory-fresh: erased, with the maker's bad blocks; the\n"
      "                    camcorder's battery-backed clock is kept beside it in IMAGE.rtc between runs)\n"
      "  --backup-kernel   a NAND image that is made carries a backup kernel beside the kernel (each in half\n"
      "                    of the kernel partition's blocks): the boot loader starts it when the kernel fails\n"
      "                    its checks\n"
      "  --card IMAGE      the SD card's disk image (a plain image that mkfs.fat makes and mtools reads;\n"
      "                    default: card.img in the state directory; a missing one is made blank, sparse)\n"
      "  --card-size MIB   capacity of a card image that is made (default 4096: an SDHC card)\n"
      "  --no-card         start with the card slot empty\n"
      "  --fresh           start from new images in the state directory (the old ones are replaced)\n"
      "  --clock DATE      set the camcorder's clock (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], UTC) before power-on;\n"
      "                    without it the clock goes on from the last run, and a new camcorder's is unset\n"
      "                    (the camcorder asks for the date)\n"
      "  --dc-in           the camcorder runs on its DC adapter, as on a bench (on battery it switches\n"
      "                    itself off after 3 minutes without a key; on DC it stays on)\n"
      "  --control SOCKET  take control commands on this Unix socket, one a line (see 'help' there)\n"
      "  --agent PORT      offer the debug agent's channel on 127.0.0.1:PORT (0: any free port, printed) to one\n"
      "                    host program such as vireo-agent; off by default. Anyone who can connect to that\n"
      "                    port can read and write the camcorder's memory: the port is on the loopback\n"
      "                    address only\n"
      "  --time SECONDS    stop after this much virtual time (default: run until quit)\n"
      "  --no-pace         run as fast as possible instead of at wall-clock speed (except while a host\n"
      "                    program is connected to --agent: the firmware times its answers)\n"
      "  --pty             put the console on a pseudo-terminal and print its name\n"
      "  --pty-raw         every byte typed on that pseudo-terminal goes to the camcorder (for file\n"
      "                    transfers such as XMODEM): Ctrl-] and Ctrl-\\ work on this program's own\n"
      "                    terminal only\n"
      "  --tap IFNAME      a development board's Ethernet port, its cable on the host's tap device IFNAME (an\n"
      "                    existing one, or one made when the program may; time is then paced, as the hosts\n"
      "                    on the network answer in wall time)\n"
      "  --screen PREFIX   write the screens of VOUT channels 0 and 1 to PREFIX0.png and PREFIX1.png at the\n"
      "                    end (Ctrl-\\ writes them at any time; default prefix vireo-screen)\n"
      "  --mic FILE.wav    what the microphone hears from the power-on: a 16- or 24-bit PCM WAV file of one\n"
      "                    or two channels at 8000 to 48000 Hz, played again from its start at its end\n"
      "  --mic tone:HZ     a sine of HZ hertz at -12 dBFS instead\n"
      "  --mic-once        the microphone's file is heard once, then silence\n"
      "  --speaker FILE.wav    what the line out (the speaker) plays is written to FILE.wav as it plays\n"
      "  --hdmi-audio FILE.wav the sound the HDMI link carries to a plugged-in sink, the same way\n"
      "Ctrl-] opens the command line of the simulator (card eject, power cut, time, quit, help ...) for\n"
      "commands one after the other; an empty line goes back to the console, Ctrl-] again ends the program\n"
      "(with --pty, on the console's terminal and on this program's own). Ctrl-\\ writes the screens.\n"
      "State directory: $XDG_STATE_HOME/vireo, else ~/.local/state/vireo.\n"
      "Input piped or typed ahead waits until the camcorder reads it (nothing is lost); at the end of\n"
      "the input the program ends when the shell is back at its prompt (or at --time).\n"
      "At the end the camcorder is switched off with the shell's poweroff when the shell is at its\n"
      "prompt (its volumes written back and clean), else its power is cut.\n",
      harness::kDefaultCmdline);
}

struct RawTerminal {
  termios saved{};
  bool active = false;
  // Raw input; keep_signals leaves Ctrl-C its signal (Ctrl-\ is read,
  // not a signal, either way).
  void enable(bool keep_signals) {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN | (keep_signals ? 0 : ISIG));
    if (keep_signals) raw.c_cc[VQUIT] = _POSIX_VDISABLE;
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
  // The output still on its way to the terminal's reader: held here, and
  // in the terminal's input queue (what the reader has not read yet).
  std::size_t unread() const {
    int queued = 0;
    if (ioctl(slave, FIONREAD, &queued) != 0) queued = 0;
    return pending.size() + static_cast<std::size_t>(queued > 0 ? queued : 0);
  }
  // Closing the master hangs the terminal up, and its reader then loses
  // all it has not read: the last lines before the program ends (a
  // programmer's report before it stops the core). So the close waits
  // until the reader has taken everything (seen empty twice, 50 ms apart:
  // the kernel hands a write on to the terminal a moment later), or until
  // it has taken nothing for a second (nobody reading).
  void drain() {
    using Clock = std::chrono::steady_clock;
    std::size_t before = unread();
    auto moved = Clock::now();
    for (int empty = 0; empty < 2;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      flush();
      const std::size_t n = unread();
      empty = n == 0 ? empty + 1 : 0;
      if (n != before) {
        before = n;
        moved = Clock::now();
      } else if (n != 0 && Clock::now() - moved > std::chrono::seconds(1)) {
        return;
      }
    }
  }
  ~PtyConsole() {
    if (master >= 0 && slave >= 0) drain();
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

// The person's side of the console: the camcorder's output, and the
// simulator's command line after the escape key. While that line is open
// the camcorder's output is held back so that it does not run through
// what is typed.
struct Console {
  PtyConsole* pty = nullptr;
  bool input_open = true;
  bool commanding = false;  // the command line is open on the console's terminal
  std::string held;         // camcorder output while commanding
  std::string tail;         // the camcorder's last output, to see its prompt
  uint64_t shown = 0;       // bytes the camcorder has output
  // Shell prompts shown, and lines typed to the camcorder (each CR and each
  // LF). The shell shows one prompt at its start and one after each line,
  // so more prompts than lines means it has answered everything typed,
  // even when log lines came after its last prompt.
  uint64_t prompts = 0;
  uint64_t lines_typed = 0;

  // The console ends in a shell prompt ("a:\> ", "d:\DCIM\> ").
  bool at_prompt() const {
    if (tail.size() < 5 || tail.compare(tail.size() - 2, 2, "> ") != 0) return false;
    const std::size_t start = tail.find_last_of('\n');
    const std::string last = tail.substr(start == std::string::npos ? 0 : start + 1);
    return last.size() >= 5 && last[1] == ':' && last[2] == '\\';
  }

  void out(const std::string& s) {
    if (pty) {
      pty->pending += s;
    } else {
      std::fwrite(s.data(), 1, s.size(), stdout);
      std::fflush(stdout);
    }
  }
  void from_camcorder(char c) {
    ++shown;
    tail.push_back(c);
    if (tail.size() > 512) tail.erase(0, tail.size() - 256);
    if (c == ' ' && at_prompt()) ++prompts;
    if (commanding) {
      held.push_back(c);
      if (held.size() > 65536) held.erase(0, held.size() - 65536);
    } else if (pty) {
      pty->pending.push_back(c);
    } else {
      std::fputc(c, stdout);
      if (c == '\n') std::fflush(stdout);
    }
  }
  void close_command_line() {
    commanding = false;
    out(held);
    held.clear();
  }
};

void write_screens(harness::Camcorder& cam, Console& con) {
  const int n = cam.write_screens(g_screen_prefix);
  con.out("\r\nvireo-sim: " + std::to_string(n) + " screen(s) written to " + g_screen_prefix + "<channel>.png\r\n");
}

// A terminal the simulator's command line is typed on: the console's own
// (its other keys go to the camcorder, whose output is held back while the
// line is open), or with --pty the terminal the program runs in, which
// takes only the simulator's keys.
struct Keyboard {
  int fd = STDIN_FILENO;
  bool open = true;      // its input has not ended
  bool console = true;   // the console's terminal
  bool sim_keys = true;  // Ctrl-] and Ctrl-\ are the simulator's, not the camcorder's
  bool commanding = false;
  char last = 0;  // the byte before (CR LF is one Enter)
  std::string line;
};

void kb_out(Keyboard& kb, Console& con, const std::string& s) {
  if (kb.console) {
    con.out(s);
  } else {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  }
}

void kb_open(Keyboard& kb, Console& con) {
  kb.commanding = true;
  kb.line.clear();
  if (kb.console) con.commanding = true;
  kb_out(kb, con, std::string("\r\n") + kCommandPrompt);
}

void kb_close(Keyboard& kb, Console& con) {
  kb.commanding = false;
  if (kb.console) con.close_command_line();
}

// Reads what is waiting on a keyboard; false when the program is to end
// (Ctrl-] twice, `quit`, the end of the console's input on the command
// line). The command line stays open for command after command until an
// empty line (or Ctrl-C, Esc) goes back.
bool pump_input(harness::Camcorder& cam, simprog::Control& control, Console& con, Keyboard& kb) {
  if (!kb.open) return true;
  pollfd p{kb.fd, POLLIN, 0};
  const short ready = kb.fd == STDIN_FILENO ? (POLLIN | POLLHUP) : POLLIN;
  while (poll(&p, 1, 0) > 0 && (p.revents & ready)) {
    char buf[256];
    const ssize_t n = read(kb.fd, buf, sizeof buf);
    if (n <= 0) {
      if (kb.fd == STDIN_FILENO) kb.open = false;
      if (kb.console) con.input_open = kb.open;
      if (!kb.commanding) return true;
      // Input ended on the command line: what was typed runs, then the end
      // (on the console's terminal; the other one just closes its line).
      if (!kb.line.empty()) kb_out(kb, con, "\r\n" + control.execute(kb.line) + "\r\n");
      kb_close(kb, con);
      return !kb.console && !control.quit_requested();
    }
    std::string to_camcorder;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      const char before = kb.last;
      kb.last = c;
      if (!kb.commanding) {
        if (kb.sim_keys && c == kEscapeKey) {
          cam.type(to_camcorder);
          to_camcorder.clear();
          kb_open(kb, con);
        } else if (kb.sim_keys && c == kScreenKey) {
          write_screens(cam, con);
        } else if (kb.console) {
          to_camcorder.push_back(c);
          if (c == '\r' || c == '\n') ++con.lines_typed;
        }
        continue;
      }
      if (c == kEscapeKey) {  // twice: the end
        kb_out(kb, con, "\r\n");
        kb_close(kb, con);
        return false;
      }
      if (c == '\r' || c == '\n') {
        if (c == '\n' && before == '\r') continue;
        kb_out(kb, con, "\r\n");
        if (kb.line.empty()) {
          kb_close(kb, con);
          continue;
        }
        const std::string answer = control.execute(kb.line);
        kb.line.clear();
        if (control.quit_requested()) {
          kb_out(kb, con, answer + "\r\n");
          kb_close(kb, con);
          return false;
        }
        kb_out(kb, con, answer + "\r\n" + kCommandPrompt);
      } else if (c == 0x7f || c == 0x08) {
        if (!kb.line.empty()) {
          kb.line.pop_back();
          kb_out(kb, con, "\b \b");
        }
      } else if (c == 0x03 || c == 0x1b) {  // Ctrl-C or Esc: back to the console
        kb_out(kb, con, "\r\n");
        kb_close(kb, con);
      } else if (static_cast<unsigned char>(c) >= 0x20 && kb.line.size() < simprog::ControlSocket::kMaxLine) {
        kb.line.push_back(c);
        kb_out(kb, con, std::string(1, c));
      }
    }
    cam.type(to_camcorder);
  }
  return true;
}

// The end of the program switches the camcorder off as its user does, so
// that its volumes are written back and left clean: the shell's poweroff
// (the firmware's power-off runs the storage's write-back first; the power
// key's path is not in the firmware yet), then virtual time until the
// camcorder has switched itself off (at most 30 s). A shell still busy
// with a command after 5 s gets the power cut, as before.
void switch_off(harness::Camcorder& cam, Console& con) {
  if (!cam.machine().powered()) return;
  // The shell has answered everything typed (log lines may follow its
  // last prompt); a command still running gets 5 s to finish.
  auto idle = [&] { return cam.typed_all_read() && (con.at_prompt() || con.prompts > con.lines_typed); };
  for (int i = 0; i < 500 && !idle(); ++i)
    if (cam.run_for(10 * sim::kMs) != sim::RunResult::TimeLimit) break;
  if (!cam.machine().powered()) return;
  if (!idle()) {
    con.out("\r\nvireo-sim: the shell is busy: the power is cut\r\n");
    return;
  }
  cam.type("poweroff yes\r");
  if (cam.run_for(30 * sim::kSec) != sim::RunResult::PoweredOff)
    con.out("\r\nvireo-sim: the camcorder did not switch itself off: the power is cut\r\n");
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

// A date and time of --clock (UTC, seconds since 1970), within what the
// camcorder's clock counts (2004 to 2037); -1 when it is none.
long long parse_clock(const char* text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, n = 0;
  const std::string t = text ? text : "";
  if (!(std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3 && n == int(t.size())) &&
      !(std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &y, &mo, &d, &h, &mi, &n) == 5 && n == int(t.size())) &&
      !(std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) == 6 && n == int(t.size())))
    return -1;
  if (y < 2004 || y > 2037 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return -1;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  const long long at = static_cast<long long>(timegm(&tm));
  std::tm back{};
  const std::time_t tt = static_cast<std::time_t>(at);
  if (!gmtime_r(&tt, &back) || back.tm_mday != d) return -1;  // 31 April and the like
  if (at < sim::Pwc::kCounterBase || at > sim::Pwc::kCounterBase + 0x3fffffffll) return -1;
  return at;
}

int bad_option(const char* what, const char* option, const char* value) {
  if (value)
    std::fprintf(stderr, "vireo-sim: %s '%s' for %s\n", what, value, option);
  else
    std::fprintf(stderr, "vireo-sim: %s %s\n", option, what);
  usage(stderr);
  return 2;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A whole file (empty when it cannot be read).
std::vector<std::uint8_t> read_all(const char* path) {
  std::vector<std::uint8_t> data;
  if (FILE* f = std::fopen(path, "rb")) {
    char b[65536];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) data.insert(data.end(), b, b + n);
    std::fclose(f);
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  harness::CamcorderOptions opts;
  double seconds = -1;
  bool pace = true;
  bool use_pty = false;
  bool pty_raw = false;
  bool screens_at_end = false;
  bool no_card = false;
  bool dc_in = false;
  bool fresh = false;
  bool backup_kernel = false;
  std::string nand_image, card_image, control_path, tap_name;
  int agent_port = -1;
  double card_mib = 4096;
  std::string mic, speaker, hdmi_audio;
  bool mic_once = false;
  static const char* const kWithValue[] = {"--cmdline", "--nand",       "--card",  "--card-size", "--time",
                                           "--screen",  "--control",    "--agent", "--clock",     "--mic",
                                           "--speaker", "--hdmi-audio", "--tap"};
  long long clock_at = -1;  // --clock: seconds since 1970
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool takes_value = false;
    for (const char* o : kWithValue) takes_value = takes_value || !std::strcmp(a, o);
    if (takes_value && i + 1 >= argc) return bad_option("needs a value", a, nullptr);
    if (takes_value && !*argv[i + 1]) return bad_option("empty value", a, argv[i + 1]);
    if (!std::strcmp(a, "--cmdline")) {
      opts.cmdline = argv[++i];
      opts.cmdline_given = true;
    } else if (!std::strcmp(a, "--nand")) {
      nand_image = argv[++i];
    } else if (!std::strcmp(a, "--card")) {
      card_image = argv[++i];
    } else if (!std::strcmp(a, "--card-size")) {
      if (!parse_amount(argv[++i], &card_mib) || card_mib < 1 || card_mib > 2097152)
        return bad_option("bad size", a, argv[i]);
    } else if (!std::strcmp(a, "--clock")) {
      clock_at = parse_clock(argv[++i]);
      if (clock_at < 0) return bad_option("bad date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], 2004-2037)", a, argv[i]);
    } else if (!std::strcmp(a, "--dc-in")) {
      dc_in = true;
    } else if (!std::strcmp(a, "--no-card")) {
      no_card = true;
    } else if (!std::strcmp(a, "--fresh")) {
      fresh = true;
    } else if (!std::strcmp(a, "--backup-kernel")) {
      backup_kernel = true;
    } else if (!std::strcmp(a, "--control")) {
      control_path = argv[++i];
    } else if (!std::strcmp(a, "--agent")) {
      double p = -1;
      if (!parse_amount(argv[++i], &p) || p < 0 || p > 65535 || p != static_cast<int>(p))
        return bad_option("bad port", a, argv[i]);
      agent_port = static_cast<int>(p);
    } else if (!std::strcmp(a, "--time")) {
      if (!parse_amount(argv[++i], &seconds)) return bad_option("bad number of seconds", a, argv[i]);
    } else if (!std::strcmp(a, "--tap")) {
      tap_name = argv[++i];
      opts.ethernet = true;
    } else if (!std::strcmp(a, "--no-pace")) {
      pace = false;
    } else if (!std::strcmp(a, "--pty")) {
      use_pty = true;
    } else if (!std::strcmp(a, "--pty-raw")) {
      pty_raw = true;
    } else if (!std::strcmp(a, "--screen")) {
      g_screen_prefix = argv[++i];
      screens_at_end = true;
    } else if (!std::strcmp(a, "--mic")) {
      mic = argv[++i];
    } else if (!std::strcmp(a, "--mic-once")) {
      mic_once = true;
    } else if (!std::strcmp(a, "--speaker")) {
      speaker = argv[++i];
    } else if (!std::strcmp(a, "--hdmi-audio")) {
      hdmi_audio = argv[++i];
    } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "vireo-sim: unknown argument '%s'\n", a);
      usage(stderr);
      return 2;
    }
  }
  if (pty_raw && !use_pty) {
    std::fprintf(stderr, "vireo-sim: --pty-raw without --pty\n");
    usage(stderr);
    return 2;
  }
  if (no_card && !card_image.empty()) {
    std::fprintf(stderr, "vireo-sim: --card and --no-card together\n");
    usage(stderr);
    return 2;
  }
  // A sound the microphone cannot take, or an output file that cannot be
  // written, is refused before anything starts.
  if (!mic.empty()) {
    sim::WavPcm pcm;
    const std::string e = simprog::SoundIo::load_sound(mic, pcm);
    if (!e.empty()) {
      std::fprintf(stderr, "vireo-sim: --mic %s\n", e.c_str());
      return 2;
    }
  }
  for (const std::string* out : {&speaker, &hdmi_audio}) {
    sim::WavWriter w;
    const std::string e = out->empty() ? std::string() : w.open(*out);
    if (!e.empty()) {
      std::fprintf(stderr, "vireo-sim: %s %s\n", out == &speaker ? "--speaker" : "--hdmi-audio", e.c_str());
      return 2;
    }
  }

  // The images: given, or the state directory's. --fresh drops the state
  // directory's (unless another run holds them).
  auto drop = [](const std::string& path) {
    if (!exists(path)) return true;
    std::string e;
    const int fd = simprog::lock_image(path, &e);
    if (fd < 0) {
      std::fprintf(stderr, "vireo-sim: %s\n", e.c_str());
      return false;
    }
    unlink(path.c_str());
    close(fd);
    return true;
  };
  if (nand_image.empty() || (card_image.empty() && !no_card)) {
    std::string error;
    const std::string dir = simprog::state_dir(&error);
    if (dir.empty() || !(error = simprog::make_dirs(dir)).empty()) {
      std::fprintf(stderr, "vireo-sim: %s\n", error.c_str());
      return 1;
    }
    if (nand_image.empty()) {
      nand_image = dir + "/nand.img";
      if (fresh && !drop(nand_image)) return 1;
    }
    if (card_image.empty() && !no_card) {
      card_image = dir + "/card.img";
      if (fresh && !drop(card_image)) return 1;
    }
  }
  if (!exists(nand_image)) {
    // A new camcorder: a clock kept for an image that is gone is not its.
    unlink(simprog::rtc_state_path(nand_image).c_str());
    // The build's HAL, kernel, DSP and ROMFS partitions go in, as the
    // factory programs them.
    const std::vector<std::uint8_t> dsp = read_all(VIREO_DSP_PARTITION);
    const std::vector<std::uint8_t> romfs = read_all(VIREO_ROMFS_PARTITION);
    const std::vector<std::uint8_t> kernel = read_all(VIREO_KERNEL_PARTITION);
    const std::vector<std::uint8_t> hal = read_all(VIREO_HAL_PARTITION);
    // The boot images go in with a kernel that can run from its partition
    // (the sanitizer build's is a placeholder: its camcorder starts the
    // build's kernel file directly).
    const bool bootable = !kernel.empty() && !hal.empty() && !fwimg::is_placeholder(kernel);
    const std::vector<std::uint8_t> bst = bootable ? read_all(VIREO_BST_PARTITION) : std::vector<std::uint8_t>{};
    const std::vector<std::uint8_t> bld = bootable ? read_all(VIREO_BLD_PARTITION) : std::vector<std::uint8_t>{};
    const std::string e = simprog::create_nand_image(nand_image, dsp, romfs, kernel, hal, bst, bld, backup_kernel);
    if (!e.empty()) {
      std::fprintf(stderr, "vireo-sim: %s\n", e.c_str());
      return 1;
    }
    std::fprintf(stderr, "vireo-sim: new NAND image %s (factory-fresh%s%s%s%s%s)%s\n", nand_image.c_str(),
                 dsp.empty() ? "; no DSP partition at " VIREO_DSP_PARTITION : ", with the build's DSP partition",
                 romfs.empty() ? "; no ROMFS at " VIREO_ROMFS_PARTITION : ", ROMFS",
                 kernel.empty() ? "; no kernel partition at " VIREO_KERNEL_PARTITION : ", kernel",
                 backup_kernel && !kernel.empty() ? ", backup kernel" : "",
                 hal.empty() ? "; no HAL partition at " VIREO_HAL_PARTITION : " and HAL",
                 bst.empty() || bld.empty() ? "" : "; it boots through its bootstrap and boot loader");
  }
  std::string lock_error;
  if (simprog::lock_image(nand_image, &lock_error) < 0) {
    std::fprintf(stderr, "vireo-sim: %s\n", lock_error.c_str());
    return 1;
  }
  opts.nand_image = nand_image;
  std::unique_ptr<sim::SdCard> card;
  int card_lock = -1;
  if (!no_card) {
    if (!exists(card_image)) {
      const std::uint64_t bytes = static_cast<std::uint64_t>(card_mib * 1048576.0) & ~std::uint64_t(511);
      const std::string e = simprog::create_card_image(card_image, bytes);
      if (!e.empty()) {
        std::fprintf(stderr, "vireo-sim: %s\n", e.c_str());
        return 1;
      }
      std::fprintf(stderr, "vireo-sim: new blank card image %s (%.0f MiB; 'format d' formats it)\n", card_image.c_str(),
                   card_mib);
    }
    std::string error = simprog::check_card_image(card_image);
    if (error.empty() && (card_lock = simprog::lock_image(card_image, &error)) >= 0)
      card = harness::open_card_image(card_image, 0, &error);
    if (!card) {
      std::fprintf(stderr, "vireo-sim: %s\n", error.c_str());
      return 1;
    }
  }

  simprog::ControlSocket sock;
  if (!control_path.empty()) {
    const std::string e = sock.open(control_path);
    if (!e.empty()) {
      std::fprintf(stderr, "vireo-sim: control socket %s\n", e.c_str());
      return 1;
    }
  }
  simprog::AgentSocket agent;
  if (agent_port >= 0) {
    const std::string e = agent.open(static_cast<uint16_t>(agent_port));
    if (!e.empty()) {
      std::fprintf(stderr, "vireo-sim: agent socket %s\n", e.c_str());
      return 1;
    }
    std::fprintf(stderr, "vireo-sim: debug agent on 127.0.0.1:%u\n", static_cast<unsigned>(agent.port()));
  }
  simprog::TapDevice tap;
  if (!tap_name.empty()) {
    const std::string e = tap.open(tap_name);
    if (!e.empty()) {
      std::fprintf(stderr, "vireo-sim: tap device %s\n", e.c_str());
      return 1;
    }
  }
  PtyConsole pty;
  RawTerminal term;
  Console con;
  Keyboard console_keys;  // the console's terminal
  Keyboard own_keys;      // with --pty: the terminal the program runs in
  own_keys.console = false;
  own_keys.open = false;
  if (use_pty) {
    if (!pty.open()) {
      std::fprintf(stderr, "vireo-sim: no pseudo-terminal: %s\n", std::strerror(errno));
      return 1;
    }
    con.pty = &pty;
    console_keys.fd = pty.master;
    console_keys.sim_keys = !pty_raw;
    // The program's own terminal takes the simulator's command line (Ctrl-],
    // and Ctrl-\ for the screens); Ctrl-C still ends the program there.
    own_keys.open = true;
    term.enable(true);
  } else {
    term.enable(false);
  }
  simprog::Control* control_of_console = nullptr;  // set once the control is made
  opts.console = [&con, &control_of_console](char c) {
    con.from_camcorder(c);
    if (control_of_console) control_of_console->console_char(c);
  };
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_stop_signal);
  std::signal(SIGPIPE, SIG_IGN);

  harness::Camcorder cam(opts);
  simprog::Control control(cam);
  control_of_console = &control;
  control.sound().set_mic_once(mic_once);
  if (!mic.empty()) control.sound().set_mic(mic);
  if (!speaker.empty()) control.sound().set_speaker(speaker);
  if (!hdmi_audio.empty()) control.sound().set_hdmi_audio(hdmi_audio);
  if (card) control.set_card(std::move(card), card_image, true, card_lock);
  if (dc_in) cam.set_dc_in(true);
  if (tap.is_open()) cam.eth().attach([&tap](const std::vector<std::uint8_t>& f) { tap.send(f); });
  // The clock: set by --clock, else it goes on from where it was when this
  // camcorder last ran; a new camcorder's (a new NAND image) was never set.
  const std::string rtc_path = simprog::rtc_state_path(nand_image);
  if (clock_at >= 0) {
    cam.pwc().set_calendar(clock_at);
  } else {
    const std::string line = simprog::read_rtc_state(rtc_path);
    if (line.empty() || !cam.pwc().set_state(line)) {
      if (!line.empty())
        std::fprintf(stderr, "vireo-sim: %s: not a clock state, the clock starts unset\n", rtc_path.c_str());
      cam.pwc().remove_battery();
    }
  }
  if (!cam.power_on()) {
    std::fprintf(stderr, "vireo-sim: %s\n", cam.load_error().c_str());
    return 1;
  }

  // Pacing keeps virtual time at pace_virtual + (wall time since pace_wall).
  auto pace_wall = std::chrono::steady_clock::now();
  sim::Time pace_virtual = 0;
  bool was_paced = pace;
  const sim::Time limit = seconds < 0 ? sim::kNever : static_cast<sim::Time>(seconds * 1e6);
  sim::Time off_time = 0;  // virtual time spent with the power off
  auto total = [&] { return cam.machine().uptime_base() + cam.machine().now() + off_time; };
  auto answer = [&](const std::string& line) {
    return control.quit_requested() ? std::string("error: quitting") : control.execute(line);
  };
  sim::RunResult r = sim::RunResult::TimeLimit;
  // With a network attached the slices are short: each answer of a host
  // there waits for the next slice.
  const sim::Time kSlice = tap.is_open() ? sim::kMs : 10 * sim::kMs;
  constexpr sim::Time kQuiet = 300 * sim::kMs;  // at the prompt, this long without output
  uint64_t quiet_shown = ~uint64_t{0};
  sim::Time quiet_since = 0;
  while (total() < limit && !g_stop_signal) {
    if (!pump_input(cam, control, con, console_keys) || !pump_input(cam, control, con, own_keys)) break;
    sock.poll(answer);
    agent.poll(cam.machine().dcc());
    tap.pump([&cam](const std::vector<std::uint8_t>& f) { (void)cam.eth().receive(f); });
    if (control.quit_requested()) break;
    const sim::Time slice = std::min(kSlice, limit - total());
    if (cam.machine().powered()) {
      r = control.run_for(slice);
    } else {
      off_time += slice;
      cam.pwc().pass_time(slice);
      r = sim::RunResult::TimeLimit;
      if (!pace) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fflush(stdout);
    if (use_pty) pty.flush();
    if (r == sim::RunResult::Halted || r == sim::RunResult::Deadlock) break;
    if (r == sim::RunResult::PoweredOff) {
      cam.power_cut();
      con.out(control.take_cut_at_write() ? "\r\nvireo-sim: the power was cut at the card's write\r\n"
                                          : "\r\nvireo-sim: the camcorder switched itself off\r\n");
      if (!sock.is_open()) break;  // only the control channel can switch it on again
      continue;
    }
    if (r == sim::RunResult::Reset) {
      if (!cam.power_on()) break;
      continue;
    }
    // While a host program is connected to the debug agent, time is paced
    // even under --no-pace: the firmware times that program's answers in
    // virtual time (acknowledgements, retries) and the program answers in
    // wall time, so idle virtual time must not run ahead of it.
    const bool paced = pace || agent.has_client() || tap.is_open();
    if (paced && !was_paced) {
      pace_wall = std::chrono::steady_clock::now();
      pace_virtual = total();
    }
    was_paced = paced;
    if (paced) {
      const auto due = pace_wall + std::chrono::microseconds(total() - pace_virtual);
      std::this_thread::sleep_until(due);
    }
    // At the end of the input (a pipe or a file), the program ends once the
    // firmware has read everything and its shell shows the prompt again
    // (or has shown a prompt after every line typed, should log lines have
    // followed it), with no more output for a while — unless the control
    // channel may still send commands. --time still bounds the run.
    if (!con.input_open && !sock.is_open() && agent_port < 0 && !con.commanding) {
      const bool answered = con.at_prompt() || con.prompts > con.lines_typed;
      if (cam.typed_all_read() && answered && con.shown == quiet_shown) {
        if (total() - quiet_since >= kQuiet) break;
      } else {
        quiet_shown = con.shown;
        quiet_since = total();
      }
    }
  }
  if (r != sim::RunResult::Halted && r != sim::RunResult::Deadlock) switch_off(cam, con);
  {
    const std::string e = simprog::write_rtc_state(rtc_path, cam.pwc().state());
    if (!e.empty()) std::fprintf(stderr, "vireo-sim: the clock's state is not kept: %s\n", e.c_str());
  }
  std::fflush(stdout);
  if (use_pty) pty.flush();
  if (screens_at_end) write_screens(cam, con);
  if (r == sim::RunResult::Halted || r == sim::RunResult::Deadlock) {
    std::fprintf(stderr, "\nvireo-sim: %s\n", sim::run_result_name(r));
    if (!cam.boot_error().empty()) std::fprintf(stderr, "vireo-sim: %s\n", cam.boot_error().c_str());
    std::fprintf(stderr, "%s", cam.machine().last_report().c_str());
    return 1;
  }
  return 0;
}
