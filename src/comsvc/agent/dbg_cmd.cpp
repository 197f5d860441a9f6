// The debugger service's command side: the server task on port 1 and the
// three request classes (function calls, debugger commands, memory).
#include <string.h>

#include "src/arch/arch.h"
#include "src/comsvc/agent/agent_link.h"
#include "src/comsvc/agent/agent_port.h"
#include "src/comsvc/agent/dbg_server.h"
#include "src/comsvc/agent/dbg_state.h"
#include "src/comsvc/trace_rec.h"
#include "src/base/osal.h"
#include "src/base/byteorder.h"

int dbg_event_start();

namespace {

constexpr uint32_t kMaxRequest = 4 * 1400;
constexpr uint32_t kClassCalls = 0x10000, kClassDebug = 0x20000, kClassMemory = 0x40000;
constexpr uint32_t kLockBit = 0x100000, kUnlock = 0x210000;
constexpr uint32_t kVersion = 0x14000;
constexpr PRI kEventPriority = 1;

uint8_t g_req[kMaxRequest];
uint8_t g_out[kMaxRequest];

struct Req {
  const uint8_t* b;
  uint32_t len;
  uint32_t addr[2];
  uint32_t largest;
  uint32_t w(uint32_t i) const { return 4 * i + 4 <= len ? load_le32(b + 4 * i) : 0; }
};

// Sends a reply (up to `tries` times until it goes out).
void send_bytes(const uint32_t addr[2], uint32_t largest, const uint8_t* data, uint32_t n, int tries = 1) {
  if (n > largest) n = largest;
  for (int i = 0; i < tries; ++i)
    if (agent_reply(addr[0], addr[1], n, data) >= 0) return;
}

void send_words(const uint32_t addr[2], uint32_t largest, const uint32_t* w, uint32_t n, int tries = 1) {
  if (n > kMaxRequest / 4) n = kMaxRequest / 4;
  for (uint32_t i = 0; i < n; ++i) store_le32(g_out + 4 * i, w[i]);
  send_bytes(addr, largest, g_out, 4 * n, tries);
}

void status(const Req& r, int32_t s) {
  const uint32_t w = static_cast<uint32_t>(s);
  send_words(r.addr, r.largest, &w, 1);
}

bool valid_ctx(uint32_t c) { return c < DBG_CONTEXTS; }

// ---- registers -----------------------------------------------------------------------------

// Context 0's area: groups of 18, 8, 3, 3, 3, 3 words.
constexpr uint32_t kGroupSize[6] = {18, 8, 3, 3, 3, 3};
constexpr uint32_t kGroupStart[6] = {0, 18, 26, 29, 32, 35};

// Calls fn(word&) for each selected register in mask order, at most count.
template <typename F>
uint32_t each_register(uint32_t ctx, const uint32_t masks[6], uint32_t count, F fn) {
  uint32_t n = 0;
  const int groups = ctx == 0 ? 6 : 1;
  for (int g = 0; g < groups; ++g) {
    const uint32_t size = ctx == 0 ? kGroupSize[g] : 18;
    for (uint32_t i = 0; i < size && n < count; ++i) {
      if (!(masks[g] & (1u << i))) continue;
      uint32_t& reg = ctx == 0 ? g_dbg.regs0[kGroupStart[g] + i] : g_dbg.ctx[ctx].regs[i];
      fn(reg, g, i);
      ++n;
    }
  }
  return n;
}

void cmd_read_regs(const Req& r) {
  const uint32_t ctx = r.w(1), count = r.w(2);
  if (!valid_ctx(ctx)) return status(r, DBG_EFAIL);
  uint32_t masks[6];
  for (int i = 0; i < 6; ++i) masks[i] = r.w(3 + static_cast<uint32_t>(i));
  static uint32_t vals[40];
  uint32_t n = 0;
  dbg_lock();
  each_register(ctx, masks, count > 38 ? 38 : count, [&](uint32_t& reg, int, uint32_t) { vals[1 + n++] = reg; });
  dbg_unlock();
  vals[0] = n;
  send_words(r.addr, r.largest, vals, n + 1);
}

void cmd_write_regs(const Req& r) {
  const uint32_t ctx = r.w(1), count = r.w(2);
  if (!valid_ctx(ctx) || count > 38 || r.len != 36 + 4 * count) return status(r, DBG_EFAIL);
  uint32_t masks[6];
  for (int i = 0; i < 6; ++i) masks[i] = r.w(3 + static_cast<uint32_t>(i));
  uint32_t k = 0;
  dbg_lock();
  each_register(ctx, masks, count, [&](uint32_t& reg, int, uint32_t) { reg = r.w(9 + k++); });
  dbg_unlock();
  status(r, 0);
}

// ---- breakpoints and trace points ----------------------------------------------------------

bool ctx_runs(uint32_t c) { return c == 0 || (g_dbg.ctx[c].state & ~DBG_STATE_INTERNAL) == DBG_RUNNING; }

void cmd_set_breaks(const Req& r) {
  const uint32_t n = r.w(1), cw = r.w(2), c = cw & 0x7fffffffu;
  if (!valid_ctx(c)) return status(r, DBG_EFAIL);
  if ((cw & 0x80000000u) && (g_dbg.ctx[c].state & ~DBG_STATE_INTERNAL) == DBG_STOPPED) return status(r, DBG_ESTOPPED);
  // Every entry and its conditions must lie inside the request.
  uint64_t need = 12 + 16ull * n;
  if (need > r.len) return status(r, DBG_ESHORT);
  for (uint32_t i = 0; i < n; ++i) need += 20ull * (r.w(3 + 4 * i + 1) & 0xffffu);
  if (need > r.len) return status(r, DBG_ESHORT);
  uint32_t cond_at = 12 + 16 * n;
  int32_t st = 0;
  dbg_lock();
  for (uint32_t i = 0; i < n && st == 0; ++i) {
    const uint32_t addr = r.w(3 + 4 * i), hc = r.w(4 + 4 * i), orig = r.w(5 + 4 * i), tg = r.w(6 + 4 * i);
    const uint32_t conds = hc & 0xffffu;
    int slot = -1;
    for (int k = 0; k < DBG_BREAKPOINTS && slot < 0; ++k)
      if (!g_dbg.bp[k].used) slot = k;
    if (slot < 0 || conds * 20 > DBG_COND_BYTES) {
      st = DBG_EFAIL;  // table full, or more conditions than a record holds
      break;
    }
    dbg_break& b = g_dbg.bp[slot];
    memset(&b, 0, sizeof b);
    b.used = 1;
    b.addr = addr;
    b.orig = orig;
    b.ctx = static_cast<int>(c);
    b.thumb = static_cast<int>(tg & 1u);
    b.global = tg & ~1u;
    b.count = (hc >> 16) ? (hc >> 16) : 1;
    b.cond_count = conds;
    b.any_task = c != 0 && g_dbg.ctx[c].task == DBG_ANY_TASK;
    memcpy(b.conds, r.b + cond_at, conds * 20);
    cond_at += conds * 20;
    if (ctx_runs(c) && dbg_insert_break(slot) != 0) {
      b.used = 0;
      st = DBG_EFAIL;
    }
  }
  dbg_unlock();
  status(r, st);
}

void cmd_clear_breaks(const Req& r) {
  const uint32_t n = r.w(1), c = r.w(2) & 0x7fffffffu;
  if (!valid_ctx(c) || 12 + 8ull * n > r.len) return status(r, DBG_ESHORT);
  dbg_lock();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t addr = r.w(3 + 2 * i), global = r.w(4 + 2 * i);
    for (int k = 0; k < DBG_BREAKPOINTS; ++k) {
      dbg_break& b = g_dbg.bp[k];
      if (!b.used || b.addr != addr || b.ctx != static_cast<int>(c) || b.global != (global & ~1u)) continue;
      dbg_remove_break(k);
      b.used = 0;
    }
  }
  dbg_unlock();
  status(r, ctx_runs(c) ? 0 : 2);
}

