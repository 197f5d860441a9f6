// The debugger service (see dbg_server.h): tables, traps and the event
// task. The host's commands are in dbg_cmd.cpp.
#include "src/comsvc/agent/dbg_server.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/comsvc/agent/agent_link.h"
#include "src/comsvc/agent/agent_port.h"
#include "src/comsvc/agent/dbg_state.h"
#include "src/comsvc/trace_rec.h"
#include "src/base/osal.h"
#include "src/drivers/hal_call.h"

// Keeps debugger traps in code memory in step with a set of tables and carries a trapped task from
// its exception to its next move. Code words are derived, not edited: a caller changes a record's
// inserted flag, then dbg_rebuild works out from all the records what the address must hold. On a
// trap, the task copies its frame into a trap record, wakes the event task and polls the resume
// table. The event task suspends it, picks stop, step over or hold, and a resume entry releases
// it. Interrupt masking guards the ring, flags and resume slots; dbg_lock guards trap changes made
// while tasks run.
dbg_state g_dbg;

namespace {

constexpr uint32_t kHalWindowSize = 0x00200000u;

// Both ends of the access must lie in the same region. In the HAL window, offset 0x1ffffc with n =
// 4 just fits, while 0x1ffffe gives 0x200002 and is refused. Testing addr >= HAL_WINDOW first
// keeps the unsigned subtraction from wrapping.
uint8_t* code_ptr(uint32_t addr, uint32_t n) {
  if (void* p = dram_ptr(addr)) return dram_ptr(addr + n - 1) ? static_cast<uint8_t*>(p) : nullptr;
  if (addr >= HAL_WINDOW && addr - HAL_WINDOW + n <= kHalWindowSize)
    return static_cast<uint8_t*>(dram_ptr(HAL_PHYS + (addr - HAL_WINDOW)));
  return nullptr;
}

}  // namespace

// ---- code access ---------------------------------------------------------------------------

int dbg_code_read(uint32_t addr, int thumb, uint32_t* value) {
  const uint32_t n = thumb ? 2u : 4u;
  const uint8_t* p = code_ptr(addr, n);
  // Alignment follows the instruction size: an address ending in 2 passes for Thumb and fails for
  // ARM. On failure *value stays untouched.
  if (!p || (addr & (n - 1))) return -1;
  *value = thumb ? load_le16(p) : load_le32(p);
  return 0;
}

int dbg_code_write(uint32_t addr, int thumb, uint32_t value) {
  const uint32_t n = thumb ? 2u : 4u;
  uint8_t* p = code_ptr(addr, n);
  // An aligned instruction cannot cross a 32-byte boundary, so the single cache line operation
  // below covers all of it.
  if (!p || (addr & (n - 1))) return -1;
  if (thumb)
    store_le16(p, static_cast<uint16_t>(value));
  else
    store_le32(p, value);
  // The instruction cache must see the new instruction.
  cp15_write(7, 0, 5, 1, addr & ~31u);
  return 0;
}

// Goes through agent_mem_read, so neither the code regions nor the alignment rule of dbg_code_read
// apply here.
int dbg_read_word(uint32_t addr, uint32_t* value) {
  uint8_t b[4];
  if (agent_mem_read(addr, b, 4) != 0) return -1;
  *value = load_le32(b);
  return 0;
}

extern "C" {

// The masks drop the information bits. ARM 0xe6000013 (breakpoint bit set) masks to 0xe6000011,
// and Thumb 0xde19 (side index 3) masks to 0xde01.
int dbg_is_trap(uint32_t word, int thumb) {
  if (thumb) return (word & 0xfe03u) == DBG_THUMB_TRAP ? 1 : 0;
  return (word & 0xfe000091u) == DBG_ARM_TRAP ? 1 : 0;
}

}  // extern "C"

// ---- the uses of an address and its trap word ---------------------------------------------

