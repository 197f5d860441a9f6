// The recorder tests' rig: a kernel rig with the middleware core's tables
// at their power-on state, the MW Message Manager running with a listener
// that collects every posted code, and the recorder module started.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/mw/recorder/core/rec_module.h"

namespace recrig {

// Codes posted to the MW Message Manager so far (delivered once the
// manager's task ran: call settle() first).
std::vector<uint32_t>& events();
// Lets the lower-priority tasks (message manager, STM, mux manager) run.
void settle(uint32_t ms = 2);
// Everything the kernel log holds since the last call.
std::string log();
// Runs body in a task of priority 10 after mw_recorder_init.
void run(const std::function<void()>& body);
// The same before the recorder's start (body starts it).
void run_bare(const std::function<void()>& body);
// Counts of one code among the events.
int count(uint32_t code);

// A recorder kind for the routing and state tests: its commands are
// recorded, its states set by the test, its transit handler scripted.
struct FakeKind {
  struct Call {
    uint32_t code;
    int handle;
    mw_arg param;
  };
  std::vector<Call> calls;
  uint8_t state[16] = {};
  std::function<void(uint32_t code, uint32_t param, int handle)> on_transit;
  std::function<int(uint32_t code, uint32_t param, void* slot)> on_mux;
  int create_result = 0;  // -1: refuse
};
// The table of fake kind n (0..7) and its scripted record.
const rec_impl_t* fake_impl(int n);
FakeKind& fake(int n);
// Registers fake kind n: its index, or -1.
int register_fake(int n);
// Creates a pipeline of kind index: its id, or -1.
int create_pipe(uint32_t impl_index);

}  // namespace recrig
