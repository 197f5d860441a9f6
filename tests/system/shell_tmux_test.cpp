// The simulator driven as a person would: in a tmux pane over its terminal,
// keys sent with send-keys, the screen read with capture-pane. The
// simulator paces virtual time to the wall clock here, so the waits below
// are bounds in wall time (generous; nothing measures speed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A state directory of the test's own (the simulator keeps its images
// there), removed when the test program ends.
std::string state_home() {
  static std::vector<std::string> made;
  const char* tmp = std::getenv("TMPDIR");
  std::string t = std::string(tmp ? tmp : "/tmp") + "/vireo_tmux_XXXXXX";
  if (!mkdtemp(t.data())) return "/tmp";
  if (made.empty())
    std::atexit([] {
      for (const std::string& d : made) std::system(("rm -rf '" + d + "'").c_str());
    });
  made.push_back(t);
  return t;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class Tmux {
 public:
  Tmux() : socket_("vireo-shell-test-" + std::to_string(getpid())) {}
  ~Tmux() { tmux("kill-server"); }
  int tmux(const std::string& args) {
    return std::system(("tmux -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
  }
  // The pane with the last 600 lines of its history (the start-up log,
  // with the sensor's start, runs past 200 lines).
  std::string screen() { return run("tmux -L " + socket_ + " capture-pane -p -t shell -S -600"); }
  // Waits until the screen satisfies pred; false after `seconds` (the
  // camcorder runs paced: on a loaded machine its start-up takes minutes).
  template <typename Pred>
  bool wait(Pred pred, int seconds = 180) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred(screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pred(screen());
  }
  void keys(const std::string& literal) { tmux("send-keys -t shell -l '" + literal + "'"); }
  void key(const std::string& name) { tmux("send-keys -t shell " + name); }

 private:
  std::string socket_;
};

int count_lines(const std::string& screen, const std::string& line) {
  std::istringstream in(screen);
  std::string l;
  int n = 0;
  while (std::getline(in, l)) {
    while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.pop_back();
    if (l == line) ++n;
  }
  return n;
}

// Lines ending with the text: a command line echoed after its prompt, also
// when a log line of the camcorder came between the prompt and the echo.
int count_lines_ending(const std::string& screen, const std::string& tail) {
  std::istringstream in(screen);
  std::string l;
  int n = 0;
  while (std::getline(in, l)) {
    while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.pop_back();
    if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) ++n;
  }
  return n;
}

// On the factory-fresh NAND of a new state directory the storage task
// formats A: and G: and says so; the shell shows its first prompt after
// that, and the application logs its boot splash until the second start-up
// phase has loaded its calibration. As a person would, this waits for
// those lines and the prompt, then Enter shows the prompt again.
bool wait_until_started(Tmux& t) {
  if (!t.wait([](const std::string& s) {
        return s.find("a:\\>") != std::string::npos &&
               s.find("A drive is not formatted: format a") != std::string::npos &&
               s.find("G drive is not formatted: format g") != std::string::npos &&
               s.find("DemoApp load calib done") != std::string::npos;
      }))
    return false;
  const int prompts = count_lines(t.screen(), "a:\\>");
  t.key("Enter");
  return t.wait([&](const std::string& s) { return count_lines(s, "a:\\>") == prompts + 1; });
}

TEST(ShellTmux, PromptCommandOutputAndHistoryRecall) {
  ASSERT_EQ(std::system("command -v tmux >/dev/null 2>&1"), 0) << "tmux is needed for this test (apt-get install tmux)";
  Tmux t;
  ASSERT_EQ(t.tmux("new-session -d -s shell -x 160 -y 50 'XDG_STATE_HOME=" + state_home() + " " + VIREO_SIM_PATH +
                   " --no-card'"),
            0);
  ASSERT_TRUE(wait_until_started(t)) << t.screen();
  t.keys("echo hello from tmux");
  t.key("Enter");
  ASSERT_TRUE(t.wait([](const std::string& s) { return count_lines(s, "hello from tmux") == 1; })) << t.screen();
  // Up recalls the line; Enter runs it again.
  t.key("Up");
  t.key("Enter");
  ASSERT_TRUE(t.wait([](const std::string& s) { return count_lines(s, "hello from tmux") == 2; })) << t.screen();
  EXPECT_EQ(count_lines_ending(t.screen(), "echo hello from tmux"), 2) << t.screen();
  t.keys("ps");
  t.key("Enter");
  EXPECT_TRUE(t.wait([](const std::string& s) { return s.find("Host Control Manager") != std::string::npos; }))
      << t.screen();
}

// The simulator's own command line as a person uses it at the terminal:
// Ctrl-] and commands, each with its one-line answer, until an empty line
// goes back to the console; Ctrl-] twice ends the program.
TEST(ShellTmux, CommandLineAfterTheEscapeKey) {
  ASSERT_EQ(std::system("command -v tmux >/dev/null 2>&1"), 0) << "tmux is needed for this test (apt-get install tmux)";
  Tmux t;
  ASSERT_EQ(t.tmux("new-session -d -s shell -x 160 -y 50 'XDG_STATE_HOME=" + state_home() + " " + VIREO_SIM_PATH +
                   " --no-card'"),
            0);
  ASSERT_TRUE(wait_until_started(t)) << t.screen();
  t.key("C-]");
  t.keys("time");
  t.key("Enter");
  ASSERT_TRUE(t.wait([](const std::string& s) {
    return s.find("vireo-sim> time") != std::string::npos && s.find("\nok ") != std::string::npos;
  })) << t.screen();
  t.keys("card eject");
  t.key("Enter");
  ASSERT_TRUE(t.wait([](const std::string& s) { return s.find("error: card eject") != std::string::npos; }))
      << t.screen();
  // An empty line: back on the console.
  t.key("Enter");
  t.keys("echo back on the console");
  t.key("Enter");
  ASSERT_TRUE(t.wait([](const std::string& s) { return count_lines(s, "back on the console") == 1; })) << t.screen();
  t.key("C-]");
  t.key("C-]");
  EXPECT_TRUE(t.wait([&](const std::string&) { return t.tmux("has-session -t shell") != 0; }, 30))
      << "the program ends\n"
      << t.screen();
}

// The console on a pseudo-terminal: the simulator prints its name, a
// terminal program opens it and talks to the shell.
TEST(ShellPty, ConsoleOnAPseudoTerminal) {
  FILE* p = popen(
      ("sh -c 'echo $$; XDG_STATE_HOME=" + state_home() + " exec " + VIREO_SIM_PATH + " --pty --no-card'").c_str(),
      "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  const pid_t pid = static_cast<pid_t>(std::atoi(line));
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  std::string name(line);
  const std::string head = "vireo-sim: console on ";
  ASSERT_EQ(name.compare(0, head.size(), head), 0) << name;
  name = name.substr(head.size());
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  const int fd = open(name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << name;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  std::string seen;
  auto read_until = [&](const std::string& text, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 100) > 0) {
        char b[512];
        const ssize_t n = read(fd, b, sizeof b);
        for (ssize_t i = 0; i < n; ++i)
          if (b[i] != '\0') seen.push_back(b[i]);
      }
    }
    return seen.find(text) != std::string::npos;
  };
  // The prompt, then the record screen ready (its start-up writes to the
  // console meanwhile, among the command's output).
  const bool prompt = read_until("a:\\> ", 60) && read_until("app_timer_unregister(5)", 60);
  if (prompt) {
    const std::string cmd = "echo over the pty\r";
    EXPECT_EQ(write(fd, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
    EXPECT_TRUE(read_until("\r\nover the pty\r\n", 30)) << seen;
  }
  close(fd);
  kill(pid, SIGTERM);
  pclose(p);
  EXPECT_TRUE(prompt) << seen;
}

}  // namespace

TEST(VireoSimOptions, BadOrMissingValuesPrintTheUsageAndExitWithStatus2) {
  const char* const bad[] = {"--time abc", "--time -5", "--time",    "--time 3x",          "--card-size zero",
                             "--nand",     "--nand ''", "--control", "--card x --no-card", "--bogus"};
  for (const char* args : bad) {
    SCOPED_TRACE(args);
    const std::string command = std::string(VIREO_SIM_PATH) + " " + args + " </dev/null 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(out.find("usage: vireo-sim"), std::string::npos) << out;
    EXPECT_EQ(out.find("tsrsh"), std::string::npos) << "the camcorder was started: " << out;
  }
}

// Input piped in before the shell runs waits until the camcorder reads it
// (more of it than the UART's receiver or the shell's type-ahead holds,
// within the driver's ring of 1,023 bytes); at the end of the input the
// program ends once the shell is back at its prompt, switching the
// camcorder off from there.
TEST(VireoSimInput, PipedInputIsReadWholeAndTheEndWaitsForThePrompt) {
  // The first command waits out the start-up's late log lines (the
  // calibration sites are loaded by their own task after the shell is up
  // and may print in the middle of an output line); the rest of the input
  // waits meanwhile.
  std::string script = "sleep 5\r";
  std::string want;
  for (int i = 0; i < 8; ++i) {
    const std::string word = "line" + std::to_string(i) + "_" + std::string(90, static_cast<char>('a' + i));
    script += "echo " + word + "\r";
    want += word + "\r\n";
  }
  script += "ver\r";
  const std::string dir = state_home();
  std::FILE* f = std::fopen((dir + "/in.txt").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(script.data(), 1, script.size(), f);
  std::fclose(f);
  const std::string command =
      "timeout 120 env XDG_STATE_HOME=" + dir + " " + VIREO_SIM_PATH + " --no-pace --no-card <" + dir + "/in.txt 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;  // 124: still running when timeout ended it
  // The application's log lines of the boot splash ("\x1b[NNm[text]\x1b[m\t"
  // and a line end) come between the echoed characters: taken out first.
  out = std::regex_replace(out, std::regex("\x1b\\[[0-9;]*m\\[[^\\]\r\n]*\\]\x1b\\[m\t\r\n"), "");
  // The middleware's lines (a DSP mode change at the end of the boot splash)
  // may come between an echoed command and its output: every output line
  // is taken where it stands.
  std::string shown;
  for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string l = out.substr(at, end - at);
    while (!l.empty() && l.front() == '\r') l.erase(0, 1);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.rfind("line", 0) == 0) shown += l + "\r\n";
  }
  EXPECT_EQ(shown, want) << out;
  EXPECT_NE(out.find("veziva: "), std::string::npos) << out;
  // Back at the prompt, the program switches the camcorder off with the
  // shell's poweroff, the last thing shown.
  const std::size_t off = out.rfind("poweroff yes\r");
  ASSERT_NE(off, std::string::npos) << out;
  EXPECT_EQ(out.substr(off >= 5 ? off - 5 : 0, 5), "a:\\> ") << out;
  EXPECT_NE(out.find("powering off...", off), std::string::npos) << out;
  EXPECT_EQ(out.find("\\> ", off), std::string::npos) << out;
  std::system(("rm -rf " + dir).c_str());
}
