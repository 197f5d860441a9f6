// vireo-sim run as a program: its console on a pipe, its control socket
// beside it, in a state directory of the caller's (XDG_STATE_HOME). Every
// wait is for what the console or the socket shows, bounded in wall time
// only against a run that hangs.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace systest {

// The directories new_dir made, removed with everything in them when the
// test program ends (a card image and a camcorder's home are hundreds of
// megabytes; hundreds of tests would fill the disk).
struct NewDirs {
  std::vector<std::string> made;
  ~NewDirs() {
    // A journey's home kept for a look afterwards stays whole.
    if (std::getenv("VIREO_JOURNEY_KEEP") != nullptr) return;
    for (const std::string& d : made) {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  }
};
inline NewDirs new_dirs;

// A new directory of its own in $TMPDIR (or /tmp), removed when the test
// program ends; "" when none can be made.
inline std::string new_dir(const char* prefix = "vireo_session_") {
  const char* tmp = std::getenv("TMPDIR");
  std::string t = std::string(tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (!mkdtemp(t.data())) return std::string();
  new_dirs.made.push_back(t);
  return t;
}

inline int connect_to(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// One run of the simulator program: its console on a pipe, its control
// socket beside it. A wait gives up after `wall_seconds` of wall time
// (a hung run), never sooner.
class SimRun {
 public:
  SimRun(const std::string& state_home, const std::vector<std::string>& args) {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return;
    signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to[0], STDIN_FILENO);
      dup2(from[1], STDOUT_FILENO);
      dup2(from[1], STDERR_FILENO);
      for (int fd : {to[0], to[1], from[0], from[1]}) close(fd);
      setenv("XDG_STATE_HOME", state_home.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(VIREO_SIM_PATH)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VIREO_SIM_PATH, argv.data());
      _exit(127);
    }
    close(to[0]);
    close(from[1]);
    in_ = to[1];
    out_ = from[0];
  }
  ~SimRun() {
    if (sock_ >= 0) close(sock_);
    if (in_ >= 0) close(in_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  SimRun(const SimRun&) = delete;
  SimRun& operator=(const SimRun&) = delete;

  pid_t pid() const { return exited_ ? -1 : pid_; }
  const std::string& shown() const { return shown_; }
  void set_wall_bound(int seconds) { wall_seconds_ = seconds; }
  int wall_bound() const { return wall_seconds_; }

  // Reads the console (and the socket, into its buffer) until pred() holds;
  // false when the program ends first or after the wall-time bound.
  bool read_until(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(wall_seconds_);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!read_some(100)) return pred();
    }
    return true;
  }
  bool until_text(const std::string& text, std::size_t from = 0) {
    return read_until([&] { return shown_.size() > from && shown_.find(text, from) != std::string::npos; });
  }
  void type(const std::string& text) { (void)!write(in_, text.data(), text.size()); }
  // The end of the program's input (as at the end of a piped script).
  void end_input() {
    close(in_);
    in_ = -1;
  }

  // Where the prompt after `from` begins (its drive letter at a line's
  // start), npos until it has come whole: the letter, the colon, the
  // backslash, ">" and the space, with whole log lines of other tasks
  // between any two of them (the console is shared; a task that prints
  // while the shell prints its prompt cuts it anywhere).
  // (A busy start-up prints some hundred lines between two characters.)
  static constexpr int kMaxCut = 1000;
  std::size_t prompt_after(std::size_t from) const {
    static constexpr char kRest[] = ":\\> ";
    for (std::size_t p = from; p < shown_.size(); ++p) {
      if (shown_[p] < 'a' || shown_[p] > 'z' || (p > 0 && shown_[p - 1] != '\n')) continue;
      std::size_t q = p + 1;
      bool whole = true;
      for (const char* c = kRest; *c && whole; ++c) {
        for (int lines = 0; q < shown_.size() && shown_[q] != *c && lines < kMaxCut; ++lines) {
          const std::size_t eol = shown_.find("\r\n", q);
          q = eol == std::string::npos ? shown_.size() : eol + 2;
        }
        whole = q < shown_.size() && shown_[q] == *c;
        ++q;
      }
      if (whole) return p;
    }
    return std::string::npos;
  }
  // Where the shell's echo of a typed `line` after `from` ends (just past
  // its last character), npos until it has come whole. The echo begins a
  // line or follows a prompt; whole log lines of other tasks may come
  // between any two of its characters, as in the prompt.
  std::size_t echo_after(std::size_t from, const std::string& line) const {
    if (line.empty()) return from;
    for (std::size_t p = from; p < shown_.size(); ++p) {
      const bool starts = p == 0 || shown_[p - 1] == '\n' || (p >= 2 && shown_[p - 2] == '>' && shown_[p - 1] == ' ');
      if (shown_[p] != line[0] || !starts) continue;
      std::size_t q = p + 1;
      bool whole = true;
      for (std::size_t i = 1; i < line.size() && whole; ++i) {
        for (int lines = 0; q < shown_.size() && shown_[q] != line[i] && lines < kMaxCut; ++lines) {
          const std::size_t eol = shown_.find("\r\n", q);
          q = eol == std::string::npos ? shown_.size() : eol + 2;
        }
        whole = q < shown_.size() && shown_[q] == line[i];
        ++q;
      }
      if (whole) return q;
    }
    return std::string::npos;
  }
  // A shell command line: the output between its echo and the next prompt.
  // The echo is found first: a prompt the console still had to show from
  // before (or a reply trailing its prompt) is not taken for this line's.
  // (A line of editing keys, such as the history's, echoes what they
  // recall: its first line break is taken.)
  std::string shell(const std::string& line) {
    const std::size_t from = shown_.size();
    const bool printable = std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; });
    type(line + "\r");
    std::size_t body = std::string::npos, prompt = std::string::npos;
    const bool ok = read_until([&] {
      const std::size_t echo = printable ? echo_after(from, line) : from;
      body = echo == std::string::npos ? echo : shown_.find("\r\n", echo);
      prompt = body == std::string::npos ? body : prompt_after(body);
      return prompt != std::string::npos;
    });
    answered_ = ok;
    if (!ok) {
      ADD_FAILURE() << "no prompt after '" << line << "'\n" << shown_.substr(from);
      return {};
    }
    // Up to the drive letter of the prompt ("a:\> ").
    return shown_.substr(body + 2, prompt >= body + 2 ? prompt - (body + 2) : 0);
  }
  // The same shell line until its output holds `want` (the medium may still
  // be coming up); false after 100 tries, or at once when the shell stops
  // answering. The tries are spaced by the camcorder's own clock (the
  // shell's sleep of 50 ms), so that they cover the same virtual time
  // however slowly the host runs the simulator.
  bool shell_until(const std::string& line, const std::string& want) {
    for (int i = 0; i < 100; ++i) {
      if (i && (shell("sleep 0.05"), !answered_)) return false;
      if (shell(line).find(want) != std::string::npos) return true;
      if (!answered_) return false;
    }
    return false;
  }
  // A command on the simulator's own command line (Ctrl-], the command,
  // then an empty line back to the console): its answer.
  std::string console_command(const std::string& cmd) {
    const std::size_t from = shown_.size();
    type("\x1d" + cmd + "\r\r");
    const std::string echo = "vireo-sim> " + cmd + "\r\n";
    std::size_t at = std::string::npos, end = std::string::npos;
    const bool ok = read_until([&] {
      at = shown_.find(echo, from);
      end = at == std::string::npos ? at : shown_.find("\r\n", at + echo.size());
      return end != std::string::npos;
    });
    if (!ok) {
      ADD_FAILURE() << "no answer to '" << cmd << "' on the console\n" << shown_.substr(from);
      return {};
    }
    return shown_.substr(at + echo.size(), end - at - echo.size());
  }
  // True once the camcorder has written to the console (anything but the
  // simulator's own "vireo-sim: " lines).
  bool camcorder_spoke() const {
    static const std::string own = "vireo-sim: ";
    for (std::size_t at = 0; at < shown_.size();) {
      const std::size_t n = std::min(own.size(), shown_.size() - at);
      if (shown_.compare(at, n, own, 0, n) != 0) return true;
      const std::size_t nl = shown_.find('\n', at);
      if (nl == std::string::npos) return false;
      at = nl + 1;
    }
    return false;
  }
  // A command on the control socket (connected on first use): its answer.
  // The simulator opens the socket before it powers the camcorder on, so
  // it is there once the camcorder has written to the console.
  std::string control(const std::string& path, const std::string& cmd) {
    if (sock_ < 0) {
      if (!read_until([&] { return camcorder_spoke(); })) {
        ADD_FAILURE() << "nothing from the camcorder on the console\n" << shown_;
        return {};
      }
      sock_ = connect_to(path);
      if (sock_ < 0) {
        ADD_FAILURE() << "cannot connect to " << path;
        return {};
      }
    }
    const std::string line = cmd + "\n";
    (void)!send(sock_, line.data(), line.size(), MSG_NOSIGNAL);
    if (!read_until([&] { return sock_in_.find('\n') != std::string::npos; })) {
      ADD_FAILURE() << "no answer to '" << cmd << "' on the socket\n"
                    << shown_.substr(shown_.size() - std::min<std::size_t>(shown_.size(), 4000));
      return {};
    }
    const std::size_t e = sock_in_.find('\n');
    const std::string answer = sock_in_.substr(0, e);
    sock_in_.erase(0, e + 1);
    return answer;
  }
  // The control socket given up (a PC program of its own takes it; the
  // next control() connects again).
  void disconnect() {
    if (sock_ >= 0) close(sock_);
    sock_ = -1;
    sock_in_.clear();
  }
  // Commands sent on the control socket in one write: the simulator takes
  // every line it has between two of its time slices, so all of them act at
  // one instant of virtual time. Their answers, in order ("" for a missing
  // one).
  std::vector<std::string> control_together(const std::string& path, const std::vector<std::string>& cmds) {
    std::vector<std::string> answers;
    // Connected first (control() connects on first use).
    if (cmds.empty() || (sock_ < 0 && control(path, "time").empty())) return answers;
    std::string lines;
    for (const std::string& c : cmds) lines += c + "\n";
    (void)!send(sock_, lines.data(), lines.size(), MSG_NOSIGNAL);
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      if (!read_until([&] { return sock_in_.find('\n') != std::string::npos; })) {
        ADD_FAILURE() << "no answer to '" << cmds[i] << "' on the socket";
        break;
      }
      const std::size_t e = sock_in_.find('\n');
      answers.push_back(sock_in_.substr(0, e));
      sock_in_.erase(0, e + 1);
    }
    answers.resize(cmds.size());
    return answers;
  }
  // Reads what the console and the socket have for up to `ms`; false when
  // the console has ended.
  bool read_some(int ms) {
    pollfd p[2] = {{out_, POLLIN, 0}, {sock_, POLLIN, 0}};
    if (poll(p, sock_ >= 0 ? 2 : 1, ms) <= 0) return true;
    char b[4096];
    if (p[0].revents) {
      const ssize_t n = read(out_, b, sizeof b);
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; ++i)
        if (b[i] != '\0') shown_.push_back(b[i]);
    }
    if (sock_ >= 0 && p[1].revents) {
      const ssize_t n = recv(sock_, b, sizeof b, 0);
      if (n <= 0) {
        close(sock_);
        sock_ = -1;
      } else {
        sock_in_.append(b, static_cast<std::size_t>(n));
      }
    }
    return true;
  }
  // Waits for the program's end (reading its console); its exit status, -1
  // when it has not ended in time.
  int finish() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(wall_seconds_);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        read_until([] { return false; });  // what is left in the pipe
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char b[4096];
        const ssize_t n = read(out_, b, sizeof b);
        for (ssize_t i = 0; i < n; ++i)
          if (b[i] != '\0') shown_.push_back(b[i]);
      }
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, sock_ = -1;
  int wall_seconds_ = 60;
  bool exited_ = false;
  bool answered_ = true;  // the last shell line got its prompt
  std::string shown_, sock_in_;
};

}  // namespace systest
