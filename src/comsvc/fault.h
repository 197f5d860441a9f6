// The fault traps, the back-trace and the software watchdog monitor.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* main_task's trap set-up: enables the floating-point library's
 * division-by-zero exception (status mask 0x1f00, value 0x200) and installs
 * the diagnostics' SIGFPE handler, which ends in the floating-point
 * division trap ("--- FP DIV0 Trapped! ---", dump, halt). */
void fault_trap_init(void);
/* The start-up's name for it. */
static inline void trap_setup(void) { fault_trap_init(); }
/* The diagnostics' SIGFPE handler (the operands' bit patterns). */
void diag_sigfpe_handler(uint32_t a, uint32_t b);

/* A floating-point exception signalled with its code: prints
 * "--- SIGFPE (<name>) Trapped! ---", flushes the log and halts. */
void sigfpe_handler(int sig, uint32_t code) __attribute__((noreturn));
/* The name of a floating-point exception code ("Unknown" for any code
 * that is not exactly one of the five). */
const char* fpe_code_name(uint32_t code);

/* The APCS frame chain of ARM code from frame pointer fp (a DRAM bus
 * address): one line per frame (saved pc at fp, lr at fp-4, sp at fp-8,
 * caller's fp at fp-12). The walk stays inside the current task's stack
 * (inside DRAM when that stack is not in DRAM), needs each caller's frame
 * above the last one and stops after BACKTRACE_MAX_FRAMES frames. */
#define BACKTRACE_MAX_FRAMES 64
void backtrace(uint32_t fp, uint32_t psr);
/* backtrace with the record's fp (word 11) and cpsr (word 16). */
struct cpu_regs;
void backtrace_regs(const struct cpu_regs* regs);
/* The walk itself within [lo, hi): returns the frames printed. */
int backtrace_within(uint32_t fp, uint32_t psr, uint32_t lo, uint32_t hi);

/* The software watchdog monitor: up to ten dogs prove they are alive by
 * barking; a cyclic handler every period / 2 ms adds period / 2 to each
 * armed dog's silence and, while none has been silent for its time-out,
 * restarts the hardware watchdog with the period. A silent dog is logged
 * ("dog %d silent (%d >= %d)!"), its hook is called and the hardware
 * watchdog is left to run out. */
#define WDT_DOGS 10u
#define WDT_MIN_MS 10u

typedef void (*wdt_hook_fn)(uint32_t arg);

typedef struct wdt_dog {
  int32_t in_use;
  int32_t armed;
  uint32_t barks;
  uint32_t timeout_ms;
  uint32_t elapsed_ms;
  wdt_hook_fn hook;
  uint32_t hook_arg;
} wdt_dog_t;

/* The monitor's report: its record from enabled onward. */
typedef struct wdt_info {
  int32_t enabled;
  uint32_t period_ms;
  uint32_t wdtsets;
  wdt_dog_t dogs[WDT_DOGS];
  int32_t spare;
} wdt_info_t;

typedef struct wdt_monitor {
  int16_t cyc_id;
  wdt_info_t info;
} wdt_monitor_t;

/* Clears the record, period 10 ms. Called once by main_task at start. */
int wdt_init(void);
/* Task context. Starts (on != 0) or stops the monitor; starting a running
 * monitor leaves it running. When the kernel refuses the cyclic handler
 * the hardware watchdog is not started and the monitor stays off. */
void wdt_run(int on);
void wdt_set_period(uint32_t ms);
/* Index of the first free dog (time-out raised to 10 ms), or -1. */
int wdt_dog_alloc(uint32_t timeout_ms);
/* The operations below return -1 for an index of 10 or more, else 0. */
int wdt_dog_enable(uint32_t idx, int on);
int wdt_dog_free(uint32_t idx);
int wdt_dog_set_hook(uint32_t idx, wdt_hook_fn fn, uint32_t arg);
int wdt_dog_clear_hook(uint32_t idx);
/* Any context. */
void wdt_dog_bark(uint32_t idx);
void wdt_get_info(wdt_info_t* out);
/* The cyclic handler (exinf: the monitor record). */
void wdt_tick(intptr_t exinf);

#ifdef __cplusplus
}
#endif
