/*
 * The kernel kit's configuration and target-dependent interface: what the
 * firmware's start-up hands the kernel (static objects, initialisers, its
 * memory), the hooks it may install (dispatch and interrupt accounting,
 * task creation, assertion and panic output, task names for reports), the
 * interrupt-controller operations, and the implementation-defined
 * reference extensions the diagnostics read.
 */
#pragma once

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A statically created task: created with id `tskid` before dispatching
 * starts; TA_ACT in the packet starts it. */
typedef struct kernel_task_cfg {
  ID tskid;
  T_CTSK ctsk;
} KERNEL_TASK_CFG;

typedef void (*KERNEL_INIRTN)(void);

typedef struct kernel_config {
  /* Initialisers run in order before the static objects are created. */
  const KERNEL_INIRTN* inirtn;
  UINT inirtn_cnt;
  const KERNEL_TASK_CFG* tasks;
  UINT task_cnt;
  /* The kernel's own memory (stacks, queue and pool areas of objects
     * created without a caller-supplied area): a DRAM range by bus address. */
  UW mem_base;
  UW mem_size;
} KERNEL_CONFIG;

/* Starts the kernel: clears every control block, runs the initialisers,
 * creates the static objects and starts dispatching. Never returns. A
 * static object that cannot be created is a panic. */
void kernel_start(const KERNEL_CONFIG* cfg) __attribute__((noreturn));

/* Hooks the firmware may install; any of them may be NULL. */
typedef struct kernel_hooks {
  /* Task switch: next and previous task id, 0 for the idle state. */
  void (*dispatch)(ID next, ID prev);
  /* Around every interrupt handler call, with the line number. */
  void (*irq_enter)(UINT line);
  void (*irq_exit)(UINT line);
  /* A task was created (stack bottom and size as the kernel keeps them). */
  void (*task_created)(ID tskid, const T_CTSK* pk_ctsk, VP stk, SIZE stksz);
  /* The kernel's own text output (panics, assertions). Without a hook it
     * goes to the simulator's error stream. */
  void (*syslog)(const char* text);
  /* A failed context assertion of a service (assertion mode on); the
     * hook is expected not to return. */
  void (*assert_fail)(const char* file, int line);
  /* Task names for the kernel's reports. */
  const char* (*task_name)(ID tskid);
} KERNEL_HOOKS;

void kernel_set_hooks(const KERNEL_HOOKS* hooks);

/* The interrupt controller as the kernel drives it. pending() gives the
 * lowest pending enabled line (0..TMAX_INTNO) or -1. enable/disable mask
 * and unmask one line. Without operations of the firmware's own, the
 * kernel drives the two vectored controllers for lines 0-63 and the
 * interrupt masks of the GPIO banks for lines 64-159, at the addresses of
 * src/arch/soc_map.h. */
typedef struct kernel_intc_ops {
  INT (*pending)(void);
  void (*enable)(INTNO line);
  void (*disable)(INTNO line);
} KERNEL_INTC_OPS;

void kernel_set_intc(const KERNEL_INTC_OPS* ops);

/* Assertion mode: services check their context and report failures
 * through the assert_fail hook. */
void kernel_set_assert(BOOL on);
BOOL kernel_assert_on(void);

/* 1 while the kernel runs an interrupt handler, else 0. */
BOOL kernel_in_isr(void);

/* The system time (as get_tim gives it) for code that runs inside the
 * kernel's hooks or in any context: no context check, no dispatch. */
void kernel_time(SYSTIM* p_systim);

/* The CPU exception information handed to a CPU exception handler
 * (void handler(EXCNO excno, const T_EXCINF *info)). */
typedef struct t_excinf {
  UW r[13];
  UW sp;
  UW lr;
  UW pc;
  UW spsr;
  UW fault_address;
} T_EXCINF;

/* Task information beyond T_RTSK, for the diagnostics. */
typedef struct t_rtsk_ext {
  ATR tskatr;
  VP_INT exinf;
  FP task;
  PRI itskpri;
  SIZE stksz;
  VP stk;      /* lowest address of the task's stack */
  VP stk_top;  /* initial stack pointer */
  VP saved_sp; /* stack pointer at the task's last switch */
  UW switches; /* times the task was dispatched */
} T_RTSK_EXT;

ER kernel_ref_tsk_ext(ID tskid, T_RTSK_EXT* pk);

/* A variable-size pool's area and its free blocks, for the diagnostics'
 * pool dumps. Blocks are reported in address order. */
typedef struct t_rmpl_ext {
  VP start;  /* lowest address of the pool's area */
  SIZE size; /* bytes of the area the pool manages */
} T_RMPL_EXT;

typedef struct t_mpl_blk {
  VP start;
  SIZE size;
} T_MPL_BLK;

ER kernel_ref_mpl_ext(ID mplid, T_RMPL_EXT* pk);
/* Writes up to max free blocks; returns the number of free blocks (which
 * may exceed max), or a negative error code. */
ER_UINT kernel_mpl_free_blocks(ID mplid, T_MPL_BLK* blks, UINT max);

/* Ready queue in dispatch order, and the number of ids written. */
INT kernel_ready_list(ID* ids, INT max);

#ifdef __cplusplus
}

/* The CPU lock for the length of a scope, taken with the service of the
 * caller's context (iloc_cpu in a handler, loc_cpu in a task) or of the
 * context named. `locked` says whether it was taken: a service called in
 * the wrong context refuses (E_CTX) and the guard then releases nothing.
 * release() ends the lock early, again() takes it anew. */
class KernelCpuLock {
 public:
  KernelCpuLock() : KernelCpuLock(kernel_in_isr() != FALSE) {}
  explicit KernelCpuLock(bool in_handler) : handler_(in_handler) { again(); }
  ~KernelCpuLock() { release(); }
  KernelCpuLock(const KernelCpuLock&) = delete;
  KernelCpuLock& operator=(const KernelCpuLock&) = delete;

  void again() { locked = (handler_ ? iloc_cpu() : loc_cpu()) == E_OK; }
  void release() {
    if (locked) handler_ ? iunl_cpu() : unl_cpu();
    locked = false;
  }

  bool locked = false;

 private:
  bool handler_;
};
#endif
