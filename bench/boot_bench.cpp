// Boot time from power-on to the shell prompt: through the boot chain (the
// boot ROM, the bootstrap, the boot loader loading the HAL and the kernel
// from NAND) beside the direct start that places them (the peer). Prints
// virtual time (what the device takes) and wall time (what the simulation
// costs) of each, and the ratios; the goal is the chain within 2x of the
// direct start.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/harness/camcorder.h"
#include "sim/program/state_dir.h"

namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

struct Run {
  double virtual_ms = 0, wall_ms = 0;
  bool ok = false;
};

Run boot(const std::string& nand, harness::BootPath path) {
  harness::CamcorderOptions o;
  o.nand_image = nand;
  o.boot = path;
  harness::Camcorder cam(o);
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  if (!cam.power_on()) return r;
  r.ok = cam.wait_for("a:\\> ", 30 * sim::kSec);
  r.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  r.virtual_ms = double(cam.machine().now()) / 1000.0;
  return r;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string nand = std::string(tmp ? tmp : "/tmp") + "/vireo_boot_bench_" + std::to_string(getpid()) + ".img";
  unlink(nand.c_str());
  const std::string e = simprog::create_nand_image(
      nand, read_file(VIREO_DSP_PARTITION), read_file(VIREO_ROMFS_PARTITION), read_file(VIREO_KERNEL_PARTITION),
      read_file(VIREO_HAL_PARTITION), read_file(VIREO_BST_PARTITION), read_file(VIREO_BLD_PARTITION));
  if (!e.empty()) {
    std::fprintf(stderr, "boot_bench: %s\n", e.c_str());
    return 1;
  }
  constexpr int kRuns = 3;
  Run chain, direct;
  for (int i = 0; i < kRuns; ++i) {
    const Run c = boot(nand, harness::BootPath::chain), d = boot(nand, harness::BootPath::direct);
    if (!c.ok || !d.ok) {
      std::fprintf(stderr, "boot_bench: the camcorder did not reach its prompt (%s)\n", c.ok ? "direct" : "chain");
      unlink(nand.c_str());
      return 1;
    }
    chain.virtual_ms += c.virtual_ms / kRuns;
    chain.wall_ms += c.wall_ms / kRuns;
    direct.virtual_ms += d.virtual_ms / kRuns;
    direct.wall_ms += d.wall_ms / kRuns;
  }
  unlink(nand.c_str());
  std::printf("power-on to shell prompt (mean of %d)\n", kRuns);
  std::printf("  %-34s %10.1f ms virtual %10.1f ms wall\n", "boot chain (bootstrap, boot loader)", chain.virtual_ms,
              chain.wall_ms);
  std::printf("  %-34s %10.1f ms virtual %10.1f ms wall\n", "direct start (peer)", direct.virtual_ms, direct.wall_ms);
  std::printf("  ratio chain/direct: %.2f virtual, %.2f wall (goal: at most 2)\n", chain.virtual_ms / direct.virtual_ms,
              chain.wall_ms / direct.wall_ms);
  return 0;
}
