// The PictBridge kit's port layer: still-image-class task slots, messages
// from task and handler context (two handler posts before the forwarding
// task runs both arrive), the alarm's time-out record and pool memory.
#include <gtest/gtest.h>

#include <vector>

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/ptp_kit.h"
#include "kit/usb/include/ptp_kit_port.h"
#include "src/usb/pb_port.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/usb_rig.h"

namespace {

// Polls instead of waiting, so an empty mailbox ends the loop at once. The receiver owns each
// message: its word is copied out first, then the block goes back to the pool.
std::vector<std::uint32_t> drain(ID mbx) {
  std::vector<std::uint32_t> words;
  T_MSG* m = nullptr;
  while (prcv_mbx(mbx, &m) == E_OK && m != nullptr) {
    words.push_back(reinterpret_cast<pd_msg*>(m)->word);
    pb_mem_free(m);
  }
  return words;
}

// Publishing the ID in pd_kit_mailboxes is what makes this mailbox the task's destination. Tests
// set the slot back to 0 once they delete the mailbox.
ID make_mailbox(unsigned kit_task) {
  const T_CMBX c{TA_TFIFO | TA_MFIFO, 0, nullptr};
  const ER_ID id = acre_mbx(&c);
  pd_kit_mailboxes[kit_task] = static_cast<int16_t>(id);
  return id;
}

void idle_task(VP_INT) { slp_tsk(); }

// Two posts from one handler run, before the forwarding task has sent
// either: both arrive, in order.
void two_posts(VP_INT) {
  ISYS_SendMessage(PD_TASK_ANSWER, 0x11);
  ISYS_SendMessage(PD_TASK_ANSWER, 0x22);
}

TEST(PbPort, HandlerPostsEachKeepTheirOwnMessage) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  std::vector<std::uint32_t> got;
  rig.job([&] {
    const ID mbx = make_mailbox(PD_TASK_ANSWER);
    ASSERT_GT(mbx, 0);
    ASSERT_EQ(SYS_StartForwarder(), 0u);
    const T_CALM a{TA_HLNG, 0, reinterpret_cast<FP>(two_posts)};
    const ER_ID alm = acre_alm(&a);
    ASSERT_GT(alm, 0);
    sta_alm(alm, 5);
    // The alarm fires after 5 ms; the rest of the 50 ms lets the forwarding task send both posts
    // before drain polls.
    dly_tsk(50);
    got = drain(mbx);
    del_alm(alm);
    // The forwarder stops before its destination is deleted, so it cannot send to a dead ID.
    SYS_StopForwarder();
    del_mbx(mbx);
    pd_kit_mailboxes[PD_TASK_ANSWER] = 0;
  });
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0x11, 0x22})) << sdtest::log();
}

TEST(PbPort, AlarmPostsItsTimeOutRecordAfterTenSecondsUnlessStopped) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  std::vector<std::uint32_t> early, late, stopped;
  rig.job(
      [&] {
        const ID mbx = make_mailbox(PD_TASK_ANSWER);
        ASSERT_EQ(SYS_StartForwarder(), 0u);
        int16_t alarm = 0;
        ASSERT_EQ(SYS_StartAlarm(&alarm), 0u);
        // 9990 ms and then 20 ms more bracket the ten seconds: nothing may be there 10 ms before
        // the limit, and the record must be there 10 ms after it.
        dly_tsk(9990);
        early = drain(mbx);
        dly_tsk(20);
        late = drain(mbx);
        SYS_StopAlarm(alarm);
        ASSERT_EQ(SYS_StartAlarm(&alarm), 0u);
        dly_tsk(5000);
        EXPECT_EQ(SYS_StopAlarm(alarm), 0u);
        // 5000 + 6000 ms passes the point where the second alarm would have fired, so an empty
        // mailbox proves the stop worked.
        dly_tsk(6000);
        stopped = drain(mbx);
        SYS_StopForwarder();
        del_mbx(mbx);
        pd_kit_mailboxes[PD_TASK_ANSWER] = 0;
      },
      60 * sim::kSec);
  EXPECT_TRUE(early.empty());
  EXPECT_EQ(late, std::vector<std::uint32_t>{PD_MSG_TIMEOUT});
  EXPECT_TRUE(stopped.empty());
}

TEST(PbPort, TaskSlotsAndMemory) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  // Starting at 1 makes a job that never ran fail the checks for 0.
  uint32_t first = 1, second = 1, empty_end = 1;
  int16_t id = 0, again = 0, after = -1;
  rig.job([&] {
    static uint8_t stack[1024];
    const pb_task_block b{idle_task, sizeof stack, stack, 110, 0};
    empty_end = SICSYS_TerminateTask(PB_SIC_INTR, 1);
    first = SICSYS_CreateTask(PB_SIC_INTR, 1, &b);
    id = pb_sic_task(PB_SIC_INTR);
    // Creating into an occupied slot also reports 0 but keeps the running task, so the ID read
    // next must equal the first.
    second = SICSYS_CreateTask(PB_SIC_INTR, 1, &b);
    again = pb_sic_task(PB_SIC_INTR);
    SICSYS_TerminateTask(PB_SIC_INTR, 1);
    after = pb_sic_task(PB_SIC_INTR);
    pb_mem_free(nullptr);
  });
  EXPECT_EQ(empty_end, 0u);
  EXPECT_EQ(first, 0u);
  EXPECT_GT(id, 0);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(again, id) << "one PD_SIC_INTR task";
  EXPECT_EQ(after, 0);
  EXPECT_EQ(sdtest::log_count("[pb] rel_mpl failed"), 0);
}

}  // namespace
