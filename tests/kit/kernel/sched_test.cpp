// Scheduling: preemption, precedence, dispatch hold-back, CPU lock.
#include "tests/kit/kernel/ktest.h"

using namespace ktest;

namespace {

// A more urgent task waiting on an object is released by a low-priority
// task; it must run at once, before the releasing call returns.
struct WakeCase {
  // Also becomes the last part of the test's name, so it may hold only letters, digits and
  // underscores.
  const char* name;
  std::function<void(ID obj_or_task)> wait;  // run by the urgent task
  std::function<ID()> make;                  // object created by the scenario (0: the task itself)
  std::function<void(ID)> release;           // run by the low task
};

class Preemption : public ::testing::TestWithParam<WakeCase> {};

TEST_P(Preemption, UrgentTaskRunsBeforeTheReleasingCallReturns) {
  const WakeCase& c = GetParam();
  EXPECT_EQ(run([&] {
              // A case without make waits on the task itself. Object ids start at 1, so 0 can
              // stand for "no object" when release picks its target.
              const ID obj = c.make ? c.make() : 0;
              ID hi = 0;
              // The task runs up to its wait before spawn returns, so hi is still 0 during that
              // time and the task must not use it. Capturing by reference is fine because the task
              // ends before release returns, while the body's variables still exist.
              hi = spawn(5, [&] {
                mark("hi-wait");
                c.wait(obj);
                mark("hi-run");
              });
              // The urgent task waits now; this task (priority 10) goes on.
              mark("lo-release");
              c.release(obj ? obj : hi);
              mark("lo-after");
            }),
            sim::RunResult::Condition);
  // If the switch were put off until after the releasing call, "lo-after" would come before
  // "hi-run".
  EXPECT_EQ(joined(), "hi-wait lo-release hi-run lo-after");
}

INSTANTIATE_TEST_SUITE_P(Kernel, Preemption,
                         ::testing::Values(WakeCase{"wup_tsk", [](ID) { EXPECT_EQ(slp_tsk(), E_OK); }, nullptr,
                                                    [](ID t) { EXPECT_EQ(wup_tsk(t), E_OK); }},
                                           WakeCase{"sig_sem", [](ID s) { EXPECT_EQ(wai_sem(s), E_OK); },
                                                    [] {
                                                      T_CSEM c{TA_TFIFO, 0, 1};
                                                      return acre_sem(&c);
                                                    },
                                                    [](ID s) { EXPECT_EQ(sig_sem(s), E_OK); }},
                                           WakeCase{"set_flg",
                                                    [](ID f) {
                                                      FLGPTN p = 0;
                                                      // The flag starts as 0x4, which has neither bit of
                                                      // 0x3, so the AND wait blocks. Setting 0x3 makes it
                                                      // 0x7, and the waiter gets the whole pattern, not
                                                      // just the bits it asked for.
                                                      EXPECT_EQ(wai_flg(f, 0x3, TWF_ANDW, &p), E_OK);
                                                      EXPECT_EQ(p, 0x7u);
                                                    },
                                                    [] {
                                                      T_CFLG c{TA_WSGL, 0x4};
                                                      return acre_flg(&c);
                                                    },
                                                    [](ID f) { EXPECT_EQ(set_flg(f, 0x3), E_OK); }},
                                           WakeCase{"snd_dtq",
                                                    [](ID q) {
                                                      VP_INT d = 0;
                                                      // The queue has room for 4 entries but starts empty,
                                                      // so the receiver waits and the later send of 42
                                                      // releases it.
                                                      EXPECT_EQ(rcv_dtq(q, &d), E_OK);
                                                      EXPECT_EQ(d, 42);
                                                    },
                                                    [] {
                                                      T_CDTQ c{TA_TFIFO, 4, nullptr};
                                                      return acre_dtq(&c);
                                                    },
                                                    [](ID q) { EXPECT_EQ(snd_dtq(q, 42), E_OK); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Kernel, SamePriorityRunsInActivationOrderAndRotates) {
  EXPECT_EQ(run(
                [] {
                  // The three tasks share the body's priority, so none of them preempts it, and
                  // they line up in the order a, b, c.
                  for (const char* n : {"a", "b", "c"})
                    spawn(10, [n] {
                      mark(std::string(n) + "1");
                      // Moves the caller to the end of its priority's queue: a b c becomes b c a.
                      // All three first marks therefore come before any second mark.
                      EXPECT_EQ(rot_rdq(TPRI_SELF), E_OK);  // let the others of this priority run
                      mark(std::string(n) + "2");
                    });
                  mark("main");
                  // The body itself is priority 10 too: the new tasks run only when it waits.
                  dly_tsk(10);
                },
                10),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "main a1 b1 c1 a2 b2 c2");
}

TEST(Kernel, PreemptedTaskKeepsItsPlaceAtTheHeadOfItsPriority) {
  EXPECT_EQ(run([] {
              // Runs at once, marks "hi" and falls asleep before spawn returns, so "hi" comes
              // before "main1".
              ID hi = spawn(3, [] {
                mark("hi");
                slp_tsk();
                mark("hi2");
              });
              (void)hi;
              // Has the body's priority and is ready behind it. It is the task that would wrongly
              // run next if a preempted task lost its place, giving "hi2 peer main2".
              spawn(10, [] { mark("peer"); });
              mark("main1");
              wup_tsk(hi);  // preempts; afterwards main, not peer, continues
              mark("main2");
              // The body gives up the processor here, which lets the peer run before the scenario
              // ends.
              dly_tsk(1);
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "hi main1 hi2 main2 peer");
}

TEST(Kernel, DispatchIsHeldBackUnderCpuLockAndDisabledDispatch) {
  EXPECT_EQ(run([] {
              ID hi = spawn(3, [] {
                // The loop puts the task back to sleep after each mark, so it can be woken once
                // under the CPU lock and once with dispatch disabled.
                for (;;) {
                  slp_tsk();
                  mark("hi");
                }
              });
              mark("lock");
              EXPECT_EQ(loc_cpu(), E_OK);
              // The wake-up is accepted and makes the task ready, but the switch waits for the
              // unlock, so "still-locked" is marked first.
              EXPECT_EQ(wup_tsk(hi), E_OK);
              mark("still-locked");
              EXPECT_EQ(slp_tsk(), E_CTX);  // no waiting under the CPU lock
              // The held-back switch happens inside this call, which is why "hi" is marked before
              // "unlocked". ena_dsp below behaves the same way.
              EXPECT_EQ(unl_cpu(), E_OK);
              mark("unlocked");
              EXPECT_EQ(dis_dsp(), E_OK);
              EXPECT_EQ(wup_tsk(hi), E_OK);
              mark("dsp-off");
              // A call that would wait is refused here as well, since a waiting caller would need
              // a dispatch to another task.
              EXPECT_EQ(dly_tsk(1), E_CTX);
              EXPECT_EQ(ena_dsp(), E_OK);
              mark("dsp-on");
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "lock still-locked hi unlocked dsp-off hi dsp-on");
}

TEST(Kernel, CpuLockDoesNotNest) {
  EXPECT_EQ(run([] {
              EXPECT_EQ(loc_cpu(), E_OK);
              // Locking again is not an error, but it is not counted either.
              EXPECT_EQ(loc_cpu(), E_OK);
              EXPECT_TRUE(sns_loc());
              // Dispatch counts as pending under the CPU lock even though dis_dsp was not called.
              EXPECT_TRUE(sns_dpn());
              EXPECT_EQ(unl_cpu(), E_OK);
              EXPECT_FALSE(sns_loc());  // one unlock ends both locks
              EXPECT_FALSE(sns_dpn());
            }),
            sim::RunResult::Condition);
}

TEST(Kernel, HandlerWakeUpRunsTheTaskOnlyAfterTheHandlerEnds) {
  EXPECT_EQ(run([] {
              static ID hi;
              hi = spawn(3, [] {
                slp_tsk();
                mark("task");
              });
              // With phase 0 the handler first runs near the start, and its next turn is 5 ms
              // later. The body ends after 3 ms, so the trace holds one handler run.
              cyclic(5, 0, TA_STA, [] {
                mark("handler-start");
                EXPECT_TRUE(sns_ctx());
                // The woken task has priority 3, above the body's 10, yet it must wait until the
                // handler has returned. Otherwise "task" would stand before "handler-end".
                EXPECT_EQ(iwup_tsk(hi), E_OK);
                mark("handler-end");
              });
              dly_tsk(3);
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "handler-start handler-end task");
}

TEST(Kernel, ChangedPriorityGoesBehindItsNewPeers) {
  EXPECT_EQ(run([] {
              // Created dormant so that it can be started after b is ready. Started here, it would
              // run before b exists, and the trace would show nothing about preemption with b
              // waiting.
              ID a = spawn(
                  8, [] { mark("a"); }, false);
              // Priority 12 is below the body's 10, so b becomes ready without running.
              spawn(12, [] { mark("b"); });
              act_tsk(a);  // a preempts main at once
              ID c = spawn(
                  12, [] { mark("c"); }, false);
              act_tsk(c);
              // The queue of priority 12 is then b, c, body. Both tasks run to their end before
              // this call returns, so "main" is marked last.
              EXPECT_EQ(chg_pri(TSK_SELF, 12), E_OK);  // main goes behind b and c
              mark("main");
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "a b c main");
}

}  // namespace

namespace {

// A task raised by a ceiling mutex rotates its base priority's queue, not
// the raised one's (where it runs alone).
TEST(Kernel, RotationOfTheCallersPriorityUsesItsBasePriority) {
  EXPECT_EQ(run(
                [] {
                  T_CMTX c{TA_CEILING, 4};
                  const ID m = acre_mtx(&c);
                  // The lock raises the body from 10 to the ceiling of 4. The two tasks spawned
                  // next are ready at 10 and cannot run until it is lowered again.
                  EXPECT_EQ(loc_mtx(m), E_OK);
                  spawn(10, [] { mark("a"); });
                  spawn(10, [] { mark("b"); });
                  EXPECT_EQ(rot_rdq(TPRI_SELF), E_OK);  // priority 10: a b -> b a
                  mark("main");
                  EXPECT_EQ(unl_mtx(m), E_OK);  // back to 10, behind b and a
                  dly_tsk(1);
                },
                10),
            sim::RunResult::Condition);
  // Rotating the queue of priority 4, where the body is alone, would change nothing and leave
  // "main a b".
  EXPECT_EQ(joined(), "main b a");
}

}  // namespace
