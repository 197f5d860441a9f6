// Support for the tests of the peripheral task, the device tables and the
// audio helpers: a kernel rig with the kernel log captured, and handler
// context on demand.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kernel.h"
#include "kernel_port.h"
#include "sim/harness/harness.h"

namespace misctest {

// Runs body in a task of priority 10 on a fresh rig, with the kernel log,
// the task-name table and the audio event list reset and the log's output
// captured. Fails the test unless the body returns.
void run(const std::function<void()>& body);

// The captured log (everything queued is flushed first).
std::string log();
void clear_log();
// Occurrences of text in the captured log.
int log_count(const std::string& text);

// Runs fn once from an alarm handler and waits until it has run.
void in_handler(const std::function<void()>& fn);

// Creates a task of priority pri running fn; returns its id.
ID spawn(PRI pri, std::function<void()> fn);

}  // namespace misctest
