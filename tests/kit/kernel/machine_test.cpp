// The kernel on the simulated machine: exceptions, deadlock reports, and
// determinism of whole scenarios.
#include <cstring>

#include "sim/core/machine.h"
#include "src/arch/arch.h"
#include "tests/kit/kernel/ktest.h"

using namespace ktest;

namespace {

UW g_fault_address;
EXCNO g_excno;

// Saves what the kernel reports and then halts the machine. The halt ends the run with Halted, so
// control does not go back to the faulting read.
void abort_handler(EXCNO excno, const T_EXCINF* info) {
  g_excno = excno;
  g_fault_address = info->fault_address;
  mark("abort-handler");
  arch_halt();
}

TEST(Kernel, UnmappedRegisterAccessEndsInTheDefinedAbortHandler) {
  g_fault_address = 0;
  std::string report;
  const sim::RunResult r = run(
      [] {
        T_DEXC d{TA_HLNG, reinterpret_cast<FP>(&abort_handler)};
        // The handler must be defined before the task is spawned, because priority 5 preempts the
        // body and the read happens before spawn returns.
        EXPECT_EQ(def_exc(4, &d), E_OK);
        spawn(5, [] {
          mark("reading");
          (void)reg_read32(0xd9ff0000u);  // a window address nothing answers
          mark("not-reached");
        });
      },
      10, 10 * sim::kSec, &report);
  EXPECT_EQ(r, sim::RunResult::Halted);
  EXPECT_EQ(joined(), "reading abort-handler");
  EXPECT_EQ(g_excno, 4u);
  EXPECT_EQ(g_fault_address, 0xd9ff0000u);
  EXPECT_NE(report.find("(halted)"), std::string::npos) << report;
}

TEST(Kernel, DeadlockReportNamesEveryStuckTaskAndItsWait) {
  // Indexed by task id: the body is task 1 and the three spawned tasks get 2, 3 and 4 in the order
  // of their spawn calls.
  static const char* names[] = {"", "rig", "holder", "blocked", "sleeper"};
  // The last hook supplies the task names and checks the id, as the table has entries for 1 to 4
  // only. The table is static because the kernel is given its address.
  static const KERNEL_HOOKS hooks{
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, [](ID id) { return id >= 1 && id <= 4 ? names[id] : ""; }};
  std::string report;
  const sim::RunResult r = run(
      [] {
        kernel_set_hooks(&hooks);
        T_CSEM s{TA_TFIFO, 0, 1};
        const ID sem = acre_sem(&s);
        T_CMTX m{TA_INHERIT, 0};
        const ID mtx = acre_mtx(&m);
        // Takes the mutex and then waits on a semaphore whose count is 0 and which nobody signals,
        // so the mutex is never released.
        spawn(5, [=] {
          loc_mtx(mtx);
          wai_sem(sem);
        });
        spawn(6, [=] { loc_mtx(mtx); });
        spawn(7, [] { slp_tsk(); });
        // The body sleeps too. Now all four tasks wait without a time-out and no handler exists to
        // wake one, which is what the run reports as a deadlock.
        slp_tsk();
      },
      10, 60 * sim::kSec, &report);
  // The hooks are removed again so that later tests do not run with these names.
  kernel_set_hooks(nullptr);
  EXPECT_EQ(r, sim::RunResult::Deadlock);
  for (const char* want :
       {"rig", "holder", "on semaphore 1", "blocked", "on mutex 1", "sleeper", "on sleep", "(no time-out)"})
    EXPECT_NE(report.find(want), std::string::npos) << want << "\n" << report;
}

// A scenario with many switches, time-outs and handlers; its trace must be
// the same on every run.
std::string busy_scenario() {
  EXPECT_EQ(run([] {
              T_CDTQ c{TA_TFIFO, 3, nullptr};
              static ID q;
              q = acre_dtq(&c);
              // Five receivers with priorities 5 to 9 and time-outs of 3 to 7 ms compete for one
              // queue, so their order depends on both priority and time.
              for (int i = 0; i < 5; ++i)
                spawn(5 + i, [i] {
                  for (int n = 0; n < 6; ++n) {
                    VP_INT d = 0;
                    const ER er = trcv_dtq(q, &d, 3 + i);
                    // Task 2 marks "t2=100@9" when it receives 100 at 9 ms, and "t2-@9" when its
                    // wait times out then.
                    mark_t("t" + std::to_string(i) + (er == E_OK ? "=" + std::to_string(d) : "-"));
                  }
                });
              // The value 100 tells the handler's messages from the body's 0 to 19. Results of the
              // sends are ignored, so a full queue just loses a message.
              cyclic(7, 2, TA_STA, [] { ipsnd_dtq(q, 100); });
              for (int n = 0; n < 20; ++n) {
                psnd_dtq(q, n);
                dly_tsk(static_cast<RELTIM>(n % 4));
              }
              // A receiver makes six waits of at most 7 ms, 42 ms in all, so 100 ms lets all five
              // finish.
              dly_tsk(100);
            }),
            sim::RunResult::Condition);
  return joined();
}

TEST(Kernel, SameScenarioGivesTheSameTrace) {
  const std::string first = busy_scenario();
  const std::string second = busy_scenario();
  // Two empty traces would be equal too, so the length is checked first.
  EXPECT_GT(first.size(), 100u);
  EXPECT_EQ(first, second);
}

// Interrupts raised while a task polls a register are delivered at the
// access, so a polling loop sees the tick advance time.
TEST(Kernel, PollingLoopSeesTimePassAndTicks) {
  EXPECT_EQ(run([] {
              const uint64_t k0 = now_ms();
              while (now_ms() - k0 < 5) (void)reg_read32(0xd900b000u);  // timer count
              EXPECT_GE(now_us(), 5000u);
            }),
            sim::RunResult::Condition);
}

}  // namespace

namespace {

TEST(Kernel, PowerCutAndBootAgainStartsAFreshKernel) {
  harness::KernelRig rig;
  // Static variables carry values between the two boots and out to the checks, as the lambdas
  // capture nothing.
  static ID made;
  static uint64_t boot2_ms;
  EXPECT_EQ(rig.run_task([] {
    T_CSEM c{TA_TFIFO, 0, 1};
    made = acre_sem(&c);
    spawn(5, [] { slp_tsk(); });
    dly_tsk(500);
  }),
            sim::RunResult::Condition);
  EXPECT_GE(rig.machine().now(), 500000u);
  EXPECT_EQ(rig.run_task([] {
    T_RSEM r{};
    EXPECT_EQ(ref_sem(made, &r), E_NOEXS);  // nothing survives the power cut
    T_RTSK t{};
    // Id 2 was the sleeping task of the first boot; the body itself is task 1.
    EXPECT_EQ(ref_tsk(2, &t), E_NOEXS);
    SYSTIM s{};
    get_tim(&s);
    boot2_ms = s.ltime;
  }),
            sim::RunResult::Condition);
  // The kernel's clock starts again near 0 at the second boot, while the machine's base for it has
  // moved past the first boot's 500 ms.
  EXPECT_LT(boot2_ms, 5u);
  EXPECT_GE(rig.machine().uptime_base(), 500000u);
}

}  // namespace
