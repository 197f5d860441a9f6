// The debugger service's tables, shared by its trap side (dbg_server.cpp)
// and its command side (dbg_cmd.cpp). Internal to the service.
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/comsvc/agent/dbg_server.h"

constexpr int DBG_RING = 9;
constexpr int DBG_TRAPS = 8;
constexpr int DBG_RESUMES = 8;
constexpr int DBG_GLOG = 8;
constexpr int DBG_CALLS = 8;
constexpr uint32_t DBG_COND_BYTES = 80;

// Flags for the event task.
constexpr uint32_t DBG_FLAG_EVENTS = 0x8;
constexpr uint32_t DBG_FLAG_TICK = 0x10;
constexpr uint32_t DBG_FLAG_CALLS = 0x40;
constexpr uint32_t DBG_FLAG_STOPS = 0x80;
constexpr uint32_t DBG_FLAG_TRAPS = 0x100;
constexpr uint32_t DBG_FLAG_MORE = 0x200;

// Context flags.
constexpr uint32_t DBG_CF_RESUMABLE = 0x1;
constexpr uint32_t DBG_CF_STOP_REQ = 0x2;
constexpr uint32_t DBG_CF_BY_TRAP = 0x10000000;
constexpr uint32_t DBG_CF_BY_REQUEST = 0x20000000;
constexpr uint32_t DBG_STATE_INTERNAL = 0x80000000u;

// Trap record stages.
constexpr int DBG_TRAP_NEW = 1;
constexpr int DBG_TRAP_REPORTING = 2;
constexpr int DBG_TRAP_NO_CONTEXT = 3;
constexpr int DBG_TRAP_TO_WAITER = 4;

// How a held task goes on.
constexpr int DBG_GO_PAST = 0;
constexpr int DBG_GO_STEP_OVER = 1;  // displaced step of the trapped call
constexpr int DBG_GO_RESUME = 2;     // fetch again at pc with r0-r3

constexpr int DBG_ANY_TASK = -1;

struct dbg_step_slot {
  uint32_t addr;
  uint32_t orig;
  int thumb;
  int inserted;
};

struct dbg_context {
  int num;
  int32_t task;  // -1 any task, 0 none
  uint32_t state;
  uint32_t mode;
  uint32_t reply[2];
  uint32_t reply_largest;
  int has_reply;
  uint32_t flags;
  uint32_t regs[18];
  uint32_t last[18];
  uint32_t changed;
  dbg_step_slot step[2];
  int trap;  // the trap record that stopped it, or -1
  uint32_t stop_pc;
  uint32_t stop_kind;
};

struct dbg_break {
  int used;
  uint32_t addr;
  uint32_t orig;
  int ctx;
  int inserted;
  int thumb;
  uint32_t global;  // 0, 0x10 trace start, 0x20 trace stop
  uint32_t count;   // hit count limit (1: every hit)
  uint32_t hits;
  uint32_t cond_count;
  uint8_t conds[DBG_COND_BYTES];
  int any_task;
};

struct dbg_tracept {
  int used;
  uint32_t addr;
  uint32_t orig;
  int thumb;
  int inserted;
  uint32_t probes;
  uint32_t probe_addr[2];
  uint32_t probe_bits[2];
};

struct dbg_trap {
  int stage;  // 0 free
  ID task;
  uint32_t kind;
  T_EXCINF frame;
};

struct dbg_resume {
  int used;
  ID task;
  int how;
  uint32_t pc;
  uint32_t r[4];
};

struct dbg_event {
  int ctx;
  int code;
};

struct dbg_orig {
  int used;
  uint32_t addr;
  uint32_t word;
};

struct dbg_call {
  int used;
  ID task;
  uint32_t fn;
  uint32_t value;
  uint32_t args[4];
  uint32_t result;
  int done;
  int answered;
  uint32_t reply[2];
  uint32_t reply_largest;
  int has_reply;
};

struct dbg_state {
  int connected;
  dbg_context ctx[DBG_CONTEXTS];
  uint32_t regs0[38];
  uint32_t changed0[6];
  uint16_t stopped;
  uint16_t steps_inserted;
  uint32_t step_mode;
  int any_ctx;
  uint32_t max_reply;
  int lock_sem, ring_sem, wake_sem;
  ID event_task, server_task;
  int cyc;
  void (*halt_hook)(void);
  uint32_t flags;
  dbg_event ring[DBG_RING];
  uint32_t ring_read, ring_write, ring_count;
  dbg_trap traps[DBG_TRAPS];
  dbg_resume resume[DBG_RESUMES];
  dbg_break bp[DBG_BREAKPOINTS];
  dbg_tracept tp[DBG_TRACEPOINTS];
  uint32_t side[DBG_SIDE_ENTRIES];
  uint32_t side_addr[DBG_SIDE_ENTRIES];
  uint32_t side_orig[DBG_SIDE_ENTRIES];
  dbg_orig origs[DBG_BREAKPOINTS + DBG_TRACEPOINTS + 2 * DBG_CONTEXTS];
  uint32_t glog[DBG_GLOG][2];
  uint32_t glog_count, glog_read;
  int glog_waiting;
  uint32_t glog_reply[2];
  uint32_t glog_largest;
  int exc_waiting;
  uint32_t exc_reply[2];
  uint32_t exc_largest;
  dbg_call calls[DBG_CALLS];
  uint32_t stepping_addr;
  int locked;       // requests refused until 0x210000
  int memory_busy;  // a memory command runs (hook 5)

  bool arm_orig_known(uint32_t addr, uint32_t* orig) const;
  void remember_arm_orig(uint32_t addr, uint32_t word);
  void forget_arm_orig(uint32_t addr);
};

extern dbg_state g_dbg;

// Code access: 0 or -1 (not code the agent may change).
int dbg_code_read(uint32_t addr, int thumb, uint32_t* value);
int dbg_code_write(uint32_t addr, int thumb, uint32_t value);
int dbg_read_word(uint32_t addr, uint32_t* value);

// Writes the trap an address's uses give it (or its original back).
int dbg_rebuild(uint32_t addr);
int dbg_rebuild_without(uint32_t addr);
uint32_t dbg_trap_info(uint32_t addr, int thumb);
int dbg_insert_break(int i);
void dbg_remove_break(int i);
int dbg_insert_step(int ctx, int slot);
void dbg_remove_steps(int ctx);

void dbg_ring_put(int ctx, int code);
void dbg_wake(uint32_t flag);
int dbg_resume_task(ID task, const dbg_resume& how);
void dbg_lock();
void dbg_unlock();

// Command side, for the event task.
void dbg_send_stop_report(int ctx, int code);
void dbg_send_exception(const dbg_trap& t);
void dbg_send_calls();
void dbg_answer_glog();
void dbg_clear_all();