namespace {

// The information word the tables give an address, and an original
// instruction and Thumb flag of one of its uses; false when nothing uses
// it.
bool uses_of(uint32_t addr, uint32_t* info, uint32_t* orig, int* thumb) {
  // Records count only while inserted. If several share the address, the last one found supplies
  // orig and thumb, so they must all hold the same original instruction.
  uint32_t bits = 0;
  bool any = false;
  for (int i = 0; i < DBG_BREAKPOINTS; ++i) {
    const dbg_break& b = g_dbg.bp[i];
    if (!b.used || !b.inserted || b.addr != addr) continue;
    bits |= DBG_TRAP_BREAK;
    if (b.global) bits |= DBG_TRAP_GLOBAL;
    // The breakpoint index sits in bits 10-14, enough for 32 records. There is one such field per
    // address, so two conditional or counted breakpoints there would merge their indexes;
    // dbg_insert_break refuses that pair.
    if (b.cond_count) bits |= DBG_TRAP_COND | (static_cast<uint32_t>(i) << 10);
    if (b.count != 1) bits |= DBG_TRAP_COUNT | (static_cast<uint32_t>(i) << 10);
    // Contexts 0 to 8 map to bits 15 to 23, just below the any-task bit 24, and clear of the bits
    // that identify an ARM trap.
    bits |= b.any_task ? DBG_TRAP_ANY_TASK : (1u << (b.ctx + 15));
    *orig = b.orig;
    *thumb = b.thumb;
    any = true;
  }
  for (const dbg_tracept& t : g_dbg.tp) {
    if (!t.used || !t.inserted || t.addr != addr) continue;
    bits |= DBG_TRAP_TRACE;
    *orig = t.orig;
    *thumb = t.thumb;
    any = true;
  }
  for (int c = 0; c < DBG_CONTEXTS; ++c) {
    for (const dbg_step_slot& s : g_dbg.ctx[c].step) {
      if (!s.inserted || s.addr != addr) continue;
      bits |= DBG_TRAP_STEP | (1u << (c + 15));
      *orig = s.orig;
      *thumb = s.thumb;
      any = true;
    }
  }
  *info = bits;
  return any;
}

// Bit 0 of a side entry marks it as in use; no information bit occupies it.
int side_find(uint32_t addr) {
  for (int i = 0; i < DBG_SIDE_ENTRIES; ++i)
    if ((g_dbg.side[i] & 1u) && g_dbg.side_addr[i] == addr) return i;
  return -1;
}

}  // namespace

// Starts afresh from the tables each time, so one function serves both adding and removing a use.
// It takes no lock; the event task and the exception hook call it with dbg_lock held.
int dbg_rebuild(uint32_t addr) {
  uint32_t info = 0, orig = 0;
  int thumb = 0;
  if (!uses_of(addr, &info, &orig, &thumb)) {
    // No use is left: the original instruction goes back (a Thumb side
    // entry is freed).
    const int s = side_find(addr);
    if (s >= 0) {
      g_dbg.side[s] = 0;
      thumb = 1;
      orig = g_dbg.side_orig[s];
    } else if (!g_dbg.arm_orig_known(addr, &orig)) {
      // With no use and no saved original there is nothing to put back, which counts as success.
      return 0;
    }
    g_dbg.forget_arm_orig(addr);
    return dbg_code_write(addr, thumb, orig);
  }
  if (!thumb) {
    // Saved before the trap is written: once the last use is withdrawn, uses_of can no longer
    // supply the original and this copy is what goes back.
    g_dbg.remember_arm_orig(addr, orig);
    return dbg_code_write(addr, 0, DBG_ARM_TRAP | info);
  }
  int s = side_find(addr);
  if (s < 0) {
    for (int i = 0; i < DBG_SIDE_ENTRIES && s < 0; ++i)
      if (!(g_dbg.side[i] & 1u)) s = i;
    // All 64 side entries are taken: the code is left as it was and the caller has to undo its
    // inserted flag.
    if (s < 0) return -1;
    g_dbg.side_addr[s] = addr;
    g_dbg.side_orig[s] = orig;
  }
  g_dbg.side[s] = info | 1u;
  // Side index 5 gives 0xde01 | 0x28 = 0xde29.
  return dbg_code_write(addr, 1, DBG_THUMB_TRAP | static_cast<uint32_t>(s) << 3);
}

