// The Image Adjust task and its trigger (see adj_task.h).
#include "src/img/aaa/adj_task.h"

#include <string.h>

#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/adj_tables.h"

namespace {

constexpr PRI kStartPri = 100, kRunPri = 59;
constexpr SIZE kStack = 8192;
alignas(8) uint8_t g_stack[kStack];

adj_record6_t copy_record() {
  adj_record6_t r;
  memcpy(r.b, adj_record6, sizeof r.b);
  return r;
}

}  // namespace

extern "C" {

adj_task_ctrl_t adj_task_ctrl;
adj_request_t adj_request;
uint8_t adj_record6[6];

void adj_task(VP_INT) {
  adj_task_ctrl.busy = 0;
  chg_pri(TSK_SELF, kRunPri);
  for (;;) {
    FLGPTN p = 0;
    if (wai_flg(adj_task_ctrl.flag_id, 1, TWF_ORW, &p) != E_OK) continue;
    adj_task_ctrl.busy = 1;
    const uint32_t seq = adj_request.sequence;
    adj_apply_ev_tables(adj_request.ev_index, copy_record(), adj_request.param);
    adj_apply_nf_tables(adj_request.noise_index, copy_record(), adj_request.nf_third, adj_request.param);
    // A request posted during the pass stays pending for the next one.
    loc_cpu();
    if (adj_request.sequence == seq) adj_request.pending = 0;
    unl_cpu();
    adj_task_ctrl.busy = 0;
  }
}

int adj_task_start(void) {
  const T_CFLG cflg{TA_WMUL | TA_CLR, 0};
  const ER_ID flg = acre_flg(&cflg);
  if (flg <= 0) return static_cast<int>(flg);
  adj_task_ctrl.flag_id = static_cast<uint16_t>(flg);
  const T_CTSK ctsk{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&adj_task), kStartPri, kStack, g_stack};
  const ER_ID tsk = acre_tsk(&ctsk);
  if (tsk <= 0) return static_cast<int>(tsk);
  adj_task_ctrl.task_id = static_cast<uint16_t>(tsk);
  return 0;
}

void adj_task_trigger(void) {
  img_aaa_ctrl c{};
  img_get_aaa_ctrl(&c);
  if (c.adj == 0) return;
  if (adj_task_ctrl.busy == 0 && adj_request.pending == 1) set_flg(adj_task_ctrl.flag_id, 1);
}

void adj_request_post(uint16_t noise_index, uint16_t ev_index, uint16_t third, adj_param_t* param) {
  loc_cpu();
  adj_request.noise_index = noise_index;
  adj_request.ev_index = ev_index;
  adj_request.nf_third = third;
  adj_request.param = param;
  adj_request.sequence = adj_request.sequence + 1;
  adj_request.pending = 1;
  unl_cpu();
}

}  // extern "C"
