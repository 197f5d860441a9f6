// Running firmware start-up code on the simulated core in tests: a kernel
// rig per test, DRAM helpers, and the console text the kernel log flushed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"

namespace initrig {

// Runs body in a task of a fresh kernel rig; returns how the run ended.
// The kernel log is reset and its output captured (console_text()).
sim::RunResult run(std::function<void()> body, sim::Time limit = 10 * sim::kSec,
                   harness::KernelRig* rig = nullptr);

// Text that reached the console through the kernel log so far (flushed).
std::string console_text();
// console_text() after a final flush of what is still queued.
std::string console_flushed();

// Little-endian words and bytes in DRAM by bus address.
void put32(std::uint32_t bus, std::uint32_t v);
std::uint32_t get32(std::uint32_t bus);
void put_bytes(std::uint32_t bus, const void* data, std::size_t n);

// The lines of text (CR LF separated) in order.
std::vector<std::string> lines(const std::string& text);
// Index of the first line equal to want at or after from, or -1.
int find_line(const std::vector<std::string>& ls, const std::string& want, int from = 0);

}  // namespace initrig