void cmd_set_tracepoints(const Req& r) {
  const uint32_t n = r.w(1);
  uint32_t at = 2;
  int32_t st = 0;
  dbg_lock();
  for (uint32_t i = 0; i < n && st == 0; ++i) {
    const uint32_t probes = r.w(at + 3);
    if (4 * (at + 4 + 2 * (probes > 2 ? 2 : probes)) > r.len || probes > 2) {
      st = DBG_ESHORT;
      break;
    }
    int slot = -1;
    for (int k = 0; k < DBG_TRACEPOINTS && slot < 0; ++k)
      if (!g_dbg.tp[k].used) slot = k;
    if (slot < 0) {
      st = DBG_EFAIL;
      break;
    }
    dbg_tracept& t = g_dbg.tp[slot];
    memset(&t, 0, sizeof t);
    t.used = 1;
    t.addr = r.w(at);
    t.thumb = static_cast<int>(r.w(at + 1) & 1u);
    t.orig = r.w(at + 2);
    t.probes = probes;
    for (uint32_t p = 0; p < probes; ++p) {
      t.probe_addr[p] = r.w(at + 4 + 2 * p);
      t.probe_bits[p] = r.w(at + 5 + 2 * p);
    }
    at += 4 + 2 * probes;
    uint32_t w = 0;
    uint32_t info = dbg_trap_info(t.addr, t.thumb);
    if (dbg_code_read(t.addr, t.thumb, &w) != 0 ||
        (dbg_is_trap(w, t.thumb) && !(info & (DBG_TRAP_BREAK | DBG_TRAP_TRACE)))) {
      t.used = 0;
      st = DBG_EFAIL;
      break;
    }
    t.inserted = 1;
    if (dbg_rebuild(t.addr) != 0) {
      t.inserted = t.used = 0;
      st = DBG_EFAIL;
    }
  }
  dbg_unlock();
  status(r, st);
}

