// The OS abstraction layer (see osal.h).
#include "src/base/osal.h"

#include "src/base/task_name.h"

namespace {

struct abs_slot {
  ID id;  // 0 free, -1 being filled
  VP stack;
};

abs_slot g_abs[ABS_PRKTASK_SLOTS];

int fold(ER er) { return er < 0 ? OSAL_ERROR : 0; }

// Claims a free slot under the CPU lock; -1 when none is free.
int claim_slot();

int claim_slot() {
  const bool locked = !sns_loc() && loc_cpu() == E_OK;
  int found = -1;
  for (int i = 0; i < ABS_PRKTASK_SLOTS; ++i) {
    if (g_abs[i].id == 0) {
      g_abs[i].id = -1;
      found = i;
      break;
    }
  }
  if (locked) unl_cpu();
  return found;
}

}  // namespace

int osal_task_sleep(void) { return fold(tslp_tsk(TMO_FEVR)); }
int osal_task_wakeup(int16_t id) { return fold(wup_tsk(id)); }
int osal_task_iwakeup(int16_t id) { return fold(iwup_tsk(id)); }
int osal_sem_wait(int16_t id) { return fold(wai_sem(id)); }
int osal_sem_signal(int16_t id) { return fold(sig_sem(id)); }
int osal_sem_isignal(int16_t id) { return fold(isig_sem(id)); }
int osal_task_start(int16_t id) { return fold(act_tsk(id)); }
int osal_task_terminate(int16_t id) { return fold(ter_tsk(id)); }

void osal_task_exit(void) {
  ext_tsk();
  for (;;) {
  }
}

int osal_sem_create(uint32_t initial, uint32_t maximum) {
  const T_CSEM csem = {TA_TFIFO, initial, maximum};
  return acre_sem(&csem);
}

int osal_sem_delete(int16_t id) { return del_sem(id); }

int16_t osal_get_tid(void) {
  ID id = 0;
  const ER er = sns_ctx() ? iget_tid(&id) : get_tid(&id);
  return er == E_OK ? static_cast<int16_t>(id) : 0;
}

int osal_cyc_create(int start, void (*handler)(VP_INT), uint32_t period) {
  const T_CCYC ccyc = {start ? TA_STA : TA_NULL, 0, reinterpret_cast<FP>(handler), period, 0};
  return acre_cyc(&ccyc);
}

int osal_cyc_start(int16_t id) { return sta_cyc(id); }
int osal_cyc_stop(int16_t id) { return stp_cyc(id); }
int osal_cyc_delete(int16_t id) { return del_cyc(id); }

int osal_def_inh(uint32_t line, void (*handler)(UINT line)) {
  const T_DINH dinh = {TA_NULL, reinterpret_cast<FP>(handler)};
  return def_inh(line, &dinh);
}

int osal_def_exc(uint32_t number, void (*handler)(EXCNO number, const T_EXCINF* info)) {
  const T_DEXC dexc = {TA_NULL, reinterpret_cast<FP>(handler)};
  return def_exc(number, &dexc);
}

int abs_prktask(int start, void (*entry)(VP_INT), int priority, uint32_t stack_size) {
  const int slot = claim_slot();
  if (slot < 0) return -1;
  VP stack = nullptr;
  if (stack_size > UINT32_MAX - 12 || pget_mpl(1, stack_size + 12, &stack) != E_OK) {
    g_abs[slot].id = 0;
    return -1;
  }
  // Created dormant and started once recorded and named, so that a task of
  // higher priority never runs unnamed.
  const T_CTSK ctsk = {TA_HLNG, 0, reinterpret_cast<FP>(entry), priority, stack_size, stack};
  const ER_ID id = acre_tsk(&ctsk);
  if (id <= 0) {
    rel_mpl(1, stack);
    g_abs[slot].id = 0;
    return id;
  }
  g_abs[slot].stack = stack;
  g_abs[slot].id = id;
  task_set_name(id, "abs_prktask");
  if (start) {
    const ER er = act_tsk(id);
    if (er != E_OK) return er;
  }
  return id;
}

int abs_prktask_delete(int id) {
  if (id <= 0) return -1;
  for (abs_slot& s : g_abs) {
    if (s.id != id) continue;
    const ER er = del_tsk(id);
    if (er != E_OK) return er;
    rel_mpl(1, s.stack);
    s.stack = nullptr;
    s.id = 0;
    return 0;
  }
  return -1;
}

void abs_prktask_forget(void) {
  for (abs_slot& s : g_abs) s = abs_slot{0, nullptr};
}

namespace {
volatile uint32_t g_sched_lock_flag = 0;
}

void sched_lock_flag(void) {
  loc_cpu();
  g_sched_lock_flag = 1;
  unl_cpu();
}
