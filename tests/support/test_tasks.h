// Tasks and handler calls for scenarios on the simulated machine: a task
// from a lambda, and a function run once in handler context.
#pragma once

#include <functional>

#include "kernel.h"

namespace testtasks {

// Creates a task of priority pri running fn (started at once unless start
// is false); its id, or the kernel's error.
ID spawn(PRI pri, std::function<void()> fn, SIZE stack = 0x1000, bool start = true);
// Runs fn once from an alarm handler (handler context) and waits, in the
// calling task, until it has run; fails the test when it does not run.
void in_handler(const std::function<void()>& fn);
// Forgets the bodies of an earlier scenario (call before a fresh machine).
void reset();

}  // namespace testtasks
