/*
 * Lets C++ closures run as kernel tasks and cyclic handlers. A closure is stored in a file-wide
 * list, and its index passes through the kernel as exinf for a trampoline to look up. Both run
 * functions empty the lists first, so indices restart at 0.
 */
#include "mw_rig.h"

#include <deque>

#include "mw_test_util.h"
#include "sim/core/machine.h"
#include "sim/soc/board_io.h"
#include "src/mwcore/mqueue.h"

namespace mwrig {

namespace {

// Deques: a running body must not move when later ones are added.
std::deque<std::function<void()>> bodies;
std::deque<std::function<void()>> handlers;
// Cleared when a run starts, not when it ends, so a test can still read the trace afterwards.
std::vector<std::string> events;

void task_trampoline(VP_INT exinf) { bodies.at(static_cast<std::size_t>(exinf))(); }
void handler_trampoline(VP_INT exinf) { handlers.at(static_cast<std::size_t>(exinf))(); }

}  // namespace

void run(std::function<void()> body, int pri, harness::RigOptions opts) {
  bodies.clear();
  handlers.clear();
  events.clear();
  mwtest::reset_core();
  mqueue_table_init();
  harness::KernelRig rig(opts);
  sim::RunResult r = rig.run_task(std::move(body), 60 * sim::kSec, pri);
  EXPECT_EQ(r, sim::RunResult::Condition) << sim::run_result_name(r) << "\n" << rig.report();
}

void run_with_board_io(std::function<void()> body) {
  bodies.clear();
  handlers.clear();
  events.clear();
  mwtest::reset_core();
  mqueue_table_init();
  harness::KernelRig rig;
  sim::add_board_io(rig.machine(), rig.vics(), 66'000'000u);
  sim::RunResult r = rig.run_task(std::move(body), 60 * sim::kSec, 10);
  EXPECT_EQ(r, sim::RunResult::Condition) << sim::run_result_name(r) << "\n" << rig.report();
}

ID spawn(PRI pri, std::function<void()> fn) {
  // Stored before acre_tsk because TA_ACT readies the task at once: one of higher priority may run
  // before the call returns.
  bodies.push_back(std::move(fn));
  T_CTSK c{
      TA_HLNG | TA_ACT, static_cast<VP_INT>(bodies.size() - 1), reinterpret_cast<FP>(&task_trampoline), pri, 0x1000,
      nullptr};
  ER_ID id = acre_tsk(&c);
  EXPECT_GT(id, 0) << "acre_tsk";
  return id;
}

ID cyclic(RELTIM period, std::function<void()> fn) {
  handlers.push_back(std::move(fn));
  // The handler runs outside task context, so fn must not wait.
  T_CCYC c{TA_HLNG | TA_STA, static_cast<VP_INT>(handlers.size() - 1), reinterpret_cast<FP>(&handler_trampoline),
           period, 0};
  ER_ID id = acre_cyc(&c);
  EXPECT_GT(id, 0) << "acre_cyc";
  return id;
}

// The clock counts microseconds and the division truncates: 2999 gives 2.
uint64_t now_ms() { return sim::Machine::current()->now() / 1000; }

std::vector<std::string>& trace() { return events; }
void mark(const std::string& what) { events.push_back(what + "@" + std::to_string(now_ms())); }

}  // namespace mwrig
