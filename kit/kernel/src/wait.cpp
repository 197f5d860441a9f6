// Wait queues and the common wait and release path.
#include "kit/kernel/src/kernel_impl.h"

namespace kernel {

namespace {

void wait_timeout(TimeEvent* e);

Tcb* tcb_of_tmev(TimeEvent* e) { return reinterpret_cast<Tcb*>(reinterpret_cast<char*>(e) - offsetof(Tcb, tmev)); }

void wait_timeout(TimeEvent* e) {
  Tcb* t = tcb_of_tmev(e);
  // A delay ends normally; every other wait ends with a time-out.
  wait_release(t, t->wait == TTW_DLY ? E_OK : E_TMOUT);
}

}  // namespace

void wq_insert(WaitQueue& q, Tcb* t) {
  t->wq = &q;
  Tcb* after = q.tail;
  if (q.tpri) {
    // Behind every task of the same or higher priority (FIFO within a priority).
    after = nullptr;
    for (Tcb* p = q.head; p && p->pri <= t->pri; p = p->wq_next) after = p;
  }
  t->wq_prev = after;
  t->wq_next = after ? after->wq_next : q.head;
  if (after)
    after->wq_next = t;
  else
    q.head = t;
  if (t->wq_next)
    t->wq_next->wq_prev = t;
  else
    q.tail = t;
}

void wq_remove(Tcb* t) {
  WaitQueue* q = t->wq;
  if (!q) return;
  if (t->wq_prev)
    t->wq_prev->wq_next = t->wq_next;
  else
    q->head = t->wq_next;
  if (t->wq_next)
    t->wq_next->wq_prev = t->wq_prev;
  else
    q->tail = t->wq_prev;
  t->wq_prev = t->wq_next = nullptr;
  t->wq = nullptr;
}

void wq_reorder(Tcb* t) {
  WaitQueue* q = t->wq;
  if (!q || !q->tpri) return;
  wq_remove(t);
  wq_insert(*q, t);
  if (t->wait == TTW_MPL) mpl_waiters_changed(t->wobjid);
}

void wait_begin(Tcb* t, STAT reason, ID objid, WaitQueue* q, int64_t tmout) {
  rq_remove(t);
  t->state = TTS_WAI;
  t->wait = reason;
  t->wobjid = objid;
  t->wercd = E_OK;
  if (q) wq_insert(*q, t);
  if (tmout != TMO_FEVR) {
    t->tmev.fire = wait_timeout;
    tmev_insert(&t->tmev, now_tick() + static_cast<uint64_t>(tmout) + 1);
  }
}

void wait_release(Tcb* t, ER ercd) {
  const STAT reason = t->wait;
  const ID objid = t->wobjid;
  wq_remove(t);
  if (t->tmev.queued) tmev_remove(&t->tmev);
  if (t->wmtx) mtx_wait_cancelled(t);
  t->wercd = ercd;
  t->wait = 0;
  t->wobjid = 0;
  if (t->state == TTS_WAS) {
    t->state = TTS_SUS;
  } else {
    make_ready(t);
  }
  // A pool waiter that leaves unserved may uncover requests that fit (on
  // deletion every waiter ends with E_DLT instead).
  if (reason == TTW_MPL && ercd != E_OK && ercd != E_DLT) mpl_waiters_changed(objid);
}

void wq_release_all(WaitQueue& q, ER ercd) {
  while (q.head) wait_release(q.head, ercd);
}

}  // namespace kernel
