// Internals of the kernel kit shared by the files of each object class.
//
// Every service follows one shape: context and argument checks that set an
// error and leave, the control block by id, the action, and a dispatch
// check on the way out. The kernel runs on the single simulated CPU, so its
// own data needs no host lock; interrupts reach it only at dispatch points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kernel.h"
#include "kernel_port.h"

namespace kernel {

// An execution context of the port (a task's or the idle loop's).
struct PortContext;

enum class Ctx : uint8_t { Task, Interrupt, TimeEvent };

struct Tcb;

// A queue of waiting tasks, in FIFO order or in task priority order.
struct WaitQueue {
  Tcb* head = nullptr;
  Tcb* tail = nullptr;
  bool tpri = false;
  void clear(bool by_priority) {
    head = tail = nullptr;
    tpri = by_priority;
  }
  bool empty() const { return head == nullptr; }
};

// An entry of the kernel's timer queue (ordered by tick, then insertion).
struct TimeEvent {
  uint64_t tick = 0;
  uint64_t seq = 0;
  bool queued = false;
  void (*fire)(TimeEvent*) = nullptr;
};

struct Mtx;

// Waiting task's state of its wait, per object kind.
struct WaitData {
  FLGPTN waiptn = 0;
  MODE wfmode = 0;
  FLGPTN flgptn = 0;     // pattern at release
  VP_INT data = 0;       // data-queue send: the data; receive: the data received
  T_MSG* msg = nullptr;  // mailbox receive
  UINT blksz = 0;        // variable pool request
  VP blk = nullptr;      // block handed over by a pool
};

struct Tcb {
  ID id = 0;
  bool exists = false;
  T_CTSK ctsk{};
  VP stk = nullptr;        // lowest address of the stack as the kernel keeps it
  bool stk_owned = false;  // taken from the kernel's memory
  STAT state = 0;          // 0 nonexistent, else TTS_DMT/TTS_RDY/TTS_WAI/TTS_SUS/TTS_WAS
  PRI bpri = 0;
  PRI pri = 0;
  UINT actcnt = 0;
  UINT wupcnt = 0;
  UINT suscnt = 0;
  VP_INT stacd = 0;  // start code of the next start
  // ready queue
  Tcb* rq_prev = nullptr;
  Tcb* rq_next = nullptr;
  // wait
  STAT wait = 0;  // TTW_* while waiting
  ID wobjid = 0;
  WaitQueue* wq = nullptr;
  Tcb* wq_prev = nullptr;
  Tcb* wq_next = nullptr;
  ER wercd = E_OK;
  TimeEvent tmev;
  Mtx* wmtx = nullptr;  // mutex waited on
  WaitData wd;
  // mutexes held, most recently locked first
  Mtx* mtx_held = nullptr;
  // execution
  PortContext* fiber = nullptr;
  bool fresh = false;       // start afresh at its entry on the next dispatch
  bool cpu_masked = false;  // the I bit of this task's status register
  UW switches = 0;
  T_DTEX tex{};
  bool tex_defined = false;
};

struct Sem {
  bool exists = false;
  T_CSEM c{};
  UINT count = 0;
  WaitQueue wq;
};

struct Flg {
  bool exists = false;
  T_CFLG c{};
  FLGPTN ptn = 0;
  WaitQueue wq;
};

struct Dtq {
  bool exists = false;
  T_CDTQ c{};
  VP_INT* area = nullptr;
  bool area_owned = false;
  UINT head = 0;
  UINT count = 0;
  WaitQueue swq;  // senders
  WaitQueue rwq;  // receivers
};

struct Mbx {
  bool exists = false;
  T_CMBX c{};
  T_MSG* head = nullptr;
  T_MSG* tail = nullptr;
  WaitQueue wq;
};

struct Mtx {
  bool exists = false;
  ID id = 0;
  T_CMTX c{};
  Tcb* holder = nullptr;
  Mtx* next_held = nullptr;  // in the holder's list
  WaitQueue wq;
};

// First-fit allocator of a memory area with its bookkeeping kept outside the
// area, so a firmware overrun cannot corrupt it. Every block is followed by
// a red zone; free space and red zones are poisoned for AddressSanitizer.
class Heap {
 public:
  void init(uint8_t* base, std::size_t size);
  void release_area();  // unpoisons the whole area
  uint8_t* alloc(std::size_t size);
  bool free(uint8_t* p);
  bool owns(const void* p) const;
  std::size_t free_total() const;
  std::size_t largest_free() const;
  std::size_t size() const { return size_; }
  uint8_t* base() const { return base_; }
  // The free blocks in address order: offset -> size.
  const std::map<std::size_t, std::size_t>& free_blocks() const { return free_; }

