/*
 * Runs a test body as a task on a fresh simulated kernel and records what the log sends out. run()
 * empties the two strings below and resets the log, hooks and task names before the rig starts;
 * the capture and assertion hooks then append to those strings while the body runs. Once it ends,
 * run() checks how the body finished and that no assertion was recorded.
 */
#include "tests/comsvc/log_rig.h"

#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "tests/support/test_tasks.h"

namespace logtest {

namespace {

std::string g_console;
std::string g_assertions;

void capture(const char* s, unsigned n) { g_console.append(s, n); }

void on_assert(const char* file, int line) { g_assertions += std::string(file) + ":" + std::to_string(line) + " "; }

}  // namespace

std::string& console() { return g_console; }
std::string& assertions() { return g_assertions; }

void run(const std::function<void()>& body, bool plug) {
  g_console.clear();
  g_assertions.clear();
  testtasks::reset();
  printk_reset();
  task_name_table_init();
  app_dbg_set_mask(0xffffffffu);
  // The kernel is given this object's address, so static storage keeps it valid after run()
  // returns.
  static KERNEL_HOOKS hooks;
  hooks = KERNEL_HOOKS{};
  hooks.assert_fail = on_assert;
  kernel_set_hooks(&hooks);
  kernel_set_assert(TRUE);
  harness::KernelRig rig;
  const sim::RunResult r = rig.run_task([&] {
    if (plug) printk_set_output(capture);
    body();
  });
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
  EXPECT_EQ(g_assertions, "");
  printk_reset();
}

void settle(RELTIM ms) { dly_tsk(ms); }

int tasks_named(const char* name) {
  int n = 0;
  for (ID id = 1; id <= TASK_NAME_COUNT; ++id) {
    if (std::string(task_get_name(id)) == name) ++n;
  }
  return n;
}

void in_handler(const std::function<void()>& fn) { testtasks::in_handler(fn); }
ID spawn(PRI pri, std::function<void()> fn) { return testtasks::spawn(pri, std::move(fn), 0x1000); }

}  // namespace logtest
