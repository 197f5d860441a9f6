// The shell's windows onto the kernel: ps, kill, suspend, resume, nice,
// sysmon, and the kernel-object dumps to the kernel log.
#include <stdlib.h>
#include <string.h>

#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/comsvc/fault.h"
#include "src/comsvc/mpl_dump.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/base/task_name.h"
#include "src/comsvc/cpu_acct.h"
#include "src/drivers/irq.h"
#include "src/drivers/wdt.h"

namespace {

constexpr uint32_t kStackMarker = 0xdeadbeafu;
constexpr int kIrqLines = 160;  // lines 0..159

struct WaitName {
  unsigned bit;
  const char* short_name;
  const char* long_name;
};
constexpr WaitName kWaitNames[] = {
    {TTW_SLP, "SLEEP", "sleeping"},      {TTW_DLY, "DELAYED", "delayed"},    {TTW_SEM, "WAIT_SEM", "semaphore"},
    {TTW_FLG, "WAIT_FLG", "eventflag"},  {TTW_SDTQ, "WAIT_SDTQ", "senddtq"}, {TTW_RDTQ, "WAIT_RDTQ", "recvdtq"},
    {TTW_MBX, "WAIT_MBX", "mailbox"},    {TTW_MTX, "WAIT_MTX", "mutex"},     {TTW_SMBF, "WAIT_SMBF", "sendmbuf"},
    {TTW_RMBF, "WAIT_RMBF", "recvmbuf"}, {TTW_CAL, "WAIT_CAL", "call"},      {TTW_ACP, "WAIT_ACP", "accept"},
    {TTW_RDV, "WAIT_RDV", "terminate"},  {TTW_MPF, "WAIT_MPF", "fixedmem"},  {TTW_MPL, "WAIT_MPL", "varmem"},
};

const WaitName* lowest_wait(unsigned wait) {
  for (const WaitName& w : kWaitNames)
    if (wait & w.bit) return &w;
  return nullptr;
}

const char* long_state_name(unsigned s) {
  if (s & TTS_RUN) return "RUNNING";
  if (s & TTS_RDY) return "READY";
  if ((s & TTS_WAI) && (s & TTS_SUS)) return "WAITING-SUSPENDED";
  if (s & TTS_WAI) return "WAITING";
  if (s & TTS_SUS) return "SUSPENDED";
  if (s & TTS_DMT) return "DORMANT";
  return "UNKNOWN";
}

// A task that ps lists: existing, not dormant, with a short state name.
bool listed(ID id, T_RTSK* r, const char** name) {
  if (ref_tsk(id, r) != E_OK || (r->tskstat & TTS_DMT)) return false;
  *name = task_state_name(r->tskstat, r->tskwait);
  return *name != nullptr;
}

// Stack level 0..10: 9 - k for the highest tenth k whose marker still
// stands, 10 when none does.
int stack_level(const T_RTSK_EXT& x) {
  const uint32_t size = static_cast<uint32_t>(x.stksz);
  if (size < 40 || !x.stk_top) return 10;
  const uint32_t tenth = size / 10;
  const uint8_t* bottom = static_cast<const uint8_t*>(x.stk_top) - size;
  for (int k = 9; k >= 0; --k) {
    uint32_t w = 0;
    memcpy(&w, bottom + static_cast<uint32_t>(k) * tenth, 4);
    if (w == kStackMarker) return 9 - k;
  }
  return 10;
}

// An address as the listings show it: the bus address of memory in DRAM,
// 0 for none or for memory outside DRAM.
unsigned ptr_word(const void* p) { return p ? static_cast<unsigned>(dram_bus(p)) : 0u; }

void ps_tasks(tsrsh_env* env, bool stacks) {
  if (stacks) {
    shell_printf(env, " ID  PRI      STAT ACT WUP SUS");
    shell_printf(env, "    STKSIZE  STKUSED    STKPTR    STKADR");
    shell_printf(env, "  STKLVL");
    shell_printf(env, "\n");
  } else {
    shell_printf(env, " ID  PRI      STAT ACT WUP SUS  ");
    shell_printf(env, "NAME");
    shell_printf(env, "\n");
  }
  for (ID id = 1; id <= TMAX_TSKID; ++id) {
    T_RTSK r{};
    const char* st = nullptr;
    if (!listed(id, &r, &st)) continue;
    if (!stacks) {
      shell_printf(env, "%3d%5d%10s%4d%4d%4d  %s\n", id, r.tskpri, st, r.actcnt, r.wupcnt, r.suscnt, task_get_name(id));
      continue;
    }
    T_RTSK_EXT x{};
    kernel_ref_tsk_ext(id, &x);
    const unsigned top = ptr_word(x.stk_top);
    const unsigned sp = ptr_word(x.saved_sp);
    const uint32_t used =
        static_cast<uint32_t>(static_cast<const uint8_t*>(x.stk_top) - static_cast<const uint8_t*>(x.saved_sp));
    shell_printf(env, "%3d%5d%10s%4d%4d%4d   %8d %8d  %.8x  %.8x   %d/%d\n", id, r.tskpri, st, r.actcnt, r.wupcnt,
                 r.suscnt, static_cast<int>(x.stksz), static_cast<int>(used), sp, top, stack_level(x), 10);
  }
}

void ps_irq(tsrsh_env* env) {
  static IRQ_STATS stats[kIrqLines];
  const int n = irq_get_stats(stats, kIrqLines, 0, kIrqLines);
  shell_printf(env, " IRQ  FLAG  ACTIVE     COUNT\n");
  for (int i = 0; i < n; ++i) {
    if (!stats[i].installed) continue;
    shell_printf(env, "%4d  0x%.2x%8d%10d\n", static_cast<int>(stats[i].line), static_cast<unsigned>(stats[i].flags),
                 static_cast<int>(stats[i].enabled), static_cast<int>(stats[i].dispatch_lo));
  }
}

void profile_line(void* ctx, const char* line) { shell_printf(static_cast<tsrsh_env*>(ctx), "%s\n", line); }

void ps_profile(tsrsh_env* env) { cpu_acct_report(profile_line, env); }

void ps_usage(tsrsh_env* env, const char* a0) {
  shell_printf(env, "Usage: %s [tsk|sem|flg|dtq|mbx|mtx|mpf|mpl|cyc|alm|os]\n", a0);
  shell_printf(env, "       %s tskstk - Task stack info\n", a0);
  shell_printf(env, "       %s irq - IRQ info\n", a0);
  shell_printf(env, "       %s irq_reset - Reset IRQ statistics\n", a0);
  shell_printf(env, "       %s profile - profler result\n", a0);
  shell_printf(env, "       %s profile_reset - Reset profiler stats\n", a0);
}

int mpl_dump_free_() {
  mpl_dump_free();
  return 0;
}

int mpl_dump_used_() {
  mpl_dump_used();
  return 0;
}

struct Dump {
  const char* option;
  int (*fn)(void);
};
constexpr Dump kDumps[] = {
    {"sem", rtos_dump_sem}, {"flg", rtos_dump_flg}, {"dtq", rtos_dump_dtq},  {"mbx", rtos_dump_mbx},
    {"mtx", rtos_dump_mtx}, {"mpf", rtos_dump_mpf}, {"mpl", mpl_dump_free_}, {"umpl", mpl_dump_used_},
    {"cyc", rtos_dump_cyc}, {"alm", rtos_dump_alm}, {"os", rtos_dump_os},
};

// Reads a task id; a tid of 0 (the calling task, and what a word that is
// no number reads as) is refused: the command would act on the shell.
bool task_id_arg(tsrsh_env* env, int argc, char** argv, ID* tid) {
  if (argc != 2) {
    shell_printf(env, "Usage: %s [tid]\n", argv[0]);
    return false;
  }
  *tid = static_cast<int16_t>(atoi(argv[1]));
  if (*tid == 0) {
    shell_printf(env, "%s: illegal ID!\n", argv[0]);
    return false;
  }
  return true;
}

struct TaskOp {
  ER (*service)(ID);
  const char* done;  // for E_OK
  bool ctx, iluse, qovr;
};

int32_t task_command(tsrsh_env* env, int argc, char** argv, const TaskOp& op) {
  ID tid = 0;
  if (!task_id_arg(env, argc, argv, &tid)) return argc != 2 ? -1 : E_ID;
  const ER er = op.service(tid);
  switch (er) {
    case E_OK: shell_printf(env, op.done, argv[0], tid); break;
    case E_ID: shell_printf(env, "%s: illegal ID!\n", argv[0]); break;
    case E_CTX:
      if (op.ctx) shell_printf(env, "%s: context error!\n", argv[0]);
      break;
    case E_ILUSE:
      if (op.iluse) shell_printf(env, "%s: illegal use!\n", argv[0]);
      break;
    case E_OBJ: shell_printf(env, "%s: object state error!\n", argv[0]); break;
    case E_NOEXS: shell_printf(env, "%s: does not exist!\n", argv[0]); break;
    case E_QOVR:
      if (op.qovr) shell_printf(env, "%s: queue overflow!\n", argv[0]);
      break;
    default: break;
  }
  return er;
}

void dump_heading(const char* h) {
  printk("%s", h);
  char dashes[40];
  const size_t n = strlen(h) < sizeof dashes - 1 ? strlen(h) : sizeof dashes - 1;
  memset(dashes, '-', n);
  dashes[n] = '\0';
  printk("%s", dashes);
}

}  // namespace

