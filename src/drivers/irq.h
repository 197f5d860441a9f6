/*
 * Interrupt lines and the CPU's interrupt mask.
 *
 * 160 lines: 0-31 the first vectored interrupt controller (0xd8003000),
 * 32-63 the second (0xd8010000, bit = line - 32), 64-159 the GPIO pins 0-95
 * (banks at 0xd9009000, 0xd900a000, 0xd900e000, bit = (line - 64) & 31).
 * The GPIO banks reach the first controller on its cascade inputs 10, 11
 * and 30; the pending-line decoder turns a pending cascade into the pin
 * line, so a pin's handler is defined on its own line 64 + pin.
 *
 * Drivers set a line's trigger type, request a handler with an argument,
 * and enable it. The kernel calls irq_dispatch(line) for every line that has
 * been requested; the dispatcher calls the enabled handlers of that line.
 * Up to four handlers share a line when every request asks for sharing.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IRQ_LINE_COUNT 160u
#define IRQ_MAX_HANDLERS 4u

/* Request flags. */
#define IRQF_MASK_DURING_CALL 0x1u /* the line is masked while this handler runs */
#define IRQF_SHARED 0x2u           /* the line may be shared */
#define IRQF_OPTION 0x4u           /* kept and reported only */

/* Trigger types of vic_set_type. */
#define IRQ_TYPE_RISING 0
#define IRQ_TYPE_FALLING 1
#define IRQ_TYPE_BOTH 2
#define IRQ_TYPE_LOW 3
#define IRQ_TYPE_HIGH 4

/* Vectored controllers of vic_enable_mask and friends. */
#define VIC_CONTROLLER_0 0u
#define VIC_CONTROLLER_1 1u

typedef void (*irq_handler_t)(uintptr_t arg);

typedef struct irq_slot {
  uint32_t enabled;
  uint32_t mask_during_call;
  irq_handler_t handler;
  uintptr_t arg;
} IRQ_SLOT;

typedef struct irq_line {
  uint32_t installed; /* the dispatcher is the kernel's handler of the line */
  uint32_t shared;    /* a handler was requested with IRQF_SHARED */
  uint32_t option;    /* a handler was requested with IRQF_OPTION */
  uint32_t count;     /* handlers registered */
  IRQ_SLOT slot[IRQ_MAX_HANDLERS];
  uint32_t dispatch_hi; /* dispatch count, high word */
  uint32_t dispatch_lo; /* dispatch count, low word */
} IRQ_LINE;

/* One line's statistics (irq_get_stats). flags: bit 0 some slot masks the
 * line during its call, bit 1 shared, bit 2 option. */
typedef struct irq_stats {
  uint32_t line;
  uint32_t installed;
  uint32_t flags;
  uint32_t enabled;
  uint32_t dispatch_hi;
  uint32_t dispatch_lo;
} IRQ_STATS;

/* Task context, once at start-up: clears the line table and installs the
 * interrupt-controller operations the kernel uses (pending line through
 * vic_pending_irq, ena_int/dis_int through vic_enable/vic_disable). */
void irq_table_init(void);

/* Any context. Programs the trigger type (IRQ_TYPE_*) of a line in its
 * controller or GPIO bank, with IRQs masked; another type leaves the
 * registers as they are; lines >= 160 do nothing. */
void vic_set_type(uint32_t line, int type);

/* Task context. Registers handler(arg) on line, disabled.
 * Returns 0, or
 *   -1 line >= 160 (or handler NULL),
 *   -2 the line has four handlers already ("irq %d already has %d handlers!"),
 *   -3 shared request on a line used without sharing
 *      ("irq %d was requested without sharing!"),
 *   -4 non-shared request on a line in use or once shared
 *      ("irq %d was requested with sharing!").
 * After an error nothing has changed. The first request of a line masks it
 * and defines irq_dispatch as the kernel's handler of the line. */
int request_irq(uint32_t line, uint32_t flags, irq_handler_t handler, uintptr_t arg);

/* Task context. enable_irq enables the slot of handler and unmasks the line;
 * disable_irq disables it and masks the line when no other handler of it
 * stays enabled; free_irq disables and clears the slot (the line stays
 * installed and keeps its shared flag). Nothing for a line >= 160, a NULL
 * or unregistered handler. */
void enable_irq(uint32_t line, irq_handler_t handler);
void disable_irq(uint32_t line, irq_handler_t handler);
void free_irq(uint32_t line, irq_handler_t handler);

/* Any context. Acknowledges the line's latched edge when do_ack != 0. */
void ack_irq(uint32_t line, int do_ack);

/* Interrupt context: the kernel's handler of every requested line. Calls the
 * enabled handlers; with none, prints "spurious interrupt on %d ...!" and
 * flushes the log. */
void irq_dispatch(uint32_t line);

/* Task context. Fills out[0..n-1] with the statistics of lines first ..
 * first + n - 1. Returns n, or -1 out NULL, -2 out_count < 1,
 * -3 n > out_count, -4 first > 159, -5 first + n > 160. */
int irq_get_stats(IRQ_STATS* out, int out_count, int first, int n);
/* Zeroes every line's dispatch count, with IRQs masked. */
void irq_reset_stats(void);

/* 0 for a line 0-159, -1 otherwise. */
int irq_line_valid(uint32_t line);

/* Register-level control, any context, IRQs masked around read-modify-write.
 * vic_disable of a GPIO line also acknowledges its pending edge. */
void vic_enable(uint32_t line);
void vic_disable(uint32_t line);
int vic_ackint(uint32_t line); /* returns 0 */
void vic_enable_mask(uint32_t controller, uint32_t mask);
void vic_disable_mask(uint32_t controller, uint32_t mask);
uint32_t vic_get_enabled(uint32_t controller);
/* Saves both controllers' enabled masks and disables exactly those lines;
 * vic_restore enables them again. Both return 0. */
int vic_save_and_mask(uint32_t* mask1, uint32_t* mask2);
int vic_restore(const uint32_t* mask1, const uint32_t* mask2);
/* At reset: both controllers all edge, IRQ, disabled, no latched edge. */
void vic_reset(void);

/* The line to serve now: direct inputs of the first controller, then the
 * second controller, then the pin of the GPIO bank on the lowest pending
 * cascade input; -1 when nothing can be found. Reads status only. */
int vic_pending_irq(void);

/* The CPU's I bit. They keep no state and do not nest: an enable always
 * enables. */
void cpu_irq_disable(void);
void cpu_irq_enable(void);

/* 1 while the kernel runs an interrupt (or time-event) handler, else 0. */
int in_isr(void);

/* Read-only view of a line's record (NULL for a line >= 160), for the
 * diagnostics and tests. */
const IRQ_LINE* irq_line_info(uint32_t line);

#ifdef __cplusplus
}
#endif