// Returns 0 both for an unreadable address and for a word that is no trap, so callers treat 0 as
// "no debugger trap here".
uint32_t dbg_trap_info(uint32_t addr, int thumb) {
  uint32_t w = 0;
  if (dbg_code_read(addr, thumb, &w) != 0 || !dbg_is_trap(w, thumb)) return 0;
  if (!thumb) return w & ~DBG_ARM_TRAP;
  // This halfword passes the trap test but has bit 2 set, which an index shifted by 3 never does,
  // so it must be caught before the side table lookup.
  if (w == 0xde05u) return DBG_TRAP_REARM;
  return g_dbg.side[(w >> 3) & 0x3fu] & ~1u;
}

bool dbg_state::arm_orig_known(uint32_t addr, uint32_t* orig) const {
  for (const dbg_orig& o : origs)
    if (o.used && o.addr == addr) {
      *orig = o.word;
      return true;
    }
  return false;
}

void dbg_state::remember_arm_orig(uint32_t addr, uint32_t word) {
  dbg_orig* free_one = nullptr;
  for (dbg_orig& o : origs) {
    // The first saved word stays. The table has 32 + 16 + 18 = 66 entries, one for each
    // breakpoint, trace point and step slot.
    if (o.used && o.addr == addr) return;
    if (!o.used && !free_one) free_one = &o;
  }
  if (free_one) *free_one = dbg_orig{1, addr, word};
}

void dbg_state::forget_arm_orig(uint32_t addr) {
  for (dbg_orig& o : origs)
    if (o.used && o.addr == addr) o.used = 0;
}

// Inserts a breakpoint record: -1 when the address holds a foreign trap or
// a conditional/counted breakpoint meets another.
int dbg_insert_break(int i) {
  // The record's addr, thumb and orig must be filled in beforehand; the word read here is only
  // tested, not stored.
  dbg_break& b = g_dbg.bp[i];
  uint32_t w = 0;
  if (dbg_code_read(b.addr, b.thumb, &w) != 0) return -1;
  uint32_t info = 0, orig = 0;
  int th = 0;
  const bool ours = uses_of(b.addr, &info, &orig, &th);
  if (dbg_is_trap(w, b.thumb) && !ours) return -1;
  // An address used by step traps alone does not take a breakpoint.
  if (ours && !(info & (DBG_TRAP_BREAK | DBG_TRAP_TRACE))) return -1;
  if ((info & (DBG_TRAP_COND | DBG_TRAP_COUNT)) && (b.cond_count || b.count != 1)) return -1;
  b.inserted = 1;
  if (dbg_rebuild(b.addr) != 0) {
    // The flag is withdrawn before the second rebuild, so the address returns to what its other
    // uses need.
    b.inserted = 0;
    (void)dbg_rebuild(b.addr);
    return -1;
  }
  return 0;
}

void dbg_remove_break(int i) {
  dbg_break& b = g_dbg.bp[i];
  if (!b.inserted) return;
  b.inserted = 0;
  (void)dbg_rebuild(b.addr);
}

int dbg_insert_step(int ctx, int slot) {
  dbg_step_slot& s = g_dbg.ctx[ctx].step[slot];
  // An empty slot (address 0) or one already inserted counts as success.
  if (s.inserted || !s.addr) return 0;
  s.inserted = 1;
  if (dbg_rebuild(s.addr) != 0) {
    s.inserted = 0;
    return -1;
  }
  return 0;
}

void dbg_remove_steps(int ctx) {
  for (dbg_step_slot& s : g_dbg.ctx[ctx].step) {
    if (!s.inserted) continue;
    // Cleared first, because dbg_rebuild would otherwise still find this slot and write the trap
    // again.
    s.inserted = 0;
    (void)dbg_rebuild(s.addr);
  }
  g_dbg.steps_inserted &= static_cast<uint16_t>(~(1u << ctx));
}

// ---- event ring, trap records --------------------------------------------------------------

