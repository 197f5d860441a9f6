// Task names, the OS abstraction layer, abs_prktask and the FAT kit's OS
// port on the simulated machine.
#include <gtest/gtest.h>

#include <string>

#include "src/fio/fs/fs_os_port.h"
#include "src/base/osal.h"
#include "src/base/task_name.h"
#include "tests/comsvc/log_rig.h"

namespace {

// Exercises the small layers over the kernel from inside a task that logtest::run provides, with
// the expectations evaluated right there. Tasks and handlers report back through the file-level
// counters g_ticks, g_ran and g_port_ran, which the test using them resets first. Much of the
// checking rests on scheduling: a started task of higher priority has finished before the starting
// call returns, and dly_tsk lets the cyclic handlers run.
TEST(TaskName, StoreAndLookUp) {
  logtest::run([] {
    EXPECT_STREQ(task_get_name(0), "?");  // the calling task has no name yet
    task_set_name(0, "main_task");
    EXPECT_STREQ(task_get_name(0), "main_task");
    ID self = 0;
    ASSERT_EQ(get_tid(&self), E_OK);
    EXPECT_STREQ(task_get_name(self), "main_task");
    task_set_name(50, "nobody");  // a name for a task that does not exist is kept
    EXPECT_STREQ(task_get_name(50), "nobody");
    EXPECT_STREQ(task_get_name(51), "?");
    // Names are held for ids up to 96, and 0 means the calling task. Ids outside that range read
    // as "?", as does an entry without a name.
    EXPECT_STREQ(task_get_name(97), "?");
    EXPECT_STREQ(task_get_name(-1), "?");
    task_set_name(97, "x");
    task_set_name(96, nullptr);
    EXPECT_STREQ(task_get_name(96), "?");
    const std::string long_name(200, 'n');
    task_set_name(96, long_name.c_str());
    // The name is cut, not refused: the first 127 of the 200 characters stay.
    EXPECT_EQ(std::string(task_get_name(96)), long_name.substr(0, 127));
    task_set_name(96, "short");  // overwritten when the id is reused
    EXPECT_STREQ(task_get_name(96), "short");
    logtest::in_handler([] {
      task_set_name(0, "from handler");  // no calling task: nothing
      EXPECT_STREQ(task_get_name(0), "?");
    });
    task_name_table_init();
    EXPECT_STREQ(task_get_name(50), "?");
  });
}

TEST(Osal, KernelErrorsFoldIntoOsalError) {
  logtest::run([] {
    EXPECT_EQ(osal_task_wakeup(90), OSAL_ERROR);  // no such task
    EXPECT_EQ(osal_sem_signal(90), OSAL_ERROR);
    EXPECT_EQ(osal_task_start(91), OSAL_ERROR);
    EXPECT_EQ(osal_task_terminate(90), OSAL_ERROR);
    // Starts at 0 with a maximum of 1, so the first signal fills it and the second overflows. The
    // wait takes the count back to 0, which makes room for the signal from the handler.
    const int sem = osal_sem_create(0, 1);
    ASSERT_GT(sem, 0);
    EXPECT_EQ(osal_sem_signal(static_cast<int16_t>(sem)), 0);
    EXPECT_EQ(osal_sem_signal(static_cast<int16_t>(sem)), OSAL_ERROR);  // over the maximum
    EXPECT_EQ(osal_sem_wait(static_cast<int16_t>(sem)), 0);
    // Starts at a value other than success, so the 0 checked below must come from the call in the
    // handler.
    int isig = 1;
    logtest::in_handler([&] { isig = osal_sem_isignal(static_cast<int16_t>(sem)); });
    EXPECT_EQ(isig, 0);
    EXPECT_EQ(osal_sem_delete(static_cast<int16_t>(sem)), E_OK);
    EXPECT_EQ(osal_sem_delete(static_cast<int16_t>(sem)), E_NOEXS);  // the kernel's own result
    // An initial count of 2 exceeds the maximum of 1. Like delete, create hands through the
    // kernel's code instead of folding it into OSAL_ERROR.
    EXPECT_EQ(osal_sem_create(2, 1), E_PAR);
    ID self = 0;
    get_tid(&self);
    EXPECT_EQ(osal_get_tid(), self);
    int16_t in_isr = -1;
    logtest::in_handler([&] { in_isr = osal_get_tid(); });
    EXPECT_EQ(in_isr, 0);  // the rig's task was waiting: no task ran
  });
}

int g_ticks = 0;
void tick(VP_INT) { ++g_ticks; }

TEST(Osal, CyclicHandlers) {
  logtest::run([] {
    g_ticks = 0;
    const int stopped = osal_cyc_create(0, tick, 10);
    ASSERT_GT(stopped, 0);
    dly_tsk(50);
    EXPECT_EQ(g_ticks, 0);
    EXPECT_EQ(osal_cyc_start(static_cast<int16_t>(stopped)), E_OK);
    dly_tsk(55);
    // About five calls fit into 55 at a period of 10; asking for four leaves room for where in the
    // period the start fell.
    EXPECT_GE(g_ticks, 4);
    EXPECT_EQ(osal_cyc_stop(static_cast<int16_t>(stopped)), E_OK);
    const int n = g_ticks;
    dly_tsk(50);
    EXPECT_EQ(g_ticks, n);
    EXPECT_EQ(osal_cyc_delete(static_cast<int16_t>(stopped)), E_OK);
    // With 1 as first argument the handler runs from its creation, without osal_cyc_start.
    const int started = osal_cyc_create(1, tick, 10);
    ASSERT_GT(started, 0);
    dly_tsk(35);
    EXPECT_GT(g_ticks, n);
    osal_cyc_delete(static_cast<int16_t>(started));
  });
}

int g_ran = 0;
void worker(VP_INT) { ++g_ran; }

TEST(AbsPrktask, SixteenSlotsNamedAndFreed) {
  logtest::run([] {
    g_ran = 0;
    int ids[ABS_PRKTASK_SLOTS] = {};
    for (int i = 0; i < ABS_PRKTASK_SLOTS; ++i) {
      ids[i] = abs_prktask(1, worker, 5, 1024);  // higher priority: runs at once
      ASSERT_GT(ids[i], 0);
      EXPECT_STREQ(task_get_name(ids[i]), "abs_prktask");
    }
    // All the tasks have run to their end by now, yet their slots stay taken until
    // abs_prktask_delete; that is why the next call is refused.
    EXPECT_EQ(g_ran, ABS_PRKTASK_SLOTS);
    EXPECT_EQ(abs_prktask(0, worker, 5, 1024), -1);  // every slot used
    EXPECT_EQ(abs_prktask_delete(ids[3]), 0);
    EXPECT_EQ(abs_prktask_delete(ids[3]), -1);  // no longer in a slot
    EXPECT_EQ(abs_prktask_delete(12345), -1);
    // Exactly one slot is free here. Both failing calls must give it back, or the creation after
    // them would return -1.
    EXPECT_EQ(abs_prktask(0, worker, 5, 64u << 20), -1);  // no stack to be had
    EXPECT_EQ(abs_prktask(0, worker, 0, 1024), E_PAR);    // the kernel's error
    const int again = abs_prktask(0, worker, 5, 1024);    // the slot is still free; not started
    ASSERT_GT(again, 0);
    EXPECT_EQ(g_ran, ABS_PRKTASK_SLOTS);
    EXPECT_EQ(osal_task_start(static_cast<int16_t>(again)), 0);
    EXPECT_EQ(g_ran, ABS_PRKTASK_SLOTS + 1);
    // Entry 3 was deleted above and its slot now belongs to again, which is deleted on its own.
    for (int i = 0; i < ABS_PRKTASK_SLOTS; ++i) {
      if (i != 3) {
        EXPECT_EQ(abs_prktask_delete(ids[i]), 0);
      }
    }
    EXPECT_EQ(abs_prktask_delete(again), 0);
  });
}

int g_port_ran = 0;
void port_task(intptr_t exinf) { g_port_ran = static_cast<int>(exinf); }

TEST(FsOsPort, EntriesMapOntoTheKernel) {
  logtest::run([] {
    const pf_os_port& p = fs_os_port;
    g_port_ran = 0;
    const pf_task_def def{TA_HLNG, 77, port_task, 5, 2048, nullptr};
    const int32_t tid = p.cre_tsk(&def);
    ASSERT_GT(tid, 0);
    EXPECT_STREQ(task_get_name(tid), "prfile2");
    EXPECT_EQ(p.act_tsk(static_cast<int16_t>(tid)), E_OK);
    EXPECT_EQ(g_port_ran, 77);
    EXPECT_EQ(p.del_tsk(static_cast<int16_t>(tid)), E_OK);
    int16_t self = 0;
    EXPECT_EQ(p.get_tid(&self), E_OK);
    ID me = 0;
    get_tid(&me);
    EXPECT_EQ(self, me);

    // Count 1 of at most 2: the wait brings it to 0, two signals to 2, and the third reports the
    // overflow.
    const int32_t sem = p.cre_sem(TA_TFIFO, 1, 2);
    ASSERT_GT(sem, 0);
    uint32_t count = 9;
    EXPECT_EQ(p.ref_sem(static_cast<int16_t>(sem), &count), E_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(p.wai_sem(static_cast<int16_t>(sem)), E_OK);
    EXPECT_EQ(p.sig_sem(static_cast<int16_t>(sem)), E_OK);
    EXPECT_EQ(p.sig_sem(static_cast<int16_t>(sem)), E_OK);
    EXPECT_EQ(p.sig_sem(static_cast<int16_t>(sem)), E_QOVR);
    EXPECT_EQ(p.del_sem(static_cast<int16_t>(sem)), E_OK);

    const int32_t flg = p.cre_flg(TA_WSGL, 0x10);
    ASSERT_GT(flg, 0);
    EXPECT_EQ(p.set_flg(static_cast<int16_t>(flg), 0x3), E_OK);
    // The argument is the mask of bits to keep: 0x10 with 0x3 set is 0x13, and 0x13 & 0x1 leaves
    // 0x1. The wait is then satisfied at once.
    EXPECT_EQ(p.clr_flg(static_cast<int16_t>(flg), 0x1), E_OK);  // keeps bit 0x1 only
    uint32_t got = 0;
    EXPECT_EQ(p.wai_flg(static_cast<int16_t>(flg), 0x1, TWF_ORW, &got), E_OK);
    EXPECT_EQ(got, 0x1u);
    EXPECT_EQ(p.del_flg(static_cast<int16_t>(flg)), E_OK);

    const int32_t mbx = p.cre_mbx(TA_TFIFO, 1);
    ASSERT_GT(mbx, 0);
    // The mailbox passes the message's address and not a copy, so the object has to outlive its
    // time in the queue.
    static T_MSG msg;
    EXPECT_EQ(p.snd_mbx(static_cast<int16_t>(mbx), &msg), E_OK);
    void* out = nullptr;
    EXPECT_EQ(p.rcv_mbx(static_cast<int16_t>(mbx), &out), E_OK);
    EXPECT_EQ(out, &msg);
    EXPECT_EQ(p.del_mbx(static_cast<int16_t>(mbx)), E_OK);

    EXPECT_EQ(p.tslp_tsk(5), E_TMOUT);
    // Must come before slp_tsk: the task wakes itself in advance, and without that queued wake-up
    // the untimed sleep would not return.
    EXPECT_EQ(p.wup_tsk(static_cast<int16_t>(me)), E_OK);
    EXPECT_EQ(p.slp_tsk(), E_OK);  // the wake-up was queued
    EXPECT_EQ(p.spare0(), E_OK);
    EXPECT_EQ(p.spare1(), E_OK);
    EXPECT_EQ(p.clr_int(9), E_NOSPT);
    EXPECT_EQ(p.cre_tsk(nullptr), E_PAR);
  });
}

}  // namespace
