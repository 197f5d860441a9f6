// Runs a shell command of an outside tool (ffmpeg, ffprobe, djpeg ...) and
// returns what it wrote on standard output, for tests that check our output
// with real tools.
#pragma once

#include <cstdio>
#include <string>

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

}  // namespace vtest
