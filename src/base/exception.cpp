// Processor exceptions and division traps (see exception.h).
#include "src/base/exception.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/printk.h"

uint32_t exc_dump_area[EXC_AREA_COUNT][EXC_AREA_BYTES / 4];

namespace {

uint32_t g_fp_status;
fp_sigfpe_fn g_fp_sigfpe;

// The task holding the access guard (0: none), and what it caught.
ID g_guard_task;
int g_guard_hit;
uint32_t g_guard_address;

// The calling task, from task or handler context (0 when none).
ID current_task() {
  ID id = 0;
  if (sns_ctx()) {
    if (iget_tid(&id) != E_OK) id = 0;
  } else if (get_tid(&id) != E_OK) {
    id = 0;
  }
  return id;
}

uint32_t float_bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Processor mode names by the five mode bits of a status register.
const char* const kModeNames[32] = {
    "USER_26", "FIQ_26", "IRQ_26",  "SVC_26",  "UK4_26",  "UK5_26",  "UK6_26",  "UK7_26",
    "UK8_26",  "UK9_26", "UK10_26", "UK11_26", "UK12_26", "UK13_26", "UK14_26", "UK15_26",
    "USER_32", "FIQ_32", "IRQ_32",  "SVC_32",  "UK4_32",  "UK5_32",  "UK6_32",  "ABT_32",
    "UK8_32",  "UK9_32", "UK10_32", "UK11_32", "UK12_32", "UK13_32", "UK14_32", "SYS_32",
};

// Saves what the exception entry stores for one cause.
void save_regs(unsigned area, const T_EXCINF* info);
// Banner, dump of the area, flush, halt.
[[noreturn]] void fatal(const char* banner, unsigned area);
// Saves the registers of a trap taken in the current mode.
void save_trap_regs(unsigned area, uint32_t r0, uint32_t r1);

void save_regs(unsigned area, const T_EXCINF* info) {
  uint32_t* a = exc_dump_area[area];
  if (!info) {
    memset(a, 0, (EXC_REGS + 3) * 4);
    a[16] = arch_cpsr();
    a[EXC_REGS + 2] = static_cast<uint32_t>(current_task());
    return;
  }
  for (unsigned i = 0; i < 13; ++i) a[i] = info->r[i];
  a[13] = info->sp;
  a[14] = info->lr;
  a[15] = info->pc;
  a[16] = info->spsr;
  // After the registers: what else is known of the fault.
  a[EXC_REGS] = info->fault_address;
  a[EXC_REGS + 1] = cp15_read(5, 0, 0, 0);
  a[EXC_REGS + 2] = static_cast<uint32_t>(current_task());
}

void save_trap_regs(unsigned area, uint32_t r0, uint32_t r1) {
  uint32_t* a = exc_dump_area[area];
  memset(a, 0, (EXC_REGS + 3) * 4);
  a[0] = r0;
  a[1] = r1;
  a[16] = arch_cpsr();  // the trap runs in the interrupted mode: its own status
  a[EXC_REGS + 2] = static_cast<uint32_t>(current_task());
}

void fatal(const char* banner, unsigned area) {
  printk("%s", banner);
  const uint32_t* a = exc_dump_area[area];
  cpu_regs r;
  cpu_regs_of_area(area, &r);
  cpu_regs_dump(&r);
  if (area == EXC_AREA_DABT || area == EXC_AREA_PABT)
    printk("fault address: %08lx  status: %08lx", static_cast<unsigned long>(a[EXC_REGS]),
           static_cast<unsigned long>(a[EXC_REGS + 1]));
  if (a[EXC_REGS + 2])
    printk("task: %d", static_cast<int>(a[EXC_REGS + 2]));
  else
    printk("task: none (handler or start-up)");

  printk_flush();
  system_halt();
}

}  // namespace

void cpu_regs_of_area(unsigned area, cpu_regs* out) {
  memcpy(out->w, exc_dump_area[area < EXC_AREA_COUNT ? area : 0], sizeof out->w);
}

void cpu_regs_dump(const cpu_regs* regs) {
  const uint32_t* w = regs->w;
  auto u = [](uint32_t v) { return static_cast<unsigned long>(v); };
  printk("Oops: CPU Exception!");
  printk("pc : [<%08lx>]    lr : [<%08lx>]", u(w[15]), u(w[14]));
  printk("sp : %08lx  ip : %08lx  fp : %08lx", u(w[13]), u(w[12]), u(w[11]));
  printk("r10: %08lx  r9 : %08lx  r8 : %08lx", u(w[10]), u(w[9]), u(w[8]));
  printk("r7 : %08lx  r6 : %08lx  r5 : %08lx", u(w[7]), u(w[6]), u(w[5]));
  printk("r4 : %08lx  r3 : %08lx  r2 : %08lx", u(w[4]), u(w[3]), u(w[2]));
  printk("r1 : %08lx  r0 : %08lx", u(w[1]), u(w[0]));
  const uint32_t psr = w[16];
  printk("Flags: %c%c%c%c", (psr >> 31) & 1 ? 'N' : 'n', (psr >> 30) & 1 ? 'Z' : 'z', (psr >> 29) & 1 ? 'C' : 'c',
         (psr >> 28) & 1 ? 'V' : 'v');
  printk("IRQs %s  FIQs %s  Mode %s%s", (psr & 0x80) ? "off" : "on", (psr & 0x40) ? "off" : "on",
         kModeNames[psr & 0x1f], "");
}

