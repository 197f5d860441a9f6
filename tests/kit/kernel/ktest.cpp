/*
 * Runs a kernel scenario in a new rig and records its steps as an ordered list of strings. run
 * clears the trace and the handlers before it starts, not after, so joined can still be read once
 * it has returned. Handler bodies stay in a deque on the host side, and the kernel gets one shared
 * trampoline plus the body's index.
 */
#include "tests/kit/kernel/ktest.h"

#include <deque>
#include <memory>

#include "sim/core/machine.h"
#include "tests/support/test_tasks.h"

namespace ktest {

namespace {
std::vector<std::string> g_trace;
// A deque: a running handler must not move when later ones are added.
std::deque<Handler> g_handlers;

void handler_trampoline(VP_INT exinf) { g_handlers.at(static_cast<std::size_t>(exinf))(); }
}  // namespace

std::vector<std::string>& trace() { return g_trace; }
void mark(const std::string& what) { g_trace.push_back(what); }
void mark_t(const std::string& what) { g_trace.push_back(what + "@" + std::to_string(now_ms())); }

std::string joined() {
  std::string s;
  for (const auto& m : g_trace) {
    if (!s.empty()) s += ' ';
    s += m;
  }
  return s;
}

uint64_t now_ms() {
  SYSTIM t{};
  // In handler context the machine's microseconds are used instead of get_tim, rounded down: 1999
  // gives 1.
  if (sns_ctx()) return sim::Machine::current()->now() / 1000;
  get_tim(&t);
  return (static_cast<uint64_t>(t.utime) << 32) | t.ltime;
}

uint64_t now_us() { return sim::Machine::current()->now(); }

ID spawn(PRI pri, std::function<void()> fn, bool start) {
  const ER_ID id = testtasks::spawn(pri, std::move(fn), 0x1000, start);
  EXPECT_GT(id, 0) << "acre_tsk";
  return id;
}

ID cyclic(RELTIM period, RELTIM phase, ATR atr, Handler fn) {
  g_handlers.push_back(std::move(fn));
  // The index is taken after the push, so the first handler gets 0.
  T_CCYC c{atr, static_cast<VP_INT>(g_handlers.size() - 1), reinterpret_cast<FP>(&handler_trampoline), period, phase};
  const ER_ID id = acre_cyc(&c);
  EXPECT_GT(id, 0) << "acre_cyc";
  return id;
}

ID alarm(Handler fn) {
  g_handlers.push_back(std::move(fn));
  T_CALM c{TA_HLNG, static_cast<VP_INT>(g_handlers.size() - 1), reinterpret_cast<FP>(&handler_trampoline)};
  const ER_ID id = acre_alm(&c);
  EXPECT_GT(id, 0) << "acre_alm";
  return id;
}

sim::RunResult run(std::function<void()> body, int pri, sim::Time limit, std::string* report) {
  g_trace.clear();
  testtasks::reset();
  g_handlers.clear();
  auto rig = std::make_unique<harness::KernelRig>();
  const sim::RunResult r = rig->run_task(std::move(body), limit, pri);
  if (report) *report = rig->report();
  return r;
}

}  // namespace ktest
