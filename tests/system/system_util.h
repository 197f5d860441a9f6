// Small helpers of the whole-camcorder tests: scratch files, shell commands
// on the host, reading a host file.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace systest {

// The scratch directory of this test program: in $TMPDIR (or /tmp), named
// by the process id, removed when the program ends.
inline std::string scratch_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/vireo_systest_" + std::to_string(getpid());
}
struct ScratchCleaner {
  ~ScratchCleaner() {
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
  }
};
inline ScratchCleaner scratch_cleaner;

// A scratch path of this test program: the prefix, the process id and the
// name in its scratch directory.
inline std::string scratch(const std::string& prefix, const std::string& name) {
  const std::string dir = scratch_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir + "/" + prefix + std::to_string(getpid()) + "_" + name;
}

// The record screen holds touches off for 2 s after its first preview of a
// power-on. Runs the camcorder until that preview and the return of touch
// behind it (the touch-enable timer's tick, which ends with the timer's
// removal); true when both came within the limit.
template <class Cam, class Time>
bool wait_touch_after_first_preview(Cam& cam, Time limit, std::size_t from = 0) {
  if (!cam.wait_for("App_Func_First_Preview()", limit, from)) return false;
  const auto first = cam.transcript().find("App_Func_First_Preview()", from);
  if (!cam.wait_for("HXC_Touch_Enable(1)", limit, first)) return false;
  return cam.wait_for("app_timer_unregister(5)", limit, cam.transcript().find("HXC_Touch_Enable(1)", first));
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

// fsck.fat -n on a card that was pulled while written: true when it finds
// nothing beyond what a pull leaves by nature (the dirty bit of a volume
// never unmounted, clusters taken by the write that no entry holds yet, a
// free-count hint not yet written back). Damage (cross-links, bad chains,
// sizes, directories) makes it false. Its report in *out.
inline bool fsck_clean_but_for_a_pull(const std::string& img, std::string* out) {
  const std::string rep = scratch("vireo_fsck_", "fsck.txt");
  sh("fsck.fat -n " + img + " >" + rep + " 2>&1");
  *out = read_file(rep);
  unlink(rep.c_str());
  static const char* const kLeftovers[] = {"fsck.fat ",
                                           "Reclaimed ",
                                           "Dirty bit is set.",
                                           " Automatically removing dirty bit.",
                                           "Free cluster summary wrong",
                                           "  Auto-correcting.",
                                           "Leaving filesystem unchanged."};
  bool summary = false;
  std::size_t at = 0;
  while (at < out->size()) {
    std::size_t e = out->find('\n', at);
    if (e == std::string::npos) e = out->size();
    const std::string line = out->substr(at, e - at);
    at = e + 1;
    if (line.empty()) continue;
    if (line.rfind(img + ": ", 0) == 0 && line.find(" files, ") != std::string::npos) {
      summary = true;
      continue;
    }
    bool known = false;
    for (const char* k : kLeftovers) known = known || line.rfind(k, 0) == 0;
    if (!known) return false;
  }
  return summary;
}

// An E-EDID image: the base block and a CTA-861 extension with an HDMI
// vendor block and a video data block of the given VICs.
inline std::vector<uint8_t> edid_with(const std::vector<uint8_t>& vics) {
  std::vector<uint8_t> e(256, 0);
  const uint8_t head[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  std::copy(head, head + 8, e.begin());
  e[8] = 0x10;  // manufacturer "DEL"-like id, any
  e[9] = 0xac;
  e[18] = 1;  // EDID 1.3
  e[19] = 3;
  e[126] = 1;  // one extension
  uint8_t* x = e.data() + 128;
  x[0] = 0x02;  // CTA-861
  x[1] = 3;
  size_t at = 4;
  x[at++] = uint8_t(0x40 | vics.size());  // video data block
  for (uint8_t v : vics) x[at++] = v;
  const uint8_t vsdb[] = {0x65, 0x03, 0x0c, 0x00, 0x10, 0x00};  // HDMI vendor block, address 1.0.0.0
  for (uint8_t b : vsdb) x[at++] = b;
  x[2] = uint8_t(at);  // no detailed timings after the data blocks
  for (size_t b = 0; b < 256; b += 128) {
    uint8_t sum = 0;
    for (size_t i = b; i < b + 127; ++i) sum = uint8_t(sum + e[i]);
    e[b + 127] = uint8_t(0x100 - sum);
  }
  return e;
}

}  // namespace systest