 private:
  uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  std::map<std::size_t, std::size_t> free_;  // offset -> size
  std::map<std::size_t, std::size_t> used_;  // offset -> size handed out (with red zone)
};

struct Mpf {
  bool exists = false;
  T_CMPF c{};
  uint8_t* area = nullptr;
  bool area_owned = false;
  std::size_t blk_stride = 0;
  std::vector<UINT> free_list;  // indices, next to hand out at the back
  std::vector<bool> in_use;
  WaitQueue wq;
};

struct Mpl {
  bool exists = false;
  T_CMPL c{};
  uint8_t* area = nullptr;
  bool area_owned = false;
  Heap heap;
  WaitQueue wq;
};

struct Cyc {
  bool exists = false;
  T_CCYC c{};
  bool started = false;
  TimeEvent tev;
};

struct Alm {
  bool exists = false;
  T_CALM c{};
  bool started = false;
  TimeEvent tev;
};

struct Inh {
  ATR atr = 0;
  FP hdr = nullptr;
};

struct Kernel {
  bool started = false;
  Ctx ctx = Ctx::Task;
  bool locked = false;             // CPU lock (loc_cpu)
  bool dsp_disabled = false;       // dis_dsp
  Tcb* runtsk = nullptr;           // the task whose context runs; nullptr in the idle loop
  Tcb* isr_interrupted = nullptr;  // task interrupted by the running handler
  PortContext* idle_fiber = nullptr;
  std::vector<PortContext*> spare_fibers;
  Tcb* exiting = nullptr;  // task whose context ends (ext_tsk/exd_tsk)
  bool exiting_delete = false;

  Tcb tcb[TMAX_TSKID];
  // ready queues, one per priority, with a bitmap of the non-empty ones
  Tcb* rq_head[TMAX_TPRI + 1] = {};
  Tcb* rq_tail[TMAX_TPRI + 1] = {};
  uint64_t rq_map[4] = {};

  Sem sem[TMAX_SEMID];
  Flg flg[TMAX_FLGID];
  Dtq dtq[TMAX_DTQID];
  Mbx mbx[TMAX_MBXID];
  Mtx mtx[TMAX_MTXID];
  Mpf mpf[TMAX_MPFID];
  Mpl mpl[TMAX_MPLID];
  Cyc cyc[TMAX_CYCID];
  Alm alm[TMAX_ALMID];
  Inh inh[TMAX_INTNO + 1];
  FP exc[TMAX_EXCNO + 1] = {};

  // time
  uint64_t tick = 0;       // ticks processed
  int64_t tim_offset = 0;  // set_tim: system time = tick + offset
  uint64_t tmseq = 0;
  std::map<std::pair<uint64_t, uint64_t>, TimeEvent*> tmq;

  Heap kmem;  // the kernel's own memory

