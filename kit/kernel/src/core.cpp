// Scheduler, start-up, idle loop, interrupt and exception entries (the
// simulated core is reached only through the port, sim_port.cpp).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kit/kernel/src/kernel_impl.h"

namespace kernel {

Kernel knl;

namespace {

void idle_loop(void*);
void task_entry(void* arg);

}  // namespace

// ---- ready queue --------------------------------------------------------------------

void rq_insert_tail(Tcb* t) {
  const PRI p = t->pri;
  t->rq_next = nullptr;
  t->rq_prev = knl.rq_tail[p];
  if (knl.rq_tail[p])
    knl.rq_tail[p]->rq_next = t;
  else
    knl.rq_head[p] = t;
  knl.rq_tail[p] = t;
  knl.rq_map[p >> 6] |= 1ull << (p & 63);
}

void rq_insert_head(Tcb* t) {
  const PRI p = t->pri;
  t->rq_prev = nullptr;
  t->rq_next = knl.rq_head[p];
  if (knl.rq_head[p])
    knl.rq_head[p]->rq_prev = t;
  else
    knl.rq_tail[p] = t;
  knl.rq_head[p] = t;
  knl.rq_map[p >> 6] |= 1ull << (p & 63);
}

void rq_remove(Tcb* t) {
  const PRI p = t->pri;
  if (t->rq_prev)
    t->rq_prev->rq_next = t->rq_next;
  else
    knl.rq_head[p] = t->rq_next;
  if (t->rq_next)
    t->rq_next->rq_prev = t->rq_prev;
  else
    knl.rq_tail[p] = t->rq_prev;
  t->rq_prev = t->rq_next = nullptr;
  if (!knl.rq_head[p]) knl.rq_map[p >> 6] &= ~(1ull << (p & 63));
}

Tcb* rq_highest() {
  for (int w = 0; w < 4; ++w) {
    if (knl.rq_map[w]) return knl.rq_head[w * 64 + __builtin_ctzll(knl.rq_map[w])];
  }
  return nullptr;
}

void make_ready(Tcb* t) {
  t->state = TTS_RDY;
  rq_insert_tail(t);
}

// ---- fibers ----------------------------------------------------------------------------

PortContext* fiber_take(Tcb* t) {
  if (t->fiber) return t->fiber;
  char name[24];
  std::snprintf(name, sizeof name, "task %d", static_cast<int>(t->id));
  if (!knl.spare_fibers.empty()) {
    t->fiber = knl.spare_fibers.back();
    knl.spare_fibers.pop_back();
  } else {
    t->fiber = port_context_create(task_entry, t, name);
  }
  return t->fiber;
}

void fiber_give_back(Tcb* t) {
  if (!t->fiber) return;
  knl.spare_fibers.push_back(t->fiber);
  t->fiber = nullptr;
}

// ---- dispatching ------------------------------------------------------------------------

void dispatch() {
  Tcb* next = rq_highest();
  Tcb* prev = knl.runtsk;
  if (next == prev) return;
  if (knl.hooks.dispatch) knl.hooks.dispatch(next ? next->id : 0, prev ? prev->id : 0);
  if (prev) prev->cpu_masked = port_irq_masked();
  knl.runtsk = next;
  PortContext* to = knl.idle_fiber;
  if (next) {
    fiber_take(next);
    if (next->fresh) {
      next->fresh = false;
      port_context_restart(next->fiber, task_entry, next);
      next->cpu_masked = false;
    }
    ++next->switches;
    to = next->fiber;
    port_set_irq_masked(next->cpu_masked);
  } else {
    port_set_irq_masked(false);
  }
  knl.ctx = Ctx::Task;
  port_context_switch(to);
  // Back in the context that called dispatch (prev, or the idle loop).
}

void dispatch_check() {
  if (knl.ctx != Ctx::Task || knl.locked || knl.dsp_disabled) return;
  if (!knl.runtsk) return;  // the idle loop dispatches by itself
  if (rq_highest() != knl.runtsk) dispatch();
}

void service_exit() {
  if (knl.ctx != Ctx::Task) return;
  dispatch_check();
  port_dispatch_point();
}

ER wait_and_dispatch(Tcb* t) {
  dispatch();
  return t->wercd;
}

void exit_running(bool delete_it) {
  knl.exiting = knl.runtsk;
  knl.exiting_delete = delete_it;
  knl.runtsk = nullptr;
  knl.locked = false;
  knl.dsp_disabled = false;
  knl.ctx = Ctx::Task;
  port_set_irq_masked(false);
  if (knl.hooks.dispatch && knl.exiting) knl.hooks.dispatch(0, knl.exiting->id);
  port_context_switch(knl.idle_fiber);
  syslog("kernel: an ended task context was resumed\n");
  port_halt();
}

void task_prepare_start(Tcb* t, VP_INT stacd) {
  t->stacd = stacd;
  t->pri = t->bpri = t->ctsk.itskpri;
  t->wupcnt = 0;
  t->suscnt = 0;
  t->wait = 0;
  t->wobjid = 0;
  t->mtx_held = nullptr;
  t->tex_defined = t->tex_defined;  // the handler definition survives restarts
  t->fresh = true;
  make_ready(t);
}

void task_make_dormant(Tcb* t) {
  if (t->state == TTS_RDY) rq_remove(t);
  const bool pool_waiter = (t->state & TTS_WAI) && t->wait == TTW_MPL;
  if (t->state & TTS_WAI) {
    wq_remove(t);
    if (t->tmev.queued) tmev_remove(&t->tmev);
    if (t->wmtx) mtx_wait_cancelled(t);
  }
  mtx_release_all(t);
  t->state = TTS_DMT;
  t->wait = 0;
  if (pool_waiter) mpl_waiters_changed(t->wobjid);
  t->pri = t->bpri = t->ctsk.itskpri;
}

void syslog(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (knl.hooks.syslog)
    knl.hooks.syslog(buf);
  else
    std::fputs(buf, stderr);
}

void assert_ctx(bool ok, const char* file, int line) {
  if (ok || !knl.assert_on) return;
  if (knl.hooks.assert_fail) {
    knl.hooks.assert_fail(file, line);
  } else {
    syslog("PRKSYS CONTEXT ASSERTION!(%s:%d)\r\n", file, line);
    port_halt();
  }
}

namespace {

// ---- task entry and the idle loop --------------------------------------------------------

void task_entry(void* arg) {
  Tcb* t = static_cast<Tcb*>(arg);
  knl.ctx = Ctx::Task;
  auto body = reinterpret_cast<void (*)(VP_INT)>(t->ctsk.task);
  body(t->stacd);
  ext_tsk();
}

void reap_exiting() {
  Tcb* t = knl.exiting;
  if (!t) return;
  knl.exiting = nullptr;
  const bool del = knl.exiting_delete;
  task_make_dormant(t);
  if (del) {
    fiber_give_back(t);
    if (t->stk_owned) kmem_free(t->stk);
    *t = Tcb{};
  } else if (t->actcnt > 0) {
    --t->actcnt;
    task_prepare_start(t, t->ctsk.exinf);
  }
}

void idle_loop(void*) {
  for (;;) {
    knl.runtsk = nullptr;
    knl.ctx = Ctx::Task;
    reap_exiting();
    port_set_irq_masked(false);
    port_dispatch_point();
    if (rq_highest()) {
      dispatch();
      continue;
    }
    port_idle();
  }
}

}  // namespace

// ---- interrupts ---------------------------------------------------------------------------

void irq_entry() {
  if (knl.ctx != Ctx::Task) return;  // handlers do not nest
  Tcb* interrupted = knl.runtsk;
  const bool was_masked = port_irq_masked();
  port_set_irq_masked(true);
  port_set_irq_mode(true);
  knl.ctx = Ctx::Interrupt;
  knl.isr_interrupted = interrupted;
  for (int guard = 0; guard < 1024; ++guard) {
    const INT line = knl.intc.pending ? knl.intc.pending() : -1;
    if (line < 0 || line > static_cast<INT>(TMAX_INTNO)) break;
    if (knl.hooks.irq_enter) knl.hooks.irq_enter(static_cast<UINT>(line));
    const Inh& h = knl.inh[line];
    if (h.hdr) {
      reinterpret_cast<void (*)(UINT)>(h.hdr)(static_cast<UINT>(line));
    } else {
      // No handler: keep the line from firing again.
      if (knl.intc.disable) knl.intc.disable(static_cast<INTNO>(line));
    }
    if (knl.hooks.irq_exit) knl.hooks.irq_exit(static_cast<UINT>(line));
  }
  knl.ctx = Ctx::Task;
  knl.locked = false;  // a handler that kept iloc_cpu loses it on return
  knl.isr_interrupted = nullptr;
  port_set_irq_mode(false);
  port_set_irq_masked(was_masked);
  if (interrupted && knl.runtsk == interrupted) dispatch_check();
}

void exc_entry(unsigned excno, const T_EXCINF& info) {
  FP h = excno <= TMAX_EXCNO ? knl.exc[excno] : nullptr;
  if (!h) {
    syslog("kernel: unhandled CPU exception %u (address 0x%08x)\r\n", excno, static_cast<unsigned>(info.fault_address));
    port_halt();
  }
  reinterpret_cast<void (*)(EXCNO, const T_EXCINF*)>(h)(excno, &info);
}

namespace {

const char* state_text(const Tcb& t) {
  if (&t == knl.runtsk) return "running";
  switch (t.state) {
    case TTS_RDY: return "ready";
    case TTS_WAI: return "waiting";
    case TTS_SUS: return "suspended";
    case TTS_WAS: return "waiting-suspended";
    case TTS_DMT: return "dormant";
  }
  return "?";
}

const char* wait_text(STAT w) {
  switch (w) {
    case TTW_SLP: return "sleep";
    case TTW_DLY: return "delay";
    case TTW_SEM: return "semaphore";
    case TTW_FLG: return "event flag";
    case TTW_SDTQ: return "data queue (send)";
    case TTW_RDTQ: return "data queue (receive)";
    case TTW_MBX: return "mailbox";
    case TTW_MTX: return "mutex";
    case TTW_MPF: return "fixed-size pool";
    case TTW_MPL: return "variable-size pool";
  }
  return "";
}

}  // namespace

std::string report_hook() {
  std::string out = "tasks:\n";
  char line[256];
  for (const Tcb& t : knl.tcb) {
    if (!t.exists) continue;
    const char* name = knl.hooks.task_name ? knl.hooks.task_name(t.id) : nullptr;
    int n = std::snprintf(line, sizeof line, "  %3d %-24s pri %3d %-18s", static_cast<int>(t.id), name ? name : "",
                          static_cast<int>(t.pri), state_text(t));
    if (t.state & TTS_WAI) {
      std::snprintf(line + n, sizeof line - n, " on %s", wait_text(t.wait));
      n = static_cast<int>(std::strlen(line));
      if (t.wobjid) n += std::snprintf(line + n, sizeof line - n, " %d", static_cast<int>(t.wobjid));
      if (t.tmev.queued)
        std::snprintf(line + n, sizeof line - n, " (time-out in %u ms)", static_cast<unsigned>(tmev_left(&t.tmev)));
      else
        std::snprintf(line + n, sizeof line - n, " (no time-out)");
    }
    out += line;
    out += "\n";
  }
  return out;
}

namespace {

void drop_contexts() {
  for (Tcb& t : knl.tcb) {
    if (t.fiber) port_context_destroy(t.fiber);
    t.fiber = nullptr;
  }
  for (PortContext* f : knl.spare_fibers) port_context_destroy(f);
  knl.spare_fibers.clear();
  if (knl.idle_fiber) port_context_destroy(knl.idle_fiber);
  knl.idle_fiber = nullptr;
}

}  // namespace

void shutdown_hook() {
  drop_contexts();
  pools_reset();
  knl.kmem.release_area();
  knl.started = false;
}

}  // namespace kernel

