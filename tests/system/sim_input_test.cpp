// Console input of vireo-sim in bulk: scripts piped in and text pasted at
// once into its pseudo-terminal run every line, in order, once each,
// however much comes at a time (the simulated terminal honours the UART
// driver's flow control); at the end of piped input the program ends with
// status 0. Unpaced, in virtual time; every wait is bounded in wall time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string new_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string t = std::string(tmp ? tmp : "/tmp") + "/vireo_input_XXXXXX";
  return mkdtemp(t.data()) ? t : std::string();
}

// The words the shell printed for `echo WORD` lines: each output line that
// is the prefix and five digits (or starts with them and goes on with a
// log line).
std::vector<std::string> echoed_words(const std::string& out, const std::string& prefix) {
  // A typed line that another task's log lines cut after its "echo ": the
  // word it goes on with, at the start of a later line, is the rest of the
  // typed line, not the shell's answer.
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; (at = out.find("> echo ", at)) != std::string::npos; at += 7)
    if (out.compare(at + 7, prefix.size(), prefix) != 0) cuts.push_back(at);
  std::size_t cut = 0;
  std::vector<std::string> words;
  for (std::size_t at = 0; (at = out.find("\r\n" + prefix, at)) != std::string::npos;) {
    at += 2;
    const std::size_t end = out.find("\r\n", at);
    if (end == std::string::npos) break;
    if (cut < cuts.size() && cuts[cut] < at) {
      while (cut < cuts.size() && cuts[cut] < at) ++cut;
      at = end;
      continue;
    }
    std::string w = out.substr(at, end - at);
    // The console is shared: another task's log line (coloured, ESC [, or
    // plain, as the frame-rate monitor's) may follow the word on the same
    // line.
    if (w.size() > prefix.size() + 5 && (w[prefix.size() + 5] < '0' || w[prefix.size() + 5] > '9'))
      w.resize(prefix.size() + 5);
    if (w.size() == prefix.size() + 5 && w.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
      words.push_back(w);
    at = end;
  }
  return words;
}

std::string word(const std::string& prefix, int i) {
  char b[32];
  std::snprintf(b, sizeof b, "%s%05d", prefix.c_str(), i);
  return b;
}

// Every line runs once, in order: the words come back as numbered.
void expect_all_once_in_order(const std::vector<std::string>& got, const std::string& prefix, int lines,
                              const std::string& out) {
  ASSERT_EQ(got.size(), static_cast<std::size_t>(lines)) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  for (int i = 0; i < lines; ++i) {
    if (got[i] != word(prefix, i + 1)) {
      ADD_FAILURE() << "line " << i + 1 << " gave '" << got[i] << "'";
      return;
    }
  }
}

class PipedLines : public ::testing::TestWithParam<int> {};

// A script of N lines piped in (written whole before the camcorder starts):
// all run, in order, each once, and the program ends with status 0 after
// the last.
TEST_P(PipedLines, AllRunInOrderOnceAndTheProgramEndsAfterTheLast) {
  const int lines = GetParam();
  const std::string dir = new_dir();
  ASSERT_FALSE(dir.empty());
  std::string script;
  for (int i = 1; i <= lines; ++i) script += "echo " + word("n", i) + "\n";
  {
    std::FILE* f = std::fopen((dir + "/script.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(script.data(), 1, script.size(), f);
    std::fclose(f);
  }
  // On its DC adapter: a thousand lines (each kept in the history on A:,
  // the active storage, written back at every close) take longer than the
  // three minutes after which the camcorder on battery switches itself off.
  const std::string command = "timeout 900 env XDG_STATE_HOME=" + dir + " " + VIREO_SIM_PATH +
                              " --no-pace --no-card --dc-in --time 100000 <" + dir + "/script.txt 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "124: still running when timeout ended it";
  expect_all_once_in_order(echoed_words(out, "n"), "n", lines, out);
  EXPECT_NE(out.find("\r\n" + word("n", lines) + "\r\na:\\> "), std::string::npos) << "the prompt after the last";
  std::system(("rm -rf " + dir).c_str());
}

// Each piped run keeps the history of the runs before it: a:\\.history is
// read before the first line is stored, not written over.
TEST(PipedHistory, EachRunAddsToTheHistoryOfTheOnesBefore) {
  const std::string dir = new_dir();
  ASSERT_FALSE(dir.empty());
  auto run = [&](const std::string& script) {
    const std::string command = "printf '" + script + "' | timeout 300 env XDG_STATE_HOME=" + dir + " " +
                                VIREO_SIM_PATH + " --no-pace --no-card 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      EXPECT_EQ(pclose(p), 0) << out;
    }
    return out;
  };
  run("echo first run\\n");
  run("echo second run\\n");
  const std::string out = run("history\\n");
  const std::size_t first = out.find("echo first run\r\n"), second = out.find("echo second run\r\n");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second) << out;
  std::system(("rm -rf " + dir).c_str());
}

