// Kernel and simulator speed: task switches per wall-clock second through
// data queues, and how fast idle virtual time passes with the tick running.
#include <chrono>
#include <cstdio>
#include <functional>

#include "kernel.h"
#include "sim/harness/harness.h"

namespace {

constexpr int kMaxTasks = 20;
ID g_q[kMaxTasks];
int g_n;
long g_rounds;
long g_switches;

// Task i receives from its queue and passes the token to the next task.
void ring_task(VP_INT exinf) {
  const int i = static_cast<int>(exinf);
  for (;;) {
    VP_INT tok = 0;
    rcv_dtq(g_q[i], &tok);
    ++g_switches;
    if (i == 0 && --g_rounds <= 0) return;
    snd_dtq(g_q[(i + 1) % g_n], tok);
  }
}

double ring(int tasks, long rounds) {
  harness::KernelRig rig;
  g_n = tasks;
  g_rounds = rounds;
  g_switches = 0;
  auto t0 = std::chrono::steady_clock::now();
  rig.run_task(
      [] {
        for (int i = 0; i < g_n; ++i) {
          T_CDTQ c{TA_TFIFO, 1, nullptr};
          g_q[i] = acre_dtq(&c);
        }
        for (int i = 0; i < g_n; ++i) {
          T_CTSK t{TA_ACT, i, reinterpret_cast<FP>(&ring_task), 20, 0x800, nullptr};
          acre_tsk(&t);
        }
        snd_dtq(g_q[0], 1);
        while (g_rounds > 0) dly_tsk(1000);
      },
      1000 * sim::kSec, 30);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(g_switches) / secs;
}

double idle_hour() {
  harness::KernelRig rig;
  auto t0 = std::chrono::steady_clock::now();
  rig.run_task([] { dly_tsk(3600 * 1000); }, 2 * 3600 * sim::kSec);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  std::printf("task switches per second, 2 tasks ping-pong: %.0f\n", ring(2, 500000));
  std::printf("task switches per second, 20 tasks ring:     %.0f\n", ring(20, 50000));
  const double s = idle_hour();
  std::printf("idle virtual hour with the 1 ms tick: %.3f s wall (virtual/wall %.0f)\n", s, 3600.0 / s);
  return 0;
}
