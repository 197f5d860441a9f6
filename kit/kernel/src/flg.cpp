// Event flags.
#include "kit/kernel/src/kernel_impl.h"

using namespace kernel;

namespace {

// With waiptn 0x3 and ptn 0x1, the OR mode is satisfied and the AND mode is not.
bool satisfied(FLGPTN ptn, FLGPTN waiptn, MODE mode) {
  return (mode & TWF_ORW) ? (ptn & waiptn) != 0 : (ptn & waiptn) == waiptn;
}

ER set(ID id, FLGPTN setptn) {
  ER er = E_OK;
  Flg* f = existing(knl.flg, id, &er);
  if (!f) return er;
  f->ptn |= setptn;
  for (Tcb* t = f->wq.head; t;) {
    // Taken before the release, which unlinks t from the queue.
    Tcb* next = t->wq_next;
    if (satisfied(f->ptn, t->wd.waiptn, t->wd.wfmode)) {
      // Each waiter gets the pattern as it was at its release, before any clearing.
      t->wd.flgptn = f->ptn;
      wait_release(t, E_OK);
      if (f->c.flgatr & TA_CLR) {
        // The cleared pattern can satisfy nobody, since wait() refuses a zero waiptn. So with
        // TA_CLR one call releases at most one task; without it, the scan goes on to the end of
        // the queue.
        f->ptn = 0;
        break;
      }
    }
    t = next;
  }
  return E_OK;
}

ER wait(ID id, FLGPTN waiptn, MODE mode, FLGPTN* p_flgptn, TMO tmout) {
  if (const ER chk = wait_check(tmout); chk != E_OK) return chk;
  ER er = E_OK;
  Flg* f = existing(knl.flg, id, &er);
  if (!f) return er;
  // An empty waiptn would be satisfied at once in AND mode and not at all in OR mode.
  if (waiptn == 0 || (mode & ~TWF_ORW) != 0 || !p_flgptn) return E_PAR;
  // Without TA_WMUL a second task is refused before the pattern is looked at, so even a poll gets
  // E_ILUSE here.
  if (!(f->c.flgatr & TA_WMUL) && f->wq.head) return E_ILUSE;
  if (satisfied(f->ptn, waiptn, mode)) {
    *p_flgptn = f->ptn;
    if (f->c.flgatr & TA_CLR) f->ptn = 0;
    service_exit();
    return E_OK;
  }
  if (tmout == TMO_POL) return E_TMOUT;
  Tcb* t = knl.runtsk;
  t->wd.waiptn = waiptn;
  t->wd.wfmode = mode;
  wait_begin(t, TTW_FLG, id, &f->wq, tmout);
  er = wait_and_dispatch(t);
  // The result comes from the task's own block, not from f: by now the flag may have changed or
  // been deleted.
  if (er == E_OK) *p_flgptn = t->wd.flgptn;
  return er;
}

}  // namespace

extern "C" {

ER cre_flg(ID id, const T_CFLG* pk) {
  if (!in_task_ctx()) return E_CTX;
  Flg* f = obj_of(knl.flg, id);
  if (!f) return E_ID;
  if (!pk) return E_PAR;
  if (pk->flgatr & ~(TA_TPRI | TA_WMUL | TA_CLR)) return E_RSATR;
  if (f->exists) return E_OBJ;
  *f = Flg{};
  f->exists = true;
  f->c = *pk;
  f->ptn = pk->iflgptn;
  f->wq.clear((pk->flgatr & TA_TPRI) != 0);
  service_exit();
  return E_OK;
}

ER_ID acre_flg(const T_CFLG* pk) { return auto_create(knl.flg, cre_flg, pk); }

ER del_flg(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Flg* f = existing(knl.flg, id, &er);
  if (!f) return er;
  // Must precede the reset of the control block, which holds the queue.
  wq_release_all(f->wq, E_DLT);
  *f = Flg{};
  service_exit();
  return E_OK;
}

ER set_flg(ID id, FLGPTN setptn) {
  if (!in_task_ctx()) return E_CTX;
  const ER er = set(id, setptn);
  service_exit();
  return er;
}

ER iset_flg(ID id, FLGPTN setptn) {
  if (in_task_ctx()) return E_CTX;
  return set(id, setptn);
}

ER clr_flg(ID id, FLGPTN clrptn) {
  ER er = E_OK;
  Flg* f = existing(knl.flg, id, &er);
  if (!f) return er;
  // clrptn is the mask of bits to keep: a pattern of 0x7 with clrptn 0x5 becomes 0x5, and clrptn 0
  // clears everything.
  f->ptn &= clrptn;
  return E_OK;
}

ER wai_flg(ID id, FLGPTN waiptn, MODE mode, FLGPTN* p) { return wait(id, waiptn, mode, p, TMO_FEVR); }
ER pol_flg(ID id, FLGPTN waiptn, MODE mode, FLGPTN* p) { return wait(id, waiptn, mode, p, TMO_POL); }
ER twai_flg(ID id, FLGPTN waiptn, MODE mode, FLGPTN* p, TMO tmout) { return wait(id, waiptn, mode, p, tmout); }

ER ref_flg(ID id, T_RFLG* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Flg* f = existing(knl.flg, id, &er);
  if (!f) return er;
  if (!pk) return E_PAR;
  pk->wtskid = f->wq.head ? f->wq.head->id : TSK_NONE;
  pk->flgptn = f->ptn;
  return E_OK;
}

}  // extern "C"