// 10,000 lines take a few minutes: set VIREO_LONG_INPUT=1 for them.
std::vector<int> line_counts() {
  if (std::getenv("VIREO_LONG_INPUT")) return {100, 1000, 10000};
  return {100, 1000};
}

INSTANTIATE_TEST_SUITE_P(Lines, PipedLines, ::testing::ValuesIn(line_counts()),
                         [](const ::testing::TestParamInfo<int>& i) { return "n" + std::to_string(i.param); });

// vireo-sim with its console on a pseudo-terminal (unpaced, on the DC
// adapter, the program's own terminal open and silent): *pid, and *fd on
// the console's terminal, raw; out_pipe and in_pipe are the program's own
// standard output and input.
void start_on_pty(const std::string& dir, int out_pipe[2], int in_pipe[2], pid_t* pid, int* fd) {
  ASSERT_EQ(pipe(out_pipe), 0);
  ASSERT_EQ(pipe(in_pipe), 0);
  *pid = fork();
  ASSERT_GE(*pid, 0);
  if (*pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    dup2(in_pipe[0], STDIN_FILENO);
    close(in_pipe[0]);
    close(in_pipe[1]);
    setenv("XDG_STATE_HOME", dir.c_str(), 1);
    execl(VIREO_SIM_PATH, VIREO_SIM_PATH, "--pty", "--no-pace", "--no-card", "--dc-in", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out_pipe[1]);
  close(in_pipe[0]);
  std::string head;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (head.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd q{out_pipe[0], POLLIN, 0};
    char c;
    if (poll(&q, 1, 100) > 0 && read(out_pipe[0], &c, 1) == 1) head.push_back(c);
  }
  const std::string tag = "vireo-sim: console on ";
  ASSERT_EQ(head.compare(0, tag.size(), tag), 0) << head;
  const std::string name = head.substr(tag.size(), head.find('\n') - tag.size());
  *fd = open(name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(*fd, 0) << name;
  termios t{};
  tcgetattr(*fd, &t);
  cfmakeraw(&t);
  tcsetattr(*fd, TCSANOW, &t);
}

// After `quit`: the program started by start_on_pty ends with status 0
// within a minute (its console kept drained meanwhile); then its
// terminals and pipes are closed and its directory removed.
void end_on_pty(const std::string& dir, int out_pipe[2], int in_pipe[2], pid_t pid, int fd) {
  int status = -1;
  for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) != pid; ++i) {
    pollfd q{fd, POLLIN, 0};  // keep the console drained
    char b[4096];
    if (poll(&q, 1, 50) > 0 && read(fd, b, sizeof b) <= 0) usleep(50000);
  }
  if (!WIFEXITED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program did not end after quit";
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  close(fd);
  close(out_pipe[0]);
  close(in_pipe[1]);
  std::system(("rm -rf " + dir).c_str());
}

// 64 KiB pasted into the console's pseudo-terminal in one write (lines
// ending in CR, as a terminal sends them): every line runs once, in order.
// Ctrl-] and `quit` on the same terminal end the program with status 0.
// The camcorder is on its DC adapter: the paste takes minutes of virtual
// time, after which a camcorder on battery switches itself off.
TEST(PtyPaste, SixtyFourKibInOneWriteAllRunInOrderOnce) {
  const std::string dir = new_dir();
  ASSERT_FALSE(dir.empty());
  int out_pipe[2], in_pipe[2];
  pid_t pid = -1;
  int fd = -1;
  ASSERT_NO_FATAL_FAILURE(start_on_pty(dir, out_pipe, in_pipe, &pid, &fd));

  std::string seen;
  auto read_until = [&](const std::string& text, std::size_t from, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seen.find(text, from) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 100) > 0) {
        char b[65536];
        const ssize_t n = read(fd, b, sizeof b);
        if (n > 0) seen.append(b, static_cast<std::size_t>(n));
      }
    }
    return seen.find(text, from) != std::string::npos;
  };
  ASSERT_TRUE(read_until("type 'help' for help\r\n\r\na:\\> ", 0, 60)) << seen;
  // The start-up's last line: the echoed lines below are not cut by the
  // start-up's log lines on the same console.
  ASSERT_TRUE(read_until("DemoApp load calib done", 0, 60)) << seen;
  std::string paste;
  int lines = 0;
  while (paste.size() + 12 <= 65536) paste += "echo " + word("p", ++lines) + "\r";
  paste.append(65536 - paste.size(), ' ');  // spaces on the last (empty) line: no command
  ASSERT_EQ(paste.size(), 65536u);
  const std::size_t from = seen.size();
  // The write goes on while the output is read (a pseudo-terminal holds
  // less than 64 KiB each way).
  ssize_t written = -1;
  std::thread writer([&] { written = write(fd, paste.data(), paste.size()); });
  const bool last = read_until("\r\n" + word("p", lines) + "\r\n", from, 600);
  writer.join();
  EXPECT_EQ(written, 65536);
  ASSERT_TRUE(last) << seen.substr(seen.size() > 4000 ? seen.size() - 4000 : 0);
  expect_all_once_in_order(echoed_words(seen.substr(from), "p"), "p", lines, seen);
  // The spaces end up on the shell's line; Ctrl-] and quit end the program.
  const std::string quit = "\x1dquit\r";
  EXPECT_EQ(write(fd, quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
  end_on_pty(dir, out_pipe, in_pipe, pid, fd);
}

// The console's last output before the program ends reaches a terminal
// that reads it late: the program does not close its pseudo-terminal
// (which hangs the terminal up and drops all its reader has not read)
// before the reader has taken it. Here the reader looks away for half a
// second after `quit`, while the camcorder switches itself off and the
// program ends at once behind it.
TEST(PtyEnd, TheLastOutputReachesAReaderThatReadsLate) {
  const std::string dir = new_dir();
  ASSERT_FALSE(dir.empty());
  int out_pipe[2], in_pipe[2];
  pid_t pid = -1;
  int fd = -1;
  ASSERT_NO_FATAL_FAILURE(start_on_pty(dir, out_pipe, in_pipe, &pid, &fd));
  std::string seen;
  // Reads until the text shows or the terminal hangs up (false then).
  auto read_until = [&](const std::string& text, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 100) <= 0) continue;
      char b[4096];
      const ssize_t n = read(fd, b, sizeof b);
      if (n <= 0) break;
      seen.append(b, static_cast<std::size_t>(n));
    }
    return seen.find(text) != std::string::npos;
  };
  ASSERT_TRUE(read_until("DemoApp load calib done", 60)) << seen;
  const std::string quit = "\x1dquit\r";
  ASSERT_EQ(write(fd, quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
  usleep(500000);
  const std::size_t from = seen.size();
  EXPECT_TRUE(read_until("\r\npoweroff yes\r\r\npowering off...\r\r\n", 60))
      << seen.substr(from > 2000 ? from - 2000 : 0);
  end_on_pty(dir, out_pipe, in_pipe, pid, fd);
}

}  // namespace
