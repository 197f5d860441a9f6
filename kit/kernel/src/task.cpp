// Task management and task-dependent synchronisation.
#include "kit/kernel/src/kernel_impl.h"

using namespace kernel;

namespace {

// Resolves TSK_SELF in task context; nullptr with *er set on failure.
Tcb* task_of(ID id, ER* er, bool allow_self = true) {
  if (id == TSK_SELF) {
    // Callers pass allow_self as false when the service must not act on its caller or runs from a
    // handler; TSK_SELF then gives E_ID.
    if (!allow_self || knl.ctx != Ctx::Task || !knl.runtsk) {
      *er = E_ID;
      return nullptr;
    }
    return knl.runtsk;
  }
  Tcb* t = obj_of(knl.tcb, id);
  if (!t) {
    *er = E_ID;
    return nullptr;
  }
  if (!t->exists) {
    *er = E_NOEXS;
    return nullptr;
  }
  return t;
}

// A dormant task starts at once with the exinf from its creation. In any other state the request
// is counted in actcnt, which ter_tsk draws on to restart the task, and a full count gives E_QOVR.
ER activate(Tcb* t) {
  if (t->state == TTS_DMT) {
    task_prepare_start(t, t->ctsk.exinf);
    return E_OK;
  }
  if (t->actcnt >= TMAX_ACTCNT) return E_QOVR;
  ++t->actcnt;
  return E_OK;
}

ER wakeup(Tcb* t) {
  if (t->state == TTS_DMT) return E_OBJ;
  // The bit test also catches a task that is both waiting and suspended. A wakeup for a task not
  // in a sleep wait is saved in wupcnt, where a later sleep finds it.
  if ((t->state & TTS_WAI) && t->wait == TTW_SLP) {
    wait_release(t, E_OK);
    return E_OK;
  }
  if (t->wupcnt >= TMAX_WUPCNT) return E_QOVR;
  ++t->wupcnt;
  return E_OK;
}

// Ends a wait of whatever kind with E_RLWAI. Unlike a wakeup, nothing is saved for a task that is
// not waiting.
ER release_wait(Tcb* t) {
  if (!(t->state & TTS_WAI)) return E_OBJ;
  wait_release(t, E_RLWAI);
  return E_OK;
}

// Uses runtsk unchecked, so callers must first pass can_wait or wait_check. A saved wakeup is
// consumed before the timeout is looked at, so even a polling call succeeds if one is there.
ER sleep(TMO tmout) {
  Tcb* t = knl.runtsk;
  if (t->wupcnt > 0) {
    --t->wupcnt;
    return E_OK;
  }
  if (tmout == TMO_POL) return E_TMOUT;
  wait_begin(t, TTW_SLP, 0, nullptr, tmout);
  return wait_and_dispatch(t);
}

}  // namespace

extern "C" {

ER cre_tsk(ID id, const T_CTSK* pk) {
  if (!in_task_ctx()) return E_CTX;
  Tcb* t = obj_of(knl.tcb, id);
  if (!t) return E_ID;
  if (!pk) return E_PAR;
  if (pk->tskatr & ~(TA_ASM | TA_ACT)) return E_RSATR;
  if (!pk->task || pk->itskpri < TMIN_TPRI || pk->itskpri > TMAX_TPRI || pk->stksz == 0) return E_PAR;
  // Checked before the stack is allocated, so a refused creation leaves no memory to give back.
  if (t->exists) return E_OBJ;
  VP stk = pk->stk;
  bool owned = false;
  if (!stk) {
    stk = kmem_alloc(pk->stksz);
    if (!stk) return E_NOMEM;
    // Records that the kernel allocated the stack. del_tsk frees only such stacks; one supplied by
    // the caller stays the caller's.
    owned = true;
  }
  *t = Tcb{};
  t->id = id;
  t->exists = true;
  t->ctsk = *pk;
  t->stk = stk;
  t->stk_owned = owned;
  t->state = TTS_DMT;
  t->pri = t->bpri = pk->itskpri;
  if (knl.hooks.task_created) knl.hooks.task_created(id, pk, stk, pk->stksz);
  // Activation follows the creation hook, so the hook is told of the task before it is prepared to
  // start.
  if (pk->tskatr & TA_ACT) task_prepare_start(t, pk->exinf);
  service_exit();
  return E_OK;
}

ER_ID acre_tsk(const T_CTSK* pk) { return auto_create(knl.tcb, cre_tsk, pk); }

ER del_tsk(ID id) {
  if (!in_task_ctx()) return E_CTX;
  // The caller is refused under both names, TSK_SELF and its own ID.
  if (id == TSK_SELF || (knl.runtsk && id == knl.runtsk->id)) return E_OBJ;
  ER er = E_OK;
  Tcb* t = task_of(id, &er, false);
  if (!t) return er;
  if (t->state != TTS_DMT) return E_OBJ;
  // The fiber and an owned stack must go before the block is blanked, because blanking drops the
  // stack pointer and the ownership flag. The ID is then put back, as the slot keeps its number
  // between tasks.
  fiber_give_back(t);
  if (t->stk_owned) kmem_free(t->stk);
  *t = Tcb{};
  t->id = id;
  service_exit();
  return E_OK;
}

ER act_tsk(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er);
  if (!t) return er;
  er = activate(t);
  service_exit();
  return er;
}

