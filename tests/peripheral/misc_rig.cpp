/*
 * Runs a test body as a task of a fresh simulated kernel and collects what printk writes. Bodies
 * for further tasks and for handler context are kept in globals, because the kernel passes its
 * entry points just one integer. run() clears the log and the task bodies first.
 */
#include "tests/peripheral/misc_rig.h"

#include <deque>

#include "src/audio/audio_event.h"
#include "src/comsvc/printk.h"
#include "src/init/task_name.h"

namespace misctest {

namespace {

std::string g_log;
std::deque<std::function<void()>> g_bodies;  // stable while tasks run them
std::function<void()> g_handler_fn;
bool g_handler_done = false;

void capture(const char* s, unsigned n) { g_log.append(s, n); }
void body_trampoline(VP_INT i) { g_bodies[static_cast<size_t>(i)](); }
void alarm_trampoline(VP_INT) {
  g_handler_fn();
  g_handler_done = true;
}

}  // namespace

void run(const std::function<void()>& body) {
  g_log.clear();
  g_bodies.clear();
  printk_reset();
  task_name_table_init();
  audio_event_reset();
  harness::KernelRig rig;
  const sim::RunResult r = rig.run_task([&] {
    printk_set_output(capture);
    body();
  });
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
  printk_reset();
}

std::string log() {
  printk_flush();
  return g_log;
}

void clear_log() {
  printk_flush();
  g_log.clear();
}

int log_count(const std::string& text) {
  const std::string s = log();
  int n = 0;
  // Matches do not overlap: "aa" is counted twice in "aaaa".
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
  return n;
}

void in_handler(const std::function<void()>& fn) {
  g_handler_fn = fn;
  g_handler_done = false;
  const T_CALM calm{TA_HLNG, 0, reinterpret_cast<FP>(&alarm_trampoline)};
  const ER_ID alm = acre_alm(&calm);
  ASSERT_GT(alm, 0);
  ASSERT_EQ(sta_alm(alm, 1), E_OK);
  // Polls for at most 100 delays, so a handler that never runs fails the test instead of hanging
  // it.
  for (int i = 0; i < 100 && !g_handler_done; ++i) dly_tsk(1);
  ASSERT_TRUE(g_handler_done);
  del_alm(alm);
}

ID spawn(PRI pri, std::function<void()> fn) {
  // The body must be stored first: TA_ACT makes the task ready at creation, and it may run before
  // acre_tsk() returns.
  g_bodies.push_back(std::move(fn));
  const T_CTSK ctsk{TA_HLNG | TA_ACT, static_cast<VP_INT>(g_bodies.size() - 1),
                    reinterpret_cast<FP>(&body_trampoline), pri, 0x1000, nullptr};
  return acre_tsk(&ctsk);
}

}  // namespace misctest
