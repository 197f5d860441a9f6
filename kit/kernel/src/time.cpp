// System time, the timer queue, cyclic and alarm handlers.
#include "kit/kernel/src/kernel_impl.h"

namespace kernel {

// Keeps the kernel's tick count and runs whatever falls due on it. Timed events sit in knl.tmq,
// ordered by absolute tick and then by insertion number. isig_tim advances time through
// timeouts_process, which takes due events off the queue and calls their fire function; cyclic
// events queue themselves again, alarms do not. System time is only an offset added to the tick,
// so setting it does not move a queued event.
uint64_t now_tick() {
  // Ticks the timer skipped while the machine idled carry no expiry (the
  // machine never skips past one), so catching up here is safe.
  uint64_t t = 0;
  if (port_ticks_elapsed(&t)) {
    // Time moves forward here only if no event would be passed. At tick 100 with 105 elapsed, a
    // first event at 110 lets the tick reach 105, but one at 103 holds it at 100 until
    // timeouts_process fires it.
    if (t > knl.tick && (knl.tmq.empty() || knl.tmq.begin()->first.first > t)) knl.tick = t;
  }
  return knl.tick;
}

void tmev_insert(TimeEvent* e, uint64_t tick) {
  // The old entry must go before tick and seq change, because removal finds it by those values.
  // Callers can thus restart a queued event directly.
  if (e->queued) tmev_remove(e);
  e->tick = tick;
  // Makes each key distinct, so events due on the same tick fire in the order they were inserted.
  e->seq = knl.tmseq++;
  e->queued = true;
  knl.tmq.emplace(std::make_pair(e->tick, e->seq), e);
}

void tmev_remove(TimeEvent* e) {
  if (!e->queued) return;
  knl.tmq.erase(std::make_pair(e->tick, e->seq));
  e->queued = false;
}

// An empty queue gives the largest 64-bit value, meaning no expiry lies ahead.
uint64_t tmev_next_tick() { return knl.tmq.empty() ? ~uint64_t{0} : knl.tmq.begin()->first.first; }

RELTIM tmev_left(const TimeEvent* e) {
  if (!e->queued) return 0;
  const uint64_t now = now_tick();
  if (e->tick <= now) return 0;
  const uint64_t left = e->tick - now;  // up to 2^32 for the longest delay
  // A remainder of exactly 2^32 would be cut to 0 by the cast, so it is reported as 0xffffffff.
  return left > 0xffffffffu ? RELTIM{0xffffffffu} : static_cast<RELTIM>(left);
}

void timeouts_process(uint64_t upto) {
  while (!knl.tmq.empty()) {
    // The head is read afresh each round because fire may insert events. A cyclic event due at 105
    // with period 10 and upto 130 fires at 105, 115 and 125, then waits for 135.
    auto it = knl.tmq.begin();
    if (it->first.first > upto) break;
    TimeEvent* e = it->second;
    // Taken off the queue before fire runs, so the callback is free to queue the same event again.
    knl.tmq.erase(it);
    e->queued = false;
    if (e->tick > knl.tick) knl.tick = e->tick;
    if (e->fire) e->fire(e);
  }
  if (upto > knl.tick) knl.tick = upto;
}

namespace {

void cyc_fire(TimeEvent* e) {
  // The event is embedded in its Cyc, so stepping back by the member's offset finds the owner.
  Cyc* c = reinterpret_cast<Cyc*>(reinterpret_cast<char*>(e) - offsetof(Cyc, tev));
  // The next activation keeps the period whether or not the handler runs.
  tmev_insert(&c->tev, e->tick + c->c.cyctim);
  if (c->started) {
    const Ctx saved = knl.ctx;
    knl.ctx = Ctx::TimeEvent;
    reinterpret_cast<void (*)(VP_INT)>(c->c.cychdr)(c->c.exinf);
    knl.ctx = saved;
    // Drops a lock the handler left set, so the flag does not outlast it.
    knl.locked = false;
  }
}

void alm_fire(TimeEvent* e) {
  Alm* a = reinterpret_cast<Alm*>(reinterpret_cast<char*>(e) - offsetof(Alm, tev));
  // Cleared before the handler runs, so a handler that restarts its own alarm with ista_alm keeps
  // the new start.
  a->started = false;
  const Ctx saved = knl.ctx;
  knl.ctx = Ctx::TimeEvent;
  reinterpret_cast<void (*)(VP_INT)>(a->c.almhdr)(a->c.exinf);
  knl.ctx = saved;
  knl.locked = false;
}

SYSTIM to_systim(int64_t ms) {
  const auto u = static_cast<uint64_t>(ms);
  return SYSTIM{static_cast<UW>(u >> 32), static_cast<UW>(u)};
}

}  // namespace

}  // namespace kernel