ER iact_tsk(ID id) {
  if (in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er, false);
  if (!t) return er;
  return activate(t);
}

// Returns how many queued activations were dropped; 0 is a normal result, not an error.
ER_UINT can_act(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er);
  if (!t) return er;
  const UINT n = t->actcnt;
  t->actcnt = 0;
  return static_cast<ER_UINT>(n);
}

ER sta_tsk(ID id, VP_INT stacd) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er, false);
  if (!t) return er;
  // Starts are not queued here, unlike act_tsk: a task that is not dormant gives E_OBJ. The start
  // code stacd takes the place of exinf.
  if (t->state != TTS_DMT) return E_OBJ;
  task_prepare_start(t, stacd);
  service_exit();
  return E_OK;
}

void ext_tsk(void) {
  if (knl.ctx != Ctx::Task || !knl.runtsk) {
    syslog("kernel: ext_tsk outside a task\r\n");
    return;
  }
  exit_running(false);
}

void exd_tsk(void) {
  if (knl.ctx != Ctx::Task || !knl.runtsk) {
    syslog("kernel: exd_tsk outside a task\r\n");
    return;
  }
  exit_running(true);
}

ER ter_tsk(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er, false);
  if (!t) return er;
  if (t == knl.runtsk) return E_ILUSE;
  if (t->state == TTS_DMT) return E_OBJ;
  task_make_dormant(t);
  // A queued activation outlives the termination. With actcnt at 2, the task starts afresh and 1
  // remains.
  if (t->actcnt > 0) {
    --t->actcnt;
    task_prepare_start(t, t->ctsk.exinf);
  }
  service_exit();
  return E_OK;
}

ER chg_pri(ID id, PRI pri) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er);
  if (!t) return er;
  // Replaced before the range check, so the checks below see the actual priority.
  if (pri == TPRI_INI) pri = t->ctsk.itskpri;
  if (pri < TMIN_TPRI || pri > TMAX_TPRI) return E_PAR;
  if (t->state == TTS_DMT) return E_OBJ;
  // A task may not hold a ceiling mutex whose ceiling is below its new base.
  for (Mtx* m = t->mtx_held; m; m = m->next_held)
    if ((m->c.mtxatr & 0x3) == TA_CEILING && pri < m->c.ceilpri) return E_ILUSE;
  // The same ceiling limit applies to a mutex the task is still waiting for. Lower numbers are
  // higher priorities, so priority 3 against a ceiling of 5 gives E_ILUSE.
  if (t->wmtx && (t->wmtx->c.mtxatr & 0x3) == TA_CEILING && pri < t->wmtx->c.ceilpri) return E_ILUSE;
  t->bpri = pri;
  const PRI cur = mtx_calc_pri(t);
  // The changed task goes behind the others of its (new) priority.
  if (t->state == TTS_RDY) {
    // Ready queues are kept per priority, so the task leaves its old queue before pri changes.
    // Inserting at the tail moves it behind its equals even when the priority stays the same.
    rq_remove(t);
    t->pri = cur;
    rq_insert_tail(t);
  } else {
    task_set_cur_pri(t, cur);
  }
  service_exit();
  return E_OK;
}

ER get_pri(ID id, PRI* p) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er);
  if (!t) return er;
  if (!p) return E_PAR;
  if (t->state == TTS_DMT) return E_OBJ;
  *p = t->pri;
  return E_OK;
}

ER ref_tsk(ID id, T_RTSK* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er);
  if (!t) return er;
  if (!pk) return E_PAR;
  *pk = T_RTSK{};
  pk->tskstat = (t == knl.runtsk) ? TTS_RUN : t->state;
  // A dormant task reports the priority it was created with, whatever pri and bpri still hold.
  pk->tskpri = t->state == TTS_DMT ? t->ctsk.itskpri : t->pri;
  pk->tskbpri = t->state == TTS_DMT ? t->ctsk.itskpri : t->bpri;
  if (t->state & TTS_WAI) {
    pk->tskwait = t->wait;
    pk->wobjid = t->wobjid;
    if (t->tmev.queued) {
      const RELTIM left = tmev_left(&t->tmev);  // a delay may exceed what a TMO holds
      // TMO is signed: 3000000000 ticks left would not fit, so 0x7fffffff is reported. A wait with
      // no queued timer event has no time limit and reports TMO_FEVR.
      pk->lefttmo = left > 0x7fffffffu ? TMO{0x7fffffff} : static_cast<TMO>(left);
    } else {
      pk->lefttmo = TMO_FEVR;
    }
  }
  pk->actcnt = t->actcnt;
  pk->wupcnt = t->wupcnt;
  pk->suscnt = t->suscnt;
  return E_OK;
}

