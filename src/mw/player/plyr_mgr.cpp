// The player's manager tasks (see plyr_mgr.h).
#include "src/mw/player/plyr_mgr.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_flag.h"
#include "src/mw/player/plyr.h"

// Runs two tasks that each receive messages from their own queue and pass them to the handlers
// plyr_ops_of finds for a pipe. Each init function has start() create the queue, then the task;
// the send functions use the queue id kept in the manager's record, so init comes first. Flow
// messages go to one pipe and can end in an event flag for a waiting caller, while demux messages
// go to one pipe or several.
int16_t plyr_stmgr_queue;
int16_t plyr_dmgr_queue;

namespace {

PLYR_MGR_INFO g_st, g_dm;
alignas(8) uint8_t g_st_stack[PLYR_STMGR_STACK];
alignas(8) uint8_t g_dm_stack[PLYR_DMGR_STACK];

void plyr_stmgr(VP_INT) {
  chg_pri(TSK_SELF, PLYR_STMGR_PRI);
  for (;;) {
    uint32_t code = 0, inst = 0, param = 0;
    if (rcv_mqueue(g_st.queue, &code, &inst, &param) != E_OK) {
      // The delay gives up the CPU, so a receive that keeps failing cannot spin at this priority.
      dly_tsk(10);
      continue;
    }
    int h = 0;
    const PLYR_PIPE_OPS* ops = plyr_ops_of(inst, &h);
    if (ops == nullptr) {
      printk("plyr id %d pipe_type is -1", int(inst));
      continue;
    }
    if (ops->flow) ops->flow(code, param, h);
    // A transition carries its wait request in the parameter word, a command in the code word. The
    // flow handler has already returned when either flag is set.
    if (code & PLYR_CODE_TRANSIT) {
      if (param & PLYR_PARAM_WAIT) mw_flag_set(PLYR_FLG_TRANSIT_DONE);
    } else {
      if (code & PLYR_CODE_WAIT) mw_flag_set(PLYR_FLG_CMD_DONE);
      // No further message is received until this wait ends, so the next command cannot run before
      // the result is taken.
      if (code & PLYR_CODE_RESULT) mw_flag_wait_clear(PLYR_FLG_RESULT_TAKEN);
    }
  }
}

void plyr_dmgr(VP_INT) {
  chg_pri(TSK_SELF, PLYR_DMGR_PRI);
  printk("Player DeMux manager ready");
  mw_flag_set(PLYR_FLG_DMGR);
  g_dm.running = 1;
  for (;;) {
    uint32_t code = 0, first = 0, second = 0;
    if (rcv_mqueue(g_dm.queue, &code, &first, &second) != E_OK) {
      dly_tsk(10);
      continue;
    }
    // Both top bits must be set for a request: 0xc0000001 is one, 0x80000001 is a notice.
    if ((code & 0xc0000000u) != 0xc0000000u) {
      // A decoder notice: every instance in use up to the first free one
      // takes it.
      for (uint32_t i = 0; i < PLYR_MAX_PIPES; ++i) {
        int h = 0;
        const PLYR_PIPE_OPS* ops = plyr_ops_of(i, &h);
        if (ops == nullptr) break;
        if (ops->demux) ops->demux(code, first, h);
      }
    } else if (code == PLYR_DMX_AUDIO_FAIL) {
      // Unlike the notice loop, this one steps over free instances and reaches pipes behind a gap.
      for (uint32_t i = 0; i < PLYR_MAX_PIPES; ++i) {
        int h = 0;
        const PLYR_PIPE_OPS* ops = plyr_ops_of(i, &h);
        if (ops && ops->demux) ops->demux(code, 0, h);
      }
    } else {
      int h = 0;
      if (first >= PLYR_MAX_PIPES || G_player.type[first] < 0) {
        printk("plyr id %d pipe_type is -1", int(first));
      } else {
        const PLYR_PIPE_OPS* ops = plyr_ops_of(first, &h);
        if (ops == nullptr)
          printk("plyr_dmgr(): target pipe type is NULL");
        else if (ops->demux)
          ops->demux(code, second, h);
      }
    }
    // Tested after the dispatch, so the exit code is handled like any other message first.
    if (code == PLYR_DMGR_EXIT) {
      g_dm.running = 0;
      return;
    }
  }
}

// Wipes the stack and the record, so no task from an earlier call may still be using them.
int start(PLYR_MGR_INFO& info, uint8_t* stack, uint32_t stack_size, uint32_t capacity, uint32_t pri,
          void (*body)(VP_INT), const char* name, const char* no_queue, const char* no_task, int16_t& cell) {
  std::memset(stack, 0, stack_size);
  std::memset(&info, 0, sizeof info);
  const ER_ID q = acre_mqueue(capacity);
  if (q <= 0) {
    printk("%s", no_queue);
    return -1;
  }
  info.queue = int16_t(q);
  cell = info.queue;
  // TA_ACT makes the task ready at once and its body reads info.queue, so the id must be stored by
  // now.
  const T_CTSK ctsk = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(body), PRI(pri), stack_size, stack};
  const ER_ID t = acre_tsk(&ctsk);
  if (t <= 0) {
    printk("%s", no_task);
    return -1;
  }
  info.task = int16_t(t);
  task_set_name(t, name);
  return 0;
}

}  // namespace

int plyr_stmgr_init() {
  if (start(g_st, g_st_stack, sizeof g_st_stack, PLYR_STMGR_QUEUE, PLYR_STMGR_PRI_CREATE, plyr_stmgr,
            "Player FLOW CTRL Manager", "plyr_stmgr_init: can't create mutex", "plyr_stmgr_init: can't get task id",
            plyr_stmgr_queue) < 0)
    return -1;
  printk("Player state transition manager ready");
  g_st.running = 1;
  return 0;
}

int plyr_dmgr_init() {
  return start(g_dm, g_dm_stack, sizeof g_dm_stack, PLYR_DMGR_QUEUE, PLYR_DMGR_PRI_CREATE, plyr_dmgr,
               "Player DeMux Manager", "plyr_dmgr_init: can't get mbx id", "plyr_dmgr_init: can't get task id",
               plyr_dmgr_queue);
}

int plyr_stmgr_send(uint32_t code, uint32_t instance, uint32_t param) {
  return snd_mqueue(g_st.queue, code, instance, param);
}

int plyr_dmgr_send(uint32_t code, uint32_t first, uint32_t second) {
  return snd_mqueue(g_dm.queue, code, first, second);
}

const PLYR_MGR_INFO* plyr_stmgr_info() { return &g_st; }
const PLYR_MGR_INFO* plyr_dmgr_info() { return &g_dm; }

void plyr_mgr_reset() {
  std::memset(&g_st, 0, sizeof g_st);
  std::memset(&g_dm, 0, sizeof g_dm);
  plyr_stmgr_queue = plyr_dmgr_queue = 0;
}
