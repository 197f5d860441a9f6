// Helpers of the file-system tests: running the outside tools (iconv,
// fsck.fat, fsck.exfat, mtools) and image files in a scratch directory.
#pragma once

#include <string>
#include <vector>

namespace fstest {

struct ToolResult {
  int status = -1;     // exit status; -1 when it could not run
  std::string output;  // standard output and error
};

// True when the program is on the PATH (or in /sbin, /usr/sbin).
bool have_tool(const std::string& name);
// Runs a shell command line; its output is collected.
ToolResult run(const std::string& cmd);
// Runs a command with the bytes as its standard input; binary output.
ToolResult run_with_input(const std::string& cmd, const std::string& input);
// A fresh scratch file path for this test (removed by the test directory).
std::string scratch(const std::string& name);
// Writes and reads whole files.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

}  // namespace fstest
