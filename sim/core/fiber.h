// User-level execution contexts of the simulated CPU.
//
// Every kernel task runs on a fiber of its own; exactly one fiber runs at a
// time, and a switch happens only where the kernel or the machine asks for
// one. The host thread's own context is the "main" fiber, on which the
// machine's run loop (the idle context) lives. Switches are annotated for
// AddressSanitizer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

struct Fiber;
using FiberEntry = void (*)(void* arg);

// The fiber of the host thread's own context (created on first use).
Fiber* fiber_main();
Fiber* fiber_current();

// Creates a fiber with a host stack of `stack_size` bytes that will run
// entry(arg) when first switched to. The entry must never return; it ends by
// switching away for good.
Fiber* fiber_create(std::size_t stack_size, FiberEntry entry, void* arg, const char* name = nullptr);
// Makes the fiber start afresh at entry(arg) on its next switch; whatever it
// was doing is abandoned. Must not be called on the current fiber.
void fiber_restart(Fiber* f, FiberEntry entry, void* arg);
void fiber_destroy(Fiber* f);

// Switches from the current fiber to `to`. Returns when some fiber switches
// back to the caller's fiber.
void fiber_switch(Fiber* to);
// Switches made so far on this thread.
uint64_t fiber_switch_count();

// Bytes of host stack in use by the fiber at its last switch (0 for main).
std::size_t fiber_stack_used(const Fiber* f);
const char* fiber_name(const Fiber* f);

}  // namespace sim
