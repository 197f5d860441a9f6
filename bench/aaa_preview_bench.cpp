// The 3A loop's cost on the 1080p30 preview: vireo-sim (unpaced, no card,
// on the DC adapter) boots to its preview, waits there 8 s of virtual time
// and then 10 s more at the shell (sleep), with the 3A running (statistics
// every frame, their conversion, auto exposure and white balance and the
// exposure module's ticks) beside the same with AE and AWB switched off at
// the shell first (t ia2 -ae off, t ia2 -awb off: the statistics are still
// measured and converted). A run without the 10 s is taken off each, so
// the figure is the wall time per virtual second of preview alone. Prints
// the two figures (best of three runs, the kinds in turn) and their ratio.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/clock.h"

namespace {

constexpr int kPreviewSeconds = 10;

// The wall seconds of vireo-sim with `script` on its standard input in a
// fresh state directory; a negative value when the run failed.
double run_sim(const std::string& dir, const std::string& script) {
  const std::string state = dir + "/state", in = dir + "/script.txt";
  if (std::system(("rm -rf " + state + " && mkdir -p " + state).c_str()) != 0) return -1;
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(script.data(), 1, script.size(), f);
    std::fclose(f);
  } else {
    return -1;
  }
  const std::string cmd =
      "env XDG_STATE_HOME=" + state + " " VIREO_SIM_PATH " --no-pace --no-card --dc-in --time 100000 <" + in + " 2>&1";
  const double t0 = benchclock::now_s();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  const double wall = benchclock::now_s() - t0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.find("poweroff") == std::string::npos) {
    std::fprintf(stderr, "aaa_preview_bench: run failed:\n%s\n",
                 out.substr(out.size() > 2000 ? out.size() - 2000 : 0).c_str());
    return -1;
  }
  return wall;
}

void keep_best(double* best, double v) {
  if (v >= 0 && (*best < 0 || v < *best)) *best = v;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp ? tmp : "/tmp") + "/vireo_aaa_bench_XXXXXX";
  if (!mkdtemp(dir.data())) {
    std::fprintf(stderr, "aaa_preview_bench: no scratch directory\n");
    return 1;
  }
  const std::string warm = "sleep 8\r", more = "sleep " + std::to_string(kPreviewSeconds) + "\r";
  const std::string off = "t ia2 -ae off\rt ia2 -awb off\r";
  double on_long = -1, on_short = -1, off_long = -1, off_short = -1;
  constexpr int kRuns = 3;
  for (int i = 0; i < kRuns; ++i) {
    keep_best(&on_long, run_sim(dir, warm + more));
    keep_best(&on_short, run_sim(dir, warm));
    keep_best(&off_long, run_sim(dir, off + warm + more));
    keep_best(&off_short, run_sim(dir, off + warm));
  }
  std::system(("rm -rf " + dir).c_str());
  if (on_long < 0 || on_short < 0 || off_long < 0 || off_short < 0) return 1;
  const double with3a = (on_long - on_short) / kPreviewSeconds, without = (off_long - off_short) / kPreviewSeconds;
  std::printf("1080p30 preview in vireo-sim, wall time per virtual second (best of %d runs)\n", kRuns);
  std::printf("  %-52s %8.3f s\n", "statistics and 3A running", with3a);
  std::printf("  %-52s %8.3f s\n", "statistics only, AE and AWB off at the shell", without);
  std::printf("  ratio with/without 3A: %.2f\n", without > 0 ? with3a / without : 0.0);
  return 0;
}
