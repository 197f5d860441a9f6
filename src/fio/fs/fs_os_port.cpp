// The FAT kit's OS port (see fs_os_port.h).
#include "src/fio/fs/fs_os_port.h"

#include "kernel.h"
#include "src/base/task_name.h"

namespace {

// Adapts the kernel's task, mailbox, semaphore, event-flag and interrupt calls to the function
// table the FAT kit works through. The create functions build the kernel's creation packet on the
// stack and let the kernel choose the id; a positive id is narrowed to 16 bits, anything else is
// passed back unnarrowed as the error code. Most other entries forward their arguments and return
// the kernel's result as it is. Those with an output pointer go through a local variable and
// accept NULL for it.
int32_t port_cre_tsk(const pf_task_def* def) {
  if (!def) return E_PAR;
  const T_CTSK ctsk = {def->attr,     def->exinf,      reinterpret_cast<FP>(def->task),
                       def->priority, def->stack_size, def->stack};
  const ER_ID id = acre_tsk(&ctsk);
  if (id > 0) task_set_name(static_cast<int16_t>(id), "prfile2");
  return id > 0 ? static_cast<int16_t>(id) : id;
}

int32_t port_del_tsk(int16_t id) { return del_tsk(id); }
int32_t port_act_tsk(int16_t id) { return act_tsk(id); }
int32_t port_ter_tsk(int16_t id) { return ter_tsk(id); }

int32_t port_get_tid(int16_t* id) {
  ID t = 0;
  const ER er = get_tid(&t);
  // The caller's id is written only on success, so it keeps its old value after an error.
  if (er == E_OK && id) *id = static_cast<int16_t>(t);
  return er;
}

int32_t port_slp_tsk(void) { return slp_tsk(); }
int32_t port_tslp_tsk(int32_t tmout) { return tslp_tsk(tmout); }
int32_t port_wup_tsk(int16_t id) { return wup_tsk(id); }
int32_t port_iwup_tsk(int16_t id) { return iwup_tsk(id); }

int32_t port_cre_mbx(uint32_t attr, uint32_t max_priority) {
  // With NULL as the last member the kernel provides the priority queue headers itself.
  const T_CMBX cmbx = {attr, static_cast<PRI>(max_priority), nullptr};
  const ER_ID id = acre_mbx(&cmbx);
  return id > 0 ? static_cast<int16_t>(id) : id;
}

int32_t port_del_mbx(int16_t id) { return del_mbx(id); }

int32_t port_rcv_mbx(int16_t id, void** msg) {
  T_MSG* m = nullptr;
  const ER er = rcv_mbx(id, &m);
  // Stored whatever the result, unlike the outputs of the other wrappers; m starts as NULL so that
  // no uninitialised pointer reaches the caller. The return value decides whether there is a
  // message.
  if (msg) *msg = m;
  return er;
}

int32_t port_snd_mbx(int16_t id, void* msg) { return snd_mbx(id, static_cast<T_MSG*>(msg)); }

int32_t port_cre_sem(uint32_t attr, uint32_t initial, uint32_t maximum) {
  const T_CSEM csem = {attr, initial, maximum};
  const ER_ID id = acre_sem(&csem);
  return id > 0 ? static_cast<int16_t>(id) : id;
}

int32_t port_del_sem(int16_t id) { return del_sem(id); }
int32_t port_wai_sem(int16_t id) { return wai_sem(id); }
int32_t port_sig_sem(int16_t id) { return sig_sem(id); }

int32_t port_ref_sem(int16_t id, uint32_t* count) {
  T_RSEM r = {};
  const ER er = ref_sem(id, &r);
  if (er == E_OK && count) *count = r.semcnt;
  return er;
}

int32_t port_cre_flg(uint32_t attr, uint32_t pattern) {
  const T_CFLG cflg = {attr, pattern};
  const ER_ID id = acre_flg(&cflg);
  return id > 0 ? static_cast<int16_t>(id) : id;
}

int32_t port_del_flg(int16_t id) { return del_flg(id); }
int32_t port_set_flg(int16_t id, uint32_t pattern) { return set_flg(id, pattern); }
int32_t port_iset_flg(int16_t id, uint32_t pattern) { return iset_flg(id, pattern); }
int32_t port_clr_flg(int16_t id, uint32_t pattern) { return clr_flg(id, pattern); }

int32_t port_wai_flg(int16_t id, uint32_t pattern, uint32_t mode, uint32_t* out) {
  FLGPTN p = 0;
  const ER er = wai_flg(id, pattern, mode, &p);
  // The pattern is passed on only when the wait succeeded; after an error out is untouched.
  if (er == E_OK && out) *out = p;
  return er;
}

int32_t port_def_inh(uint32_t intno, void (*handler)(void)) {
  const T_DINH dinh = {TA_NULL, reinterpret_cast<FP>(handler)};
  return def_inh(intno, &dinh);
}

int32_t port_dis_int(uint32_t intno) { return dis_int(intno); }
int32_t port_ena_int(uint32_t intno) { return ena_int(intno); }

// Clearing a pending line is the interrupt-line layer's acknowledge, which
// is not there yet; until it is, the port reports it as not supported (the
// kit itself does not use this entry).
int32_t port_clr_int(uint32_t) { return E_NOSPT; }

int32_t port_empty(void) { return E_OK; }

}  // namespace

// Filled by position, so the order must follow pf_os_port exactly. Neighbours such as port_act_tsk
// and port_ter_tsk have the same signature, and the compiler would accept them swapped. The last
// two entries share port_empty, which does nothing and reports success.
const pf_os_port fs_os_port = {
    port_cre_tsk,  port_del_tsk, port_act_tsk, port_ter_tsk, port_get_tid, port_slp_tsk,  port_tslp_tsk, port_wup_tsk,
    port_iwup_tsk, port_cre_mbx, port_del_mbx, port_rcv_mbx, port_snd_mbx, port_cre_sem,  port_del_sem,  port_wai_sem,
    port_sig_sem,  port_ref_sem, port_cre_flg, port_del_flg, port_set_flg, port_iset_flg, port_clr_flg,  port_wai_flg,
    port_def_inh,  port_dis_int, port_ena_int, port_clr_int, port_empty,   port_empty,
};
