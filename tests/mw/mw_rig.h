// Running middleware code in kernel tasks on the simulated core.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"

namespace mwrig {

// Runs body in a task of priority pri on a fresh rig (pool 1 exists), with
// the middleware's static tables back at their power-on state first.
// Fails the test unless the body returns within the limit.
void run(std::function<void()> body, int pri = 10, harness::RigOptions opts = {});
// The same with the board's I/O devices (DMA, graphics DMA, ...) on the
// machine.
void run_with_board_io(std::function<void()> body);

// Creates a task running fn (started at once); returns its id.
ID spawn(PRI pri, std::function<void()> fn);
// A cyclic handler running fn every period ms.
ID cyclic(RELTIM period, std::function<void()> fn);

// Virtual time in ms (task or handler context).
uint64_t now_ms();

// A trace of events: "what@ms".
std::vector<std::string>& trace();
void mark(const std::string& what);

}  // namespace mwrig