using namespace kernel;

extern "C" {

void kernel_set_hooks(const KERNEL_HOOKS* hooks) { knl.hooks = hooks ? *hooks : KERNEL_HOOKS{}; }

void kernel_set_intc(const KERNEL_INTC_OPS* ops) {
  if (ops) {
    knl.intc = *ops;
  } else {
    knl.intc = port_default_intc;
  }
}

void kernel_set_assert(BOOL on) { knl.assert_on = on != 0; }
BOOL kernel_assert_on(void) { return knl.assert_on ? TRUE : FALSE; }
BOOL kernel_in_isr(void) { return knl.ctx != Ctx::Task ? TRUE : FALSE; }

void kernel_start(const KERNEL_CONFIG* cfg) {
  // Anything left of an earlier run of the kernel on this host thread.
  drop_contexts();
  pools_reset();
  knl.kmem.release_area();
  const KERNEL_HOOKS hooks = knl.hooks;  // installed before start survive it
  const KERNEL_INTC_OPS intc = knl.intc;
  const bool intc_set = knl.intc.pending != nullptr;
  const bool assert_on = knl.assert_on;
  knl.~Kernel();
  new (&knl) Kernel();
  knl.hooks = hooks;
  knl.assert_on = assert_on;
  if (intc_set)
    knl.intc = intc;
  else
    kernel_set_intc(nullptr);
  for (int i = 0; i < TMAX_TSKID; ++i) knl.tcb[i].id = i + 1;
  objects_reset();
  if (cfg && cfg->mem_size) {
    auto* base = static_cast<uint8_t*>(port_dram_ptr(cfg->mem_base, cfg->mem_size));
    if (base) knl.kmem.init(base, cfg->mem_size);
  }
  knl.tick = 0;
  port_ticks_elapsed(&knl.tick);
  port_install_vectors();

  knl.idle_fiber = port_context_create(idle_loop, nullptr, "idle");
  knl.started = true;
  knl.ctx = Ctx::Task;

  if (cfg) {
    for (UINT i = 0; i < cfg->inirtn_cnt; ++i)
      if (cfg->inirtn[i]) cfg->inirtn[i]();
    for (UINT i = 0; i < cfg->task_cnt; ++i) {
      const ER er = cre_tsk(cfg->tasks[i].tskid, &cfg->tasks[i].ctsk);
      if (er != E_OK) {
        syslog("\r\nPANIC: initial task creation error %d\r\n", static_cast<int>(er));
        port_halt();
      }
    }
  }
  // Start dispatching: the reset context is left for good.
  port_set_irq_masked(false);
  port_context_switch(knl.idle_fiber);
  syslog("kernel: the reset context was resumed\n");
  port_halt();
}

ER kernel_ref_tsk_ext(ID tskid, T_RTSK_EXT* pk) {
  if (tskid == TSK_SELF) {
    if (!knl.runtsk || knl.ctx != Ctx::Task) return E_ID;
    tskid = knl.runtsk->id;
  }
  Tcb* t = obj_of(knl.tcb, tskid);
  if (!t) return E_ID;
  if (!t->exists) return E_NOEXS;
  if (!pk) return E_PAR;
  pk->tskatr = t->ctsk.tskatr;
  pk->exinf = t->ctsk.exinf;
  pk->task = t->ctsk.task;
  pk->itskpri = t->ctsk.itskpri;
  pk->stksz = t->ctsk.stksz;
  pk->stk = t->stk;
  pk->stk_top = static_cast<uint8_t*>(t->stk) + t->ctsk.stksz;
  // The simulated stack is not the host stack the context runs on; report
  // the host depth at the last switch, bounded by the stack's size.
  std::size_t used = t->fiber ? port_context_stack_used(t->fiber) : 0;
  if (used > t->ctsk.stksz) used = t->ctsk.stksz;
  pk->saved_sp = static_cast<uint8_t*>(pk->stk_top) - used;
  pk->switches = t->switches;
  return E_OK;
}

INT kernel_ready_list(ID* ids, INT max) {
  INT n = 0;
  for (int p = TMIN_TPRI; p <= TMAX_TPRI && n < max; ++p)
    for (Tcb* t = knl.rq_head[p]; t && n < max; t = t->rq_next) ids[n++] = t->id;
  return n;
}

}  // extern "C"