void cmd_clear_tracepoints(const Req& r) {
  const uint32_t n = r.w(1);
  int32_t st = 0;
  dbg_lock();
  for (uint32_t i = 0; i < n && st == 0; ++i) {
    const uint32_t addr = r.w(2 + i);
    bool found = false;
    for (dbg_tracept& t : g_dbg.tp) {
      if (!t.used || t.addr != addr) continue;
      t.inserted = t.used = 0;
      (void)dbg_rebuild(addr);
      found = true;
    }
    if (!found) st = DBG_EFAIL;
  }
  dbg_unlock();
  status(r, st);
}

// ---- contexts ------------------------------------------------------------------------------

// Lets a held task go on: over its trapped call (or at a changed pc).
void release_task(dbg_context& c) {
  if (c.trap < 0) {
    if (c.task > 0 && (c.flags & DBG_CF_BY_REQUEST)) {
      agent_comm_lock();
      (void)rsm_tsk(static_cast<ID>(c.task));
      agent_comm_unlock();
    }
    return;
  }
  dbg_trap& t = g_dbg.traps[c.trap];
  dbg_resume how{};
  const bool pc_kept = c.regs[15] == t.frame.pc;
  how.how = pc_kept && dbg_trap_info(t.frame.pc, 0) ? DBG_GO_STEP_OVER : DBG_GO_RESUME;
  how.pc = c.regs[15];
  for (int i = 0; i < 4; ++i) how.r[i] = c.regs[i];
  t.stage = 0;
  c.trap = -1;
  (void)dbg_resume_task(t.task, how);
}

void cmd_resume(const Req& r) {
  const uint32_t cw = r.w(1), ci = cw & 0x3fffffffu;
  if (!valid_ctx(ci)) return status(r, DBG_EFAIL);
  dbg_lock();
  dbg_context& c = g_dbg.ctx[ci];
  const uint32_t st = c.state & ~DBG_STATE_INTERNAL;
  if (st == DBG_RUNNING || (st != DBG_STOPPED && st != DBG_RELEASED)) {
    dbg_unlock();
    return status(r, DBG_EFAIL);
  }
  if (!(cw & 0x80000000u)) {
    c.reply[0] = r.addr[0];
    c.reply[1] = r.addr[1];
    c.reply_largest = r.largest;
    c.has_reply = 1;
  }
  if (ci != 0 && !(cw & 0x40000000u)) {
    if (r.w(2))
      g_dbg.step_mode |= 1u << ci;
    else
      g_dbg.step_mode &= ~(1u << ci);
    for (int s = 0; s < 2; ++s) {
      dbg_step_slot& slot = c.step[s];
      if (slot.inserted) continue;
      slot.addr = r.w(3 + static_cast<uint32_t>(s));
      slot.thumb = static_cast<int>(r.w(5 + static_cast<uint32_t>(s)) & 1u);
      slot.orig = r.w(7 + static_cast<uint32_t>(s));
    }
  }
  c.state = (cw & 0x80000000u) ? (DBG_STATE_INTERNAL | DBG_RUNNING) : DBG_RUNNING;
  g_dbg.stopped &= static_cast<uint16_t>(~(1u << ci));
  if (ci != 0 && (g_dbg.step_mode & (1u << ci))) {
    (void)dbg_insert_step(static_cast<int>(ci), 0);
    if (c.step[1].addr != c.step[0].addr) (void)dbg_insert_step(static_cast<int>(ci), 1);
    g_dbg.steps_inserted |= static_cast<uint16_t>(1u << ci);
  }
  for (int k = 0; k < DBG_BREAKPOINTS; ++k) {
    dbg_break& b = g_dbg.bp[k];
    if (b.used && !b.inserted && (ci == 0 || b.ctx == static_cast<int>(ci))) (void)dbg_insert_break(k);
  }
  release_task(c);
  c.flags &= ~(DBG_CF_BY_TRAP | DBG_CF_BY_REQUEST | DBG_CF_STOP_REQ);
  dbg_unlock();
  if (cw & 0x80000000u) status(r, 0);
}

bool run_hooks(const int* ids, int n, int arg) {
  for (int round = 0; round < 10; ++round) {
    bool all = true;
    for (int i = 0; i < n; ++i) {
      const agent_hook* h = agent_hook_find(ids[i]);
      if (h && h->fn && h->fn(arg) != 0) all = false;
    }
    if (all) return true;
  }
  return false;
}

