// Watchdog timer.
#include "src/drivers/wdt.h"

#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/sys_timer.h"

namespace {

constexpr uint32_t kCount = SOC_WDT_BASE;
constexpr uint32_t kReload = SOC_WDT_BASE + 0x04u;
constexpr uint32_t kRestart = SOC_WDT_BASE + 0x08u;
constexpr uint32_t kCtrl = SOC_WDT_BASE + 0x0cu;
constexpr uint32_t kStatus = SOC_WDT_BASE + 0x10u;
constexpr uint32_t kStatusClear = SOC_WDT_BASE + 0x14u;
constexpr uint32_t kWidth = SOC_WDT_BASE + 0x18u;
constexpr uint32_t kRctResetCause = SOC_RCT_BASE + 0x78u;
constexpr uint32_t kRctSoftReset = SOC_RCT_BASE + 0x68u;
constexpr uint32_t kRestartKey = 0x4755u;
constexpr uint32_t kCtrlReset = 3, kCtrlIrq = 5;
constexpr uint32_t kDisablePolls = 1000;

struct WdtState {
  uint8_t action;
  uint32_t callback_registered;
  uint32_t ticks_per_ms;
} g_wdt;

uint32_t ticks_per_ms_now() {
  const uint32_t t = get_apb_bus_freq_hz() / 1000;
  return t ? t : 1;
}

// ms x ticks per ms, cut to the 32-bit counter.
uint32_t reload_for(uint32_t ms, uint32_t tpm) {
  const uint64_t v = static_cast<uint64_t>(ms) * tpm;
  return v > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(v);
}

void arm() {
  if (g_wdt.action == WDT_ACTION_IRQ) {
    reg_write32(kCtrl, kCtrlIrq);
  } else {
    reg_write32(kRctResetCause, 0);
    reg_write32(kRctSoftReset, 2);
    reg_write32(kCtrl, kCtrlReset);
  }
  (void)reg_read32(kCtrl);
}

void load(uint32_t count) {
  reg_write32(kReload, count);
  reg_write32(kRestart, kRestartKey);
  arm();
}

}  // namespace

extern "C" {

int wdt_set_action(uint32_t action) {
  if (action > WDT_ACTION_IRQ) return -1;
  g_wdt.action = static_cast<uint8_t>(action);
  return 0;
}

uint32_t wdt_get_action(void) { return g_wdt.action; }

void wdt_enable(uint32_t ms) {
  g_wdt.ticks_per_ms = ticks_per_ms_now();
  if (!g_wdt.callback_registered) {
    clk_notify_register(wdt_clock_changed, reinterpret_cast<void*>(1), CLK_EVENT_CORE);
    g_wdt.callback_registered = 1;
  }
  load(reload_for(ms, g_wdt.ticks_per_ms));
}

void wdt_start(uint32_t count) {
  if (!g_wdt.ticks_per_ms) g_wdt.ticks_per_ms = ticks_per_ms_now();
  load(count);
}

void wdt_kick(void) { reg_write32(kRestart, kRestartKey); }

int wdt_disable(void) {
  reg_write32(kCtrl, 0);
  for (uint32_t i = 0; i < kDisablePolls; ++i) {
    if (reg_read32(kCtrl) == 0) return 0;
  }
  return -1;
}

void wdt_set_timeout(uint32_t ms) {
  reg_write32(kReload, reload_for(ms, ticks_per_ms_now()));
  reg_write32(kRestart, kRestartKey);
}

uint32_t wdt_remaining_ms(void) { return reg_read32(kCount) / ticks_per_ms_now(); }

int wdt_fired(void) { return (reg_read32(kStatus) & 1u) ? 1 : 0; }
void wdt_clear_fired(void) { reg_write32(kStatusClear, 1); }
int wdt_reset_happened(void) { return (reg_read32(kRctResetCause) & 1u) ? 1 : 0; }
int wdt_reset_status(void) { return wdt_reset_happened() ? 0 : 1; }
void wdt_set_reset_width(uint8_t width) { reg_write8(kWidth, width); }
uint8_t wdt_get_reset_width(void) { return reg_read8(kWidth); }

void wdt_clock_changed(void*, uint32_t, uint32_t) {
  const uint32_t new_tpm = ticks_per_ms_now();
  if (reg_read32(kCtrl) == 0) {
    // Stopped: a clock change must not start it.
    g_wdt.ticks_per_ms = new_tpm;
    return;
  }
  const uint32_t count = reg_read32(kCount);
  reg_write32(kCtrl, 0);
  const uint32_t old_tpm = g_wdt.ticks_per_ms ? g_wdt.ticks_per_ms : 1;
  const uint64_t reload = static_cast<uint64_t>(count) * new_tpm / old_tpm;
  g_wdt.ticks_per_ms = new_tpm;
  reg_write32(kReload, reload > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(reload));
  reg_write32(kRestart, kRestartKey);
  arm();
}

void wdt_reset_state(void) { g_wdt = WdtState{}; }

}  // extern "C"