void dbg_ring_put(int ctx, int code) {
  const uint32_t m = arch_irq_save();
  // When all 9 entries are waiting, the new event is dropped. The semaphore is not signalled here:
  // both callers run in the event task, which drains the ring later in the same pass.
  if (g_dbg.ring_count < DBG_RING) {
    g_dbg.ring[g_dbg.ring_write] = dbg_event{ctx, code};
    g_dbg.ring_write = (g_dbg.ring_write + 1) % DBG_RING;
    ++g_dbg.ring_count;
    g_dbg.flags |= DBG_FLAG_EVENTS;
  }
  arch_irq_restore(m);
}

void dbg_wake(uint32_t flag) {
  const uint32_t m = arch_irq_save();
  g_dbg.flags |= flag;
  arch_irq_restore(m);
  // The flag is set before the signal so the woken task finds it. Without a semaphore yet, only
  // the flag is kept.
  if (g_dbg.wake_sem > 0) {
    if (kernel_in_isr() || sns_dpn())
      (void)osal_sem_isignal(g_dbg.wake_sem);
    else
      (void)osal_sem_signal(g_dbg.wake_sem);
  }
}

namespace {

// A record the task already holds is taken again before a free one, so a task never occupies two.
// Null when all 8 belong to other tasks.
dbg_trap* take_trap(ID task) {
  for (dbg_trap& t : g_dbg.traps)
    if (t.stage != 0 && t.task == task) return &t;
  for (dbg_trap& t : g_dbg.traps)
    if (t.stage == 0) return &t;
  return nullptr;
}

dbg_resume* find_resume(ID task) {
  for (dbg_resume& r : g_dbg.resume)
    if (r.used && r.task == task) return &r;
  return nullptr;
}

}  // namespace

int dbg_resume_task(ID task, const dbg_resume& how) {
  dbg_resume* slot = nullptr;
  // The slot is filled with interrupts masked so the polling task cannot pick up a half-written
  // entry. It must be in place before rsm_tsk, since the task looks for it as soon as it runs.
  const uint32_t m = arch_irq_save();
  for (dbg_resume& r : g_dbg.resume)
    if (!r.used && !slot) slot = &r;
  if (slot) {
    *slot = how;
    slot->used = 1;
    slot->task = task;
  }
  arch_irq_restore(m);
  if (!slot) return -1;
  agent_comm_lock();
  const ER er = rsm_tsk(task);
  agent_comm_unlock();
  // E_OBJ means the task was not suspended; it is still polling and will find its entry.
  return er == E_OK || er == E_OBJ ? 0 : -1;
}

extern "C" {

int dbg_connected(void) { return g_dbg.connected; }

void dbg_set_halt_hook(void (*hook)(void)) { g_dbg.halt_hook = hook; }

int dbg_exception_hook(unsigned kind, const T_EXCINF* info) {
  // The hook waits with dly_tsk, which needs a task context with dispatching enabled. The
  // service's own two tasks are turned away below, because they would wait for themselves.
  if (!g_dbg.connected || kernel_in_isr() || sns_dpn() || kind < 1 || kind > 4 || !info) return -1;
  ID self = 0;
  if (get_tid(&self) != E_OK || self == g_dbg.event_task || self == g_dbg.server_task) return -1;
  const uint32_t m = arch_irq_save();
  dbg_trap* t = take_trap(self);
  if (t) {
    t->task = self;
    t->kind = kind;
    t->frame = *info;
    t->stage = DBG_TRAP_NEW;
  }
  arch_irq_restore(m);
  if (!t) return -1;  // no free record: the task runs on into the trap again
  dbg_wake(DBG_FLAG_TRAPS);
  // Here the event task suspends this task; it goes on once the host (or
  // the event task itself) left an entry in the resume table.
  dbg_resume* r = nullptr;
  while (!(r = find_resume(self))) (void)dly_tsk(1);
  // Copied before the slot is released, since another resume may fill it at once.
  const dbg_resume how = *r;
  r->used = 0;
  switch (how.how) {
    case DBG_GO_STEP_OVER: {
      // Displaced step: the original instruction runs for the task with
      // the trap out of the way, then the trap goes back.
      const uint32_t pc = how.pc;
      // The lock covers only the two code changes, not the call between them: the called code may
      // meet another trap, and handling that needs the lock.
      dbg_lock();
      g_dbg.stepping_addr = pc;
      (void)dbg_rebuild_without(pc);
      dbg_unlock();
      const uint32_t result = arch_call_code(pc, how.r[0], how.r[1], how.r[2], how.r[3]);
      dbg_lock();
      g_dbg.stepping_addr = 0;
      (void)dbg_rebuild(pc);
      dbg_unlock();
      arch_exc_complete(result);
      break;
    }
    case DBG_GO_RESUME: arch_exc_resume(how.pc, how.r); break;
    default: break;  // past the instruction
  }
  return 0;
}

}  // extern "C"