// Takes every trap out, lets held tasks go on and empties the step state.
void remove_all() {
  dbg_lock();
  for (int c = 0; c < DBG_CONTEXTS; ++c) {
    dbg_remove_steps(c);
    g_dbg.ctx[c].step[0] = g_dbg.ctx[c].step[1] = dbg_step_slot{};
    if (g_dbg.ctx[c].trap >= 0 || (g_dbg.ctx[c].flags & DBG_CF_BY_REQUEST)) release_task(g_dbg.ctx[c]);
    g_dbg.ctx[c].flags &= ~(DBG_CF_BY_TRAP | DBG_CF_BY_REQUEST | DBG_CF_STOP_REQ);
  }
  for (int k = 0; k < DBG_BREAKPOINTS; ++k) {
    dbg_remove_break(k);
    g_dbg.bp[k].used = 0;
  }
  for (dbg_tracept& t : g_dbg.tp) {
    if (t.used && t.inserted) {
      t.inserted = 0;
      (void)dbg_rebuild(t.addr);
    }
    t.used = 0;
  }
  g_dbg.step_mode = 0;
  g_dbg.steps_inserted = 0;
  dbg_unlock();
}

int reset_debugger(int full) {
  remove_all();
  static const int kHooks[3] = {2, 3, 1};
  return run_hooks(kHooks, 3, full) ? 0 : -1;
}

void cmd_connect(const Req& r) {
  if (reset_debugger(1) != 0) return status(r, DBG_EFAIL);
  dbg_clear_all();
  static const int kLater[2] = {4, 5};
  (void)run_hooks(kLater, 2, 1);
  g_dbg.connected = 1;
  g_dbg.max_reply = r.largest;
  const uint32_t w[3] = {0, kVersion, DBG_ID_WORD};
  send_words(r.addr, r.largest, w, 3);
}

void cmd_attach(const Req& r) {
  const uint32_t c = r.w(1);
  const int32_t task = static_cast<int32_t>(r.w(2));
  if (c == 0 || !valid_ctx(c)) return status(r, DBG_EFAIL);
  if (task != DBG_ANY_TASK) {
    T_RTSK rt{};
    if (task <= 0 || ref_tsk(static_cast<ID>(task), &rt) != E_OK) return status(r, DBG_ENOTASK);
    if (rt.tskpri <= kEventPriority) return status(r, DBG_EPRIO);
  }
  dbg_lock();
  dbg_context& x = g_dbg.ctx[c];
  x.task = task;
  x.mode = r.w(3);
  x.state = x.mode == 0 ? DBG_RUNNING : DBG_RELEASED;
  x.trap = -1;
  if (task == DBG_ANY_TASK) g_dbg.any_ctx = static_cast<int>(c);
  dbg_unlock();
  status(r, static_cast<int32_t>(x.state));
}

void cmd_detach(const Req& r) {
  const uint32_t c = r.w(1);
  if (c == 0 || !valid_ctx(c)) return status(r, DBG_EFAIL);
  dbg_lock();
  dbg_context& x = g_dbg.ctx[c];
  dbg_remove_steps(static_cast<int>(c));
  if (x.trap >= 0 || (x.flags & DBG_CF_BY_REQUEST)) release_task(x);
  memset(x.regs, 0, sizeof x.regs);
  memset(x.last, 0, sizeof x.last);
  x.changed = 0;
  x.state = DBG_RELEASED;
  x.task = 0;
  x.flags = 0;
  x.has_reply = 0;
  if (g_dbg.any_ctx == static_cast<int>(c)) g_dbg.any_ctx = 0;
  g_dbg.stopped &= static_cast<uint16_t>(~(1u << c));
  dbg_unlock();
  status(r, 0);
}

void cmd_stop(const Req& r) {
  const uint32_t c = r.w(1);
  if (c == 0 || !valid_ctx(c)) return status(r, DBG_ENOTRUN);
  dbg_context& x = g_dbg.ctx[c];
  if ((x.state & ~DBG_STATE_INTERNAL) != DBG_RUNNING) return status(r, DBG_ENOTRUN);
  T_RTSK rt{};
  if (x.task <= 0 || ref_tsk(static_cast<ID>(x.task), &rt) != E_OK) return status(r, DBG_ENOTASK);
  if (x.task == g_dbg.server_task || x.task == g_dbg.event_task) return status(r, DBG_EOWN);
  agent_comm_lock();
  const ER er = sus_tsk(static_cast<ID>(x.task));
  agent_comm_unlock();
  if (er != E_OK) return status(r, DBG_EFAIL);
  dbg_lock();
  // A task stopped outside a trap has no exception frame: its stack
  // pointer is the one it switched out with.
  T_RTSK_EXT ext{};
  memset(x.regs, 0, sizeof x.regs);
  if (kernel_ref_tsk_ext(static_cast<ID>(x.task), &ext) == E_OK) x.regs[13] = dram_bus(ext.saved_sp);
  x.changed = 0;
  for (int i = 0; i < 18; ++i) {
    if (x.regs[i] != x.last[i]) x.changed |= 1u << i;
    x.last[i] = x.regs[i];
  }
  x.state = DBG_STOPPED;
  x.flags |= DBG_CF_BY_REQUEST | DBG_CF_STOP_REQ | DBG_CF_RESUMABLE;
  x.trap = -1;
  x.stop_pc = 0;
  x.stop_kind = 0;
  dbg_remove_steps(static_cast<int>(c));
  dbg_unlock();
  dbg_wake(DBG_FLAG_STOPS);
  status(r, 0);
}

