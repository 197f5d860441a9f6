// Running firmware start-up code on the simulated core in tests: a kernel
// rig per test, DRAM helpers, and the console text the kernel log flushed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"

namespace sim {
class Rct;
}

namespace initrig {

// Runs body in a task of a fresh kernel rig; returns how the run ended.
// The kernel log is reset and its output captured (console_text()).
sim::RunResult run(std::function<void()> body, sim::Time limit = 10 * sim::kSec, harness::KernelRig* rig = nullptr);

// A core booted the way the kernel image boots: the reset code builds the
// memory map (mem_map_init) before the kernel starts; the kernel's memory
// and pool 1 lie in the cached heap; timer 1 gives the 1 ms tick; the clock
// and reset block is there. Before
// the reset code runs, `prepare` may put what the boot loader leaves
// behind into DRAM and registers.
struct StartupOptions {
  bool mem_map = true;
  uint32_t pool1_size = 4u << 20;
  std::function<void(sim::Machine&)> prepare;
};

class StartupRig {
 public:
  explicit StartupRig(StartupOptions opts = {});
  ~StartupRig();
  StartupRig(const StartupRig&) = delete;
  StartupRig& operator=(const StartupRig&) = delete;
  sim::Machine& machine() { return *machine_; }
  sim::Rct& rct() { return *rct_; }
  // Powers on afresh and runs body in a task of priority 10 (kernel log
  // reset and captured as by run() above).
  sim::RunResult run(std::function<void()> body, sim::Time limit = 10 * sim::kSec);

 private:
  StartupOptions opts_;
  sim::Machine* machine_ = nullptr;
  sim::Rct* rct_ = nullptr;
};

// Text that reached the console through the kernel log so far (flushed).
std::string console_text();
// console_text() after a final flush of what is still queued.
std::string console_flushed();

// Little-endian words and bytes in DRAM by bus address.
void put32(uint32_t bus, uint32_t v);
uint32_t get32(uint32_t bus);
void put_bytes(uint32_t bus, const void* data, std::size_t n);

// The lines of text (CR LF separated) in order.
std::vector<std::string> lines(const std::string& text);
// Index of the first line equal to want at or after from, or -1.
int find_line(const std::vector<std::string>& ls, const std::string& want, int from = 0);

}  // namespace initrig
