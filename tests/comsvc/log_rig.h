// Support for kernel-log tests: a rig whose console output is captured, and
// a record of kernel context assertions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kernel.h"
#include "kernel_port.h"
#include "sim/harness/harness.h"

namespace logtest {

// Everything the output hook received since the rig started.
std::string& console();
// Context assertions the kernel reported (file:line each).
std::string& assertions();

// Runs body in a task of priority 10 on a fresh rig, with the log reset,
// the kernel's context assertions on and recorded, the task-name table
// cleared and the capturing output hook plugged in (unless plug is false).
// Fails the test unless the body returns.
void run(const std::function<void()>& body, bool plug = true);

// Waits (virtual time) long enough for the print daemon to have run.
void settle(RELTIM ms = 2);

// Runs fn once from an alarm handler (handler context) and waits until it
// has run.
void in_handler(const std::function<void()>& fn);

// Creates a task of priority pri running fn; returns its id.
ID spawn(PRI pri, std::function<void()> fn);

// The number of task ids named `name` in the task-name table.
int tasks_named(const char* name);

}  // namespace logtest
