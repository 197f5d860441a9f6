// The console shell's cost per line: 1,000 `echo` lines piped into
// vireo-sim (unpaced, no card, on the DC adapter), each kept in the
// history on the internal drive, beside the same lines with the history
// switched off first (the peer: what reading, running and echoing the
// lines cost alone) and beside a run without lines (power-on to the
// prompt and the switch-off, which both runs also pay). Prints wall and
// CPU seconds of each run (best of five, the three kinds in turn) and the ratios; the goal is the
// thousand lines in under 1.5 s of wall time.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/clock.h"

namespace {

struct Run {
  double wall = 1e9, cpu = 1e9;
  bool ok = false;
};

// vireo-sim with `script` on its standard input, in a fresh state
// directory (a new NAND each time); ok when every line was echoed.
Run run_sim(const std::string& dir, const std::string& script, int lines) {
  const std::string state = dir + "/state", in = dir + "/script.txt";
  if (std::system(("rm -rf " + state + " && mkdir -p " + state).c_str()) != 0) return {};
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(script.data(), 1, script.size(), f);
    std::fclose(f);
  } else {
    return {};
  }
  const std::string cmd =
      "env XDG_STATE_HOME=" + state + " " VIREO_SIM_PATH " --no-pace --no-card --dc-in --time 100000 <" + in + " 2>&1";
  const double cpu0 = benchclock::children_cpu();
  const double t0 = benchclock::now_s();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  Run r;
  r.wall = benchclock::now_s() - t0;
  r.cpu = benchclock::children_cpu() - cpu0;
  char last[32];
  std::snprintf(last, sizeof last, "\r\nn%05d\r\n", lines);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && (lines == 0 || out.find(last) != std::string::npos);
  if (!r.ok)
    std::fprintf(stderr, "shell_lines_bench: run failed:\n%s\n",
                 out.substr(out.size() > 2000 ? out.size() - 2000 : 0).c_str());
  return r;
}

// The better of two runs' figures, wall and CPU each.
void keep_best(Run* best, const Run& r) {
  best->ok = r.ok;
  if (r.wall < best->wall) best->wall = r.wall;
  if (r.cpu < best->cpu) best->cpu = r.cpu;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp ? tmp : "/tmp") + "/vireo_shell_bench_XXXXXX";
  if (!mkdtemp(dir.data())) {
    std::fprintf(stderr, "shell_lines_bench: no scratch directory\n");
    return 1;
  }
  constexpr int kLines = 1000, kRuns = 5;
  std::string lines;
  for (int i = 1; i <= kLines; ++i) {
    char b[32];
    std::snprintf(b, sizeof b, "echo n%05d\n", i);
    lines += b;
  }
  // The three runs take turns, so that a busy host weighs on each alike.
  Run kept, off, none;
  for (int i = 0; i < kRuns; ++i) {
    keep_best(&kept, run_sim(dir, lines, kLines));
    keep_best(&off, run_sim(dir, "history off\n" + lines, kLines));
    keep_best(&none, run_sim(dir, "", 0));
    if (!kept.ok || !off.ok || !none.ok) break;
  }
  std::system(("rm -rf " + dir).c_str());
  if (!kept.ok || !off.ok || !none.ok) return 1;
  std::printf("%d piped shell lines through vireo-sim (best of %d runs)\n", kLines, kRuns);
  std::printf("  %-40s %8.2f s wall %8.2f s CPU\n", "lines kept in the history", kept.wall, kept.cpu);
  std::printf("  %-40s %8.2f s wall %8.2f s CPU\n", "the same, history off (peer)", off.wall, off.cpu);
  std::printf("  %-40s %8.2f s wall %8.2f s CPU\n", "no lines (power-on and switch-off)", none.wall, none.cpu);
  std::printf("  the lines alone: %.2f s wall %.2f s CPU with the history, %.2f s wall %.2f s CPU without\n",
              kept.wall - none.wall, kept.cpu - none.cpu, off.wall - none.wall, off.cpu - none.cpu);
  std::printf("  ratio history/peer: %.2f wall, %.2f CPU (goal: the %d lines in under 1.5 s wall)\n",
              kept.wall / off.wall, kept.cpu / off.cpu, kLines);
  return 0;
}
