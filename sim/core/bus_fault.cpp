#include "sim/core/bus_fault.h"

#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "sim/core/cpu.h"
#include "sim/core/fiber.h"
#include "sim/core/machine.h"

namespace sim {

namespace {

struct Watched {
  std::atomic<const uint8_t*> data{nullptr};
  std::size_t size = 0, guard = 0;
  uint32_t bus = 0;
};
constexpr int kWatched = 8;  // DRAM blocks alive at once (machines of one process)
Watched g_watched[kWatched];

struct sigaction g_prev_segv, g_prev_bus;
std::atomic<bool> g_installed{false};
// The bus address of the access being turned into a data abort.
uint32_t g_fault_bus = 0;

// The bus address a host address in a guard range stands for; false when
// it lies in none.
bool guarded(uintptr_t a, uint32_t* bus) {
  for (Watched& w : g_watched) {
    const uint8_t* d = w.data.load(std::memory_order_acquire);
    if (!d) continue;
    const uintptr_t lo = reinterpret_cast<uintptr_t>(d) - w.guard,
                    hi = reinterpret_cast<uintptr_t>(d) + w.size + w.guard;
    const uintptr_t in_lo = reinterpret_cast<uintptr_t>(d), in_hi = reinterpret_cast<uintptr_t>(d) + w.size;
    if (a >= lo && a < hi && (a < in_lo || a >= in_hi)) {
      *bus = static_cast<uint32_t>(w.bus + static_cast<uint64_t>(a - in_lo));
      return true;
    }
  }
  return false;
}

// Where the interrupted context continues: the core takes the data abort.
[[noreturn]] void take_bus_fault() {
  Machine* m = Machine::current();
  ExcFrame f;
  f.fault_address = g_fault_bus;
  m->cpu().raise_exception(kExcDataAbort, f);
  // The handler returned, but the access cannot be made again.
  std::fprintf(stderr, "machine: data abort at 0x%08x (no memory there) cannot be resumed\n", g_fault_bus);
  m->halt();
  __builtin_unreachable();
}

void pass_on(int sig, siginfo_t* si, void* ctx) {
  const struct sigaction& prev = sig == SIGBUS ? g_prev_bus : g_prev_segv;
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
    prev.sa_sigaction(sig, si, ctx);
    return;
  }
  if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
    prev.sa_handler(sig);
    return;
  }
  // The default action: the faulting instruction runs again and faults.
  signal(sig, SIG_DFL);
}

void on_fault(int sig, siginfo_t* si, void* ctx) {
  uint32_t bus = 0;
  const bool cpu_context = fiber_current() != fiber_main() && Machine::current() != nullptr;
  if (!cpu_context || !guarded(reinterpret_cast<uintptr_t>(si->si_addr), &bus)) {
    pass_on(sig, si, ctx);
    return;
  }
  g_fault_bus = bus;
  ucontext_t* uc = static_cast<ucontext_t*>(ctx);
  // Continue at take_bus_fault as if the faulting instruction had called
  // it: below the red zone, the stack aligned as at a call.
#if defined(__x86_64__)
  greg_t& sp = uc->uc_mcontext.gregs[REG_RSP];
  sp = static_cast<greg_t>(((static_cast<uintptr_t>(sp) - 256) & ~uintptr_t{15}) - 8);
  uc->uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(&take_bus_fault);
#elif defined(__aarch64__)
  uc->uc_mcontext.sp = (uc->uc_mcontext.sp - 256) & ~uint64_t{15};
  uc->uc_mcontext.pc = reinterpret_cast<uint64_t>(&take_bus_fault);
#else
  (void)uc;
  pass_on(sig, si, ctx);
#endif
}

}  // namespace

void bus_fault_watch(const uint8_t* data, std::size_t size, std::size_t guard, uint32_t bus) {
  for (Watched& w : g_watched) {
    if (w.data.load(std::memory_order_relaxed)) continue;
    w.size = size;
    w.guard = guard;
    w.bus = bus;
    w.data.store(data, std::memory_order_release);
    return;
  }
}

void bus_fault_unwatch(const uint8_t* data) {
  for (Watched& w : g_watched)
    if (w.data.load(std::memory_order_relaxed) == data) w.data.store(nullptr, std::memory_order_release);
}

void bus_fault_install() {
  if (g_installed.exchange(true)) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &g_prev_segv);
  sigaction(SIGBUS, &sa, &g_prev_bus);
}

}  // namespace sim
