// Processor exceptions and division traps. Every one of them is fatal: the
// registers at the fault are saved in the cause's dump area, printed
// through the kernel log, the log is flushed to the console and the
// processor stops.
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "kernel_port.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Dump areas, one per cause, in this order. */
enum exc_area_index {
  EXC_AREA_UNDEF = 0,
  EXC_AREA_SWI = 1,
  EXC_AREA_PABT = 2,
  EXC_AREA_DABT = 3,
  EXC_AREA_RESERVED = 4,
  EXC_AREA_DIV0 = 5,
  EXC_AREA_FPDIV0 = 6,
  EXC_AREA_COUNT = 7
};

#define EXC_AREA_BYTES 256u
#define EXC_REGS 17u /* r0-r12, sp, lr, return address, SPSR */

/* Each area: r0 to r12 of the interrupted code, its sp and lr, the return
 * address of the exception (unadjusted) and the interrupted SPSR; then the
 * fault address, the fault status register and the task that ran (0: none);
 * the rest of the 256 bytes is not written. */
extern uint32_t exc_dump_area[EXC_AREA_COUNT][EXC_AREA_BYTES / 4];

/* The handlers for def_exc numbers 0 to 5. The reset handler prints its
 * line and returns; the others save the registers into their area, print
 * their banner and the register dump, flush the log and halt. */
void exc_reset_handler(EXCNO excno, const T_EXCINF* info);
void exc_undef_handler(EXCNO excno, const T_EXCINF* info);
void exc_swi_handler(EXCNO excno, const T_EXCINF* info);
void exc_prefetch_handler(EXCNO excno, const T_EXCINF* info);
void exc_abort_handler(EXCNO excno, const T_EXCINF* info);
void exc_reserved_handler(EXCNO excno, const T_EXCINF* info);

/* A guarded access: between exc_guard_begin and exc_guard_end, a data
 * abort raised by the calling task is recorded and the access continues
 * (a read gives 0) instead of taking the fatal path; any other abort is
 * fatal as always. exc_guard_end returns 1 (and the fault address) when an
 * abort was caught. One guard at a time; exc_guard_begin returns -1 when
 * another task holds it. */
int exc_guard_begin(void);
int exc_guard_end(uint32_t* fault_address);

/* Defines the six handlers above with def_exc (attribute 0) for exception
 * numbers 0 to 5. Task context. Returns 0, or the first kernel error. */
ER exc_handlers_install(void);

/* Division by zero. The firmware's integer division helpers below enter
 * trap_div0_entry with the operands as the run-time's division would hold
 * them in r0 and r1; the floating-point library's division enters
 * trap_fpdiv0_entry. Both save the registers into their area, print
 * "--- DIV0 Trapped! ---" or "--- FP DIV0 Trapped! ---" and the dump,
 * flush and halt. */
void trap_div0_entry(uint32_t r0, uint32_t r1) __attribute__((noreturn));
void trap_fpdiv0_entry(uint32_t r0, uint32_t r1) __attribute__((noreturn));

/* Integer division as the run-time does it; a divisor of 0 traps (the
 * host compiler's own '/' is not trapped, so code that divides by a value
 * that may be 0 uses these). div_s32(INT32_MIN, -1) is INT32_MIN and
 * mod_s32(INT32_MIN, -1) is 0, as the core's run-time gives them. */
uint32_t div_u32(uint32_t dividend, uint32_t divisor);
uint32_t mod_u32(uint32_t dividend, uint32_t divisor);
int32_t div_s32(int32_t dividend, int32_t divisor);
int32_t mod_s32(int32_t dividend, int32_t divisor);

/* The floating-point library's status word: exception enables in bits 8 to
 * 12 (invalid, division by zero, overflow, underflow, inexact), the sticky
 * flags of the same exceptions in bits 0 to 4. fp_status_set changes the
 * bits of mask to those of value and returns the previous word. */
#define FP_STATUS_ENABLES 0x1f00u
#define FP_STATUS_DZE 0x200u /* division by zero raises SIGFPE */
#define FP_STATUS_DZC 0x002u /* a division by zero happened */
uint32_t fp_status_set(uint32_t mask, uint32_t value);
uint32_t fp_status_get(void);

/* The handler the floating-point library calls for an enabled exception
 * (SIGFPE), with the operands' bit patterns; NULL removes it. */
typedef void (*fp_sigfpe_fn)(uint32_t a, uint32_t b);
void fp_sigfpe_install(fp_sigfpe_fn handler);

/* Floating-point division as the floating-point library does it: a divisor
 * of 0 (either sign) sets the sticky flag and, with the division-by-zero
 * exception enabled and a SIGFPE handler installed, calls the handler with
 * the operands' bit patterns; otherwise it gives the IEEE 754 result. */
float div_f32(float dividend, float divisor);
/* Shorthands: enable the division-by-zero exception with trap_fpdiv0_entry
 * as the handler, or disable it and remove the handler; armed means the
 * exception is enabled and a handler is installed. */
void fp_div0_trap_arm(int on);
int fp_div0_trap_armed(void);

/* Masks interrupts and stops the processor for good. */
void system_halt(void) __attribute__((noreturn));
/* The same stop by the name the fault handlers use. */
static inline void cpu_halt(void) __attribute__((noreturn));
static inline void cpu_halt(void) { system_halt(); }

/* The saved registers of a fault: the first EXC_REGS words of a dump area. */
typedef struct cpu_regs {
  uint32_t w[EXC_REGS]; /* r0-r12, sp, lr, return address, cpsr (saved status) */
} cpu_regs;

/* Prints "Oops: CPU Exception!" and the 17 saved words with the decoded
 * flags, interrupt masks and processor mode. */
void cpu_regs_dump(const cpu_regs* regs);
/* The record of dump area `area` (exc_area_index). */
void cpu_regs_of_area(unsigned area, cpu_regs* out);

/* The division traps once their entry has saved the registers: banner
 * ("--- DIV0 Trapped! ---" / "--- FP DIV0 Trapped! ---"), the dump of the
 * cause's record, flush, halt. */
void div0_trap_handler(void) __attribute__((noreturn));
void fpdiv0_trap_handler(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
