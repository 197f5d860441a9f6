// Synchronisation and communication objects.
#include "tests/kit/kernel/ktest.h"

using namespace ktest;

namespace {

// ---- event flags --------------------------------------------------------------------

struct FlagCase {
  // Becomes the suffix of the generated test name, so it must be unique within the table and hold
  // only letters, digits and underscores.
  const char* name;
  ATR atr;
  FLGPTN initial;
  FLGPTN waiptn;
  MODE mode;
  // ORed into the initial pattern rather than replacing it: and_partial ends with 0x1 | 0x2 = 0x3,
  // which still lacks bit 0x4 of the awaited 0x7.
  FLGPTN set;     // set by another task after the wait began
  bool released;  // the wait ends
  FLGPTN after;   // pattern afterwards
};

class EventFlag : public ::testing::TestWithParam<FlagCase> {};

// The waiter has a 50 ms time-out and the main task sleeps for 100 ms after the set, so the wait
// has ended one way or the other before its result is checked. The sleep also keeps the main
// task's locals alive while the spawned task can still write to them through its references.
TEST_P(EventFlag, WaitAndSet) {
  const FlagCase c = GetParam();
  EXPECT_EQ(run([&] {
              T_CFLG cf{c.atr, c.initial};
              const ID f = acre_flg(&cf);
              // A failed ASSERT returns from this lambda only; the test function still goes on to
              // compare the result of run.
              ASSERT_GT(f, 0);
              FLGPTN got = 0;
              // Neither E_OK (0) nor an error code (negative), so a wait that never returned
              // cannot be mistaken for either expected result.
              ER er = 1;
              spawn(5, [&] { er = twai_flg(f, c.waiptn, c.mode, &got, 50); });
              EXPECT_EQ(set_flg(f, c.set), E_OK);
              dly_tsk(100);
              EXPECT_EQ(er, c.released ? E_OK : E_TMOUT);
              if (c.released) {
                // The waiter is given the whole pattern as it stood at the release, before TA_CLR
                // empties the flag: clear_on_release gets 0x8 | 0x1 = 0x9 although the flag reads
                // 0 afterwards.
                EXPECT_EQ(got, c.initial | c.set);
              }
              T_RFLG r{};
              EXPECT_EQ(ref_flg(f, &r), E_OK);
              EXPECT_EQ(r.flgptn, c.after);
            }),
            sim::RunResult::Condition);
}

// With TA_CLR a release clears the whole pattern, including bit 0x8 that nobody waited for. A set
// that satisfies no waiter clears nothing: in the last row 0x1 stays, because the AND wait for 0x3
// still lacks 0x2.
INSTANTIATE_TEST_SUITE_P(
    Kernel, EventFlag,
    ::testing::Values(FlagCase{"and_partial", TA_WSGL, 0x1, 0x7, TWF_ANDW, 0x2, false, 0x3},
                      FlagCase{"and_complete", TA_WSGL, 0x1, 0x7, TWF_ANDW, 0x6, true, 0x7},
                      FlagCase{"or_any", TA_WSGL, 0x0, 0x30, TWF_ORW, 0x10, true, 0x10},
                      FlagCase{"or_none", TA_WSGL, 0x0, 0x30, TWF_ORW, 0x1, false, 0x1},
                      FlagCase{"clear_on_release", TA_WSGL | TA_CLR, 0x8, 0x1, TWF_ORW, 0x1, true, 0x0},
                      FlagCase{"clear_kept_when_not_released", TA_CLR, 0x0, 0x3, TWF_ANDW, 0x1, false, 0x1}),
    [](const auto& info) { return std::string(info.param.name); });

// One set_flg call has to check the whole queue, not just its head. Setting 0x3 satisfies x (any
// bit of 0x1) and y (all bits of 0x3) but not z (0x3 & 0x4 is 0), so z is still waiting when the
// body ends and leaves no mark.
TEST(Kernel, EventFlagWithSeveralWaitersReleasesEachSatisfiedOne) {
  EXPECT_EQ(run([] {
              T_CFLG cf{TA_WMUL, 0};
              const ID f = acre_flg(&cf);
              // The lambda takes its own copies through init-captures, since C++17 does not allow
              // a structured binding to be captured by name. The copies also outlive the loop
              // iteration, which the waiting tasks need.
              for (auto [n, ptn, mode] :
                   {std::tuple{"x", 0x1u, TWF_ORW}, std::tuple{"y", 0x3u, TWF_ANDW}, std::tuple{"z", 0x4u, TWF_ORW}})
                spawn(5, [n = std::string(n), ptn = ptn, mode = mode, f] {
                  FLGPTN p = 0;
                  if (wai_flg(f, ptn, mode, &p) == E_OK) mark(n);
                });
              // Both released tasks are more urgent than the main task and run before this call
              // returns, which is why their marks come before "set".
              set_flg(f, 0x3);
              mark("set");
              T_CFLG cs{TA_WSGL, 0};
              const ID g = acre_flg(&cs);
              spawn(5, [g] {
                FLGPTN p;
                wai_flg(g, 1, TWF_ORW, &p);
              });
              FLGPTN p;
              EXPECT_EQ(pol_flg(g, 1, TWF_ORW, &p), E_ILUSE);  // a single-waiter flag is taken
              // A wait pattern of 0 names no bit that could ever end the wait, so it is a
              // parameter error even for a poll.
              EXPECT_EQ(pol_flg(f, 0, TWF_ORW, &p), E_PAR);
              del_flg(g);
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "x y set");
}

// Both tasks wait for the same bit. Releasing the first clears the flag, so the second finds 0
// when its turn comes and runs into its 20 ms time-out.
TEST(Kernel, ClearingFlagReleasesOnlyTheFirstSatisfiedWaiter) {
  EXPECT_EQ(run([] {
              T_CFLG cf{TA_WMUL | TA_CLR, 0};
              const ID f = acre_flg(&cf);
              for (const char* n : {"first", "second"})
                spawn(5, [n, f] {
                  FLGPTN p = 0;
                  if (twai_flg(f, 0x1, TWF_ORW, &p, 20) == E_OK) mark(n);
                });
              set_flg(f, 0x1);
              // Outlasts the 20 ms time-out of the second waiter, so its wait is over, and a wrong
              // release would have left its mark, before the marks are compared.
              dly_tsk(50);
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "first");
}

// ---- data queues ------------------------------------------------------------------------

TEST(Kernel, DataQueueFullEmptyTimeoutsAndForcedSend) {
  EXPECT_EQ(run([] {
              T_CDTQ c{TA_TFIFO, 2, nullptr};
              const ID q = acre_dtq(&c);
              VP_INT d = 0;
              EXPECT_EQ(prcv_dtq(q, &d), E_TMOUT);
              const uint64_t t0 = now_ms();
              EXPECT_EQ(trcv_dtq(q, &d, 7), E_TMOUT);
              // Only the lower bound is checked: a time-out may run slightly longer than asked but
              // must not end early.
              EXPECT_GE(now_ms() - t0, 7u);
              EXPECT_EQ(psnd_dtq(q, 1), E_OK);
              EXPECT_EQ(psnd_dtq(q, 2), E_OK);
              EXPECT_EQ(psnd_dtq(q, 3), E_TMOUT);  // full
              EXPECT_EQ(tsnd_dtq(q, 3, 5), E_TMOUT);
              // A forced send never waits: on a full queue it discards the oldest element to make
              // room. The contents go from 1,2 to 2,3, so the count below stays at 2 and the next
              // receive yields 2.
              EXPECT_EQ(fsnd_dtq(q, 3), E_OK);  // drops 1
              T_RDTQ r{};
              EXPECT_EQ(ref_dtq(q, &r), E_OK);
              EXPECT_EQ(r.sdtqcnt, 2u);
              EXPECT_EQ(rcv_dtq(q, &d), E_OK);
              EXPECT_EQ(d, 2);
              // A blocked sender moves into the queue when room appears.
              spawn(5, [q] {
                // Taking out 2 left one free slot, so this send completes without waiting and the
                // queue holds 3,4.
                EXPECT_EQ(snd_dtq(q, 4), E_OK);
                mark("sent4");
              });
              spawn(5, [q] {
                // The queue is full again, so this sender blocks. It is released when the main
                // task takes out 3: 5 then moves in behind 4, which keeps the order 3, 4, 5 for
                // the receiver.
                EXPECT_EQ(snd_dtq(q, 5), E_OK);
                mark("sent5");
              });
              EXPECT_EQ(rcv_dtq(q, &d), E_OK);
              EXPECT_EQ(d, 3);
              EXPECT_EQ(rcv_dtq(q, &d), E_OK);
              EXPECT_EQ(d, 4);
              EXPECT_EQ(rcv_dtq(q, &d), E_OK);
              EXPECT_EQ(d, 5);
              // A queue without room hands data straight from sender to receiver.
              T_CDTQ z{TA_TFIFO, 0, nullptr};
              // With a capacity of 0 there is no buffer at all: a polling send fails unless a
              // receiver is already waiting, and a forced send is refused because there is no old
              // element to overwrite.
              const ID sync = acre_dtq(&z);
              EXPECT_EQ(psnd_dtq(sync, 9), E_TMOUT);
              EXPECT_EQ(fsnd_dtq(sync, 9), E_ILUSE);
              spawn(5, [sync] { EXPECT_EQ(snd_dtq(sync, 9), E_OK); });
              // Even a poll succeeds here, because the blocked sender's value can be taken
              // directly from it.
              EXPECT_EQ(prcv_dtq(sync, &d), E_OK);
              EXPECT_EQ(d, 9);
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "sent4 sent5");
}

// ---- mailboxes ------------------------------------------------------------------------------

TEST(Kernel, MailboxKeepsMessagePriorityOrder) {
  // A mailbox links the sender's own message structures instead of copying them, so a message must
  // stay valid and unmodified until it has been received.
  static T_MSG_PRI msgs[5];
  EXPECT_EQ(run([] {
              // The second field is the largest message priority the mailbox accepts, which makes
              // 10 the limit and 11 below a parameter error.
              T_CMBX c{TA_TFIFO | TA_MPRI, 10, nullptr};
              const ID b = acre_mbx(&c);
              const PRI pris[5] = {5, 2, 5, 9, 2};
              for (int i = 0; i < 5; ++i) {
                msgs[i].msgpri = pris[i];
                EXPECT_EQ(snd_mbx(b, &msgs[i].msgque), E_OK);
              }
              T_MSG_PRI bad{};
              bad.msgpri = 11;
              EXPECT_EQ(snd_mbx(b, &bad.msgque), E_PAR);
              std::string order;
              // Each received pointer is turned back into an index into msgs, which relies on
              // msgque being at the start of T_MSG_PRI. Priority 2 yields messages 1 and 4,
              // priority 5 yields 0 and 2, and priority 9 yields 3. The loop ends when the poll
              // finds the mailbox empty; the refused message must not show up in the order.
              T_MSG* m = nullptr;
              while (prcv_mbx(b, &m) == E_OK) order += std::to_string(reinterpret_cast<T_MSG_PRI*>(m) - msgs);
              EXPECT_EQ(order, "14023");  // by priority, FIFO within one
            }),
            sim::RunResult::Condition);
}

TEST(Kernel, MailboxReceiverWaitsAndTimesOut) {
  static T_MSG_PRI msg;
  EXPECT_EQ(run([] {
              T_CMBX c{TA_TFIFO | TA_MFIFO, 0, nullptr};
              const ID b = acre_mbx(&c);
              T_MSG* m = nullptr;
              EXPECT_EQ(trcv_mbx(b, &m, 3), E_TMOUT);
              spawn(5, [b] {
                T_MSG* got = nullptr;
                EXPECT_EQ(rcv_mbx(b, &got), E_OK);
                // The receiver gets the very address that was sent, not a copy.
                EXPECT_EQ(got, &msg.msgque);
                mark("got");
              });
              // The message goes to the waiting receiver, which is more urgent and runs at once,
              // hence "got" before "sent".
              EXPECT_EQ(snd_mbx(b, &msg.msgque), E_OK);
              mark("sent");
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "got sent");
}

// ---- mutexes -----------------------------------------------------------------------------------

TEST(Kernel, MutexPriorityInheritanceFollowsTheWaiters) {
  EXPECT_EQ(run(
                [] {
                  T_CMTX c{TA_INHERIT, 0};
                  const ID m = acre_mtx(&c);
                  static ID low;
                  low = spawn(20, [m] {
                    EXPECT_EQ(loc_mtx(m), E_OK);
                    mark("low-locked");
                    // Sleeping while holding the mutex lets the other two tasks block on it; the
                    // main task ends the sleep once it has checked the inherited priority.
                    slp_tsk();
                    PRI p = 0;
                    get_pri(TSK_SELF, &p);
                    mark("low-pri" + std::to_string(p));
                    EXPECT_EQ(unl_mtx(m), E_OK);
                    get_pri(TSK_SELF, &p);
                    mark("low-pri" + std::to_string(p));
                  });
                  dly_tsk(1);  // low runs and locks
                  spawn(8, [m] {
                    // The 20 ms limit is longer than the delays in the main task, so this wait
                    // ends by getting the mutex and not by timing out.
                    EXPECT_EQ(tloc_mtx(m, 20), E_OK);
                    mark("mid-locked");
                    unl_mtx(m);
                  });
                  spawn(6, [m] {
                    EXPECT_EQ(loc_mtx(m), E_OK);
                    mark("hi-locked");
                    unl_mtx(m);
                  });
                  dly_tsk(1);  // both block on the mutex
                  PRI p = 0;
                  get_pri(low, &p);
                  // Low's own priority is 20 and the waiters have 8 and 6; a smaller number is
                  // more urgent, so low runs at 6, whichever waiter arrived first.
                  EXPECT_EQ(p, 6);  // the most urgent waiter
                  T_RMTX r{};
                  ref_mtx(m, &r);
                  EXPECT_EQ(r.htskid, low);
                  wup_tsk(low);
                  dly_tsk(5);
                },
                2),
            sim::RunResult::Condition);
  // Low unlocks at priority 6, then runs on at its own priority after hi
  // and mid have taken and released the mutex in priority order.
  EXPECT_EQ(joined(), "low-locked low-pri6 hi-locked mid-locked low-pri20");
}

// Inheritance has to be worked out again when a waiter gives up, not only at an unlock. Low keeps
// the mutex and sleeps throughout, so the time-out alone can bring its priority from 6 back to 20.
TEST(Kernel, MutexInheritanceDropsWhenAWaiterTimesOut) {
  EXPECT_EQ(run(
                [] {
                  T_CMTX c{TA_INHERIT, 0};
                  const ID m = acre_mtx(&c);
                  static ID low;
                  low = spawn(20, [m] {
                    loc_mtx(m);
                    slp_tsk();
                  });
                  dly_tsk(1);
                  spawn(6, [m] { EXPECT_EQ(tloc_mtx(m, 5), E_TMOUT); });
                  // Short enough that the 5 ms lock attempt is still pending when the raised
                  // priority is read; the later 10 ms delay then runs past its end.
                  dly_tsk(1);
                  PRI p = 0;
                  get_pri(low, &p);
                  EXPECT_EQ(p, 6);
                  dly_tsk(10);
                  get_pri(low, &p);
                  EXPECT_EQ(p, 20);
                },
                2),
            sim::RunResult::Condition);
}

TEST(Kernel, MutexCeilingRaisesTheHolderAndRefusesMoreUrgentTasks) {
  EXPECT_EQ(run(
                [] {
                  // The second field is the ceiling, the most urgent base priority a task may have
                  // to use this mutex.
                  T_CMTX c{TA_CEILING, 7};
                  const ID m = acre_mtx(&c);
                  EXPECT_EQ(loc_mtx(m), E_OK);
                  PRI p = 0;
                  get_pri(TSK_SELF, &p);
                  // Locking raises the holder to the ceiling at once, from 10 to 7, with no other
                  // task waiting.
                  EXPECT_EQ(p, 7);
                  EXPECT_EQ(loc_mtx(m), E_ILUSE);            // already held by the caller
                  EXPECT_EQ(chg_pri(TSK_SELF, 5), E_ILUSE);  // base above the ceiling
                  EXPECT_EQ(unl_mtx(m), E_OK);
                  get_pri(TSK_SELF, &p);
                  EXPECT_EQ(p, 10);
                  EXPECT_EQ(unl_mtx(m), E_ILUSE);  // not held
                  // The mutex is free at this point. The lock is refused because the caller's
                  // priority 5 is more urgent than the ceiling of 7.
                  spawn(5, [m] { EXPECT_EQ(loc_mtx(m), E_ILUSE); });
                },
                10),
            sim::RunResult::Condition);
}

// The first task ends without unlocking. The second gets E_OK only because the kernel gives up a
// task's mutexes when it ends; otherwise it would block for good and "b-locked" would be missing.
TEST(Kernel, EndingTaskReleasesItsMutexToTheNextWaiter) {
  EXPECT_EQ(run([] {
              T_CMTX c{TA_TFIFO, 0};
              const ID m = acre_mtx(&c);
              spawn(5, [m] {
                loc_mtx(m);
                mark("a-ends");
              });
              spawn(5, [m] {
                EXPECT_EQ(loc_mtx(m), E_OK);
                mark("b-locked");
              });
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "a-ends b-locked");
}

// ---- memory pools --------------------------------------------------------------------------------

TEST(Kernel, FixedPoolExhaustedThenReleasedToAWaiter) {
  EXPECT_EQ(run([] {
              // Two blocks of 40 bytes; the null pointer leaves the pool's memory to the kernel.
              T_CMPF c{TA_TFIFO, 2, 40, nullptr};
              const ID p = acre_mpf(&c);
              VP a = nullptr, b = nullptr, x = nullptr;
              EXPECT_EQ(pget_mpf(p, &a), E_OK);
              EXPECT_EQ(pget_mpf(p, &b), E_OK);
              EXPECT_NE(a, b);
              EXPECT_EQ(pget_mpf(p, &x), E_TMOUT);
              static VP got;
              spawn(5, [p] {
                EXPECT_EQ(get_mpf(p, &got), E_OK);
                mark("got");
              });
              T_RMPF r{};
              ref_mpf(p, &r);
              // The two checks show the state needed for the handover: no free block is left and a
              // task is queued for one.
              EXPECT_EQ(r.fblkcnt, 0u);
              EXPECT_GT(r.wtskid, 0);
              EXPECT_EQ(rel_mpf(p, a), E_OK);
              // The released block goes to the waiter, which has already run and stored it by the
              // time rel_mpf returns, so the pointer is the same one that was given back.
              EXPECT_EQ(got, a);
              EXPECT_EQ(rel_mpf(p, static_cast<char*>(b) + 4), E_PAR);  // not a block start
              EXPECT_EQ(rel_mpf(p, b), E_OK);
              EXPECT_EQ(rel_mpf(p, b), E_PAR);  // released twice
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "got");
}

// After 2000 and 1000 bytes are taken, at most 1096 of the 4096 remain. The request for 1500
// therefore waits, and the one for 16 queues behind it although it would fit. Releasing the
// 2000-byte block makes room for both, served in queue order.
TEST(Kernel, VariablePoolServesWaitersInOrderAndReportsLargestBlock) {
  EXPECT_EQ(run([] {
              T_CMPL c{TA_TFIFO, 4096, nullptr};
              const ID p = acre_mpl(&c);
              VP a = nullptr, b = nullptr;
              EXPECT_EQ(pget_mpl(p, 2000, &a), E_OK);
              EXPECT_EQ(pget_mpl(p, 1000, &b), E_OK);
              T_RMPL r{};
              ref_mpl(p, &r);
              EXPECT_LT(r.fblksz, 1100u);
              // The largest free block equals the total free size, so the remaining space is in
              // one piece.
              EXPECT_EQ(r.fblksz, r.fmplsz);
              spawn(5, [p] {
                VP x;
                EXPECT_EQ(get_mpl(p, 1500, &x), E_OK);
                mark("big");
              });
              spawn(5, [p] {
                VP x;
                EXPECT_EQ(get_mpl(p, 16, &x), E_OK);  // fits, but waits behind the big request
                mark("small");
              });
              // Marked before the release because both waiters are more urgent and run inside the
              // rel_mpl call.
              mark("release");
              EXPECT_EQ(rel_mpl(p, a), E_OK);
              VP z = nullptr;
              // More than the whole pool could ever supply, so it is an error at once and not a
              // reason to wait.
              EXPECT_EQ(pget_mpl(p, 5000, &z), E_PAR);
              // Points inside an allocated block and not at its start, so it is refused.
              EXPECT_EQ(rel_mpl(p, static_cast<char*>(b) + 8), E_PAR);
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "release big small");
}

// ---- waits ended by rel_wai and by deletion ------------------------------------------------------------

struct WaitKind {
  const char* name;
  // Runs in the main task and must leave the object in a state in which `wait` blocks: the mutex
  // is created already locked and the fixed pool has its only block taken.
  std::function<ID()> make;
  std::function<ER(ID)> wait;
  std::function<ER(ID)> del;  // nullptr: nothing to delete
};

class WaitEnd : public ::testing::TestWithParam<WaitKind> {};

// The spawned task waits twice on the same object. rel_wai ends the first wait; the task is more
// urgent than the main one, so it is back in its second wait before the main task deletes the
// object. Kinds without `del` wait once and end.
TEST_P(WaitEnd, ReleaseGivesRlwaiAndDeletionGivesDlt) {
  const WaitKind& k = GetParam();
  EXPECT_EQ(run([&] {
              const ID obj = k.make();
              ER first = 1, second = 1;
              const ID t = spawn(5, [&] {
                first = k.wait(obj);
                if (k.del) second = k.wait(obj);
              });
              EXPECT_EQ(rel_wai(t), E_OK);
              EXPECT_EQ(first, E_RLWAI);
              if (k.del) {
                EXPECT_EQ(k.del(obj), E_OK);
                EXPECT_EQ(second, E_DLT);
              }
              // A task that has finished is not waiting for anything, so there is no wait left to
              // release.
              EXPECT_EQ(rel_wai(t), E_OBJ);  // the task has ended
            }),
            sim::RunResult::Condition);
}

T_MSG* g_msg;
// Output targets at namespace scope, because the lambdas in the table capture nothing and cannot
// use locals of the test.
VP g_blk;

// Sleep and delay involve no object, so their `make` returns a dummy id that `wait` ignores. The
// 1000 ms delay is long enough to be still running when rel_wai is called.
INSTANTIATE_TEST_SUITE_P(
    Kernel, WaitEnd,
    ::testing::Values(WaitKind{"semaphore",
                               [] {
                                 T_CSEM c{TA_TPRI, 0, 1};
                                 return acre_sem(&c);
                               },
                               [](ID o) { return wai_sem(o); }, [](ID o) { return del_sem(o); }},
                      WaitKind{"flag",
                               [] {
                                 T_CFLG c{TA_WMUL, 0};
                                 return acre_flg(&c);
                               },
                               [](ID o) {
                                 FLGPTN p;
                                 return wai_flg(o, 1, TWF_ORW, &p);
                               },
                               [](ID o) { return del_flg(o); }},
                      WaitKind{"dtq",
                               [] {
                                 T_CDTQ c{TA_TFIFO, 1, nullptr};
                                 return acre_dtq(&c);
                               },
                               [](ID o) {
                                 VP_INT d;
                                 return rcv_dtq(o, &d);
                               },
                               [](ID o) { return del_dtq(o); }},
                      WaitKind{"mailbox",
                               [] {
                                 T_CMBX c{TA_TFIFO, 0, nullptr};
                                 return acre_mbx(&c);
                               },
                               [](ID o) { return rcv_mbx(o, &g_msg); }, [](ID o) { return del_mbx(o); }},
                      WaitKind{"mutex",
                               [] {
                                 T_CMTX c{TA_INHERIT, 0};
                                 const ID m = acre_mtx(&c);
                                 // The main task becomes the holder, so the spawned task's lock
                                 // has to wait; the main task also deletes the mutex while holding
                                 // it.
                                 loc_mtx(m);
                                 return m;
                               },
                               [](ID o) { return loc_mtx(o); }, [](ID o) { return del_mtx(o); }},
                      WaitKind{"fixed_pool",
                               [] {
                                 T_CMPF c{TA_TFIFO, 1, 16, nullptr};
                                 const ID p = acre_mpf(&c);
                                 pget_mpf(p, &g_blk);
                                 return p;
                               },
                               [](ID o) { return get_mpf(o, &g_blk); }, [](ID o) { return del_mpf(o); }},
                      WaitKind{"variable_pool",
                               [] {
                                 // A request for 250 bytes is within the pool's 256, so it is not
                                 // refused as too large, yet it has to wait even though nothing is
                                 // allocated. That is why no block is taken here first.
                                 T_CMPL c{TA_TFIFO, 256, nullptr};
                                 return acre_mpl(&c);
                               },
                               [](ID o) { return get_mpl(o, 250, &g_blk); }, [](ID o) { return del_mpl(o); }},
                      WaitKind{"sleep", [] { return ID{0}; }, [](ID) { return slp_tsk(); }, nullptr},
                      WaitKind{"delay", [] { return ID{0}; }, [](ID) { return dly_tsk(1000); }, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Freeing the first and third blocks around the second leaves two separate holes: the one at `a`,
// and the third block joined with the unused rest of the area.
TEST(Kernel, VariablePoolFreeBlocksAreReportedInAddressOrder) {
  EXPECT_EQ(run([] {
              // Static because the pool lives directly in this memory; start and size are later
              // reported exactly as passed in.
              static uint8_t area[4096] __attribute__((aligned(16)));
              T_CMPL c{TA_TFIFO, sizeof area, area};
              const ID p = acre_mpl(&c);
              VP a, b, d;
              pget_mpl(p, 100, &a);
              pget_mpl(p, 200, &b);
              pget_mpl(p, 300, &d);
              rel_mpl(p, a);
              rel_mpl(p, d);  // merges with the tail
              T_RMPL_EXT x{};
              EXPECT_EQ(kernel_ref_mpl_ext(p, &x), E_OK);
              EXPECT_EQ(x.start, static_cast<VP>(area));
              EXPECT_EQ(x.size, sizeof area);
              T_MPL_BLK blk[4];
              ASSERT_EQ(kernel_mpl_free_blocks(p, blk, 4), 2);
              EXPECT_EQ(blk[0].start, a);
              EXPECT_EQ(static_cast<uint8_t*>(blk[1].start), static_cast<uint8_t*>(b) + 200 + 8 + 16);
              // The second free block reaches exactly to the end of the area, which shows that the
              // released block and the tail became one.
              EXPECT_EQ(static_cast<uint8_t*>(blk[1].start) + blk[1].size, area + sizeof area);
              // With no room for entries the call still returns the number of free blocks, so a
              // caller can ask for the count first.
              EXPECT_EQ(kernel_mpl_free_blocks(p, nullptr, 0), 2);
              EXPECT_EQ(kernel_mpl_free_blocks(TMAX_MPLID + 1, blk, 4), E_ID);
            }),
            sim::RunResult::Condition);
}

}  // namespace

namespace {

// ---- variable-size pool: the head waiter leaves ------------------------------------------------

// How the head waiter (a request that does not fit) leaves the queue.
struct Departure {
  const char* name;
  bool by_priority;               // the pool queues by task priority
  bool timed;                     // the head waits with a 5 ms time-out
  // For priority_change the head does not leave the queue: going from priority 5 to 7 moves it
  // behind the small request, which waits at priority 6.
  std::function<void(ID)> leave;  // applied to the head waiter's id (nullptr: it times out)
};

class HeadWaiterLeaves : public ::testing::TestWithParam<Departure> {};

// The request behind the departing head fits: it is served at once, not at
// the next release.
TEST_P(HeadWaiterLeaves, TheWaitersBehindThatFitAreServed) {
  const Departure& d = GetParam();
  EXPECT_EQ(run([&] {
              T_CMPL c{d.by_priority ? TA_TPRI : TA_TFIFO, 4096, nullptr};
              const ID p = acre_mpl(&c);
              VP a = nullptr;
              // Leaves at most 1096 bytes free, too few for the head's 2000 but plenty for the 16
              // bytes queued behind it. Nothing is released later, so small can be served only
              // because the head gave up its place.
              EXPECT_EQ(pget_mpl(p, 3000, &a), E_OK);
              const bool timed = d.timed;
              const ID head = spawn(5, [p, timed] {
                VP x;
                const ER er = timed ? tget_mpl(p, 2000, &x, 5) : get_mpl(p, 2000, &x);
                mark(er == E_OK ? "head-served" : "head-left");
              });
              const ID small = spawn(6, [p] {
                VP x;
                EXPECT_EQ(get_mpl(p, 16, &x), E_OK);
                mark("small");
              });
              if (d.leave)
                d.leave(head);
              else
                dly_tsk(10);
              mark("main");
              T_RMPL r{};
              ref_mpl(p, &r);
              // The first waiter reported must no longer be the small task. In the priority_change
              // case the head is still queued, so requiring an empty queue would be wrong.
              EXPECT_NE(r.wtskid, small);
            }),
            sim::RunResult::Condition);
  const std::string j = joined();
  EXPECT_NE(j.find("small"), std::string::npos) << j;
  // Only the order of these two marks is compared, because "head-left" appears when the wait times
  // out or is released but not when the task is terminated or merely moved.
  EXPECT_LT(j.find("small"), j.find("main")) << j;
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, HeadWaiterLeaves,
    ::testing::Values(Departure{"time_out", false, true, nullptr},
                      Departure{"rel_wai", false, false, [](ID t) { EXPECT_EQ(rel_wai(t), E_OK); }},
                      Departure{"ter_tsk", false, false, [](ID t) { EXPECT_EQ(ter_tsk(t), E_OK); }},
                      Departure{"priority_change", true, false, [](ID t) { EXPECT_EQ(chg_pri(t, 7), E_OK); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
