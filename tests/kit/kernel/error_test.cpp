// Error results of the services: ids, arguments, object states, contexts.
#include "tests/kit/kernel/ktest.h"

using namespace ktest;

namespace {

TEST(Kernel, IdsArgumentsAndStates) {
  // The body runs at run's default priority of 10, and its return ends the scenario with
  // Condition. The checks build on each other: the semaphore with id 7 must be missing, then
  // created, then full, so their order matters.
  EXPECT_EQ(run([] {
              T_CSEM s{TA_TFIFO, 0, 1};
              // Bad ids, ids without object, used ids.
              EXPECT_EQ(sig_sem(0), E_ID);
              // One above the highest semaphore id is out of range and gives E_ID, while 7 is a
              // valid id with no object yet and gives E_NOEXS.
              EXPECT_EQ(sig_sem(TMAX_SEMID + 1), E_ID);
              EXPECT_EQ(sig_sem(7), E_NOEXS);
              EXPECT_EQ(cre_sem(7, &s), E_OK);
              EXPECT_EQ(cre_sem(7, &s), E_OBJ);
              EXPECT_EQ(sig_sem(7), E_OK);
              // The semaphore starts at 0 with a maximum of 1. The signal before this one took it
              // to 1, so a second has no room and is refused.
              EXPECT_EQ(sig_sem(7), E_QOVR);
              // Bad creation packets.
              T_CSEM zero{TA_TFIFO, 0, 0}, over{TA_TFIFO, 2, 1}, attr{0x80, 0, 1};
              // The three packets fail for different reasons: a maximum count of 0, a first count
              // of 2 above the maximum of 1, and an attribute bit that semaphores do not accept.
              // The last is told apart by E_RSATR.
              EXPECT_EQ(acre_sem(&zero), E_PAR);
              EXPECT_EQ(acre_sem(&over), E_PAR);
              EXPECT_EQ(acre_sem(&attr), E_RSATR);
              T_CTSK badpri{TA_HLNG, 0, reinterpret_cast<FP>(+[](VP_INT) {}), 0, 256, nullptr};
              // The packet is complete except for its start priority of 0, which is below the
              // lowest valid priority, 1.
              EXPECT_EQ(acre_tsk(&badpri), E_PAR);
              T_CCYC nocyc{TA_HLNG, 0, reinterpret_cast<FP>(+[](VP_INT) {}), 0, 0};
              // A period of 0 is refused, since the handler would be due again without any time
              // passing.
              EXPECT_EQ(acre_cyc(&nocyc), E_PAR);
              // Automatic ids run out.
              T_CMBX mb{TA_TFIFO, 0, nullptr};
              int made = 0;
              while (acre_mbx(&mb) > 0) ++made;
              // The count equals the maximum only because no mailbox exists when the loop starts.
              // The loop ends on the first result that is not positive, and the next call shows
              // that this is E_NOID.
              EXPECT_EQ(made, TMAX_MBXID);
              EXPECT_EQ(acre_mbx(&mb), E_NOID);
              // Object states.
              const ID t = spawn(
                  20, [] {}, false);
              EXPECT_EQ(wup_tsk(t), E_OBJ);  // dormant
              EXPECT_EQ(ter_tsk(t), E_OBJ);
              EXPECT_EQ(rsm_tsk(t), E_OBJ);
              PRI p;
              EXPECT_EQ(get_pri(t, &p), E_OBJ);
              // Priority 20 is below the body's 10, so the activated task stays ready and does not
              // run. That keeps its state fixed for the checks that follow.
              EXPECT_EQ(act_tsk(t), E_OK);
              EXPECT_EQ(act_tsk(t), E_OK);  // queued activation
              // The first activation made the task ready and the second was queued. can_act
              // returns the number of queued requests it drops, here 1.
              EXPECT_EQ(can_act(t), 1);
              EXPECT_EQ(del_tsk(t), E_OBJ);  // not dormant
              // TSK_SELF is refused as an id, while the caller's real id from get_tid is a valid
              // id used illegally, so the two results differ.
              EXPECT_EQ(ter_tsk(TSK_SELF), E_ID);
              ID self = 0;
              get_tid(&self);
              EXPECT_EQ(ter_tsk(self), E_ILUSE);
              EXPECT_EQ(chg_pri(t, 300), E_PAR);
              EXPECT_EQ(def_inh(160, nullptr), E_PAR);
              EXPECT_EQ(ena_int(192), E_PAR);
              EXPECT_EQ(def_exc(8, nullptr), E_PAR);
              // The id is checked before the result pointer is used, so the null pointer does not
              // matter here.
              EXPECT_EQ(ref_tsk(TMAX_TSKID + 1, nullptr), E_ID);
            }),
            sim::RunResult::Condition);
}

TEST(Kernel, ServicesRefuseTheWrongContext) {
  // The handler stores its results here and they are compared after the run. The vector is static,
  // so it is cleared first in case the test is repeated in one process.
  static std::vector<ER> in_handler;
  in_handler.clear();
  EXPECT_EQ(run([] {
              T_CSEM s{TA_TFIFO, 0, 1};
              static ID sem;
              sem = acre_sem(&s);
              // Handler-only services from a task.
              EXPECT_EQ(isig_sem(sem), E_CTX);
              EXPECT_EQ(iwup_tsk(1), E_CTX);
              EXPECT_EQ(isig_tim(), E_CTX);
              EXPECT_EQ(iloc_cpu(), E_CTX);
              ID id;
              EXPECT_EQ(iget_tid(&id), E_CTX);
              // Task services from a time-event handler.
              const ID a = alarm([] {
                in_handler.push_back(wai_sem(sem));
                in_handler.push_back(sig_sem(sem));
                in_handler.push_back(dly_tsk(1));
                in_handler.push_back(loc_cpu());
                // Starting from -1 shows that iget_tid really wrote TSK_NONE.
                ID tid = -1;
                in_handler.push_back(iget_tid(&tid));
                in_handler.push_back(tid);  // the interrupted task (none: idle)
                in_handler.push_back(isig_sem(sem));
              });
              sta_alm(a, 1);
              // The alarm is due after 1 ms, while the body waits here for 5 ms. No task is
              // running then, so the handler interrupts the idle state.
              dly_tsk(5);
              T_RSEM r{};
              ref_sem(sem, &r);
              // Only the handler's isig_sem counted. Had the refused isig_sem or sig_sem raised
              // the count as well, the maximum of 1 would have been reached earlier and the last
              // call would not return E_OK.
              EXPECT_EQ(r.semcnt, 1u);
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(in_handler, (std::vector<ER>{E_CTX, E_CTX, E_CTX, E_CTX, E_OK, TSK_NONE, E_OK}));
}

TEST(Kernel, SuspendAndResumeCombineWithWaits) {
  EXPECT_EQ(run([] {
              // Priority 5 is above the body's 10, so the task is already in its timed sleep when
              // spawn returns.
              const ID t = spawn(5, [] {
                EXPECT_EQ(tslp_tsk(100), E_OK);
                mark("woken");
              });
              EXPECT_EQ(sus_tsk(t), E_OK);
              EXPECT_EQ(sus_tsk(t), E_OK);
              T_RTSK r{};
              ref_tsk(t, &r);
              EXPECT_EQ(r.tskstat, TTS_WAS);
              // Suspensions nest: two sus_tsk calls on a waiting task give a count of 2 and leave
              // the wait itself in place.
              EXPECT_EQ(r.suscnt, 2u);
              EXPECT_EQ(wup_tsk(t), E_OK);  // wait ends, still suspended
              ref_tsk(t, &r);
              EXPECT_EQ(r.tskstat, TTS_SUS);
              // This lowers the count from 2 to 1, so the task stays suspended and "one-resume" is
              // marked before "woken". frsm_tsk then drops whatever count is left in one call.
              EXPECT_EQ(rsm_tsk(t), E_OK);
              mark("one-resume");
              EXPECT_EQ(frsm_tsk(t), E_OK);  // runs at once
              mark("after");
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "one-resume woken after");
}

TEST(Kernel, ReferenceServicesDescribeTheSystem) {
  EXPECT_EQ(run([] {
              T_RCFG c{};
              EXPECT_EQ(ref_cfg(&c), E_OK);
              EXPECT_EQ(c.tmax_tskid, 96);
              EXPECT_EQ(c.tmax_mtxid, 128);
              EXPECT_EQ(c.tmax_intno, 159u);
              T_RVER v{};
              EXPECT_EQ(ref_ver(&v), E_OK);
              EXPECT_EQ(v.spver, TKERNEL_SPVER);
              T_RTSK r{};
              EXPECT_EQ(ref_tsk(TSK_SELF, &r), E_OK);
              EXPECT_EQ(r.tskstat, TTS_RUN);
              EXPECT_EQ(r.tskpri, 10);
              T_RTSK_EXT x{};
              EXPECT_EQ(kernel_ref_tsk_ext(TSK_SELF, &x), E_OK);
              EXPECT_EQ(x.stksz, 0x1000u);
              // stk_top is the address just past the stack, so its distance from stk is the full
              // size.
              EXPECT_EQ(static_cast<char*>(x.stk_top) - static_cast<char*>(x.stk), 0x1000);
            }),
            sim::RunResult::Condition);
}

}  // namespace