const char* task_state_name(unsigned state, unsigned wait) {
  if (state & TTS_RUN) return "RUNNING";
  if (state & TTS_RDY) return "READY";
  if (state & TTS_WAI) {
    const WaitName* w = lowest_wait(wait);
    if (w) return w->short_name;
  }
  if (state & TTS_SUS) return "SUSPEND";
  if (state & TTS_DMT) return "DORMANT";
  return nullptr;
}

int32_t cmd_ps(tsrsh_env* env, int argc, char** argv) {
  if (argc > 2) {
    ps_usage(env, argv[0]);
    return -1;
  }
  const char* opt = argc == 2 ? argv[1] : "tsk";
  if (strcmp(opt, "tsk") == 0)
    ps_tasks(env, false);
  else if (strcmp(opt, "tskstk") == 0)
    ps_tasks(env, true);
  else if (strcmp(opt, "irq") == 0)
    ps_irq(env);
  else if (strcmp(opt, "irq_reset") == 0)
    irq_reset_stats();
  else if (strcmp(opt, "profile") == 0)
    ps_profile(env);
  else if (strcmp(opt, "profile_reset") == 0)
    prof_reset();
  else {
    for (const Dump& d : kDumps) {
      if (strcmp(opt, d.option) == 0) {
        d.fn();
        return 0;
      }
    }
    ps_usage(env, argv[0]);
    return -2;
  }
  return 0;
}

