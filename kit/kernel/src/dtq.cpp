// Data queues.
#include "kit/kernel/src/kernel_impl.h"

using namespace kernel;

namespace {

// Needs a free slot and a nonzero dtqcnt. With dtqcnt 4, head 3 and count 2, the entry goes to
// slot (3 + 2) % 4 = 1.
void push_tail(Dtq* q, VP_INT d) {
  q->area[(q->head + q->count) % q->c.dtqcnt] = d;
  ++q->count;
}

// Needs count > 0. The tail position is derived from head and count, so both must change together.
VP_INT pop_head(Dtq* q) {
  const VP_INT d = q->area[q->head];
  q->head = (q->head + 1) % q->c.dtqcnt;
  --q->count;
  return d;
}

// Sends without waiting: 1 sent, 0 the queue is full. `force` drops the
// oldest entry of a full queue.
int send_now(Dtq* q, VP_INT data, bool force) {
  // Receivers queue up only while the ring is empty and no sender waits, so handing the data over
  // directly overtakes no older entry.
  if (Tcb* r = q->rwq.head) {
    r->wd.data = data;
    wait_release(r, E_OK);
    return 1;
  }
  // With dtqcnt 0 this test fails, and data can pass only from a sender straight to a receiver.
  if (q->count < q->c.dtqcnt) {
    push_tail(q, data);
    return 1;
  }
  if (force && q->c.dtqcnt > 0) {
    // Removing first makes the slot that push_tail() then fills: with 3 of 3 used and head 1, slot
    // 1 is emptied and written again as the newest entry.
    pop_head(q);
    push_tail(q, data);
    return 1;
  }
  return 0;
}

ER send(ID id, VP_INT data, TMO tmout) {
  if (const ER chk = wait_check(tmout); chk != E_OK) return chk;
  ER er = E_OK;
  Dtq* q = existing(knl.dtq, id, &er);
  if (!q) return er;
  if (send_now(q, data, false)) {
    service_exit();
    return E_OK;
  }
  if (tmout == TMO_POL) return E_TMOUT;
  Tcb* t = knl.runtsk;
  // The data is parked in the task's own block, and receive() takes it from there.
  t->wd.data = data;
  wait_begin(t, TTW_SDTQ, id, &q->swq, tmout);
  return wait_and_dispatch(t);
}

ER fsend(ID id, VP_INT data) {
  ER er = E_OK;
  Dtq* q = existing(knl.dtq, id, &er);
  if (!q) return er;
  // Without room for entries there is none to drop, so a forced send is refused even if a receiver
  // waits.
  if (q->c.dtqcnt == 0) return E_ILUSE;
  send_now(q, data, true);
  return E_OK;
}

ER isend(ID id, VP_INT data) {
  ER er = E_OK;
  Dtq* q = existing(knl.dtq, id, &er);
  if (!q) return er;
  return send_now(q, data, false) ? E_OK : E_TMOUT;
}

ER receive(ID id, VP_INT* p_data, TMO tmout) {
  if (const ER chk = wait_check(tmout); chk != E_OK) return chk;
  ER er = E_OK;
  Dtq* q = existing(knl.dtq, id, &er);
  if (!q) return er;
  // Checked before anything is taken, so a null pointer loses no entry.
  if (!p_data) return E_PAR;
  if (q->count > 0) {
    *p_data = pop_head(q);
    // Senders wait while the ring is full, so the slot just emptied goes to the first of them. Its
    // data joins the tail, behind the older entries.
    if (Tcb* s = q->swq.head) {
      push_tail(q, s->wd.data);
      wait_release(s, E_OK);
    }
    service_exit();
    return E_OK;
  }
  if (Tcb* s = q->swq.head) {  // a queue without room: straight from a sender
    *p_data = s->wd.data;
    wait_release(s, E_OK);
    service_exit();
    return E_OK;
  }
  if (tmout == TMO_POL) return E_TMOUT;
  Tcb* t = knl.runtsk;
  wait_begin(t, TTW_RDTQ, id, &q->rwq, tmout);
  er = wait_and_dispatch(t);
  if (er == E_OK) *p_data = t->wd.data;
  return er;
}

}  // namespace

extern "C" {

ER cre_dtq(ID id, const T_CDTQ* pk) {
  if (!in_task_ctx()) return E_CTX;
  Dtq* q = obj_of(knl.dtq, id);
  if (!q) return E_ID;
  if (!pk) return E_PAR;
  if (pk->dtqatr & ~TA_TPRI) return E_RSATR;
  // Tested before the allocation, so this error leaves no memory behind.
  if (q->exists) return E_OBJ;
  VP_INT* area = static_cast<VP_INT*>(pk->dtq);
  bool owned = false;
  if (!area && pk->dtqcnt > 0) {
    area = static_cast<VP_INT*>(kmem_alloc(TSZ_DTQ(pk->dtqcnt)));
    if (!area) return E_NOMEM;
    owned = true;
  }
  *q = Dtq{};
  q->exists = true;
  q->c = *pk;
  q->area = area;
  q->area_owned = owned;
  q->swq.clear((pk->dtqatr & TA_TPRI) != 0);
  q->rwq.clear(false);  // receivers always wait in FIFO order
  service_exit();
  return E_OK;
}

ER_ID acre_dtq(const T_CDTQ* pk) { return auto_create(knl.dtq, cre_dtq, pk); }

ER del_dtq(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Dtq* q = existing(knl.dtq, id, &er);
  if (!q) return er;
  // Waiters are released first, because clearing the control block below would lose the queue
  // heads.
  wq_release_all(q->swq, E_DLT);
  wq_release_all(q->rwq, E_DLT);
  // An area supplied by the creator stays with the creator.
  if (q->area_owned) kmem_free(q->area);
  *q = Dtq{};
  service_exit();
  return E_OK;
}

ER snd_dtq(ID id, VP_INT data) { return send(id, data, TMO_FEVR); }
ER psnd_dtq(ID id, VP_INT data) { return send(id, data, TMO_POL); }
ER tsnd_dtq(ID id, VP_INT data, TMO tmout) { return send(id, data, tmout); }

ER ipsnd_dtq(ID id, VP_INT data) {
  if (in_task_ctx()) return E_CTX;
  return isend(id, data);
}

ER fsnd_dtq(ID id, VP_INT data) {
  if (!in_task_ctx()) return E_CTX;
  const ER er = fsend(id, data);
  // A receiver released by fsend() may outrank the caller, hence the dispatch check here.
  service_exit();
  return er;
}

ER ifsnd_dtq(ID id, VP_INT data) {
  if (in_task_ctx()) return E_CTX;
  return fsend(id, data);
}

ER rcv_dtq(ID id, VP_INT* p) { return receive(id, p, TMO_FEVR); }
ER prcv_dtq(ID id, VP_INT* p) { return receive(id, p, TMO_POL); }
ER trcv_dtq(ID id, VP_INT* p, TMO tmout) { return receive(id, p, tmout); }

ER ref_dtq(ID id, T_RDTQ* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Dtq* q = existing(knl.dtq, id, &er);
  if (!q) return er;
  if (!pk) return E_PAR;
  pk->stskid = q->swq.head ? q->swq.head->id : TSK_NONE;
  pk->rtskid = q->rwq.head ? q->rwq.head->id : TSK_NONE;
  pk->sdtqcnt = q->count;
  return E_OK;
}

}  // extern "C"
