// The debug agent end to end: vireo-sim --agent with its console on a pipe,
// and tools/vireo-agent connected to it as a developer would use it: the
// virtual terminal shows what the camcorder writes to "/dev/vtty", a
// directory of the PC serves as the camcorder's "/host" (a script read from
// it, files written into it), and target memory is read. Bounded in wall
// time; the simulator runs unpaced, except while vireo-agent is connected
// (the firmware times the agent's answers). Between two vireo-agent runs
// its virtual time races ahead (a second of a loaded machine is minutes of
// it), so the simulator has no virtual-time limit: it ends with the test,
// killed in TearDown or by the kernel when the test process dies.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kWaitSeconds = 90;

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

pid_t spawn(const std::vector<std::string>& args, int in_fd, int out_fd, const std::string& state_home) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Never outlives the test.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
    if (in_fd >= 0) dup2(in_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(out_fd, STDERR_FILENO);
    if (!state_home.empty()) setenv("XDG_STATE_HOME", state_home.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

class AgentSession : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    char t[] = "/tmp/vireo_agent_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
    std::filesystem::create_directories(dir_ + "/state");
    std::filesystem::create_directories(dir_ + "/pc");
    int to[2], from[2];
    ASSERT_EQ(pipe(to), 0);
    ASSERT_EQ(pipe(from), 0);
    sim_ = spawn({VIREO_SIM_PATH, "--agent", "0", "--no-pace"}, to[0], from[1], dir_ + "/state");
    close(to[0]);
    close(from[1]);
    in_ = to[1];
    out_ = from[0];
    ASSERT_TRUE(read_until([&] { return shown_.find("debug agent on 127.0.0.1:") != std::string::npos; })) << shown_;
    port_ = std::atoi(shown_.c_str() + shown_.find("127.0.0.1:") + 10);
    ASSERT_GT(port_, 0);
    // The start-up goes on after the first prompt: the storage task brings
    // up A: and G: (formatting them on this fresh NAND) and until then the
    // shell's drive is offline. Enter shows the prompt again after that.
    ASSERT_TRUE(read_until([&] {
      return shown_.rfind("\\> ") != std::string::npos &&
             shown_.find("A drive is not formatted: format a") != std::string::npos &&
             shown_.find("G drive is not formatted: format g") != std::string::npos;
    })) << shown_;
    type("");
  }
  void TearDown() override {
    if (in_ >= 0) close(in_);
    if (sim_ > 0) {
      kill(sim_, SIGKILL);
      waitpid(sim_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    std::filesystem::remove_all(dir_);
  }

  bool read_until(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char b[4096];
      const ssize_t n = read(out_, b, sizeof b);
      if (n <= 0) return pred();
      for (ssize_t i = 0; i < n; ++i)
        if (b[i] != '\0') shown_.push_back(b[i]);
    }
    return true;
  }

  // Types a console line and waits for the prompt after it.
  void type(const std::string& line) {
    const size_t from = shown_.size();
    ASSERT_EQ(write(in_, (line + "\r").data(), line.size() + 1), static_cast<ssize_t>(line.size() + 1));
    ASSERT_TRUE(read_until([&] {
      const size_t p = shown_.rfind("\\> ");
      return p != std::string::npos && p > from + line.size();
    })) << shown_.substr(from);
  }

  // Starts vireo-agent with the commands; its output goes to a file. The
  // simulator is paced while the agent is connected, and on a loaded
  // machine it can fall seconds behind the wall clock: the agent awaits
  // each answer long enough for that, not the 3 s of a person at a desk.
  // A request the camcorder refuses goes unanswered, so a session that
  // expects one passes a short wait.
  pid_t agent(const std::vector<std::string>& commands, const std::string& out, int timeout_ms = 30000) {
    std::vector<std::string> args = {VIREO_AGENT_PATH, "--port", std::to_string(port_), "--timeout",
                                     std::to_string(timeout_ms)};
    args.insert(args.end(), commands.begin(), commands.end());
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn(args, -1, fd, "");
    close(fd);
    return pid;
  }
  static int finish(pid_t pid) {
    int st = 0;
    for (int i = 0; i < kWaitSeconds * 10; ++i) {
      if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -2;
  }

  std::string dir_, shown_;
  pid_t sim_ = -1;
  int in_ = -1, out_ = -1, port_ = 0;
};

TEST_F(AgentSession, ConsoleHostFilesBothWaysAndMemory) {
  const std::string pc = dir_ + "/pc";
  { std::ofstream(pc + "/copy.ash") << "echo copied from the PC > /host/back.txt\n"; }
  const std::string log = dir_ + "/agent1.txt";
  const pid_t a = agent({"files " + pc, "term", "expect hello 60000", "show"}, log);
  ASSERT_TRUE(read_until([&] { return read_file(log).find("terminal open") != std::string::npos; }) ||
              read_file(log).find("terminal open") != std::string::npos)
      << read_file(log);
  // The camcorder writes to its terminal, runs a script read from the PC
  // and writes a file of the PC.
  type("/host/copy.ash");
  type("ver > /host/sub.txt");
  type("echo hello through the agent > /dev/vtty");
  EXPECT_EQ(finish(a), 0) << read_file(log);
  const std::string out = read_file(log);
  EXPECT_NE(out.find("hello through the agent"), std::string::npos) << out;
  EXPECT_EQ(read_file(pc + "/back.txt"), "copied from the PC\n");
  EXPECT_FALSE(read_file(pc + "/sub.txt").empty());

  // A second session: memory. The first-level translation table entry of
  // the first peripheral window (0xd8000000 -> 0x60000000, device section).
  const std::string log2 = dir_ + "/agent2.txt";
  const pid_t b = agent({"probe", "read 0xc0113600 4", "get 0xc0110000 16384 " + dir_ + "/l1.bin"}, log2);
  EXPECT_EQ(finish(b), 0) << read_file(log2);
  const std::string out2 = read_file(log2);
  EXPECT_NE(out2.find("agent answers"), std::string::npos) << out2;
  EXPECT_NE(out2.find("c0113600: 12 0c 01 60"), std::string::npos) << out2;
  const std::string l1 = read_file(dir_ + "/l1.bin");
  ASSERT_EQ(l1.size(), 16384u);
  EXPECT_EQ(l1.substr(0xd80 * 4, 4), std::string("\x12\x0c\x01\x60", 4));
  // The kernel's objects of the running camcorder: its tasks with their
  // states (the browser's own task running, others waiting), its
  // semaphores.
  const std::string log4 = dir_ + "/agent4.txt";
  const pid_t d = agent({"tasks", "objects semaphore"}, log4);
  EXPECT_EQ(finish(d), 0) << read_file(log4);
  const std::string out4 = read_file(log4);
  EXPECT_NE(out4.find(" running "), std::string::npos) << out4;
  EXPECT_NE(out4.find(" waiting "), std::string::npos) << out4;
  EXPECT_NE(out4.find("ready queue:"), std::string::npos) << out4;
  EXPECT_NE(out4.find("semaphore 1:"), std::string::npos) << out4;
  // Outside DRAM and the register windows: refused.
  const std::string log3 = dir_ + "/agent3.txt";
  const pid_t c = agent({"read 0x00001000 4"}, log3, 1000);
  EXPECT_EQ(finish(c), 1);
  EXPECT_NE(read_file(log3).find("refused"), std::string::npos) << read_file(log3);
}

// The debugger service and the trace recorder of the running camcorder:
// a HAL entry called in a helper task (the 24 MHz reference clock), the
// recorder configured, started and dumped (empty: nothing feeds it
// without trace points), and a context attached to a task and stopped.
TEST_F(AgentSession, DebuggerCallsAndTraceRecorder) {
  const std::string log = dir_ + "/agent5.txt";
  const pid_t a = agent({"debug", "call hal:5", "trace config 4096 full", "trace start", "trace dump", "trace resume",
                         "trace stop", "trace reset"},
                        log);
  EXPECT_EQ(finish(a), 0) << read_file(log);
  const std::string out = read_file(log);
  EXPECT_NE(out.find("debugger connected (version 0x14000"), std::string::npos) << out;
  EXPECT_NE(out.find("returned 24000000 "), std::string::npos) << out;
  EXPECT_NE(out.find("trace recorder holds 128 records"), std::string::npos) << out;
  EXPECT_NE(out.find("0 records"), std::string::npos) << out;
  EXPECT_NE(out.find("trace stop done"), std::string::npos) << out;
  // A second session refuses a bad request and reports a stop at once.
  const std::string log2 = dir_ + "/agent6.txt";
  const pid_t b = agent({"debug", "attach 1 200", "go 1 10"}, log2);
  EXPECT_EQ(finish(b), 1) << read_file(log2);
  const std::string out2 = read_file(log2);
  EXPECT_NE(out2.find("attach refused (status -6)"), std::string::npos) << out2;
  EXPECT_NE(out2.find("context 1 running"), std::string::npos) << out2;
}

}  // namespace
