/*
 * Runs a test body as a kernel task on a simulated machine, with log capture and the interrupt
 * table as options. The rig lives on run()'s stack and is reached through a global pointer, so
 * rig(), machine(), peek() and now_us() work only while run() is active.
 */
#include "tests/peripheral/peri_rig.h"

#include "src/comsvc/printk.h"
#include "tests/peripheral/hal_fake.h"
#include "src/peripheral/irq.h"
#include "src/peripheral/sys_timer.h"

namespace peritest {

namespace {

harness::KernelRig* g_rig = nullptr;
std::string g_log;

void capture(const char* s, unsigned n) { g_log.append(s, n); }

std::function<void()> g_handler_fn;
bool g_handler_done = false;
void alarm_trampoline(VP_INT) {
  g_handler_fn();
  g_handler_done = true;
}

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
  // A test that expects the run to end in another way clears expect_done and judges the returned
  // result itself.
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
// Unlike log(), this does not flush, so text still buffered in printk is absent.
std::string& captured() { return g_log; }

void in_handler(const std::function<void()>& fn) {
  g_handler_fn = fn;
  g_handler_done = false;
  const T_CALM calm{TA_HLNG, 0, reinterpret_cast<FP>(&alarm_trampoline)};
  const ER_ID alm = acre_alm(&calm);
  ASSERT_GT(alm, 0);
  ASSERT_EQ(sta_alm(alm, 1), E_OK);
  for (int i = 0; i < 100 && !g_handler_done; ++i) dly_tsk(1);
  ASSERT_TRUE(g_handler_done);
  del_alm(alm);
}

std::uint32_t peek(std::uint32_t pa) {
  std::uint32_t v = 0;
  // A failed read is reported as a test failure, and the function still returns.
  EXPECT_TRUE(machine().peek(pa, 4, v)) << std::hex << pa;
  return v;
}

std::uint64_t now_us() { return machine().now(); }

}  // namespace peritest
