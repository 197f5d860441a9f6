// Mailboxes.
#include "kit/kernel/src/kernel_impl.h"

using namespace kernel;

namespace {

// Valid only for messages that begin with a T_MSG_PRI header, so callers test TA_MPRI first.
PRI msg_pri(const T_MSG* m) { return reinterpret_cast<const T_MSG_PRI*>(m)->msgpri; }

// Links the message through its own header without copying it, so its memory must stay intact
// until it is received.
void enqueue(Mbx* b, T_MSG* m) {
  m->pk_next = nullptr;
  if (!(b->c.mbxatr & TA_MPRI) || !b->head) {
    if (b->tail)
      b->tail->pk_next = m;
    else
      b->head = m;
    b->tail = m;
    return;
  }
  // Message priority order, FIFO within a priority.
  T_MSG* prev = nullptr;
  // Stops at the first message with a larger msgpri. For queued priorities 1, 3, 3 a new 2 goes
  // behind the 1, and a new 3 goes last.
  for (T_MSG* p = b->head; p && msg_pri(p) <= msg_pri(m); p = p->pk_next) prev = p;
  if (!prev) {
    m->pk_next = b->head;
    b->head = m;
  } else {
    m->pk_next = prev->pk_next;
    prev->pk_next = m;
  }
  // Only a message that ended up last moves the tail.
  if (!m->pk_next) b->tail = m;
}

ER receive(ID id, T_MSG** ppk, TMO tmout) {
  if (const ER chk = wait_check(tmout); chk != E_OK) return chk;
  ER er = E_OK;
  Mbx* b = existing(knl.mbx, id, &er);
  if (!b) return er;
  if (!ppk) return E_PAR;
  if (T_MSG* m = b->head) {
    b->head = m->pk_next;
    // enqueue() tells an empty plain queue by its null tail, so a stale tail would link the next
    // message to one already taken.
    if (!b->head) b->tail = nullptr;
    *ppk = m;
    service_exit();
    return E_OK;
  }
  if (tmout == TMO_POL) return E_TMOUT;
  Tcb* t = knl.runtsk;
  wait_begin(t, TTW_MBX, id, &b->wq, tmout);
  er = wait_and_dispatch(t);
  if (er == E_OK) *ppk = t->wd.msg;
  return er;
}

}  // namespace

extern "C" {

ER cre_mbx(ID id, const T_CMBX* pk) {
  if (!in_task_ctx()) return E_CTX;
  Mbx* b = obj_of(knl.mbx, id);
  if (!b) return E_ID;
  if (!pk) return E_PAR;
  if (pk->mbxatr & ~(TA_TPRI | TA_MPRI)) return E_RSATR;
  if ((pk->mbxatr & TA_MPRI) && (pk->maxmpri < TMIN_MPRI || pk->maxmpri > TMAX_MPRI)) return E_PAR;
  if (b->exists) return E_OBJ;
  *b = Mbx{};
  b->exists = true;
  b->c = *pk;
  b->wq.clear((pk->mbxatr & TA_TPRI) != 0);
  service_exit();
  return E_OK;
}

ER_ID acre_mbx(const T_CMBX* pk) { return auto_create(knl.mbx, cre_mbx, pk); }

ER del_mbx(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Mbx* b = existing(knl.mbx, id, &er);
  if (!b) return er;
  // Messages still queued are merely forgotten by the reset below; their memory is not freed here.
  wq_release_all(b->wq, E_DLT);
  *b = Mbx{};
  service_exit();
  return E_OK;
}

ER snd_mbx(ID id, T_MSG* m) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Mbx* b = existing(knl.mbx, id, &er);
  if (!b) return er;
  if (!m) return E_PAR;
  // Checked before the message is linked. msgpri must lie between TMIN_MPRI and the maxmpri given
  // at creation.
  if ((b->c.mbxatr & TA_MPRI) && (msg_pri(m) < TMIN_MPRI || msg_pri(m) > b->c.maxmpri)) return E_PAR;
  // Tasks wait only while no message is queued, so direct delivery overtakes nothing.
  if (Tcb* r = b->wq.head) {
    r->wd.msg = m;
    wait_release(r, E_OK);
  } else {
    enqueue(b, m);
  }
  service_exit();
  return E_OK;
}

ER rcv_mbx(ID id, T_MSG** ppk) { return receive(id, ppk, TMO_FEVR); }
ER prcv_mbx(ID id, T_MSG** ppk) { return receive(id, ppk, TMO_POL); }
ER trcv_mbx(ID id, T_MSG** ppk, TMO tmout) { return receive(id, ppk, tmout); }

ER ref_mbx(ID id, T_RMBX* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Mbx* b = existing(knl.mbx, id, &er);
  if (!b) return er;
  if (!pk) return E_PAR;
  pk->wtskid = b->wq.head ? b->wq.head->id : TSK_NONE;
  pk->pk_msg = b->head;
  return E_OK;
}

}  // extern "C"