void cmd_glog(const Req& r) {
  g_dbg.glog_reply[0] = r.addr[0];
  g_dbg.glog_reply[1] = r.addr[1];
  g_dbg.glog_largest = r.largest;
  g_dbg.glog_waiting = 1;
  dbg_answer_glog();
}

void cmd_cancel(const Req& r) {
  const uint32_t bits = r.w(1);
  if (bits & 1u) {
    const uint32_t c = r.w(2);
    if (valid_ctx(c) && g_dbg.ctx[c].has_reply) dbg_send_stop_report(static_cast<int>(c), 6);
  }
  if ((bits & 2u) && g_dbg.glog_waiting) {
    g_dbg.glog_waiting = 0;
    const uint32_t w[2] = {0, 0x40};
    send_words(g_dbg.glog_reply, g_dbg.glog_largest, w, 2);
  }
  if ((bits & 4u) && g_dbg.exc_waiting) {
    g_dbg.exc_waiting = 0;
    const uint32_t w[4] = {1, 0, 0, 0};
    send_words(g_dbg.exc_reply, g_dbg.exc_largest, w, 4);
  }
  status(r, 0);
}

void cmd_halt(const Req& r) {
  status(r, 0);
  // The hook does the halting; with none (the camcorder build) the
  // interrupts come back on instead of leaving the system without ticks.
  const uint32_t m = arch_irq_save();
  if (g_dbg.halt_hook) g_dbg.halt_hook();
  arch_irq_restore(m);
}

void cmd_exception_wait(const Req& r) {
  g_dbg.exc_reply[0] = r.addr[0];
  g_dbg.exc_reply[1] = r.addr[1];
  g_dbg.exc_largest = r.largest;
  g_dbg.exc_waiting = 1;
  for (dbg_trap& t : g_dbg.traps) {
    if (t.stage == DBG_TRAP_NO_CONTEXT) {
      dbg_send_exception(t);
      break;
    }
  }
}

void debug_command(const Req& r) {
  switch (r.w(0) & 0xffffu) {
    case 4: return cmd_read_regs(r);
    case 5: return cmd_write_regs(r);
    case 6: return cmd_set_breaks(r);
    case 7: return cmd_clear_breaks(r);
    case 8: return cmd_resume(r);
    case 9: return status(r, reset_debugger(0) == 0 ? 0 : DBG_EFAIL);
    case 11: return cmd_set_tracepoints(r);
    case 12: return cmd_clear_tracepoints(r);
    case 13: return cmd_attach(r);
    case 14: return cmd_detach(r);
    case 16: return cmd_connect(r);
    case 17: return cmd_glog(r);
    case 18: return cmd_cancel(r);
    case 21: return cmd_halt(r);
    case 22: return cmd_stop(r);
    case 23: return cmd_exception_wait(r);
    default: return status(r, DBG_EUNKNOWN);
  }
}

// ---- function calls ------------------------------------------------------------------------

void call_reply(const uint32_t addr[2], uint32_t largest, uint32_t value, int32_t st, int tries = 1) {
  const uint32_t w[2] = {value, static_cast<uint32_t>(st)};
  send_words(addr, largest, w, 2, tries);
}

dbg_call* call_of(ID task) {
  for (dbg_call& c : g_dbg.calls)
    if (c.used && c.task == task) return &c;
  return nullptr;
}

void helper_task(VP_INT unused) {
  (void)unused;
  ID self = 0;
  (void)get_tid(&self);
  dbg_call* c = call_of(self);
  if (c) {
    c->result = arch_call_code(c->fn, c->args[0], c->args[1], c->args[2], c->args[3]);
    c->done = 1;
    dbg_wake(DBG_FLAG_CALLS);
  }
  ext_tsk();
}

