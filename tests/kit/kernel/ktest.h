// Support for kernel scenarios: tasks from lambdas and a trace of what
// happened, with the virtual time of each step.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "kernel_port.h"
#include "sim/harness/harness.h"

namespace ktest {

// The trace of the running scenario.
std::vector<std::string>& trace();
void mark(const std::string& what);    // "what"
void mark_t(const std::string& what);  // "what@<ms>"
std::string joined();                  // all marks, space separated
uint64_t now_ms();                     // kernel time (get_tim)
uint64_t now_us();                     // virtual time

// Creates a task running fn (started unless start is false); returns its id.
ID spawn(PRI pri, std::function<void()> fn, bool start = true);
// A handler body run from a cyclic or alarm handler.
using Handler = std::function<void()>;
ID cyclic(RELTIM period, RELTIM phase, ATR atr, Handler fn);
ID alarm(Handler fn);

// Runs a scenario in a fresh rig: body runs in a task of priority `pri`.
// Returns the run's result (Condition when the body returned).
sim::RunResult run(std::function<void()> body, int pri = 10, sim::Time limit = 60 * sim::kSec,
                   std::string* report = nullptr);

}  // namespace ktest