// The address with every trap taken out (the original instruction back)
// while a displaced step runs.
int dbg_rebuild_without(uint32_t addr) {
  uint32_t info = 0, orig = 0;
  int thumb = 0;
  // The tables stay unchanged, so a later dbg_rebuild of the address brings the trap back.
  if (!uses_of(addr, &info, &orig, &thumb)) return dbg_rebuild(addr);
  return dbg_code_write(addr, thumb, orig);
}

void dbg_lock() { (void)osal_sem_wait(g_dbg.lock_sem); }
void dbg_unlock() { (void)osal_sem_signal(g_dbg.lock_sem); }

// ---- the event task ------------------------------------------------------------------------

namespace {

// Registers of a trap frame into the context's area, marking the changed
// ones: r0-r12, sp, lr, pc, the status, one spare word.
void take_registers(dbg_context& c, const T_EXCINF& f) {
  uint32_t r[18] = {};
  for (int i = 0; i < 13; ++i) r[i] = f.r[i];
  r[13] = f.sp;
  r[14] = f.lr;
  r[15] = f.pc;
  r[16] = f.spsr;
  c.changed = 0;
  for (int i = 0; i < 18; ++i) {
    // Bit i of changed stands for register i: if only r0 and pc differ from the last values,
    // changed is 0x8001.
    if (r[i] != c.last[i]) c.changed |= 1u << i;
    c.regs[i] = c.last[i] = r[i];
  }
}

int context_of_task(ID task) {
  // The search starts at 1 because 0 is the "no context" result.
  for (int c = 1; c < DBG_CONTEXTS; ++c)
    if (g_dbg.ctx[c].task == task && g_dbg.ctx[c].state != DBG_RELEASED) return c;
  return 0;
}

dbg_break* break_at(uint32_t addr, int ctx) {
  for (dbg_break& b : g_dbg.bp)
    if (b.used && b.inserted && b.addr == addr && (b.ctx == ctx || b.any_task)) return &b;
  return nullptr;
}

// Goes on without stopping: a displaced step over the trapped call.
void step_over(const dbg_trap& t) {
  dbg_resume how{};
  how.how = DBG_GO_STEP_OVER;
  how.pc = t.frame.pc;
  for (int i = 0; i < 4; ++i) how.r[i] = t.frame.r[i];
  (void)dbg_resume_task(t.task, how);
}

uint32_t probe(uint32_t addr, uint32_t bits) {
  uint8_t b[4] = {0, 0, 0, 0};
  // Reads the fewest bytes that hold the field, then masks. For 12 bits, bytes 34 f2 give 0xf234
  // and the result 0x234. Widths of 32 and up skip the mask, as a shift by 32 is undefined. Zero
  // bits or a failed read give 0.
  const uint32_t n = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
  if (bits == 0 || agent_mem_read(addr, b, n) != 0) return 0;
  const uint32_t v = static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24;
  return bits >= 32 ? v : v & ((1u << bits) - 1u);
}

void trace_point_hit(const dbg_trap& t) {
  for (const dbg_tracept& p : g_dbg.tp) {
    if (!p.used || !p.inserted || p.addr != t.frame.pc) continue;
    if (trace_pointer && (trace_pointer->flags & TRACE_ENABLED)) {
      const uint32_t rec[4] = {p.addr, t.frame.sp, p.probes > 0 ? probe(p.probe_addr[0], p.probe_bits[0]) : 0,
                               p.probes > 1 ? probe(p.probe_addr[1], p.probe_bits[1]) : 0};
      trace_point_event(rec);
    }
    break;
  }
}

void glog_put(uint32_t kind, uint32_t addr) {
  const uint32_t m = arch_irq_save();
  // Unlike the event ring, a full log keeps the newest. With read = 3 and 8 entries, read moves to
  // 4, the count drops to 7, and (4 + 7) % 8 = 3 reuses the oldest slot.
  if (g_dbg.glog_count == DBG_GLOG) {  // the oldest goes
    g_dbg.glog_read = (g_dbg.glog_read + 1) % DBG_GLOG;
    --g_dbg.glog_count;
  }
  const uint32_t w = (g_dbg.glog_read + g_dbg.glog_count) % DBG_GLOG;
  g_dbg.glog[w][0] = kind;
  g_dbg.glog[w][1] = addr;
  ++g_dbg.glog_count;
  arch_irq_restore(m);
}

// A global breakpoint starts or stops the recorder; when it acted (or the
// recorder is off) the breakpoint goes and the log gets {kind, address}.
// Returns true when the task is to step over it.
bool global_hit(const dbg_trap& t) {
  for (int i = 0; i < DBG_BREAKPOINTS; ++i) {
    dbg_break& b = g_dbg.bp[i];
    if (!b.used || !b.inserted || b.addr != t.frame.pc || !b.global) continue;
    const bool enabled = trace_pointer && (trace_pointer->flags & TRACE_ENABLED);
    if (enabled) {
      const int raw = b.global == 0x10 ? trace_start_by_breakpoint() : trace_stop_by_breakpoint();
      // A nonzero result means the recorder did not act, so the breakpoint stays and the task
      // steps over it.
      if (raw != 0) return true;
    }
    const uint32_t kind = enabled ? b.global : 0xffffffffu;
    dbg_remove_break(i);
    b.used = 0;
    glog_put(kind, t.frame.pc);
    return false;
  }
  return true;
}

// One new trap record: suspend its task and decide.
void handle_trap(dbg_trap& t) {
  agent_comm_lock();
  (void)sus_tsk(t.task);
  agent_comm_unlock();
  dbg_lock();
  const uint32_t pc = t.frame.pc;
  // Zero here means the exception did not come from a debugger trap.
  const uint32_t info = dbg_trap_info(pc, 0);
  int c = context_of_task(t.task);
  if (!c && (info & DBG_TRAP_ANY_TASK) && g_dbg.any_ctx) {
    // The first task to hit an any-task breakpoint becomes its context's.
    c = g_dbg.any_ctx;
    g_dbg.ctx[c].task = t.task;
    g_dbg.any_ctx = 0;
  }
  dbg_context* ctx = c ? &g_dbg.ctx[c] : nullptr;
  // Global breakpoints belong to no single context, so they are settled before ownership is
  // checked.
  if (info & DBG_TRAP_GLOBAL) {
    const bool step = global_hit(t);
    t.stage = 0;
    dbg_unlock();
    if (step) {
      step_over(t);
    } else {
      dbg_resume how{};
      // The breakpoint is gone by now, so the task fetches again at the same pc rather than making
      // a displaced step.
      how.how = DBG_GO_RESUME;
      how.pc = pc;
      for (int i = 0; i < 4; ++i) how.r[i] = t.frame.r[i];
      (void)dbg_resume_task(t.task, how);
    }
    return;
  }
  // A breakpoint that applies to this context takes precedence over a trace point at the same
  // address; no trace event is written then.
  if ((info & DBG_TRAP_TRACE) && !(ctx && (info & (DBG_TRAP_BREAK | DBG_TRAP_STEP)) && break_at(pc, c))) {
    trace_point_hit(t);
    t.stage = 0;
    dbg_unlock();
    step_over(t);
    return;
  }
  // A step trap counts only with this context's own bit. For context 3 the information is 0x20 | 1
  // << 18, making the code word 0xe6040031.
  const bool ours = ctx && ((info & DBG_TRAP_STEP && (info & (1u << (c + 15)))) || break_at(pc, c));
  if (!ours) {
    if (info & (DBG_TRAP_BREAK | DBG_TRAP_STEP)) {
      // Another context's trap: this task goes on over it.
      t.stage = 0;
      dbg_unlock();
      step_over(t);
      return;
    }
    // An exception of a task without a context: held for the exception
    // waiter.
    t.stage = DBG_TRAP_NO_CONTEXT;
    dbg_unlock();
    dbg_send_exception(t);
    return;
  }
  if (dbg_break* b = break_at(pc, c); b && !(info & DBG_TRAP_STEP)) {
    ++b->hits;
    // With count = 3, hits 1 and 2 are stepped over and hit 3 stops. The hit counter is not
    // cleared here, so hit 4 stops as well.
    if (b->count > 1 && b->hits < b->count) {
      t.stage = 0;
      dbg_unlock();
      step_over(t);
      return;
    }
  }
  take_registers(*ctx, t.frame);
  ctx->state = DBG_STOPPED;
  ctx->flags |= DBG_CF_BY_TRAP | DBG_CF_STOP_REQ | DBG_CF_RESUMABLE;
  ctx->trap = static_cast<int>(&t - g_dbg.traps);
  ctx->stop_pc = pc;
  ctx->stop_kind = t.kind;
  // The event task's scan for requested stops skips contexts with this bit set, which prevents a
  // second report.
  g_dbg.stopped |= static_cast<uint16_t>(1u << c);
  // Step traps last for one stop: both slots go, whichever was hit.
  dbg_remove_steps(c);
  t.stage = DBG_TRAP_REPORTING;
  dbg_unlock();
  dbg_ring_put(c, 2);
}

void event_cyclic(VP_INT unused) {
  (void)unused;
  // The wake alone is enough, since the log and trace work at the end of the event loop runs on
  // every pass.
  if (trace_event_count() || (g_dbg.glog_waiting && g_dbg.glog_count)) dbg_wake(DBG_FLAG_TICK);
}

}  // namespace

