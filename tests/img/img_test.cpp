// Buffer round-up and the Image Adjust task: requests started by the
// trigger only when enabled, pending and idle; one pass per wake; a request
// posted during a pass is applied by the next one.
#include <gtest/gtest.h>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/adj_task.h"
#include "src/img/manager/buf_util.h"

namespace {

TEST(RoundUp256, Cases) {
  struct Case {
    uint32_t in, out;
  };
  const Case kCases[] = {{0, 0}, {1, 256}, {256, 256}, {257, 512}, {0xffffff00u, 0xffffff00u}, {0xffffff01u, 0}};
  for (const Case& c : kCases) EXPECT_EQ(round_up_256(c.in), c.out) << c.in;
}

void set_adj(uint8_t on) {
  img_aaa_ctrl c{};
  c.adj = on;
  img_set_aaa_ctrl(&c);
}

void run(const std::function<void()>& body) {
  harness::KernelRig r;
  adj_task_ctl = adj_task_ctl_t{};
  adj_frame = adj_frame_t{};
  adj_tables_seen = adj_tables_calls{};
  adj_tables_step_hook = nullptr;
  bool done = false;
  const sim::RunResult res = r.run_task([&] {
    ASSERT_EQ(adj_task_start(), 0);
    dly_tsk(1);
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << r.report();
  EXPECT_TRUE(done);
  adj_tables_step_hook = nullptr;
}

TEST(AdjTask, TriggerStartsOnePassWhenEnabledAndPending) {
  run([] {
    set_adj(0);
    adj_request_post(3, 7, 1, nullptr);
    adj_task_trigger();
    dly_tsk(5);
    EXPECT_EQ(adj_tables_seen.ev_calls, 0u);  // disabled: never started
    EXPECT_EQ(adj_frame.pending, 1);
    set_adj(1);
    adj_task_trigger();
    dly_tsk(5);
    adj_task_trigger();  // nothing pending any more
    dly_tsk(5);
    EXPECT_EQ(adj_tables_seen.ev_calls, 1u);
    EXPECT_EQ(adj_tables_seen.nf_calls, 1u);
    EXPECT_EQ(adj_tables_seen.last_ev, 7);
    EXPECT_EQ(adj_tables_seen.last_noise, 3);
    EXPECT_EQ(adj_frame.pending, 0);
    adj_frame.pending = 2;  // not a request
    adj_task_trigger();
    dly_tsk(5);
    EXPECT_EQ(adj_tables_seen.ev_calls, 1u);
    T_RTSK rt{};
    ASSERT_EQ(ref_tsk(adj_task_ctl.task_id, &rt), E_OK);
    EXPECT_EQ(rt.tskpri, 59);
  });
}

int g_posts = 0;
void post_during_pass(int step) {
  if (step == 0 && g_posts++ == 0) adj_request_post(9, 11, 1, nullptr);
}

TEST(AdjTask, RequestDuringAPassIsNotLost) {
  run([] {
    set_adj(1);
    g_posts = 0;
    adj_tables_step_hook = post_during_pass;
    adj_request_post(1, 2, 1, nullptr);
    adj_task_trigger();
    dly_tsk(5);
    EXPECT_EQ(adj_tables_seen.ev_calls, 1u);
    EXPECT_EQ(adj_frame.pending, 1);  // the newer request waits
    adj_task_trigger();
    dly_tsk(5);
    EXPECT_EQ(adj_tables_seen.ev_calls, 2u);
    EXPECT_EQ(adj_tables_seen.last_ev, 11);
    EXPECT_EQ(adj_tables_seen.last_noise, 9);
    EXPECT_EQ(adj_frame.pending, 0);
  });
}

uint8_t g_busy_seen = 0;
void note_busy(int) { g_busy_seen = adj_task_ctrl.busy; }

// The records under the names the video-input task and the setter use are
// the task's own: a request written through adj_request is started by the
// trigger, applied with its indices, and adj_task_ctrl shows the pass.
TEST(AdjTask, TheCallersNamesAreTheTasksRecords) {
  run([] {
    set_adj(1);
    g_busy_seen = 0;
    adj_tables_step_hook = note_busy;
    EXPECT_EQ(&adj_task_ctrl, &adj_task_ctl);
    EXPECT_NE(adj_task_ctrl.task_id, 0);
    adj_request.nf_index = 4;
    adj_request.ev_index = 6;
    adj_request.pending = 1;
    EXPECT_EQ(adj_task_ctrl.busy, 0);
    adj_task_trigger();
    dly_tsk(5);
    EXPECT_EQ(g_busy_seen, 1);
    EXPECT_EQ(adj_task_ctrl.busy, 0);
    EXPECT_EQ(adj_tables_seen.ev_calls, 1u);
    EXPECT_EQ(adj_tables_seen.last_ev, 6);
    EXPECT_EQ(adj_tables_seen.last_noise, 4);
    EXPECT_EQ(adj_request.pending, 0);
  });
}

}  // namespace
