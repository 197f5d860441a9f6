// Instruction counts of whole programs under callgrind, for benchmarks
// whose CPU times are too noisy on a loaded machine to compare with a
// peer's: the count of a run is steady from run to run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

// True when valgrind can be run.
inline bool callgrind_available() { return std::system("valgrind --version >/dev/null 2>&1") == 0; }

// Instructions callgrind counts for a shell command (the "Collected" line
// of its log, written to log); -1 when the command fails.
inline long long callgrind_count(const std::string& command, const std::string& log) {
  const std::string cmd =
      "valgrind --tool=callgrind --callgrind-out-file=/dev/null " + command + " >/dev/null 2>" + log;
  if (std::system(cmd.c_str()) != 0) return -1;
  FILE* f = std::fopen(log.c_str(), "r");
  char line[512];
  long long count = -1;
  while (f && std::fgets(line, sizeof line, f)) {
    const char* p = std::strstr(line, "Collected : ");
    if (p) count = std::atoll(p + 12);
  }
  if (f) std::fclose(f);
  return count;
}

}  // namespace bench
