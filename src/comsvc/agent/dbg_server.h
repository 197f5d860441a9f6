/*
 * The debug agent's debugger service on port 1 "DBG": debug contexts
 * bound to tasks, breakpoints, step traps and trace points written as trap
 * instructions into code, stop reports, register access, memory access
 * and function calls in helper tasks. The server task (priority 5) takes
 * the host's requests; the event task (priority 1) stops trapping tasks,
 * reports them and runs the periodic work (the trace recorder's events,
 * the global-breakpoint log).
 *
 * On this core code runs as code stubs reached with arch_call_code (the
 * HAL's entries, image entries): those are the addresses where a trap
 * instruction takes effect. A trap met by a call brings the calling task
 * to dbg_exception_hook; when it goes on, the agent puts the original
 * instruction back, performs the call for the task and re-inserts the trap
 * (a displaced step), because the core has no ARM successor instruction
 * to trap after a stub. Step traps given by the host act the same way:
 * they stop the task at the next trapped call. Traps written anywhere else
 * are kept in memory but never met.
 *
 * Trap instruction: ARM 0xe6000011 | information bits (a trap when
 * (word AND 0xfe000091) = 0xe6000011); Thumb 0xde01 | index << 3 with the
 * information in a 64-entry side table (a trap when (halfword AND 0xfe03)
 * = 0xde01).
 */
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "kernel_port.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DBG_PORT 1u
#define DBG_CONTEXTS 9
#define DBG_BREAKPOINTS 32
#define DBG_TRACEPOINTS 16
#define DBG_SIDE_ENTRIES 64
#define DBG_ID_WORD 0x56444247u /* "VDBG": the agent identification word */

/* Information bits of a trap. */
#define DBG_TRAP_BREAK 0x2u
#define DBG_TRAP_REARM 0x4u
#define DBG_TRAP_TRACE 0x8u
#define DBG_TRAP_STEP 0x20u
#define DBG_TRAP_GLOBAL 0x40u
#define DBG_TRAP_COND 0x100u
#define DBG_TRAP_COUNT 0x200u
#define DBG_TRAP_ANY_TASK 0x01000000u
#define DBG_ARM_TRAP 0xe6000011u
#define DBG_THUMB_TRAP 0xde01u

/* Context states. */
#define DBG_RUNNING 1u
#define DBG_STOPPED 2u
#define DBG_RELEASED 4u

/* Status codes. */
#define DBG_EFAIL (-1)
#define DBG_ESHORT (-2)
#define DBG_EUNKNOWN (-3)
#define DBG_ESTOPPED (-4)
#define DBG_EOWN (-5)
#define DBG_ENOTASK (-6)
#define DBG_ENOTRUN (-8)
#define DBG_EPRIO (-9)

/* 1 when the word (ARM) or halfword (Thumb) is one of the agent's traps. */
int dbg_is_trap(uint32_t word, int thumb);

/* The service task (priority 5) and the event task (priority 1). */
void dbg_server(VP_INT unused);
void dbg_event_task(VP_INT unused);

/* The agent's hook for CPU exceptions 1-4 (kind = exception number), run
 * in the trapping task. 0 when the debugger took the exception (the task
 * went on as the host decided), -1 when it did not (not a task, no host
 * connected, no free record). */
int dbg_exception_hook(unsigned kind, const T_EXCINF* info);

/* 1 once a host debugger connected (command 16) and until a reset. */
int dbg_connected(void);

/* For tests and the camcorder build: the halt hook of command 21. */
void dbg_set_halt_hook(void (*hook)(void));

#ifdef __cplusplus
}
#endif