int32_t cmd_kill(tsrsh_env* env, int argc, char** argv) {
  return task_command(env, argc, argv, TaskOp{ter_tsk, "%s: %d killed\n", false, true, false});
}

int32_t cmd_suspend(tsrsh_env* env, int argc, char** argv) {
  return task_command(env, argc, argv, TaskOp{sus_tsk, "%s: %d suspended\n", true, false, true});
}

int32_t cmd_resume(tsrsh_env* env, int argc, char** argv) {
  return task_command(env, argc, argv, TaskOp{rsm_tsk, "%s: %d resumed\n", false, false, false});
}

int32_t cmd_nice(tsrsh_env* env, int, char**) {
  shell_printf(env, "not implemented!\n");
  return -1;
}

int32_t cmd_sysmon(tsrsh_env* env, int argc, char** argv) {
  static const char* const kWords[] = {"enable", "disable", "stat", "reboot_from"};
  bool known = false;
  if (argc == 2)
    for (const char* w : kWords) known |= strcmp(argv[1], w) == 0;
  if (!known) {
    shell_printf(env, "usage: %s [enable|disable|stat|reboot_from]\n", argv[0]);
    shell_printf(env, "  reboot_from: \"wdt\" when the last reset came from the watchdog, else \"chip reset\"\n");
    return -1;
  }
  if (strcmp(argv[1], "reboot_from") == 0) {
    shell_printf(env, "reboot_from ");
    shell_printf(env, wdt_reset_status() == 0 ? "wdt\n" : "chip reset\n");
    return 0;
  }
  if (strcmp(argv[1], "stat") != 0) {
    wdt_run(strcmp(argv[1], "enable") == 0 ? 1 : 0);
    return 0;
  }
  wdt_info_t info{};
  wdt_get_info(&info);
  shell_printf(env, "SYSMON:\n");
  shell_printf(env, "enabled: %d\n", static_cast<int>(info.enabled));
  shell_printf(env, "ms: %d\n", static_cast<int>(info.period_ms));
  shell_printf(env, "wdtsets: %d\n", static_cast<int>(info.wdtsets));
  shell_printf(env, "dogs: # ");
  shell_printf(env, "active enabled   barks       ms   ticks\n");
  for (uint32_t i = 0; i < WDT_DOGS; ++i) {
    const wdt_dog_t& d = info.dogs[i];
    shell_printf(env, "     %2d", static_cast<int>(i));
    shell_printf(env, "%6d %7d %7d %9d %7d\n", static_cast<int>(d.in_use), static_cast<int>(d.armed),
                 static_cast<int>(d.barks), static_cast<int>(d.timeout_ms), static_cast<int>(d.elapsed_ms));
  }
  return 0;
}

