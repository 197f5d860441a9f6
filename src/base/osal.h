// The OS abstraction layer: a narrow view of the kernel for the debug and
// device code, with every kernel error folded into OSAL_ERROR, and the
// task creator with stacks of its own (abs_prktask).
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "kernel_port.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OSAL_ERROR (-100)

/* The kernel port's dispatch flag word set to 1 (between loc_cpu and
 * unl_cpu); the application's main task sets it once before its start-up. */
void sched_lock_flag(void);
#define ABS_PRKTASK_SLOTS 16

/* 0 or OSAL_ERROR. Task context unless named i... (handler context). */
int osal_task_sleep(void);                           /* tslp_tsk(TMO_FEVR) */
int osal_task_wakeup(int16_t id);                    /* wup_tsk */
int osal_task_iwakeup(int16_t id);                   /* iwup_tsk */
int osal_sem_wait(int16_t id);                       /* wai_sem */
int osal_sem_signal(int16_t id);                     /* sig_sem */
int osal_sem_isignal(int16_t id);                    /* isig_sem */
int osal_task_start(int16_t id);                     /* act_tsk */
int osal_task_terminate(int16_t id);                 /* ter_tsk */
void osal_task_exit(void) __attribute__((noreturn)); /* ext_tsk */

/* The new id, or the kernel's error. Attribute 0 (FIFO). */
int osal_sem_create(uint32_t initial, uint32_t maximum);
/* The kernel's result. */
int osal_sem_delete(int16_t id);

/* The running task's id (the interrupted one in a handler), 0 when no task
 * runs. Any context. */
int16_t osal_get_tid(void);

/* A cyclic handler calling handler(0) every period ms from phase 0, started
 * at once when start is nonzero: the new id or the kernel's error. */
int osal_cyc_create(int start, void (*handler)(VP_INT), uint32_t period);
int osal_cyc_start(int16_t id);  /* sta_cyc: kernel result */
int osal_cyc_stop(int16_t id);   /* stp_cyc */
int osal_cyc_delete(int16_t id); /* del_cyc */

/* def_inh / def_exc with attribute 0: the kernel's result. */
int osal_def_inh(uint32_t line, void (*handler)(UINT line));
int osal_def_exc(uint32_t number, void (*handler)(EXCNO number, const T_EXCINF* info));

/* Creates a task with a stack of stack_size bytes taken (without waiting)
 * from memory pool 1, started at once when start is nonzero, and names it
 * "abs_prktask". Returns the id (> 0); -1 when all 16 slots are in use or
 * the stack cannot be had; the kernel's error of acre_tsk (the stack is
 * then given back). Task context. */
int abs_prktask(int start, void (*entry)(VP_INT), int priority, uint32_t stack_size);

/* Deletes a task made by abs_prktask (it must be dormant) and frees its
 * stack: 0; -1 when no slot holds id; the kernel's error of del_tsk (the
 * slot is then kept). Task context. */
int abs_prktask_delete(int id);

/* Forgets every slot, as a fresh boot finds them (the tasks and stacks of
 * an earlier boot are gone with its kernel). */
void abs_prktask_forget(void);

#ifdef __cplusplus
}
#endif