extern "C" {

void dbg_event_task(VP_INT unused) {
  (void)unused;
  for (;;) {
    (void)osal_sem_wait(g_dbg.wake_sem);
    const uint32_t m = arch_irq_save();
    // Read and cleared under one mask, so a flag raised afterwards survives for the next pass,
    // which its own signal starts.
    const uint32_t flags = g_dbg.flags;
    g_dbg.flags = 0;
    arch_irq_restore(m);
    if (flags & DBG_FLAG_TRAPS) {
      // One wake may stand for several traps, so the whole table is scanned.
      for (dbg_trap& t : g_dbg.traps)
        if (t.stage == DBG_TRAP_NEW) handle_trap(t);
    }
    if (flags & DBG_FLAG_STOPS) {
      for (int c = 1; c < DBG_CONTEXTS; ++c)
        if ((g_dbg.ctx[c].flags & DBG_CF_BY_REQUEST) && g_dbg.ctx[c].state == DBG_STOPPED &&
            !(g_dbg.stopped & (1u << c))) {
          g_dbg.stopped |= static_cast<uint16_t>(1u << c);
          dbg_ring_put(c, 1);
        }
    }
    for (;;) {
      const uint32_t m2 = arch_irq_save();
      if (!g_dbg.ring_count) {
        arch_irq_restore(m2);
        break;
      }
      // The event is copied out under the mask and sent after interrupts are restored, keeping the
      // masked stretch short.
      const dbg_event e = g_dbg.ring[g_dbg.ring_read];
      g_dbg.ring_read = (g_dbg.ring_read + 1) % DBG_RING;
      --g_dbg.ring_count;
      arch_irq_restore(m2);
      dbg_send_stop_report(e.ctx, e.code);
    }
    if (flags & DBG_FLAG_CALLS) dbg_send_calls();
    dbg_answer_glog();
    if (trace_event_count()) trace_event_deliver();
  }
}

}  // extern "C"

int dbg_event_start() {
  g_dbg.cyc = osal_cyc_create(1, event_cyclic, 100);
  return g_dbg.cyc > 0 ? 0 : -1;
}
