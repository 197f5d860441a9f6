// Support for the shell tests: a rig with an in-process console (an input
// queue the test types into, a transcript of everything the shell wrote),
// in-memory drive files behind the shell's file operations, and the
// kernel log captured.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/comsvc/shell/shell.h"

namespace shtest {

// Everything the shell wrote to the console (raw, NUL bytes included).
std::string& transcript();
// The kernel log since the rig started.
std::string& klog();
// Drive files by path ("a:\out.txt").
std::map<std::string, std::string>& files();
// How often each drive file was opened for writing ("w" or "a").
std::map<std::string, int>& write_opens();

// Runs body in a task of priority 10 on a fresh rig with the shell's table
// linked, the in-memory files plugged in and the kernel log captured.
// setup runs on the rig before boot (to add device models). The result.
sim::RunResult run(const std::function<void()>& body, const std::function<void(harness::KernelRig&)>& setup = {},
                   sim::Time limit = 600 * sim::kSec);

// Inside a task of a machine of another rig (the file API's drives): the
// shell's table linked, the firmware's file API behind the shell's file
// operations and the in-process console set up.
void attach_console();
// A console shell on the in-process console; waits for its first prompt.
tsrsh_env* start_shell();
// Types bytes on the console.
void type(const std::string& bytes);
// Waits (virtual time, at most ms) until the transcript from `from` on
// contains pattern; true when it does.
bool wait_for(const std::string& pattern, std::size_t from, int ms = 10000);
// Types line and Enter, waits for the next prompt, returns what the shell
// wrote between the line's echo and that prompt, NUL bytes removed.
std::string cmd(const std::string& line);
// The same, but everything from the echo of the typed bytes on.
std::string raw_cmd(const std::string& line);
// The transcript from `from` on, NUL bytes removed.
std::string since(std::size_t from);

// Creates a task of priority pri running fn (exits when fn returns).
ID spawn(PRI pri, const std::function<void()>& fn);

}  // namespace shtest