using namespace kernel;

extern "C" {

// ---- system time ------------------------------------------------------------------------

ER set_tim(const SYSTIM* p) {
  if (!in_task_ctx()) return E_CTX;
  if (!p) return E_PAR;
  const int64_t want = static_cast<int64_t>((static_cast<uint64_t>(p->utime) << 32) | p->ltime);
  // At tick 1000, setting the time to 5000 stores 4000; ten ticks later get_tim gives 5010.
  knl.tim_offset = want - static_cast<int64_t>(now_tick());
  service_exit();
  return E_OK;
}

ER get_tim(SYSTIM* p) {
  if (!in_task_ctx()) return E_CTX;
  if (!p) return E_PAR;
  *p = to_systim(static_cast<int64_t>(now_tick()) + knl.tim_offset);
  service_exit();
  return E_OK;
}

void kernel_time(SYSTIM* p) {
  if (p) *p = to_systim(static_cast<int64_t>(now_tick()) + knl.tim_offset);
}

ER isig_tim(void) {
  assert_ctx(!in_task_ctx(), __FILE__, __LINE__);
  if (in_task_ctx()) return E_CTX;
  uint64_t target = knl.tick + 1;
  // Replaces the plain one-tick step with the port's elapsed count when there is a tick source;
  // otherwise target stays at tick + 1.
  port_ticks_elapsed(&target);
  timeouts_process(target > knl.tick ? target : knl.tick);
  return E_OK;
}

// ---- cyclic handlers -------------------------------------------------------------------

ER cre_cyc(ID id, const T_CCYC* pk) {
  if (!in_task_ctx()) return E_CTX;
  Cyc* c = obj_of(knl.cyc, id);
  if (!c) return E_ID;
  if (!pk) return E_PAR;
  if (pk->cycatr & ~(TA_ASM | TA_STA | TA_PHS)) return E_RSATR;
  if (!pk->cychdr || pk->cyctim == 0) return E_PAR;
  if (c->exists) return E_OBJ;
  *c = Cyc{};
  c->exists = true;
  c->c = *pk;
  c->tev.fire = cyc_fire;
  // The extra tick covers the one already under way. At tick 100 a phase of 5 gives 106, so at
  // least five whole ticks pass.
  const uint64_t first = now_tick() + pk->cycphs + 1;
  if (pk->cycatr & TA_STA) {
    c->started = true;
    tmev_insert(&c->tev, first);
  } else if (pk->cycatr & TA_PHS) {
    tmev_insert(&c->tev, first);  // the phase runs while stopped
  }
  service_exit();
  return E_OK;
}

ER_ID acre_cyc(const T_CCYC* pk) { return auto_create(knl.cyc, cre_cyc, pk); }

ER del_cyc(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Cyc* c = existing(knl.cyc, id, &er);
  if (!c) return er;
  // The queue points into this block, so the event must leave before the block is blanked.
  tmev_remove(&c->tev);
  *c = Cyc{};
  service_exit();
  return E_OK;
}

ER sta_cyc(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Cyc* c = existing(knl.cyc, id, &er);
  if (!c) return er;
  // With TA_PHS a queued event keeps its rhythm and starting only sets the flag. Without it the
  // period begins anew: at tick 200 with cyctim 50, the first call is due at 251.
  if (c->c.cycatr & TA_PHS) {
    if (!c->tev.queued) tmev_insert(&c->tev, now_tick() + c->c.cyctim + 1);
  } else {
    tmev_insert(&c->tev, now_tick() + c->c.cyctim + 1);
  }
  c->started = true;
  service_exit();
  return E_OK;
}

ER stp_cyc(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Cyc* c = existing(knl.cyc, id, &er);
  if (!c) return er;
  c->started = false;
  // With TA_PHS the event stays queued, and cyc_fire goes on renewing it without calling the
  // handler.
  if (!(c->c.cycatr & TA_PHS)) tmev_remove(&c->tev);
  service_exit();
  return E_OK;
}

ER ref_cyc(ID id, T_RCYC* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Cyc* c = existing(knl.cyc, id, &er);
  if (!c) return er;
  if (!pk) return E_PAR;
  pk->cycstat = c->started ? TCYC_STA : TCYC_STP;
  pk->lefttim = tmev_left(&c->tev);
  return E_OK;
}

// ---- alarm handlers --------------------------------------------------------------------

ER cre_alm(ID id, const T_CALM* pk) {
  if (!in_task_ctx()) return E_CTX;
  Alm* a = obj_of(knl.alm, id);
  if (!a) return E_ID;
  if (!pk) return E_PAR;
  if (pk->almatr & ~TA_ASM) return E_RSATR;
  if (!pk->almhdr) return E_PAR;
  if (a->exists) return E_OBJ;
  *a = Alm{};
  a->exists = true;
  a->c = *pk;
  a->tev.fire = alm_fire;
  service_exit();
  return E_OK;
}

ER_ID acre_alm(const T_CALM* pk) { return auto_create(knl.alm, cre_alm, pk); }

ER del_alm(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Alm* a = existing(knl.alm, id, &er);
  if (!a) return er;
  tmev_remove(&a->tev);
  *a = Alm{};
  service_exit();
  return E_OK;
}

static ER alm_start(ID id, RELTIM t) {
  ER er = E_OK;
  Alm* a = existing(knl.alm, id, &er);
  if (!a) return er;
  a->started = true;
  // Starting a running alarm replaces its old expiry. A time of 0 still waits for the next tick:
  // at tick 100 it is due at 101.
  tmev_insert(&a->tev, now_tick() + t + 1);
  return E_OK;
}

static ER alm_stop(ID id) {
  ER er = E_OK;
  Alm* a = existing(knl.alm, id, &er);
  if (!a) return er;
  a->started = false;
  tmev_remove(&a->tev);
  return E_OK;
}

ER sta_alm(ID id, RELTIM t) {
  if (!in_task_ctx()) return E_CTX;
  const ER er = alm_start(id, t);
  service_exit();
  return er;
}

ER ista_alm(ID id, RELTIM t) {
  if (in_task_ctx()) return E_CTX;
  return alm_start(id, t);
}

ER stp_alm(ID id) {
  if (!in_task_ctx()) return E_CTX;
  const ER er = alm_stop(id);
  service_exit();
  return er;
}

ER istp_alm(ID id) {
  if (in_task_ctx()) return E_CTX;
  return alm_stop(id);
}

ER ref_alm(ID id, T_RALM* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Alm* a = existing(knl.alm, id, &er);
  if (!a) return er;
  if (!pk) return E_PAR;
  pk->almstat = a->started ? TALM_STA : TALM_STP;
  // Gives 0 for an alarm that is stopped or has already fired, since its event is no longer
  // queued.
  pk->lefttim = tmev_left(&a->tev);
  return E_OK;
}

}  // extern "C"
