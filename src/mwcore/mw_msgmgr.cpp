// The MW Message Manager.
#include "src/mwcore/mw_msgmgr.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/mwcore/mqueue.h"

namespace {

struct msgmgr_cb {
  alignas(8) uint8_t stack[MW_MSGMGR_STACK];
  volatile uint32_t running;
  uint16_t mutex;
  uint16_t queue;
  uint16_t task;
  const MW_MSG_LISTENER* listeners[MW_MSGMGR_LISTENERS];
  uint32_t count;
};
msgmgr_cb mgr;

void mw_msgmgr_task(VP_INT) {
  chg_pri(TSK_SELF, MW_MSGMGR_PRI_RUN);
  mgr.running = 1;
  for (;;) {
    uint32_t code = 0, p1 = 0, p2 = 0;
    if (rcv_mqueue(mgr.queue, &code, &p1, &p2) != E_OK) {
      dly_tsk(10);  // the queue is gone: nothing can arrive
      continue;
    }
    loc_mtx(mgr.mutex);
    uint32_t n = mgr.count;
    unl_mtx(mgr.mutex);
    // Listeners are only ever appended: the first n stay valid unlocked.
    for (uint32_t i = 0; i < n; ++i) {
      const MW_MSG_LISTENER* l = mgr.listeners[i];
      if (l->callback != nullptr && mw_listener_accepts(*l, code)) l->callback(code, p1, p2);
    }
  }
}

}  // namespace

int mw_msgmgr_init() {
  std::memset(&mgr, 0, sizeof mgr);
  const T_CMTX cmtx = {TA_TFIFO, 0};
  ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) return -1;
  mgr.mutex = static_cast<uint16_t>(mtx);
  ER_ID q = acre_mqueue(MW_MSGMGR_QUEUE_SIZE);
  if (q <= 0) return -1;
  mgr.queue = static_cast<uint16_t>(q);
  const T_CTSK ctsk = {TA_HLNG | TA_ACT, 0,        reinterpret_cast<FP>(&mw_msgmgr_task), MW_MSGMGR_PRI_CREATE,
                       sizeof mgr.stack, mgr.stack};
  ER_ID tsk = acre_tsk(&ctsk);
  if (tsk <= 0) return -1;
  mgr.task = static_cast<uint16_t>(tsk);
  task_set_name(tsk, "MW Message Manager");
  return 0;
}

int mw_msgmgr_post(uint32_t code, uint32_t p1, uint32_t p2) {
  if (sns_ctx()) return isnd_mqueue(mgr.queue, code, p1, p2);
  return psnd_mqueue(mgr.queue, code, p1, p2);
}

int mw_msgmgr_add_listener(const MW_MSG_LISTENER* listener) {
  if (listener == nullptr) return -1;
  loc_mtx(mgr.mutex);
  int index = -1;
  if (mgr.count < MW_MSGMGR_LISTENERS) {
    index = static_cast<int>(mgr.count);
    mgr.listeners[mgr.count] = listener;
    mgr.count += 1;
  }
  unl_mtx(mgr.mutex);
  if (index < 0) printk("MW Message Manager already have too many listeners");
  return index;
}

uint32_t mw_msgmgr_running() { return mgr.running; }
ID mw_msgmgr_queue() { return mgr.queue; }
ID mw_msgmgr_task_id() { return mgr.task; }
