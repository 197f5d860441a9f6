// System state, interrupts, CPU exceptions, configuration and version.
#include "kit/kernel/src/kernel_impl.h"

using namespace kernel;

namespace kernel {

// Holds the system-wide services: resetting object tables, rotating ready queues, locking the CPU,
// disabling dispatch, defining handlers, and reporting limits and version. They share the state in
// knl: the locked and dsp_disabled flags written here are what the sns_ queries read back.
// Services that need task context have partner forms with an i prefix that refuse it, and those
// partners do not call service_exit.
void objects_reset() {
  for (auto& s : knl.sem) s = Sem{};
  for (auto& f : knl.flg) f = Flg{};
  for (auto& q : knl.dtq) q = Dtq{};
  for (auto& b : knl.mbx) b = Mbx{};
  for (auto& m : knl.mtx) m = Mtx{};
  for (auto& c : knl.cyc) c = Cyc{};
  for (auto& a : knl.alm) a = Alm{};
  for (auto& h : knl.inh) h = Inh{};
  for (auto& e : knl.exc) e = nullptr;
}

}  // namespace kernel

namespace {

ER rotate(PRI pri) {
  if (pri < TMIN_TPRI || pri > TMAX_TPRI) return E_PAR;
  Tcb* head = knl.rq_head[pri];
  // A lone task or an empty queue needs no move and still gives E_OK. With A, B, C queued, the
  // order becomes B, C, A.
  if (head && head->rq_next) {
    rq_remove(head);
    rq_insert_tail(head);
  }
  return E_OK;
}

}  // namespace

extern "C" {

ER rot_rdq(PRI pri) {
  if (!in_task_ctx()) return E_CTX;
  if (pri == TPRI_SELF) {
    if (!knl.runtsk) return E_CTX;
    pri = knl.runtsk->bpri;  // the base priority, also while a mutex raises the task
  }
  const ER er = rotate(pri);
  service_exit();
  return er;
}

ER irot_rdq(PRI pri) {
  if (in_task_ctx()) return E_CTX;
  if (pri == TPRI_SELF) return E_PAR;
  return rotate(pri);
}

ER get_tid(ID* p) {
  if (!in_task_ctx()) return E_CTX;
  if (!p) return E_PAR;
  *p = knl.runtsk ? knl.runtsk->id : TSK_NONE;
  return E_OK;
}

// A handler gets the task it interrupted, taken from isr_interrupted rather than runtsk, or
// TSK_NONE if there was none.
ER iget_tid(ID* p) {
  if (in_task_ctx()) return E_CTX;
  if (!p) return E_PAR;
  *p = knl.isr_interrupted ? knl.isr_interrupted->id : TSK_NONE;
  return E_OK;
}

// The lock is a flag, not a counter, so one unl_cpu undoes several loc_cpu calls.
ER loc_cpu(void) {
  if (!in_task_ctx()) return E_CTX;
  knl.locked = true;
  port_set_irq_masked(true);
  return E_OK;
}

ER iloc_cpu(void) {
  if (in_task_ctx()) return E_CTX;
  knl.locked = true;
  port_set_irq_masked(true);
  return E_OK;
}

ER unl_cpu(void) {
  if (!in_task_ctx()) return E_CTX;
  knl.locked = false;
  port_set_irq_masked(false);
  // Comes last, once both the flag and the interrupt mask are cleared.
  service_exit();
  return E_OK;
}

ER iunl_cpu(void) {
  if (in_task_ctx()) return E_CTX;
  // Handlers run with interrupts masked; the mask stays until they return.
  knl.locked = false;
  return E_OK;
}

ER dis_dsp(void) {
  if (!in_task_ctx() || knl.locked) return E_CTX;
  knl.dsp_disabled = true;
  return E_OK;
}

ER ena_dsp(void) {
  // Like dis_dsp, refused while the CPU is locked, so the dispatch flag cannot change under a
  // lock.
  if (!in_task_ctx() || knl.locked) return E_CTX;
  knl.dsp_disabled = false;
  service_exit();
  return E_OK;
}

BOOL sns_ctx(void) { return in_task_ctx() ? FALSE : TRUE; }
BOOL sns_loc(void) { return knl.locked ? TRUE : FALSE; }
BOOL sns_dsp(void) { return knl.dsp_disabled ? TRUE : FALSE; }
BOOL sns_dpn(void) { return (!in_task_ctx() || knl.locked || knl.dsp_disabled) ? TRUE : FALSE; }

ER def_inh(INHNO inhno, const T_DINH* pk) {
  if (inhno > TMAX_INTNO) return E_PAR;
  if (pk && (pk->inhatr & ~TA_ASM)) return E_RSATR;
  // A null pk removes the handler by storing an empty entry; otherwise the attribute and handler
  // are copied, so the caller's packet is not kept.
  knl.inh[inhno] = pk ? Inh{pk->inhatr, pk->inthdr} : Inh{};
  return E_OK;
}

// Lines 160-191 exist in the interrupt numbering but have no source here.
ER dis_int(INTNO intno) {
  if (intno > 191) return E_PAR;
  // A line above TMAX_INTNO but within 191, such as 170, returns E_OK without reaching the
  // controller, as does a controller with no disable operation.
  if (intno <= TMAX_INTNO && knl.intc.disable) knl.intc.disable(intno);
  return E_OK;
}

ER ena_int(INTNO intno) {
  if (intno > 191) return E_PAR;
  if (intno <= TMAX_INTNO && knl.intc.enable) knl.intc.enable(intno);
  return E_OK;
}

ER def_exc(EXCNO excno, const T_DEXC* pk) {
  if (excno > TMAX_EXCNO) return E_PAR;
  if (pk && (pk->excatr & ~TA_ASM)) return E_RSATR;
  knl.exc[excno] = pk ? pk->exchdr : nullptr;
  return E_OK;
}

ER ref_cfg(T_RCFG* pk) {
  if (!pk) return E_PAR;
  pk->tmax_tskid = TMAX_TSKID;
  pk->tmax_semid = TMAX_SEMID;
  pk->tmax_flgid = TMAX_FLGID;
  pk->tmax_dtqid = TMAX_DTQID;
  pk->tmax_mbxid = TMAX_MBXID;
  pk->tmax_mtxid = TMAX_MTXID;
  pk->tmax_mpfid = TMAX_MPFID;
  pk->tmax_mplid = TMAX_MPLID;
  pk->tmax_cycid = TMAX_CYCID;
  pk->tmax_almid = TMAX_ALMID;
  pk->tmax_tpri = TMAX_TPRI;
  pk->tmax_intno = TMAX_INTNO;
  pk->tmax_excno = TMAX_EXCNO;
  return E_OK;
}

ER ref_ver(T_RVER* pk) {
  if (!pk) return E_PAR;
  *pk = T_RVER{};
  pk->maker = TKERNEL_MAKER;
  pk->prid = TKERNEL_PRID;
  pk->spver = TKERNEL_SPVER;
  pk->prver = TKERNEL_PRVER;
  return E_OK;
}

}  // extern "C"
