#include "src/comsvc/fault.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/base/exception.h"
#include "src/drivers/wdt.h"

namespace {

struct FpeName {
  uint32_t code;
  const char* name;
};
constexpr FpeName kFpeNames[] = {
    {0x04000000u, "Invalid Operation"}, {0x08000000u, "Divide by Zero"}, {0x10000000u, "Overflow"},
    {0x20000000u, "Underflow"},         {0x40000000u, "Inexact Result"},
};

constexpr uint32_t kPsrThumb = 1u << 5;

wdt_monitor_t g_mon;

// The task form of the CPU lock, or the handler form in a handler.
struct CpuLock {
  bool handler;
  bool taken;
  CpuLock() : handler(sns_ctx() != 0), taken(sns_loc() == 0) {
    if (taken) (handler ? iloc_cpu() : loc_cpu());
  }
  ~CpuLock() {
    if (taken) (handler ? iunl_cpu() : unl_cpu());
  }
};

uint32_t at_least_min(uint32_t ms) { return ms < WDT_MIN_MS ? WDT_MIN_MS : ms; }

// A word of DRAM at bus address a, or false when a is not mapped.
bool read_word(uint32_t a, uint32_t* v) {
  if (a & 3u) return false;
  const void* p = dram_ptr(a);
  if (!p || !dram_ptr(a + 3)) return false;
  memcpy(v, p, 4);
  return true;
}

}  // namespace

void diag_sigfpe_handler(uint32_t a, uint32_t b) { trap_fpdiv0_entry(a, b); }

void fault_trap_init(void) {
  fp_status_set(FP_STATUS_ENABLES, FP_STATUS_DZE);
  fp_sigfpe_install(diag_sigfpe_handler);
}

const char* fpe_code_name(uint32_t code) {
  for (const FpeName& n : kFpeNames)
    if (n.code == code) return n.name;
  return "Unknown";
}

void sigfpe_handler(int, uint32_t code) {
  printk("--- SIGFPE (%s) Trapped! ---", fpe_code_name(code));
  printk_flush();
  cpu_halt();
}

int backtrace_within(uint32_t fp, uint32_t psr, uint32_t lo, uint32_t hi) {
  if (psr & kPsrThumb) {
    printk("backtrace (THUMB/ACPS): not supported!");
    return 0;
  }
  printk("backtrace (ARM/ACPS):");
  int count = 0;
  uint32_t last = 0;
  while (fp != 0) {
    if (count >= BACKTRACE_MAX_FRAMES) {
      printk("backtrace stopped: more than %d frames", BACKTRACE_MAX_FRAMES);
      break;
    }
    // The frame's four words lie at fp-12 .. fp+3; each caller's frame
    // lies above the one it called.
    uint32_t pc = 0, lr = 0, sp = 0, caller = 0;
    const bool inside = fp >= 12u && fp - 12u >= lo && fp <= hi - 4u && hi >= 4u && fp > last;
    if (!inside || !read_word(fp, &pc) || !read_word(fp - 4, &lr) || !read_word(fp - 8, &sp) ||
        !read_word(fp - 12, &caller)) {
      printk("backtrace stopped: frame 0x%08lx outside the stack", static_cast<unsigned long>(fp));
      break;
    }
    printk("[pc : 0x%8x] <lr : 0x%8x> <sp : 0x%8x> <fp : 0x%8x>", static_cast<unsigned>(pc), static_cast<unsigned>(lr),
           static_cast<unsigned>(sp), static_cast<unsigned>(caller));
    last = fp;
    fp = caller;
    ++count;
  }
  printk("backtraced %d stack frames", count);
  return count;
}

void backtrace(uint32_t fp, uint32_t psr) {
  uint32_t lo = DRAM_BASE, hi = DRAM_BASE + DRAM_SIZE;
  T_RTSK_EXT x{};
  ID self = 0;
  if (sns_ctx() == 0 && get_tid(&self) == E_OK && self > 0 && kernel_ref_tsk_ext(self, &x) == E_OK) {
    const uint32_t base = dram_bus(x.stk);
    if (base != 0 && x.stksz > 0) {
      lo = base;
      hi = base + static_cast<uint32_t>(x.stksz);
    }
  }
  backtrace_within(fp, psr, lo, hi);
}