void call_command(const Req& r) {
  switch (r.w(0) & 0xffffu) {
    case 2: {
      const int id = abs_prktask(0, helper_task, 10, 0x1000);
      if (id <= 0) return call_reply(r.addr, r.largest, 0xffffffffu, -1);
      dbg_call* c = nullptr;
      for (dbg_call& k : g_dbg.calls)
        if (!k.used && !c) c = &k;
      if (!c) {
        (void)abs_prktask_delete(id);
        return call_reply(r.addr, r.largest, 0xffffffffu, -1);
      }
      memset(c, 0, sizeof *c);
      c->used = 1;
      c->task = static_cast<ID>(id);
      c->answered = 1;  // nothing to answer until a call is made
      return call_reply(r.addr, r.largest, static_cast<uint32_t>(id), 0);
    }
    case 3:
    case 4: {
      const uint32_t value = r.w(1), argc = r.w(4);
      if (!ctx_runs(0) || (g_dbg.ctx[0].state & ~DBG_STATE_INTERNAL) != DBG_RUNNING)
        return call_reply(r.addr, r.largest, 0, -4);
      dbg_call* c = call_of(static_cast<ID>(r.w(2)));
      // This core passes a call four argument words.
      if (!c || argc > 4 || 20 + 4 * argc > r.len || !c->answered) return call_reply(r.addr, r.largest, 0, -1);
      c->value = value;
      c->fn = r.w(3);
      for (uint32_t i = 0; i < 4; ++i) c->args[i] = i < argc ? r.w(5 + i) : 0;
      c->done = 0;
      c->answered = 0;
      c->reply[0] = r.addr[0];
      c->reply[1] = r.addr[1];
      c->reply_largest = r.largest;
      c->has_reply = 1;
      if (osal_task_start(static_cast<int16_t>(c->task)) != 0) {
        c->answered = 1;
        return call_reply(r.addr, r.largest, 0, -1);
      }
      return;
    }
    case 5: {
      dbg_call* c = call_of(static_cast<ID>(r.w(1)));
      if (!c) return call_reply(r.addr, r.largest, 0, -1);
      if (!c->answered && c->has_reply) call_reply(c->reply, c->reply_largest, c->value, -1);
      const ID id = c->task;
      c->used = 0;
      (void)ter_tsk(id);
      (void)abs_prktask_delete(id);
      return call_reply(r.addr, r.largest, static_cast<uint32_t>(id), 0);
    }
    case 7: {
      const uint32_t max = r.w(1);
      static uint32_t w[2 * DBG_CALLS + 2];
      uint32_t n = 0;
      for (const dbg_call& c : g_dbg.calls) {
        if (!c.used || n / 2 >= max) continue;
        w[n++] = static_cast<uint32_t>(c.task);
        w[n++] = c.fn;
      }
      w[n++] = 0;
      w[n++] = 0;
      return send_words(r.addr, r.largest, w, n);
    }
    default: return call_reply(r.addr, r.largest, 0, -3);
  }
}

// ---- memory --------------------------------------------------------------------------------

// Accesses no wider than the width (1, 2, 4 or 8), narrower at unaligned
// ends. DRAM is copied; the register windows go through the bus.
int mem_access(uint32_t addr, uint8_t* buf, uint32_t len, uint32_t width, bool write) {
  if (!agent_mem_allowed(addr, len)) return -1;
  if (width != 1 && width != 2 && width != 4 && width != 8) return -1;
  if (void* p = dram_ptr(addr); p && dram_ptr(addr + len - 1)) {
    if (write)
      memcpy(p, buf, len);
    else
      memcpy(buf, p, len);
    return 0;
  }
  const uint32_t w = width == 8 ? 4 : width;
  for (uint32_t i = 0; i < len;) {
    const uint32_t a = addr + i;
    if (w >= 4 && (a & 3u) == 0 && len - i >= 4) {
      if (write)
        reg_write32(a, load_le32(buf + i));
      else
        store_le32(buf + i, reg_read32(a));
      i += 4;
    } else if (w >= 2 && (a & 1u) == 0 && len - i >= 2) {
      if (write) {
        reg_write16(a, static_cast<uint16_t>(buf[i] | buf[i + 1] << 8));
      } else {
        const uint16_t v = reg_read16(a);
        buf[i] = static_cast<uint8_t>(v);
        buf[i + 1] = static_cast<uint8_t>(v >> 8);
      }
      i += 2;
    } else {
      if (write)
        reg_write8(a, buf[i]);
      else
        buf[i] = reg_read8(a);
      ++i;
    }
  }
  return 0;
}

