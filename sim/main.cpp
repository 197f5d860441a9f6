// The simulated camcorder program.
//
// For now it powers on the bare core (DRAM, interrupt controllers, system
// timer, MMU windows) with the kernel kit and an idle first task, runs it
// for the virtual time asked for, and prints the machine's report.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel.h"
#include "sim/harness/harness.h"

namespace {

void usage() {
  std::printf(
      "usage: vireo-sim [--time SECONDS]\n"
      "  --time SECONDS   virtual time to run (default 1)\n");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--time") && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "vireo-sim: unknown argument '%s'\n", argv[i]);
      usage();
      return 2;
    }
  }
  harness::RigOptions opts;
  opts.stop_on_deadlock = false;  // an idle camcorder waits for its user
  harness::KernelRig rig(opts);
  const auto limit = static_cast<sim::Time>(seconds * 1e6);
  const sim::RunResult r = rig.run_task([] { slp_tsk(); }, limit);
  std::printf("vireo-sim: %s after %.3f s of virtual time\n", sim::run_result_name(r),
              static_cast<double>(rig.machine().now()) / 1e6);
  std::printf("%s", rig.machine().report().c_str());
  return r == sim::RunResult::Halted ? 1 : 0;
}