void backtrace_regs(const cpu_regs* regs) { backtrace(regs->w[11], regs->w[16]); }

int wdt_init(void) {
  memset(&g_mon, 0, sizeof g_mon);
  g_mon.info.period_ms = WDT_MIN_MS;
  return 0;
}

void wdt_tick(intptr_t exinf) {
  wdt_info_t* m = &reinterpret_cast<wdt_monitor_t*>(exinf)->info;
  iloc_cpu();
  const uint32_t step = m->period_ms / 2;
  bool healthy = true;
  for (uint32_t i = 0; i < WDT_DOGS && healthy; ++i) {
    wdt_dog_t& d = m->dogs[i];
    if (!d.in_use || !d.armed) continue;
    d.elapsed_ms += step;
    if (d.elapsed_ms >= d.timeout_ms) {
      printk("dog %d silent (%d >= %d)!", static_cast<int>(i), static_cast<int>(d.elapsed_ms),
             static_cast<int>(d.timeout_ms));
      if (d.hook) d.hook(d.hook_arg);
      healthy = false;
    }
  }
  if (healthy) {
    wdt_set_timeout(m->period_ms);
    ++m->wdtsets;
  }
  iunl_cpu();
}

void wdt_run(int on) {
  if (on && !g_mon.info.enabled) {
    if (g_mon.cyc_id > 0) del_cyc(g_mon.cyc_id);
    g_mon.cyc_id = 0;
    T_CCYC c{};
    c.cycatr = 0;
    c.exinf = reinterpret_cast<VP_INT>(&g_mon);
    c.cychdr = reinterpret_cast<FP>(&wdt_tick);
    c.cyctim = g_mon.info.period_ms / 2;
    c.cycphs = 0;
    const ER_ID id = acre_cyc(&c);
    if (id <= 0) return;
    g_mon.cyc_id = static_cast<int16_t>(id);
    if (sta_cyc(id) != E_OK) {
      del_cyc(id);
      g_mon.cyc_id = 0;
      return;
    }
    wdt_enable(g_mon.info.period_ms);
    g_mon.info.enabled = 1;
  } else if (!on && g_mon.info.enabled) {
    stp_cyc(g_mon.cyc_id);
    del_cyc(g_mon.cyc_id);
    g_mon.cyc_id = 0;
    wdt_disable();
    g_mon.info.enabled = 0;
  }
}

void wdt_set_period(uint32_t ms) {
  CpuLock l;
  g_mon.info.period_ms = at_least_min(ms);
}

int wdt_dog_alloc(uint32_t timeout_ms) {
  CpuLock l;
  for (uint32_t i = 0; i < WDT_DOGS; ++i) {
    wdt_dog_t& d = g_mon.info.dogs[i];
    if (d.in_use) continue;
    d.in_use = 1;
    d.armed = 0;
    d.barks = 0;
    d.elapsed_ms = 0;
    d.timeout_ms = at_least_min(timeout_ms);
    return static_cast<int>(i);
  }
  return -1;
}

int wdt_dog_enable(uint32_t idx, int on) {
  if (idx >= WDT_DOGS) return -1;
  CpuLock l;
  g_mon.info.dogs[idx].armed = on;
  return 0;
}

int wdt_dog_free(uint32_t idx) {
  if (idx >= WDT_DOGS) return -1;
  CpuLock l;
  wdt_dog_t& d = g_mon.info.dogs[idx];
  d.in_use = d.armed = 0;
  d.barks = d.timeout_ms = d.elapsed_ms = 0;
  return 0;
}

int wdt_dog_set_hook(uint32_t idx, wdt_hook_fn fn, uint32_t arg) {
  if (idx >= WDT_DOGS) return -1;
  CpuLock l;
  g_mon.info.dogs[idx].hook = fn;
  g_mon.info.dogs[idx].hook_arg = arg;
  return 0;
}

int wdt_dog_clear_hook(uint32_t idx) { return wdt_dog_set_hook(idx, nullptr, 0); }

void wdt_dog_bark(uint32_t idx) {
  if (idx >= WDT_DOGS) return;
  CpuLock l;
  ++g_mon.info.dogs[idx].barks;
  g_mon.info.dogs[idx].elapsed_ms = 0;
}

void wdt_get_info(wdt_info_t* out) {
  CpuLock l;
  *out = g_mon.info;
}
