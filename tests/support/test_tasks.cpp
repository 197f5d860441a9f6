/*
 * Kernel entry points take a plain function and an integer, so the callables wait in globals,
 * where the trampolines find them, a task's body by its index.
 */
#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

#include <deque>

namespace testtasks {

namespace {
std::deque<std::function<void()>> g_bodies;  // a running body must not move
std::function<void()> g_handler_fn;
bool g_handler_done = false;

void body_trampoline(VP_INT i) { g_bodies[static_cast<std::size_t>(i)](); }
void alarm_trampoline(VP_INT) {
  g_handler_fn();
  g_handler_done = true;
}
}  // namespace

ID spawn(PRI pri, std::function<void()> fn, SIZE stack, bool start) {
  // Stored before acre_tsk, since a task started at once may run before that call returns; the
  // first body after reset() gets index 0.
  g_bodies.push_back(std::move(fn));
  const T_CTSK ctsk{static_cast<ATR>(TA_HLNG | (start ? TA_ACT : 0)),
                    static_cast<VP_INT>(g_bodies.size() - 1),
                    reinterpret_cast<FP>(&body_trampoline),
                    pri,
                    stack,
                    nullptr};
  return acre_tsk(&ctsk);
}

void in_handler(const std::function<void()>& fn) {
  g_handler_fn = fn;
  g_handler_done = false;
  const T_CALM calm{TA_HLNG, 0, reinterpret_cast<FP>(&alarm_trampoline)};
  const ER_ID alm = acre_alm(&calm);
  ASSERT_GT(alm, 0);
  ASSERT_EQ(sta_alm(alm, 1), E_OK);
  // Sleeps between looks at the flag, so time passes for the alarm; gives up after 100 delays.
  for (int i = 0; i < 100 && !g_handler_done; ++i) dly_tsk(1);
  ASSERT_TRUE(g_handler_done);
  del_alm(alm);
}

void reset() {
  g_bodies.clear();
  g_handler_fn = nullptr;
  g_handler_done = false;
}

}  // namespace testtasks
