// Semaphores.
#include "kit/kernel/src/kernel_impl.h"

using namespace kernel;

namespace {

// Hands out counted semaphore units through two shared helpers. signal gives a unit straight to
// the head of the wait queue and raises count only when nobody waits, while wait takes a unit or
// queues the running task, so count stays 0 while a task is queued. The task-context services end
// in service_exit, which isig_sem leaves out.
ER signal(ID id) {
  ER er = E_OK;
  Sem* s = existing(knl.sem, id, &er);
  if (!s) return er;
  if (s->wq.head) {
    wait_release(s->wq.head, E_OK);
    return E_OK;
  }
  if (s->count >= s->c.maxsem) return E_QOVR;
  ++s->count;
  return E_OK;
}

ER wait(ID id, TMO tmout) {
  if (const ER chk = wait_check(tmout); chk != E_OK) return chk;
  ER er = E_OK;
  Sem* s = existing(knl.sem, id, &er);
  if (!s) return er;
  if (s->count > 0) {
    --s->count;
    service_exit();
    return E_OK;
  }
  // Polling gives up here, before the task is put on the wait queue.
  if (tmout == TMO_POL) return E_TMOUT;
  Tcb* t = knl.runtsk;
  wait_begin(t, TTW_SEM, id, &s->wq, tmout);
  return wait_and_dispatch(t);
}

}  // namespace

extern "C" {

ER cre_sem(ID id, const T_CSEM* pk) {
  if (!in_task_ctx()) return E_CTX;
  Sem* s = obj_of(knl.sem, id);
  if (!s) return E_ID;
  if (!pk) return E_PAR;
  if (pk->sematr & ~TA_TPRI) return E_RSATR;
  // The initial count may equal the maximum but not pass it: maxsem 4 with isemcnt 5 gives E_PAR.
  if (pk->maxsem == 0 || pk->maxsem > TMAX_MAXSEM || pk->isemcnt > pk->maxsem) return E_PAR;
  if (s->exists) return E_OBJ;
  *s = Sem{};
  s->exists = true;
  s->c = *pk;
  s->count = pk->isemcnt;
  s->wq.clear((pk->sematr & TA_TPRI) != 0);
  service_exit();
  return E_OK;
}

ER_ID acre_sem(const T_CSEM* pk) { return auto_create(knl.sem, cre_sem, pk); }

ER del_sem(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Sem* s = existing(knl.sem, id, &er);
  if (!s) return er;
  // Waiters leave with E_DLT before the block is blanked, since blanking it would lose the queue
  // that names them.
  wq_release_all(s->wq, E_DLT);
  *s = Sem{};
  service_exit();
  return E_OK;
}

ER sig_sem(ID id) {
  if (!in_task_ctx()) return E_CTX;
  const ER er = signal(id);
  service_exit();
  return er;
}

ER isig_sem(ID id) {
  if (in_task_ctx()) return E_CTX;
  return signal(id);
}

ER wai_sem(ID id) { return wait(id, TMO_FEVR); }
ER pol_sem(ID id) { return wait(id, TMO_POL); }
ER twai_sem(ID id, TMO tmout) { return wait(id, tmout); }

ER ref_sem(ID id, T_RSEM* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Sem* s = existing(knl.sem, id, &er);
  if (!s) return er;
  if (!pk) return E_PAR;
  pk->wtskid = s->wq.head ? s->wq.head->id : TSK_NONE;
  pk->semcnt = s->count;
  return E_OK;
}

}  // extern "C"
