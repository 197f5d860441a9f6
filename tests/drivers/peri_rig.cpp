/*
 * Runs a driver test body as a task on a temporary rig, and publishes that rig through a global
 * pointer so that helpers can reach its machine. The pointer is set just before the task runs and
 * cleared before the rig is destroyed, so register peeks and time reads work only during run().
 * The captured text outlives the rig, until the next run() clears it.
 */
#include "tests/drivers/peri_rig.h"

#include "src/base/printk.h"
#include "tests/drivers/hal_fake.h"
#include "src/drivers/irq.h"
#include "src/drivers/sys_timer.h"
#include "tests/support/test_tasks.h"

namespace peritest {

namespace {

harness::KernelRig* g_rig = nullptr;
std::string g_log;

void capture(const char* s, unsigned n) { g_log.append(s, n); }

}  // namespace

sim::RunResult run(const std::function<void()>& body, Options opts) {
  g_log.clear();
  printk_reset();
  sys_timer_reset();
  halfake::reset();
  harness::RigOptions ro;
  ro.tick = opts.rig_tick;
  harness::KernelRig r(ro);
  g_rig = &r;
  const sim::RunResult res = r.run_task([&] {
    if (opts.capture_log) printk_set_output(capture);
    if (opts.irq_table) irq_table_init();
    body();
  });
  // A body that is meant not to return turns this check off and judges the returned result itself.
  if (opts.expect_done) {
    EXPECT_EQ(res, sim::RunResult::Condition) << r.report();
  }
  printk_reset();
  halfake::reset();
  g_rig = nullptr;
  return res;
}

harness::KernelRig& rig() { return *g_rig; }
sim::Machine& machine() { return g_rig->machine(); }

std::string log() {
  printk_flush();
  return g_log;
}
std::string& captured() { return g_log; }

uint32_t peek(uint32_t pa) {
  uint32_t v = 0;
  EXPECT_TRUE(machine().peek(pa, 4, v)) << std::hex << pa;
  return v;
}

uint64_t now_us() { return machine().now(); }

void in_handler(const std::function<void()>& fn) { testtasks::in_handler(fn); }

}  // namespace peritest
