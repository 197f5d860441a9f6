// Helpers of the file-system tests (see fs_tool.h).
#include "tests/fio/fs_tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fstest {

bool have_tool(const std::string& name) {
  const std::string cmd = "PATH=\"$PATH:/sbin:/usr/sbin\" command -v " + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

ToolResult run(const std::string& cmd) {
  ToolResult r;
  const std::string full = "PATH=\"$PATH:/sbin:/usr/sbin\" " + cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

ToolResult run_with_input(const std::string& cmd, const std::string& input) {
  const std::string in = scratch("tool_input.bin");
  write_file(in, input);
  ToolResult r;
  const std::string out = scratch("tool_output.bin");
  const std::string full = "PATH=\"$PATH:/sbin:/usr/sbin\" " + cmd + " <" + in + " >" + out + " 2>/dev/null";
  const int st = std::system(full.c_str());
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.output = read_file(out);
  return r;
}

namespace {

std::filesystem::path scratch_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return std::filesystem::path(tmp ? tmp : "/tmp") / ("vireo_fio_" + std::to_string(getpid()));
}

// The scratch directory goes when the test program ends.
struct ScratchCleaner {
  ~ScratchCleaner() {
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
  }
} scratch_cleaner;

}  // namespace

std::string scratch(const std::string& name) {
  const std::filesystem::path dir = scratch_dir();
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace fstest