void memory_command(const Req& r) {
  g_dbg.memory_busy = 1;
  switch (r.w(0) & 0xffffu) {
    case 9: {
      const uint32_t addr = r.w(2), len = r.w(3), width = r.w(4);
      if (len == 0 || len > kMaxRequest - 4 || mem_access(addr, g_out + 4, len, width, false) != 0) {
        status(r, DBG_EFAIL);
        break;
      }
      store_le32(g_out, 0);
      send_bytes(r.addr, r.largest, g_out, 4 + len);
      break;
    }
    case 10: {
      const uint32_t addr = r.w(2), len = r.w(3), width = r.w(4);
      const bool ok = static_cast<int32_t>(len) > 0 && 20ull + len <= r.len &&
                      mem_access(addr, const_cast<uint8_t*>(r.b) + 20, len, width, true) == 0;
      status(r, ok ? 0 : DBG_EFAIL);
      break;
    }
    case 12: {
      const uint32_t addr = r.w(2), plen = r.w(3), reps = r.w(4);
      const uint64_t total = static_cast<uint64_t>(plen) * reps;
      bool ok = plen >= 1 && plen <= 8172 && 20ull + plen <= r.len && total <= 0xffffffffu &&
                agent_mem_allowed(addr, static_cast<uint32_t>(total));
      for (uint32_t i = 0; ok && i < reps; ++i)
        ok = mem_access(addr + i * plen, const_cast<uint8_t*>(r.b) + 20, plen, 4, true) == 0;
      status(r, ok ? 0 : DBG_EFAIL);
      break;
    }
    case 14: {
      const uint32_t n = r.w(1), total = r.w(2);
      bool ok = 12ull + 8ull * n <= r.len && total <= kMaxRequest - 4;
      uint32_t at = 4, sum = 0;
      for (uint32_t i = 0; ok && i < n; ++i) {
        const uint32_t addr = r.w(3 + 2 * i), len = r.w(4 + 2 * i) >> 16;
        ok = sum + len <= total && (len == 0 || mem_access(addr, g_out + at, len, 4, false) == 0);
        at += len;
        sum += len;
      }
      if (!ok || sum != total) {
        status(r, DBG_EFAIL);
        break;
      }
      store_le32(g_out, total);
      send_bytes(r.addr, r.largest, g_out, 4 + total);
      break;
    }
    case 15: {
      const uint32_t n = r.w(1);
      uint32_t at = 8;
      bool ok = true;
      for (uint32_t i = 0; ok && i < n; ++i) {
        if (at + 8 > r.len) {
          ok = false;
          break;
        }
        const uint32_t addr = load_le32(r.b + at), len = load_le32(r.b + at + 4) >> 16;
        at += 8;
        ok = at + len <= r.len && (len == 0 || mem_access(addr, const_cast<uint8_t*>(r.b) + at, len, 4, true) == 0);
        at += (len + 3u) & ~3u;
      }
      status(r, ok ? 0 : DBG_EFAIL);
      break;
    }
    default: status(r, DBG_EFAIL); break;
  }
  g_dbg.memory_busy = 0;
}

int hook_one(int) { return 0; }
int hook_busy(int) { return g_dbg.memory_busy ? -1 : 0; }

}  // namespace

// ---- the event task's senders --------------------------------------------------------------

void dbg_send_stop_report(int ci, int code) {
  dbg_context& c = g_dbg.ctx[ci];
  if (!c.has_reply) return;
  static uint32_t w[11 + 3 * DBG_BREAKPOINTS];
  uint32_t n = 0;
  dbg_lock();
  w[0] = static_cast<uint32_t>(code);
  w[1] = code == 6 ? 0 : c.stop_kind;
  w[2] = static_cast<uint32_t>(c.task);
  w[3] = code == 6 ? 0 : c.stop_pc;
  for (int i = 0; i < 6; ++i) w[4 + i] = 0;
  if (code != 6) {
    w[4] = c.changed;
    if (ci == 0)
      for (int i = 0; i < 6; ++i) w[4 + i] = g_dbg.changed0[i];
    // The context's breakpoints come out at the stop and are listed.
    for (int k = 0; k < DBG_BREAKPOINTS; ++k) {
      dbg_break& b = g_dbg.bp[k];
      if (!b.used || b.ctx != ci || !b.inserted) continue;
      dbg_remove_break(k);
      w[11 + 3 * n] = b.addr;
      w[12 + 3 * n] = b.hits;
      w[13 + 3 * n] = b.global;
      ++n;
    }
  }
  w[10] = n;
  const uint32_t reply[2] = {c.reply[0], c.reply[1]};
  const uint32_t largest = c.reply_largest;
  c.has_reply = 0;
  dbg_unlock();
  send_words(reply, largest, w, 11 + 3 * n, 3);
}

void dbg_send_exception(const dbg_trap& t) {
  if (!g_dbg.exc_waiting) return;
  g_dbg.exc_waiting = 0;
  const uint32_t w[4] = {2, t.frame.pc, t.kind, static_cast<uint32_t>(t.task)};
  const_cast<dbg_trap&>(t).stage = DBG_TRAP_TO_WAITER;
  send_words(g_dbg.exc_reply, g_dbg.exc_largest, w, 4, 3);
}