ER ref_tst(ID id, T_RTST* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er);
  if (!t) return er;
  if (!pk) return E_PAR;
  pk->tskstat = (t == knl.runtsk) ? TTS_RUN : t->state;
  pk->tskwait = (t->state & TTS_WAI) ? t->wait : 0;
  return E_OK;
}

ER slp_tsk(void) {
  if (!can_wait()) return E_CTX;
  return sleep(TMO_FEVR);
}

ER tslp_tsk(TMO tmout) {
  if (const ER chk = wait_check(tmout); chk != E_OK) return chk;
  return sleep(tmout);
}

ER wup_tsk(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er);
  if (!t) return er;
  er = wakeup(t);
  service_exit();
  return er;
}

ER iwup_tsk(ID id) {
  if (in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er, false);
  if (!t) return er;
  return wakeup(t);
}

ER_UINT can_wup(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er);
  if (!t) return er;
  // Dormant tasks are refused, though can_act accepts them.
  if (t->state == TTS_DMT) return E_OBJ;
  const UINT n = t->wupcnt;
  t->wupcnt = 0;
  return static_cast<ER_UINT>(n);
}

ER rel_wai(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er, false);
  if (!t) return er;
  er = release_wait(t);
  service_exit();
  return er;
}

ER irel_wai(ID id) {
  if (in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er, false);
  if (!t) return er;
  return release_wait(t);
}

ER sus_tsk(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er);
  if (!t) return er;
  // Suspending the caller would need a switch to another task, which a CPU lock or disabled
  // dispatch rules out.
  if (t == knl.runtsk && (knl.locked || knl.dsp_disabled)) return E_CTX;
  if (t->state == TTS_DMT) return E_OBJ;
  if (t->suscnt >= TMAX_SUSCNT) return E_QOVR;
  ++t->suscnt;
  // Only the first suspension changes the state. A ready task leaves its ready queue, while a
  // waiting one becomes TTS_WAS and its wait goes on. Further calls only raise suscnt.
  if (t->state == TTS_RDY) {
    rq_remove(t);
    t->state = TTS_SUS;
  } else if (t->state == TTS_WAI) {
    t->state = TTS_WAS;
  }
  service_exit();
  return E_OK;
}

static ER resume(ID id, bool force) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er, false);
  if (!t) return er;
  if (!(t->state & TTS_SUS)) return E_OBJ;
  // With suscnt at 3, rsm_tsk leaves 2 and the task stays suspended, while frsm_tsk goes straight
  // to 0. At 0, a task whose wait has not ended returns to waiting instead of becoming ready.
  t->suscnt = force ? 0 : t->suscnt - 1;
  if (t->suscnt == 0) {
    if (t->state == TTS_WAS)
      t->state = TTS_WAI;
    else
      make_ready(t);
  }
  service_exit();
  return E_OK;
}

ER rsm_tsk(ID id) { return resume(id, false); }
ER frsm_tsk(ID id) { return resume(id, true); }

ER dly_tsk(RELTIM dlytim) {
  if (!can_wait()) return E_CTX;
  Tcb* t = knl.runtsk;
  // Widening to 64 bits keeps long delays positive; as a 32-bit signed value, 0xffffffff would
  // turn into -1.
  wait_begin(t, TTW_DLY, 0, nullptr, static_cast<int64_t>(dlytim));
  return wait_and_dispatch(t);
}

// ---- task exceptions: the definition is kept; raising them is not supported ----

ER def_tex(ID id, const T_DTEX* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er);
  if (!t) return er;
  // A null pk removes the definition. Otherwise the packet is copied into the task block.
  if (pk) {
    if (pk->texatr & ~TA_ASM) return E_RSATR;
    if (!pk->texrtn) return E_PAR;
    t->tex = *pk;
    t->tex_defined = true;
  } else {
    t->tex = T_DTEX{};
    t->tex_defined = false;
  }
  return E_OK;
}

ER ras_tex(ID, TEXPTN) { return E_NOSPT; }
ER iras_tex(ID, TEXPTN) { return E_NOSPT; }
ER dis_tex(void) { return E_NOSPT; }
ER ena_tex(void) { return E_NOSPT; }
BOOL sns_tex(void) { return TRUE; }
ER ref_tex(ID id, T_RTEX* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Tcb* t = task_of(id, &er);
  if (!t) return er;
  if (!pk) return E_PAR;
  if (t->state == TTS_DMT || !t->tex_defined) return E_OBJ;
  // Fixed answers, since raising is unsupported: exceptions are disabled and none are pending.
  pk->texstat = TTEX_DIS;
  pk->pndptn = 0;
  return E_OK;
}

}  // extern "C"