  KERNEL_HOOKS hooks{};
  KERNEL_INTC_OPS intc{};
  bool intc_set = false;
  bool assert_on = false;
};

extern Kernel knl;

// ---- context and checks ------------------------------------------------------
inline bool in_task_ctx() { return knl.ctx == Ctx::Task; }
// Waiting is possible: task context, a task runs, no CPU lock, dispatching on.
inline bool can_wait() { return knl.ctx == Ctx::Task && knl.runtsk && !knl.locked && !knl.dsp_disabled; }
inline bool valid_tmout(TMO t) { return t >= TMO_FEVR; }
// The checks of every service that may wait: E_OK, or why it may not.
inline ER wait_check(TMO tmout) {
  if (knl.ctx != Ctx::Task || !knl.runtsk) return E_CTX;
  if (!valid_tmout(tmout)) return E_PAR;
  if (tmout != TMO_POL && (knl.locked || knl.dsp_disabled)) return E_CTX;
  return E_OK;
}

template <class T, std::size_t N>
inline T* obj_of(T (&tab)[N], ID id) {
  return (id >= 1 && static_cast<std::size_t>(id) <= N) ? &tab[id - 1] : nullptr;
}

// The existing object of an id; nullptr with *er set to E_ID or E_NOEXS.
template <class T, std::size_t N>
inline T* existing(T (&tab)[N], ID id, ER* er) {
  T* o = obj_of(tab, id);
  if (!o) {
    *er = E_ID;
    return nullptr;
  }
  if (!o->exists) {
    *er = E_NOEXS;
    return nullptr;
  }
  return o;
}

// Finds the lowest free id of a table; 0 when all are used.
template <class T, std::size_t N>
inline ID free_id(T (&tab)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (!tab[i].exists) return static_cast<ID>(i + 1);
  return 0;
}

// The acre_* services: creation with the lowest free id.
template <class T, std::size_t N, class P>
inline ER_ID auto_create(T (&tab)[N], ER (*cre)(ID, const P*), const P* pk) {
  if (!in_task_ctx()) return E_CTX;
  const ID id = free_id(tab);
  if (!id) return E_NOID;
  const ER er = cre(id, pk);
  return er == E_OK ? id : er;
}

// ---- scheduler (core.cpp) -------------------------------------------------------
void rq_insert_tail(Tcb* t);
void rq_insert_head(Tcb* t);
void rq_remove(Tcb* t);
Tcb* rq_highest();
// Makes a task runnable (from dormant, waiting released, resumed).
void make_ready(Tcb* t);
// Runs the scheduler if dispatching is allowed now.
void dispatch_check();
// Switches to the highest ready task (or the idle loop) unconditionally.
void dispatch();
// The caller's task waits: leaves the ready queue and dispatches. Returns the
// wait result once released.
ER wait_and_dispatch(Tcb* t);
// Ends the running task's context for good (ext_tsk, exd_tsk).
[[noreturn]] void exit_running(bool delete_it);
// Dispatch point at the end of a task-context service.
void service_exit();
// Task start.
void task_prepare_start(Tcb* t, VP_INT stacd);
void task_make_dormant(Tcb* t);
PortContext* fiber_take(Tcb* t);
void fiber_give_back(Tcb* t);
void syslog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void assert_ctx(bool ok, const char* file, int line);

// Entries the port installs in the CPU's vectors.
void irq_entry();
void exc_entry(unsigned excno, const T_EXCINF& info);
std::string report_hook();  // task table for deadlock and halt reports
void shutdown_hook();       // power cut or reset: every task context dropped

// ---- the simulator port (sim_port.cpp) -------------------------------------------
// The only file of the kit that knows the simulated core: execution
// contexts, the CPU's interrupt mask and mode, dispatch points and idling,
// the tick source, DRAM, halting, the exception vectors, and the default
// interrupt-controller operations.
using PortEntry = void (*)(void* arg);
PortContext* port_context_create(PortEntry entry, void* arg, const char* name);
void port_context_restart(PortContext* c, PortEntry entry, void* arg);
void port_context_destroy(PortContext* c);
void port_context_switch(PortContext* to);  // returns when switched back
std::size_t port_context_stack_used(const PortContext* c);
bool port_irq_masked();
void port_set_irq_masked(bool masked);  // the I bit, without a dispatch point
void port_set_irq_mode(bool irq);       // IRQ mode while handlers run, else SVC
void port_dispatch_point();
void port_idle();  // hands the CPU to the machine until something happens
[[noreturn]] void port_halt();
// The tick source's count; false (and *ticks untouched) without one.
bool port_ticks_elapsed(uint64_t* ticks);
void* port_dram_ptr(UW bus, UW size);
// Installs irq_entry, exc_entry and the idle hooks in the CPU's vectors.
void port_install_vectors();
// The vectored controllers and GPIO interrupt banks, driven directly.
extern const KERNEL_INTC_OPS port_default_intc;

// ---- waits (wait.cpp) -----------------------------------------------------------
void wq_insert(WaitQueue& q, Tcb* t);
void wq_remove(Tcb* t);
void wq_reorder(Tcb* t);  // priority of a waiting task changed
// Puts the running task t into a wait on queue q (or none) with a time-out.
// `tmout` is a TMO (TMO_FEVR: no time-out) or, for a delay, a RELTIM widened
// to 64 bits, so delays of the whole 32-bit range keep their length.
void wait_begin(Tcb* t, STAT reason, ID objid, WaitQueue* q, int64_t tmout);
// Ends a task's wait with result `ercd` (removes it from its queue and the
// timer queue) and makes it ready unless suspended.
void wait_release(Tcb* t, ER ercd);
// Releases every task of a queue with E_DLT (object deleted).
void wq_release_all(WaitQueue& q, ER ercd);
// A task left the wait queue of variable pool `id` without being served
// (time-out, rel_wai, ter_tsk) or moved in it (priority change): the
// waiters now at its head are served while their requests fit (pool.cpp).
void mpl_waiters_changed(ID id);

// ---- time (time.cpp) ---------------------------------------------------------------
uint64_t now_tick();  // the current tick, brought up to date
void tmev_insert(TimeEvent* e, uint64_t tick);
void tmev_remove(TimeEvent* e);
uint64_t tmev_next_tick();
RELTIM tmev_left(const TimeEvent* e);
void timeouts_process(uint64_t upto);

// ---- mutex (mtx.cpp) -------------------------------------------------------------
// The priority a task should run at: base priority or higher from mutexes.
PRI mtx_calc_pri(const Tcb* t);
// Recomputes a task's current priority after a mutex or base change.
void task_update_pri(Tcb* t);
void mtx_release_all(Tcb* t);
void mtx_wait_cancelled(Tcb* t);
// Changes the current priority of a task and its place in its queues.
void task_set_cur_pri(Tcb* t, PRI pri);

// ---- kernel memory (pool.cpp) ---------------------------------------------------------
void* kmem_alloc(std::size_t size);
void kmem_free(void* p);

// ---- reset of each class at kernel start ------------------------------------------------
void objects_reset();
void pools_reset();

}  // namespace kernel
