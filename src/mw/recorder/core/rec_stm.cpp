// The Recorder State Transition Manager.
#include "src/mw/recorder/core/rec_stm.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/iav/iav_task.h"
#include "src/base/task_name.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/recorder/core/rec_module.h"

// Creates the state machine's task and queue, accepts posts and hands each received message to the
// transit function of the pipeline's kind. rec_stm_init has to store the queue id before
// rec_stm_post accepts anything, and the task reads that same id for as long as it runs. The
// stored task id tells the manager's own posts from those of other tasks, which is what decides
// whether a post may wait.
rec_stm_t rec_stm;
int16_t rec_stm_queue;

namespace {

alignas(8) uint8_t stm_stack[REC_STM_STACK];

// One message to one pipeline's kind (ids that name no pipeline in use are
// dropped: no sender makes one).
void stm_deliver(uint32_t code, uint32_t param, uint32_t pipe_id) {
  RECORDER_CONTEXT* slot = rec_pipe_slot(pipe_id);
  if (slot == nullptr || slot->impl == nullptr || slot->impl->transit == nullptr) {
    printk("REC_STM: message %x for pipeline %u not in use", static_cast<unsigned>(code),
           static_cast<unsigned>(pipe_id));
    return;
  }
  // The slot's own handle goes along, so one transit function can serve several pipelines of a
  // kind.
  slot->impl->transit(code, param, slot->handle);
}

// A broadcast reaches only pipelines that are not idle.
void stm_broadcast(uint32_t code, uint32_t param) {
  for (uint32_t id = 1; id <= REC_MAX_PIPES; ++id) {
    RECORDER_CONTEXT* slot = rec_pipe_slot(id);
    if (slot == nullptr || slot->impl == nullptr || slot->impl->transit == nullptr) continue;
    // Only the low byte of the state decides idleness; a state of 0x100 would still count as idle
    // here.
    if ((rec_pipe_state(slot) & 0xff) != 0) slot->impl->transit(code, param, slot->handle);
  }
}

}  // namespace

int rec_stm_init() {
  std::memset(stm_stack, 0, sizeof stm_stack);
  // Clearing first leaves the queue id at 0 if creation fails, and rec_stm_post then answers -1.
  std::memset(&rec_stm, 0, sizeof rec_stm);
  const ER_ID q = acre_mqueue(REC_STM_QUEUE_SIZE);
  if (q <= 0) {
    printk("recorder state machine create queue fail");
    mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
    return -1;
  }
  // Stored before the task is created: TA_ACT makes it ready to run at once, and its loop receives
  // from rec_stm.queue.
  rec_stm.queue = static_cast<int16_t>(q);
  const T_CTSK ctsk = {TA_HLNG | TA_ACT, 0,        reinterpret_cast<FP>(&rec_stm_task), REC_STM_PRI_CREATE,
                       sizeof stm_stack, stm_stack};
  const ER_ID tsk = acre_tsk(&ctsk);
  if (tsk <= 0) {
    printk("recorder state machine create task fail");
    mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
  } else {
    rec_stm.task = static_cast<int16_t>(tsk);
    task_set_name(tsk, "Recorder State Transition Manager");
  }
  rec_stm_queue = rec_stm.queue;
  iav_register_illegal_signal(rec_stm_queue);
  return 0;
}

int rec_stm_post(uint32_t code, uint32_t param, uint32_t pipe_id) {
  if (rec_stm.queue <= 0) return -1;
  ID self = 0;
  if (!sns_ctx() && get_tid(&self) == E_OK && rec_stm.task > 0 && self == rec_stm.task) {
    // The manager never waits on its own queue: nothing else would empty it.
    if (psnd_mqueue(rec_stm.queue, code, param, pipe_id) != E_OK) {
      printk("REC_STM: own queue full, message %x dropped", static_cast<unsigned>(code));
      return -1;
    }
    return 0;
  }
  // Interrupt context must not block, so a full queue gives -1 here where a task would wait.
  if (sns_ctx()) return ipsnd_mqueue(rec_stm.queue, code, param, pipe_id) == E_OK ? 0 : -1;
  return snd_mqueue(rec_stm.queue, code, param, pipe_id) == E_OK ? 0 : -1;
}

ID rec_stm_get_queue() { return rec_stm.queue; }

void rec_stm_task(VP_INT) {
  chg_pri(TSK_SELF, REC_STM_PRI_RUN);
  printk("State transition manager ready, mbx_id = %d", rec_stm.queue);
  rec_stm.ready = 1;
  for (;;) {
    uint32_t code = 0, param = 0, pipe_id = 0;
    if (rcv_mqueue(rec_stm.queue, &code, &param, &pipe_id) != E_OK) {
      // The delay keeps a failing receive from spinning at this priority and starving lower tasks.
      dly_tsk(10);  // the queue is gone: nothing can arrive
      continue;
    }
    if (pipe_id != 0) {
      stm_deliver(code, param, pipe_id);
    } else {
      stm_broadcast(code, param);
    }
  }
}

void rec_stm_reset() {
  std::memset(&rec_stm, 0, sizeof rec_stm);
  rec_stm_queue = 0;
}
