// Runs a shell command of an outside tool (ffmpeg, ffprobe, djpeg ...) and
// returns what it wrote on standard output, for tests that check our output
// with real tools.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

namespace vtest {

enum class Stderr { kDrop, kKeep };

// Standard output of `cmd` (and its standard error with Stderr::kKeep);
// *rc, when given, gets pclose's status, -1 when the command could not start.
inline std::string shell_out(const std::string& cmd, int* rc = nullptr, Stderr err = Stderr::kKeep) {
  std::string out;
  FILE* p = popen((cmd + (err == Stderr::kDrop ? " 2>/dev/null" : " 2>&1")).c_str(), "r");
  if (!p) {
    if (rc) *rc = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int r = pclose(p);
  if (rc) *rc = r;
  return out;
}

// A run of an outside tool: its status (pclose's; -1 when it could not
// start), its standard output and, apart, its standard error.
struct ToolRun {
  int rc = -1;
  std::string out, err;
  bool ok() const { return rc == 0; }
};

inline ToolRun run_tool(const std::string& cmd) {
  ToolRun r;
  const char* tmp = std::getenv("TMPDIR");
  std::string errfile = std::string(tmp && *tmp ? tmp : "/tmp") + "/vtest_stderr_XXXXXX";
  const int fd = mkstemp(errfile.data());
  if (fd < 0) {
    r.err = "no temporary file for the tool's standard error";
    return r;
  }
  close(fd);
  if (FILE* p = popen(("{ " + cmd + "; } 2>'" + errfile + "'").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    r.rc = pclose(p);
  }
  if (FILE* f = std::fopen(errfile.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) r.err.append(buf, n);
    std::fclose(f);
  }
  std::remove(errfile.c_str());
  return r;
}

// True when the shell finds the program `name`.
inline bool have_tool(const std::string& name) {
  return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

// Why a run of the tool `name` (from the Debian package `package`) failed,
// for a test's failure message: that it is not installed only when it
// cannot be found; else the command, its status and the tool's own error
// output (its last 2000 bytes).
// The same for a command line of several tools, given as (tool, package).
inline std::string tools_failure(std::initializer_list<std::pair<const char*, const char*>> tools,
                                 const std::string& cmd, const ToolRun& r) {
  for (const auto& [name, package] : tools)
    if (!have_tool(name)) return std::string(name) + " is not installed (Debian package " + package + ")";
  std::string err = r.err.size() > 2000 ? "..." + r.err.substr(r.err.size() - 2000) : r.err;
  if (err.empty()) err = "(nothing on its standard error)";
  const std::string status = r.rc < 0            ? "could not start"
                             : WIFEXITED(r.rc)   ? "exit status " + std::to_string(WEXITSTATUS(r.rc))
                             : WIFSIGNALED(r.rc) ? "signal " + std::to_string(WTERMSIG(r.rc))
                                                 : "status " + std::to_string(r.rc);
  return "'" + cmd + "' failed (" + status + "): " + err;
}

inline std::string tool_failure(const std::string& name, const std::string& package, const std::string& cmd,
                                const ToolRun& r) {
  return tools_failure({{name.c_str(), package.c_str()}}, cmd, r);
}

// Runs the command of the tool `name`: its standard output; when it fails,
// an empty string, and *why (when still empty) gets tool_failure's text.
inline std::string run_noting(const std::string& name, const std::string& package, const std::string& cmd,
                              std::string* why, int* rc = nullptr) {
  const ToolRun r = run_tool(cmd);
  if (rc) *rc = r.rc;
  if (r.ok()) return r.out;
  if (why && why->empty()) *why = tool_failure(name, package, cmd, r);
  return {};
}

// Runs the command of the tool `name` (from the Debian package `package`):
// an empty string when it succeeded, else tool_failure's text.
inline std::string run_failure(const std::string& name, const std::string& package, const std::string& cmd) {
  const ToolRun r = run_tool(cmd);
  return r.ok() ? std::string() : tool_failure(name, package, cmd, r);
}

}  // namespace vtest

// In a test: the command of the tool `name` must succeed; when it fails,
// the test stops with what the tool said (or that it is not installed).
#define VTEST_ASSERT_TOOL_RUNS(name, package, cmd)                           \
  do {                                                                       \
    const std::string vtest_why_ = ::vtest::run_failure(name, package, cmd); \
    ASSERT_TRUE(vtest_why_.empty()) << vtest_why_;                           \
  } while (0)
