#include "sim/core/machine.h"

#include "sim/core/bus_fault.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/core/fiber.h"

namespace sim {

namespace {
Machine* g_current = nullptr;
// The reset context runs the boot chain: the boot ROM, the bootstrap, the
// boot loader and the kernel's reset, each image loaded (by the host's
// dynamic loader) on this stack.
constexpr std::size_t kResetStack = 8 * 1024 * 1024;
}  // namespace

const char* run_result_name(RunResult r) {
  switch (r) {
    case RunResult::Condition: return "condition";
    case RunResult::TimeLimit: return "time limit";
    case RunResult::Deadlock: return "deadlock";
    case RunResult::Halted: return "halted";
    case RunResult::PoweredOff: return "powered off";
    case RunResult::Reset: return "reset";
    case RunResult::Idle: return "idle";
  }
  return "?";
}

Machine::Machine() : cp15_(dram_), cpu_(*this) {
  bus_fault_install();
  bus_.map(Dram::kBase, Dram::kSize, &dram_);
  if (!g_current) g_current = this;
}

Machine::~Machine() {
  if (powered_) power_cut();
  if (reset_fiber_) fiber_destroy(reset_fiber_);
  if (g_current == this) g_current = nullptr;
}

Machine* Machine::current() { return g_current; }
void Machine::make_current() { g_current = this; }

uint32_t Machine::cpu_read(uint32_t va, unsigned width) {
  cpu_.bus_access();
  uint32_t pa = 0;
  uint32_t value = 0;
  if (cp15_.translate(va, false, pa) != MmuFault::None || !bus_.read(pa, width, value)) {
    ExcFrame f;
    f.fault_address = va;
    cpu_.raise_exception(kExcDataAbort, f);
    return 0;
  }
  if (pass_polls_) note_read(pa, width, value);
  cpu_.dispatch_point();
  return value;
}

void Machine::note_read(uint32_t pa, unsigned width, uint32_t value) {
  const uint64_t activity = cpu_.activity(), switches = fiber_switch_count();
  const LastRead& l = last_read_;
  if (l.pa == pa && l.value == value && l.width == width && l.activity + 1 == activity && l.switches == switches &&
      !(cpu_.irq_asserted() && !cpu_.irq_masked()) && fiber_current() != fiber_main()) {
    uint32_t base = 0;
    const RegisterBlock* b = bus_.find(pa, &base);
    if (b && b->read_awaits_event(pa - base)) cpu_.pass_polls(std::min(clock_.next_time(), run_limit_));
  }
  last_read_ = LastRead{pa, value, width, activity, switches};
}

void Machine::cpu_write(uint32_t va, unsigned width, uint32_t value) {
  cpu_.bus_access();
  uint32_t pa = 0;
  if (cp15_.translate(va, true, pa) != MmuFault::None || !bus_.write(pa, width, value)) {
    ExcFrame f;
    f.fault_address = va;
    cpu_.raise_exception(kExcDataAbort, f);
    return;
  }
  cpu_.dispatch_point();
}

void Machine::reset_trampoline(void* arg) {
  auto* m = static_cast<Machine*>(arg);
  m->cpu_.set_mode(kModeSvc);
  if (m->reset_entry_) m->reset_entry_();
  // The reset code returned: a real core would run off into whatever
  // follows; stop it here.
  std::fprintf(stderr, "machine: reset entry returned\n");
  m->halt();
}

void Machine::power_on(std::function<void()> reset_entry) {
  if (powered_) power_cut();
  make_current();
  warm_ = reset_req_;
  clock_.reset();
  cpu_.reset();
  cp15_.reset();
  dcc_.reset();
  if (warm_ && keep_dram_on_reset_) dram_.keep_next_reset();
  bus_.reset_all();
  halted_ = false;
  power_off_req_ = false;
  reset_req_ = false;
  restart_req_ = false;
  last_report_.clear();
  reset_entry_ = std::move(reset_entry);
  if (!reset_fiber_)
    reset_fiber_ = fiber_create(kResetStack, &Machine::reset_trampoline, this, "reset");
  else
    fiber_restart(reset_fiber_, &Machine::reset_trampoline, this);
  cpu_fiber_ = reset_fiber_;
  cpu_idle_ = false;
  powered_ = true;
}

void Machine::power_cut() {
  if (!powered_) return;
  if (fiber_current() != fiber_main()) {
    std::fprintf(stderr, "machine: power cut from inside the CPU\n");
    std::abort();
  }
  if (cpu_.vectors().shutdown) cpu_.vectors().shutdown();
  uptime_base_ += clock_.now();
  clock_.reset();
  cpu_.reset();
  cpu_fiber_ = nullptr;
  powered_ = false;
  // tick_source_ is kept: the timer model stays registered across the cut.
}

void Machine::request_power_off() {
  power_off_req_ = true;
  cpu_.yield_to_machine(false);
}

void Machine::request_reset() {
  reset_req_ = true;
  cpu_.yield_to_machine(false);
}

void Machine::request_restart(uint32_t addr, uint32_t len) {
  restart_req_ = true;
  restart_addr_ = addr;
  restart_len_ = len;
  request_reset();
}

bool Machine::take_restart_image(uint32_t* addr, std::vector<uint8_t>* bytes) {
  if (!restart_req_ || !reset_req_) return false;
  restart_req_ = false;
  const uint8_t* at = static_cast<const uint8_t*>(dram_.to_ptr(restart_addr_, restart_len_));
  if (at == nullptr) return false;
  *addr = restart_addr_;
  bytes->assign(at, at + restart_len_);
  return true;
}

void Machine::halt() {
  cpu_.set_irq_masked_raw(true);
  halted_ = true;
  last_report_ = report();
  if (fiber_current() == fiber_main()) {
    std::fprintf(stderr, "machine: halt outside the CPU\n%s", last_report_.c_str());
    std::abort();
  }
  cpu_fiber_ = nullptr;
  fiber_switch(fiber_main());
  std::fprintf(stderr, "machine: a halted CPU was resumed\n");
  std::abort();
}

std::string Machine::report() const {
  std::string out;
  char line[128];
  std::snprintf(line, sizeof line, "virtual time %llu us%s\n", static_cast<unsigned long long>(clock_.now()),
                halted_ ? " (halted)" : "");
  out += line;
  if (cpu_.vectors_.report) out += cpu_.vectors_.report();
  out += "pending events:\n";
  out += clock_.describe();
  return out;
}

void Machine::enter_cpu() {
  Fiber* f = cpu_fiber_;
  cpu_fiber_ = nullptr;
  cpu_idle_ = false;
  fiber_switch(f);
}

void Machine::skip_ticks() {
  if (!tick_source_) return;
  const EventId ev = tick_source_->next_tick_event();
  if (ev == 0 || clock_.next_id() != ev) return;
  const uint64_t next = tick_source_->next_tick_number();
  uint64_t want = cpu_.vectors_.next_tick ? cpu_.vectors_.next_tick() : next;
  if (want <= next) return;
  // Do not pass the next event of another kind: a task it wakes may need
  // the very next tick.
  const Time other = clock_.next_time_of(true, true, false);
  if (other != kNever) {
    const Time t_next = tick_source_->time_of_tick(next);
    const Time period = tick_source_->time_of_tick(next + 1) - t_next;
    uint64_t n = next;
    if (other > t_next && period > 0) n += (other - t_next + period - 1) / period;
    if (n < want) want = n;
  } else if (want == kNever) {
    return;  // nothing else will ever happen: leave the tick where it is
  }
  if (want > next) tick_source_->skip_to(want);
}

bool Machine::deadlocked() const {
  if (clock_.next_time_of(true, false, false) != kNever) return false;
  const uint64_t want = cpu_.vectors_.next_tick ? cpu_.vectors_.next_tick() : kNever;
  if (want != kNever && tick_source_ && tick_source_->next_tick_event() != 0) return false;
  if (want != kNever && !tick_source_ && clock_.next_time_of(false, false, true) != kNever) return false;
  return true;
}

RunResult Machine::run_until(Time until, const std::function<bool()>& cond) {
  if (fiber_current() != fiber_main()) {
    std::fprintf(stderr, "machine: run from inside the CPU\n");
    std::abort();
  }
  make_current();
  if (!powered_) return RunResult::PoweredOff;
  run_limit_ = until;
  for (;;) {
    if (halted_) {
      // The core has stopped, but the clock and the devices go on: a
      // watchdog armed to reset the chip still runs out and restarts it.
      if (reset_req_) return RunResult::Reset;
      if (power_off_req_) return RunResult::PoweredOff;
      if (!halt_reset_armed_ || !halt_reset_armed_()) return RunResult::Halted;
      if (cond && cond()) return RunResult::Condition;
      if (!clock_.step(until)) return RunResult::TimeLimit;
      continue;
    }
    if (power_off_req_) return RunResult::PoweredOff;
    if (reset_req_) return RunResult::Reset;
    if (cond && cond()) return RunResult::Condition;
    if (!cpu_fiber_) return RunResult::Halted;
    if (!cpu_idle_ || (cpu_.irq_asserted() && (!cpu_.irq_masked() || cpu_wfi_))) {
      if (clock_.now() >= until && !cpu_idle_) {
        // Busy code gave the CPU back at the limit; let it go on next time.
        return RunResult::TimeLimit;
      }
      // Give busy code a slice of at most 1 ms before conditions are looked at again.
      run_limit_ = std::min(until, clock_.now() + kMs);
      enter_cpu();
      run_limit_ = until;
      continue;
    }
    // The CPU waits for an interrupt: advance time.
    skip_ticks();
    if (deadlocked()) {
      if (stop_on_deadlock_) {
        last_report_ = report();
        return RunResult::Deadlock;
      }
      if (idle_wait_) {
        if (!idle_wait_(until)) return RunResult::Idle;
        continue;
      }
      // Nothing can wake a task: let the clock run to the limit.
      if (until == kNever) return RunResult::Idle;
      if (!clock_.step(until)) return RunResult::Idle;
      continue;
    }
    if (!clock_.step(until)) return RunResult::TimeLimit;
  }
}

}  // namespace sim
