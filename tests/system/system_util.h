// Small helpers of the whole-camcorder tests: scratch files, shell commands
// on the host, reading a host file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace systest {

// A scratch path of this test program: $TMPDIR (or /tmp), the prefix, the
// process id and the name.
inline std::string scratch(const std::string& prefix, const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/" + prefix + std::to_string(getpid()) + "_" + name;
}

// Runs a host command with the system directories on the path (mkfs.fat,
// fsck.fat); true when it exits 0.
inline bool sh(const std::string& cmd) {
  return std::system(("export PATH=\"$PATH:/sbin:/usr/sbin\"; " + cmd).c_str()) == 0;
}

// The whole file, or nothing.
inline std::string read_file(const std::string& path) {
  std::string t;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char b[4096];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) t.append(b, n);
    std::fclose(f);
  }
  return t;
}

}  // namespace systest
