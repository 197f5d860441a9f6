// Mutexes with priority inheritance and priority ceiling.
#include "kit/kernel/src/kernel_impl.h"

namespace kernel {

namespace {

ATR protocol(const Mtx* m) { return m->c.mtxatr & 0x3u; }

// m must not be on any list yet, as its single next_held link can serve one holder only.
void held_push(Tcb* t, Mtx* m) {
  m->holder = t;
  m->next_held = t->mtx_held;
  t->mtx_held = m;
}

void held_remove(Tcb* t, Mtx* m) {
  // Walks the links rather than the mutexes, so the first entry needs no case of its own and
  // mutexes may be unlocked in any order.
  for (Mtx** p = &t->mtx_held; *p; p = &(*p)->next_held) {
    if (*p == m) {
      *p = m->next_held;
      break;
    }
  }
  m->next_held = nullptr;
  m->holder = nullptr;
}

// Hands a free mutex to its first waiter, if any.
void hand_over(Mtx* m) {
  Tcb* w = m->wq.head;
  if (!w) return;
  // Ownership passes before the waiter is made ready, so no other task can find the mutex free in
  // between.
  held_push(w, m);
  w->wmtx = nullptr;  // its wait ends with the mutex
  wait_release(w, E_OK);
  // The new holder may gain priority: with base priority 6 and a ceiling of 3, it now runs at 3.
  task_update_pri(w);
}

}  // namespace

// A smaller number is a higher priority. Base 10, a held ceiling of 5 and a first waiter of 3 on
// an inheriting mutex give 3. Looking at the first waiter suffices because cre_mtx() keeps such
// queues in priority order.
PRI mtx_calc_pri(const Tcb* t) {
  PRI p = t->bpri;
  for (const Mtx* m = t->mtx_held; m; m = m->next_held) {
    if (protocol(m) == TA_CEILING && m->c.ceilpri < p) p = m->c.ceilpri;
    if (protocol(m) == TA_INHERIT && m->wq.head && m->wq.head->pri < p) p = m->wq.head->pri;
  }
  return p;
}

void task_set_cur_pri(Tcb* t, PRI pri) {
  // Also ends the walk along a chain of holders once a priority no longer changes.
  if (t->pri == pri) return;
  if (t->state == TTS_RDY) {
    // There is one ready queue per priority, so the task leaves the old queue before pri changes.
    rq_remove(t);
    t->pri = pri;
    rq_insert_tail(t);
    return;
  }
  t->pri = pri;
  if (t->state & TTS_WAI) {
    wq_reorder(t);
    // The holder of an inheriting mutex this task waits on may have to follow.
    if (t->wmtx && protocol(t->wmtx) == TA_INHERIT && t->wmtx->holder) task_update_pri(t->wmtx->holder);
  }
}

void task_update_pri(Tcb* t) { task_set_cur_pri(t, mtx_calc_pri(t)); }

void mtx_release_all(Tcb* t) {
  while (Mtx* m = t->mtx_held) {
    // Takes the mutex off the list, so the loop advances. The priority of t itself is not
    // recomputed here.
    held_remove(t, m);
    hand_over(m);
  }
}

void mtx_wait_cancelled(Tcb* t) {
  Mtx* m = t->wmtx;
  t->wmtx = nullptr;
  // mtx_calc_pri() reads the wait queue, so the holder drops an inherited priority only if t has
  // already left that queue.
  if (m && m->holder) task_update_pri(m->holder);
}

}  // namespace kernel

using namespace kernel;

namespace {

ER lock(ID id, TMO tmout) {
  if (const ER chk = wait_check(tmout); chk != E_OK) return chk;
  ER er = E_OK;
  Mtx* m = existing(knl.mtx, id, &er);
  if (!m) return er;
  Tcb* t = knl.runtsk;
  // Compares the base priority, not the current one: base 2 against a ceiling of 5 is refused.
  if (protocol(m) == TA_CEILING && t->bpri < m->c.ceilpri) return E_ILUSE;
  if (m->holder == t) return E_ILUSE;
  if (!m->holder) {
    held_push(t, m);
    task_update_pri(t);
    service_exit();
    return E_OK;
  }
  if (tmout == TMO_POL) return E_TMOUT;
  // Set before waiting, so that a later priority change of t can be passed on to the holder.
  t->wmtx = m;
  wait_begin(t, TTW_MTX, id, &m->wq, tmout);
  // Follows wait_begin(), since the holder inherits from the queue t has just joined, and precedes
  // the dispatch, so that the holder already competes at its new priority.
  if (protocol(m) == TA_INHERIT) task_update_pri(m->holder);
  return wait_and_dispatch(t);
}

}  // namespace

extern "C" {

ER cre_mtx(ID id, const T_CMTX* pk) {
  if (!in_task_ctx()) return E_CTX;
  Mtx* m = obj_of(knl.mtx, id);
  if (!m) return E_ID;
  if (!pk) return E_PAR;
  if (pk->mtxatr & ~0x3u) return E_RSATR;
  if ((pk->mtxatr & 0x3u) == TA_CEILING && (pk->ceilpri < TMIN_TPRI || pk->ceilpri > TMAX_TPRI)) return E_PAR;
  if (m->exists) return E_OBJ;
  *m = Mtx{};
  m->exists = true;
  m->id = id;
  m->c = *pk;
  // Inheritance and ceiling need the waiters in priority order.
  m->wq.clear((pk->mtxatr & 0x3u) != TA_TFIFO);
  service_exit();
  return E_OK;
}

ER_ID acre_mtx(const T_CMTX* pk) { return auto_create(knl.mtx, cre_mtx, pk); }

ER del_mtx(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Mtx* m = existing(knl.mtx, id, &er);
  if (!m) return er;
  if (Tcb* h = m->holder) {
    // The held list runs through the mutex itself, so it is unlinked before the control block is
    // cleared.
    held_remove(h, m);
    task_update_pri(h);
  }
  // The waiters must not keep a pointer to the deleted mutex.
  for (Tcb* w = m->wq.head; w; w = w->wq_next) w->wmtx = nullptr;
  wq_release_all(m->wq, E_DLT);
  *m = Mtx{};
  service_exit();
  return E_OK;
}

ER loc_mtx(ID id) { return lock(id, TMO_FEVR); }
ER ploc_mtx(ID id) { return lock(id, TMO_POL); }
ER tloc_mtx(ID id, TMO tmout) { return lock(id, tmout); }

ER unl_mtx(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Mtx* m = existing(knl.mtx, id, &er);
  if (!m) return er;
  Tcb* t = knl.runtsk;
  if (!t || m->holder != t) return E_ILUSE;
  held_remove(t, m);
  hand_over(m);
  // Recomputed from the mutexes still held, so the caller keeps any priority those give it.
  task_update_pri(t);
  service_exit();
  return E_OK;
}

ER ref_mtx(ID id, T_RMTX* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Mtx* m = existing(knl.mtx, id, &er);
  if (!m) return er;
  if (!pk) return E_PAR;
  pk->htskid = m->holder ? m->holder->id : TSK_NONE;
  pk->wtskid = m->wq.head ? m->wq.head->id : TSK_NONE;
  return E_OK;
}

}  // extern "C"
