// The Image Adjust task and its trigger (see adj_task.h).
#include "src/img/aaa/adj_task.h"

#include <string.h>

#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/adj_tables.h"
#include "src/base/printk.h"

namespace {

constexpr PRI kStartPri = 100, kRunPri = 59;
constexpr SIZE kStack = 8192;
alignas(8) uint8_t g_stack[kStack];

adj_record6_t copy_record() {
  adj_record6_t r;
  memcpy(r.b, adj_record6, sizeof r.b);
  return r;
}

// The frame's fields and the white balance of the last request, whole.
adj_frame_t snapshot(adj_wb_t* wb) {
  loc_cpu();
  *wb = adj_wb_last;
  adj_frame_t f;
  f.pending = adj_frame.pending;
  f.nf_index = adj_frame.nf_index;
  f.ev_index = adj_frame.ev_index;
  f.dzoom_step = adj_frame.dzoom_step;
  f.table = adj_frame.table;
  f.sequence = adj_frame.sequence;
  unl_cpu();
  return f;
}

constexpr int8_t kSyncRounds = 5;

}  // namespace

extern "C" {

adj_task_ctl_t adj_task_ctl;
adj_frame_t adj_frame;
adj_wb_t adj_wb_last = {1024, 1024, 1024};
adj_sync_t adj_sync{kSyncRounds, -1};
uint8_t adj_record6[6];

}  // extern "C"

adj_task_ctl_t& adj_task_ctrl = adj_task_ctl;
adj_frame_t& adj_request = adj_frame;

extern "C" {

void adj_control_reset(void) {
  adj_sync = adj_sync_t{kSyncRounds, -1};
  adj_wb_last = adj_wb_t{1024, 1024, 1024};
  adj_ctl_reset();
}

int adj_control_init(void) {
  if (adj_task_start() != 0) {
    if (adj_sync.init_status == -1) printk(" image adjust control Init Fail!!");
    return -1;
  }
  printk(" ==========  image adjust control Init OK!!");
  adj_sync.init_status = 0;
  return 0;
}

void adj_trigger(void) { adj_task_trigger(); }

int adj_control(uint8_t from_video, uint16_t shutter_index, uint16_t ev_index, uint16_t nf_index, adj_wb_t wb,
                uint16_t dzoom_step, adj_param_t* table) {
  // The frame, whole: the task reads it only under the same lock.
  loc_cpu();
  adj_wb_last = wb;
  adj_frame.nf_index = nf_index;
  adj_frame.ev_index = ev_index;
  adj_frame.dzoom_step = dzoom_step;
  adj_frame.table = table;
  adj_frame.sequence = adj_frame.sequence + 1;
  unl_cpu();
  adj_apply_black_corr(shutter_index, nf_index, wb, table);
  if (adj_sync.sync_rounds == 0 && adj_frame.pending == 0 && from_video == 1) {
    adj_frame.pending = 1;
    return 0;
  }
  if (adj_sync.sync_rounds > 0) {
    adj_load_params();
    adj_apply_ev_tables(ev_index, copy_record(), wb, table);
    adj_apply_nf_tables(nf_index, copy_record(), dzoom_step, wb, table);
    adj_sync.sync_rounds = static_cast<int8_t>(adj_sync.sync_rounds - 1);
  }
  return 0;
}

void adj_task(VP_INT) {
  adj_task_ctl.busy = 0;
  chg_pri(TSK_SELF, kRunPri);
  for (;;) {
    FLGPTN p = 0;
    if (wai_flg(adj_task_ctl.flag_id, 1, TWF_ORW, &p) != E_OK) continue;
    // A second trigger given before the task ran leaves the flag set again:
    // that wake finds nothing pending and makes no pass.
    if (adj_frame.pending != 1) continue;
    adj_task_ctl.busy = 1;
    const uint32_t seq = adj_frame.sequence;
    // Each step takes the frame as it is when the step starts, whole.
    adj_wb_t wb{};
    adj_frame_t f = snapshot(&wb);
    adj_apply_ev_tables(f.ev_index, copy_record(), wb, f.table);
    f = snapshot(&wb);
    adj_apply_nf_tables(f.nf_index, copy_record(), f.dzoom_step, wb, f.table);
    // A request posted during the pass stays pending for the next one.
    loc_cpu();
    if (adj_frame.sequence == seq) adj_frame.pending = 0;
    unl_cpu();
    adj_task_ctl.busy = 0;
  }
}

int adj_task_start(void) {
  const T_CFLG cflg{TA_WMUL | TA_CLR, 0};
  const ER_ID flg = acre_flg(&cflg);
  if (flg <= 0) return static_cast<int>(flg);
  adj_task_ctl.flag_id = static_cast<uint16_t>(flg);
  const T_CTSK ctsk{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&adj_task), kStartPri, kStack, g_stack};
  const ER_ID tsk = acre_tsk(&ctsk);
  if (tsk <= 0) return static_cast<int>(tsk);
  adj_task_ctl.task_id = static_cast<uint16_t>(tsk);
  return 0;
}

void adj_task_trigger(void) {
  img_aaa_ctrl c{};
  img_get_aaa_ctrl(&c);
  if (c.adj == 0) return;
  if (adj_task_ctl.busy == 0 && adj_frame.pending == 1) set_flg(adj_task_ctl.flag_id, 1);
}

void adj_request_post(uint16_t nf_index, uint16_t ev_index, uint16_t third, adj_param_t* param) {
  loc_cpu();
  adj_frame.nf_index = nf_index;
  adj_frame.ev_index = ev_index;
  adj_frame.dzoom_step = third;
  adj_frame.table = param;
  adj_frame.sequence = adj_frame.sequence + 1;
  adj_frame.pending = 1;
  unl_cpu();
}

}  // extern "C"
