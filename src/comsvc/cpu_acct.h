// Task and interrupt time accounting, for profiling on the device.
//
// The kernel calls three hooks: at every task switch, and around every
// interrupt handler. Task time is counted in milliseconds of the kernel's
// system time; interrupt time with the free-running down-counter of timer 2
// (0xd900b010, counting at the APB clock), kept in scaled ticks so that the
// hook needs no division. Interrupt time is not charged to the interrupted
// task. Lines 12, 13 and 14 (the timers) are not accounted.
//
// One live record and one snapshot copy: readers print from the snapshot
// while the live record keeps counting. The hooks run with interrupts
// masked and take no lock; the getters may read a value one update old.
#pragma once

#include <cstdint>

#include "src/arch/soc_map.h"

enum : uint32_t {
  CPU_ACCT_TASKS = 97,  // task ids 0 (idle) to 96
  CPU_ACCT_IRQS = 160,
  CPU_ACCT_TIMER_BASE = SOC_TIMER_BASE,
  CPU_ACCT_COUNTER = CPU_ACCT_TIMER_BASE + 0x10,  // timer 2 count
  CPU_ACCT_RELOAD = CPU_ACCT_TIMER_BASE + 0x14,   // timer 2 reload
};

struct CPU_ACCT_TASK {
  uint32_t wraps;  // times ms wrapped
  uint32_t ms;
};

struct CPU_ACCT_IRQ {
  uint32_t start;  // counter value at entry
  uint32_t wraps;  // times `time` wrapped
  uint32_t time;   // scaled counter ticks
  uint32_t count;
};

struct CPU_ACCT {
  uint32_t cur_task;            // running task id, 0 idle
  uint32_t mark;                // system time (ms, low word) when its time started; 0 inside a handler
  uint32_t start_hi, start_lo;  // system time at the last reset
  uint32_t snap_time;           // system time of the snapshot (in the snapshot copy)
  CPU_ACCT_TASK task[CPU_ACCT_TASKS];
  CPU_ACCT_IRQ irq[CPU_ACCT_IRQS];
  uint32_t scale;    // 1000 / (APB clock in MHz)
  float correction;  // scaled ticks -> microseconds
  uint32_t period;   // counter reload (0: counts through 2^32)
};

// The system time in milliseconds as the hooks read it (must be safe in the
// dispatcher and in handlers): the high and low words.
typedef void (*cpu_acct_clock_fn)(uint32_t* hi, uint32_t* lo);

// Clears the live record, records the start time, computes scale and
// correction from the APB clock and reads timer 2's reload value (the
// counter's period). Once at kernel start, before the hooks are installed.
void cpu_acct_init_clock(uint32_t apb_hz, cpu_acct_clock_fn clock);
// The same with the APB clock the HAL reports.
void cpu_acct_init(cpu_acct_clock_fn clock);

// Kernel hooks.
void cpu_acct_task_switch(uint32_t next, uint32_t prev);
void cpu_acct_irq_enter(uint32_t line);
void cpu_acct_irq_exit(uint32_t line);

void cpu_acct_snapshot();
// Clears the task and interrupt tables and restarts the elapsed time (the
// current task and its mark are kept).
void cpu_acct_reset();

// Live getters; 0, or -1 for an id or line out of range.
int cpu_acct_task_ms(uint32_t id, uint32_t* out);
int cpu_acct_irq_ms(uint32_t line, uint32_t* out);
uint32_t cpu_acct_irq_count(uint32_t line);
uint32_t cpu_acct_elapsed();  // ms since the last reset
// Snapshot getters.
int cpu_acct_task_ms_snap(uint32_t id, uint32_t* out);
int cpu_acct_irq_ms_snap(uint32_t line, uint32_t* out);
uint32_t cpu_acct_irq_count_snap(uint32_t line);
uint32_t cpu_acct_elapsed_snap();  // ms from the last reset to the snapshot

// The whole live and snapshot records (the shell's listings).
const CPU_ACCT* cpu_acct_live();
const CPU_ACCT* cpu_acct_snap();

// The task and interrupt statistics of a fresh snapshot, a line at a time
// (without line ends): "----- Task Statistics -----", a line per task that
// exists and is not dormant (id, milliseconds, share of the elapsed time in
// tenths of a per cent, name), "----- ISR Statistics -----", a line per
// interrupt line that ran, the elapsed time and the time no line accounts
// for. The shell's `ps profile` and the system command 0xb0001032 print it.
typedef void (*cpu_acct_line_fn)(void* ctx, const char* line);
void cpu_acct_report(cpu_acct_line_fn emit, void* ctx);

// Marks a new task's stack: 0xdeadbeaf at the lowest word of each tenth
// (ten marks, size / 10 apart, from the lowest address up). -1 for a stack
// under 40 bytes (no marks), else 0.
int task_stack_mark(void* stack_low, uint32_t size);

// The names the debug shell uses.
inline void prof_snapshot() { cpu_acct_snapshot(); }
inline void prof_reset() { cpu_acct_reset(); }
inline uint32_t prof_elapsed() { return cpu_acct_elapsed_snap(); }
inline int prof_task_time(uint32_t id, uint32_t* out) { return cpu_acct_task_ms_snap(id, out); }
inline int prof_task_time_live(uint32_t id, uint32_t* out) { return cpu_acct_task_ms(id, out); }
inline int prof_irq_time(uint32_t line, uint32_t* out) { return cpu_acct_irq_ms_snap(line, out); }
inline uint32_t prof_irq_count(uint32_t line) { return cpu_acct_irq_count_snap(line); }
inline void prof_irq_enter(uint32_t line) { cpu_acct_irq_enter(line); }
inline void prof_irq_exit(uint32_t line) { cpu_acct_irq_exit(line); }