void exc_reset_handler(EXCNO, const T_EXCINF*) { printk("--- ARM RESET EXCEPTION ---"); }

void exc_undef_handler(EXCNO, const T_EXCINF* info) {
  save_regs(EXC_AREA_UNDEF, info);
  fatal("--- ARM UNDEFINED INSTRUCTION EXCEPTION ---", EXC_AREA_UNDEF);
}

void exc_swi_handler(EXCNO, const T_EXCINF* info) {
  save_regs(EXC_AREA_SWI, info);
  fatal("--- ARM SWI EXCEPTION ---", EXC_AREA_SWI);
}

void exc_prefetch_handler(EXCNO, const T_EXCINF* info) {
  save_regs(EXC_AREA_PABT, info);
  fatal("--- ARM PREFETCH EXCEPTION ---", EXC_AREA_PABT);
}

int exc_guard_begin(void) {
  const ID self = current_task();
  const uint32_t was = arch_irq_save();
  int r = -1;
  if (g_guard_task == 0 && self != 0) {
    g_guard_task = self;
    g_guard_hit = 0;
    g_guard_address = 0;
    r = 0;
  }
  arch_irq_restore(was);
  return r;
}

int exc_guard_end(uint32_t* fault_address) {
  const int hit = g_guard_hit;
  if (fault_address) *fault_address = g_guard_address;
  g_guard_hit = 0;
  g_guard_task = 0;
  return hit;
}

void exc_abort_handler(EXCNO, const T_EXCINF* info) {
  if (g_guard_task != 0 && current_task() == g_guard_task) {
    g_guard_hit = 1;
    g_guard_address = info ? info->fault_address : 0;
    return;
  }
  save_regs(EXC_AREA_DABT, info);
  fatal("--- ARM ABORT EXCEPTION ---", EXC_AREA_DABT);
}

void exc_reserved_handler(EXCNO, const T_EXCINF* info) {
  save_regs(EXC_AREA_RESERVED, info);
  fatal("--- ARM RESERVED EXCEPTION ---", EXC_AREA_RESERVED);
}

ER exc_handlers_install(void) {
  typedef void (*exc_fn)(EXCNO, const T_EXCINF*);
  static const exc_fn handlers[6] = {exc_reset_handler,    exc_undef_handler, exc_swi_handler,
                                     exc_prefetch_handler, exc_abort_handler, exc_reserved_handler};
  ER first = E_OK;
  for (EXCNO n = 0; n < 6; ++n) {
    T_DEXC d = {0, reinterpret_cast<FP>(handlers[n])};
    const ER er = def_exc(n, &d);
    if (er != E_OK && first == E_OK) first = er;
  }
  return first;
}

void div0_trap_handler(void) { fatal("--- DIV0 Trapped! ---", EXC_AREA_DIV0); }

void fpdiv0_trap_handler(void) { fatal("--- FP DIV0 Trapped! ---", EXC_AREA_FPDIV0); }

void trap_div0_entry(uint32_t r0, uint32_t r1) {
  save_trap_regs(EXC_AREA_DIV0, r0, r1);
  div0_trap_handler();
}

void trap_fpdiv0_entry(uint32_t r0, uint32_t r1) {
  save_trap_regs(EXC_AREA_FPDIV0, r0, r1);
  fpdiv0_trap_handler();
}

uint32_t div_u32(uint32_t dividend, uint32_t divisor) {
  if (divisor == 0) trap_div0_entry(dividend, divisor);
  return dividend / divisor;
}

uint32_t mod_u32(uint32_t dividend, uint32_t divisor) {
  if (divisor == 0) trap_div0_entry(dividend, divisor);
  return dividend % divisor;
}

int32_t div_s32(int32_t dividend, int32_t divisor) {
  if (divisor == 0) trap_div0_entry(static_cast<uint32_t>(dividend), 0);
  if (divisor == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(dividend));  // INT32_MIN stays
  return dividend / divisor;
}

int32_t mod_s32(int32_t dividend, int32_t divisor) {
  if (divisor == 0) trap_div0_entry(static_cast<uint32_t>(dividend), 0);
  if (divisor == -1) return 0;
  return dividend % divisor;
}

uint32_t fp_status_set(uint32_t mask, uint32_t value) {
  const uint32_t old = g_fp_status;
  g_fp_status = (old & ~mask) | (value & mask);
  return old;
}

uint32_t fp_status_get(void) { return g_fp_status; }

void fp_sigfpe_install(fp_sigfpe_fn handler) { g_fp_sigfpe = handler; }

float div_f32(float dividend, float divisor) {
  if (divisor == 0.0f) {
    g_fp_status |= FP_STATUS_DZC;
    if ((g_fp_status & FP_STATUS_DZE) && g_fp_sigfpe) g_fp_sigfpe(float_bits(dividend), float_bits(divisor));
  }
  return dividend / divisor;
}

void fp_div0_trap_arm(int on) {
  fp_sigfpe_install(on ? trap_fpdiv0_entry : nullptr);
  fp_status_set(FP_STATUS_ENABLES, on ? FP_STATUS_DZE : 0);
}

int fp_div0_trap_armed(void) { return (g_fp_status & FP_STATUS_DZE) && g_fp_sigfpe != nullptr; }

void system_halt(void) {
  arch_irq_disable();
  arch_halt();
}
