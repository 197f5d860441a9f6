#include "tests/comsvc/log_rig.h"

#include <deque>

#include "src/comsvc/app_log.h"
#include "src/comsvc/printk.h"
#include "src/init/task_name.h"

namespace logtest {

namespace {

std::string g_console;
std::string g_assertions;
std::deque<std::function<void()>> g_bodies;  // stable while tasks run them

void capture(const char* s, unsigned n) { g_console.append(s, n); }

void on_assert(const char* file, int line) { g_assertions += std::string(file) + ":" + std::to_string(line) + " "; }

void body_trampoline(VP_INT i) { g_bodies[static_cast<size_t>(i)](); }

std::function<void()> g_handler_fn;
bool g_handler_done = false;
void alarm_trampoline(VP_INT) {
  g_handler_fn();
  g_handler_done = true;
}

}  // namespace

std::string& console() { return g_console; }
std::string& assertions() { return g_assertions; }

void run(const std::function<void()>& body, bool plug) {
  g_console.clear();
  g_assertions.clear();
  g_bodies.clear();
  printk_reset();
  task_name_table_init();
  app_dbg_set_mask(0xffffffffu);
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

ID spawn(PRI pri, std::function<void()> fn) {
  g_bodies.push_back(std::move(fn));
  const T_CTSK ctsk{TA_HLNG | TA_ACT, static_cast<VP_INT>(g_bodies.size() - 1), reinterpret_cast<FP>(&body_trampoline),
                    pri, 0x1000, nullptr};
  return acre_tsk(&ctsk);
}

int tasks_named(const char* name) {
  int n = 0;
  for (ID id = 1; id <= TASK_NAME_COUNT; ++id) {
    if (std::string(task_get_name(id)) == name) ++n;
  }
  return n;
}

}  // namespace logtest
