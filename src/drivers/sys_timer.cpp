// System timer: the kernel tick, the seconds counter and clock-change
// notification.
#include "src/drivers/sys_timer.h"

#include "kernel.h"
#include "src/arch/soc_map.h"
#include "src/arch/arch.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/drivers/ssg.h"

namespace {

constexpr uint32_t kTimerBase = SOC_TIMER_BASE;

enum : uint32_t {
  kT1Count = 0x00,
  kT1Reload = 0x04,
  kT1Match1 = 0x08,
  kT1Match2 = 0x0c,
  kT2Count = 0x10,
  kT2Reload = 0x14,
  kT2Match1 = 0x18,
  kT2Match2 = 0x1c,
  kT3Count = 0x20,
  kT3Reload = 0x24,
  kT3Match1 = 0x28,
  kT3Match2 = 0x2c,
  kControl = 0x30,
};

// Timers 1 and 2 count with their interrupts on; timer 3 has its
// interrupt bit but does not count.
constexpr uint32_t kControlRun = 0x455u;

constexpr uint32_t kTickLine = 12;
constexpr uint32_t kSecondsLine = 13;
constexpr uint32_t kLensLine = 14;

struct TimerState {
  uint32_t apb_hz;
  float tick_period;  // seconds per APB clock
};
TimerState g_timer;
// Incremented by the timer-2 handler, read by tasks.
volatile uint32_t g_seconds;

struct ClkSlot {
  clk_notify_fn callback;
  void* arg;
  uint32_t mask;
};
struct ClkTable {
  ClkSlot slot[CLK_NOTIFY_SLOTS];
  uint32_t core_hz;
};
ClkTable g_clk;

void timer_write(uint32_t offset, uint32_t value) { reg_write32(kTimerBase + offset, value); }
uint32_t timer_read(uint32_t offset) { return reg_read32(kTimerBase + offset); }

// Writes a register only when it holds another value.
void write_if_changed(uint32_t offset, uint32_t value) {
  if (timer_read(offset) != value) timer_write(offset, value);
}

// Reload := period; the count is lowered to it when larger (never raised).
void set_period(uint32_t reload_reg, uint32_t count_reg, uint32_t period) {
  write_if_changed(reload_reg, period);
  if (timer_read(count_reg) > period) timer_write(count_reg, period);
}

// Tick period and both reloads from the current APB clock.
void program_from_apb() {
  const uint32_t apb = get_apb_bus_freq_hz();
  g_timer.apb_hz = apb;
  g_timer.tick_period = apb ? 1.0f / static_cast<float>(apb) : 0.0f;
  set_period(kT1Reload, kT1Count, apb / 1000);
  set_period(kT2Reload, kT2Count, apb);
}

void tick_isr(UINT line) {
  vic_disable(line);
  vic_ackint(line);
  isig_tim();
  vic_enable(line);
}

void seconds_isr(UINT line) {
  vic_disable(line);
  vic_ackint(line);
  g_seconds = g_seconds + 1;
  vic_enable(line);
}

}  // namespace

extern "C" {

void sys_timer_init(void) {
  for (uint32_t line = kTickLine; line <= kLensLine; ++line) vic_set_type(line, IRQ_TYPE_RISING);
  const T_DINH tick{TA_HLNG, reinterpret_cast<FP>(&tick_isr)};
  const T_DINH secs{TA_HLNG, reinterpret_cast<FP>(&seconds_isr)};
  def_inh(kTickLine, &tick);
  def_inh(kSecondsLine, &secs);
  static constexpr uint32_t kCleared[] = {kT1Match1, kT1Match2, kT2Match1, kT2Match2,
                                          kT3Count,  kT3Reload, kT3Match1, kT3Match2};
  for (uint32_t reg : kCleared) timer_write(reg, 0);
  timer_write(kT1Reload, 0);
  timer_write(kT1Count, 0xffffffffu);
  timer_write(kT2Reload, 0);
  timer_write(kT2Count, 0xffffffffu);
  g_seconds = 0;
  g_clk.core_hz = get_core_bus_freq_hz();
  program_from_apb();
  ena_int(kTickLine);
  ena_int(kSecondsLine);
  dis_int(kLensLine);
  timer_write(kControl, kControlRun);
  clk_notify_register(sys_timer_clock_change, reinterpret_cast<void*>(&sys_timer_clock_change), CLK_EVENT_CORE);
  lens_timer_init();
}

float sys_time_seconds(void) {
  // The second may turn between the reads: take a count that lies within
  // one value of the counter.
  uint32_t seconds = 0;
  uint32_t elapsed = 0;
  do {
    seconds = g_seconds;
    elapsed = timer_read(kT2Reload) - timer_read(kT2Count);
  } while (seconds != g_seconds);
  return static_cast<float>(seconds) + static_cast<float>(elapsed) * g_timer.tick_period;
}

int clk_notify_register(clk_notify_fn callback, void* arg, uint32_t mask) {
  if (!callback) return -1;
  for (ClkSlot& s : g_clk.slot) {
    if (s.callback) continue;
    s = ClkSlot{callback, arg, mask};
    g_clk.core_hz = get_core_bus_freq_hz();
    return 0;
  }
  return -1;
}

int clk_notify_registered(clk_notify_fn callback, void* arg) {
  for (const ClkSlot& s : g_clk.slot)
    if (callback && s.callback == callback && s.arg == arg) return 1;
  return 0;
}

void clk_notify(uint32_t event, uint32_t value) {
  if (event & CLK_EVENT_CORE) {
    const uint32_t core = get_core_bus_freq_hz();
    // An unchanged core clock is no core event; the other bits still count.
    if (core == g_clk.core_hz) event &= ~CLK_EVENT_CORE;
    g_clk.core_hz = core;
  }
  if (!event) return;
  for (const ClkSlot& s : g_clk.slot) {
    if (s.callback && (s.mask & event)) s.callback(s.arg, event, value);
  }
}

void clk_change_notify(uint32_t mask, uint32_t frequency) { clk_notify(mask, frequency); }

void sys_timer_clock_change(void*, uint32_t, uint32_t) { program_from_apb(); }

void sys_timer_reset(void) {
  g_timer = TimerState{};
  g_seconds = 0;
  g_clk = ClkTable{};
}

uint32_t sys_timer_seconds_count(void) { return g_seconds; }
uint32_t sys_timer_apb_hz(void) { return g_timer.apb_hz; }

}  // extern "C"