void dbg_send_calls() {
  for (dbg_call& c : g_dbg.calls) {
    if (!c.used || !c.done || c.answered) continue;
    c.answered = 1;
    if (c.has_reply) call_reply(c.reply, c.reply_largest, c.value, static_cast<int32_t>(c.result), 3);
    c.has_reply = 0;
  }
}

void dbg_answer_glog() {
  uint32_t w[2];
  const uint32_t m = arch_irq_save();
  const bool go = g_dbg.glog_waiting && g_dbg.glog_count;
  if (go) {
    w[0] = g_dbg.glog[g_dbg.glog_read][0];
    w[1] = g_dbg.glog[g_dbg.glog_read][1];
    g_dbg.glog_read = (g_dbg.glog_read + 1) % DBG_GLOG;
    --g_dbg.glog_count;
    g_dbg.glog_waiting = 0;
  }
  arch_irq_restore(m);
  if (go) send_words(g_dbg.glog_reply, g_dbg.glog_largest, w, 2, 3);
}

void dbg_clear_all() {
  dbg_lock();
  for (int c = 0; c < DBG_CONTEXTS; ++c) {
    dbg_context& x = g_dbg.ctx[c];
    memset(&x, 0, sizeof x);
    x.num = c;
    x.trap = -1;
    x.state = c == 0 ? DBG_RUNNING : DBG_RELEASED;
  }
  memset(g_dbg.regs0, 0, sizeof g_dbg.regs0);
  memset(g_dbg.changed0, 0, sizeof g_dbg.changed0);
  g_dbg.regs0[16] = arch_cpsr();
  memset(g_dbg.side, 0, sizeof g_dbg.side);
  memset(g_dbg.origs, 0, sizeof g_dbg.origs);
  g_dbg.stopped = g_dbg.steps_inserted = 0;
  g_dbg.step_mode = 0;
  g_dbg.any_ctx = 0;
  g_dbg.glog_count = g_dbg.glog_read = 0;
  g_dbg.glog_waiting = g_dbg.exc_waiting = 0;
  for (dbg_trap& t : g_dbg.traps)
    if (t.stage == DBG_TRAP_NO_CONTEXT || t.stage == DBG_TRAP_TO_WAITER) t.stage = 0;
  g_dbg.locked = 0;
  dbg_unlock();
}

extern "C" {

void dbg_server(VP_INT unused) {
  (void)unused;
  ID self = 0;
  (void)get_tid(&self);
  g_dbg.server_task = self;
  const int lock = osal_sem_create(1, 1), ring = osal_sem_create(1, 1), wake = osal_sem_create(0, 1);
  if (lock <= 0 || ring <= 0 || wake <= 0) ext_tsk();
  g_dbg.lock_sem = lock;
  g_dbg.ring_sem = ring;
  g_dbg.wake_sem = wake;
  for (dbg_context& c : g_dbg.ctx) c.trap = -1;
  dbg_clear_all();
  const int ev = abs_prktask(0, dbg_event_task, kEventPriority, 0x800);
  if (ev <= 0 || osal_task_start(static_cast<int16_t>(ev)) != 0) ext_tsk();
  g_dbg.event_task = static_cast<ID>(ev);
  (void)dbg_event_start();
  (void)agent_hook_register(1, hook_one);
  (void)agent_hook_register(5, hook_busy);
  if (agent_port_open(DBG_PORT, "DBG") != static_cast<int>(DBG_PORT)) ext_tsk();
  for (;;) {
    uint32_t largest = 0, addr[2] = {0, 0};
    const int n = agent_recv(DBG_PORT, sizeof g_req, g_req, &largest, addr);
    if (n < 4) {
      if (n >= 0) {
        const uint8_t none[4] = {0, 0, 0, 0};
        (void)agent_reply_error(addr[0], addr[1], largest < 4 ? largest : 4, none);
      }
      continue;
    }
    const Req r{g_req, static_cast<uint32_t>(n), {addr[0], addr[1]}, largest};
    const uint32_t w0 = r.w(0);
    if (g_dbg.locked) {
      if (w0 == kUnlock) {
        g_dbg.locked = 0;
        (void)agent_reply(addr[0], addr[1], 0, g_out);
      } else {
        const uint8_t none[4] = {0, 0, 0, 0};
        (void)agent_reply_error(addr[0], addr[1], largest < 4 ? largest : 4, none);
      }
      continue;
    }
    switch (w0 & 0xffef0000u) {
      case kClassCalls: call_command(r); break;
      case kClassDebug: debug_command(r); break;
      case kClassMemory: memory_command(r); break;
      default: {
        const uint8_t none[4] = {0, 0, 0, 0};
        (void)agent_reply_error(addr[0], addr[1], largest < 4 ? largest : 4, none);
        break;
      }
    }
    if (w0 & kLockBit) g_dbg.locked = 1;
  }
}

}  // extern "C"