int rtos_dump_tasks(void) {
  for (ID id = 1; id <= TMAX_TSKID; ++id) {
    T_RTSK r{};
    if (ref_tsk(id, &r) != E_OK) continue;
    T_RTSK_EXT x{};
    kernel_ref_tsk_ext(id, &x);
    const WaitName* w = lowest_wait(r.tskwait);
    printk("tsk (%d):", id);
    printk("%s pri:%d bpri:%d", long_state_name(r.tskstat), r.tskpri, r.tskbpri);
    printk("%s wai:%d tmo:%d", w ? w->long_name : "ready", r.wobjid, r.lefttmo);
    printk("act:%d wup:%d sus%d", r.actcnt, r.wupcnt, r.suscnt);
    printk("stack size:0x%x ussp:0x%x init:0x%x", static_cast<unsigned>(x.stksz), ptr_word(x.saved_sp),
           ptr_word(x.stk_top));
  }
  return 0;
}

int rtos_dump_sem(void) {
  for (ID id = 1; id <= TMAX_SEMID; ++id) {
    T_RSEM r{};
    if (ref_sem(id, &r) == E_OK) printk("sem (%d): %d %d", id, r.wtskid, r.semcnt);
  }
  return 0;
}

int rtos_dump_flg(void) {
  for (ID id = 1; id <= TMAX_FLGID; ++id) {
    T_RFLG r{};
    if (ref_flg(id, &r) == E_OK) printk("flg (%d): %d 0x%x", id, r.wtskid, static_cast<unsigned>(r.flgptn));
  }
  return 0;
}

int rtos_dump_dtq(void) {
  for (ID id = 1; id <= TMAX_DTQID; ++id) {
    T_RDTQ r{};
    if (ref_dtq(id, &r) == E_OK) printk("dtq (%d): %d %d %d", id, r.stskid, r.rtskid, r.sdtqcnt);
  }
  return 0;
}

int rtos_dump_mbx(void) {
  for (ID id = 1; id <= TMAX_MBXID; ++id) {
    T_RMBX r{};
    if (ref_mbx(id, &r) == E_OK) printk("mbx (%d): %d 0x%x", id, r.wtskid, ptr_word(r.pk_msg));
  }
  return 0;
}

int rtos_dump_mtx(void) {
  for (ID id = 1; id <= TMAX_MTXID; ++id) {
    T_RMTX r{};
    if (ref_mtx(id, &r) == E_OK) printk("mtx (%d): %d %d", id, r.htskid, r.wtskid);
  }
  return 0;
}

int rtos_dump_mpf(void) {
  for (ID id = 1; id <= TMAX_MPFID; ++id) {
    T_RMPF r{};
    if (ref_mpf(id, &r) == E_OK) printk("mpf (%d): %d 0x%x", id, r.wtskid, r.fblkcnt);
  }
  return 0;
}

int rtos_dump_mpl(void) {
  for (ID id = 1; id <= TMAX_MPLID; ++id) {
    T_RMPL r{};
    if (ref_mpl(id, &r) == E_OK)
      printk("mpl (%d): %d 0x%x 0x%x", id, r.wtskid, static_cast<unsigned>(r.fmplsz), r.fblksz);
  }
  return 0;
}

int rtos_dump_cyc(void) {
  for (ID id = 1; id <= TMAX_CYCID; ++id) {
    T_RCYC r{};
    if (ref_cyc(id, &r) == E_OK) printk("cyc (%d): %d %d", id, r.cycstat, r.lefttim);
  }
  return 0;
}

int rtos_dump_alm(void) {
  for (ID id = 1; id <= TMAX_ALMID; ++id) {
    T_RALM r{};
    if (ref_alm(id, &r) == E_OK) printk("alm (%d): %d %d", id, r.almstat, r.lefttim);
  }
  return 0;
}

int rtos_dump_os(void) {
  struct Kind {
    const char* heading;
    int (*fn)(void);
  };
  static const Kind kKinds[] = {
      {"Tasks:", rtos_dump_tasks},
      {"Semaphores:", rtos_dump_sem},
      {"Event Flags:", rtos_dump_flg},
      {"Data Queues:", rtos_dump_dtq},
      {"Mail Boxes:", rtos_dump_mbx},
      {"Mutexes:", rtos_dump_mtx},
      {"Fixed-size Memory Pools:", rtos_dump_mpf},
      {"Variable-size Memory Pools:", rtos_dump_mpl},
      {"Cyclic Handlers:", rtos_dump_cyc},
      {"Alarm Handlers:", rtos_dump_alm},
  };
  for (const Kind& k : kKinds) {
    dump_heading(k.heading);
    k.fn();
  }
  return 0;
}
