// The HAL's operating modes and standby (see operating_mode.h).
#include "hal/operating_mode.h"

#include "hal/rct.h"
#include "src/arch/arch.h"

namespace {

// DRAM controller words.
constexpr uint32_t kDdrcConfig = 0x04, kDdrcRefresh = 0x10, kDdrcCommand = 0x14, kDdrcSelfRefresh = 0x1c;
constexpr uint32_t kDdrcPower = 0x20, kDdrcStatus = 0x24;
constexpr uint32_t kSelfRefreshRequest = 1u << 31, kInSelfRefresh = 1u << 30;
// RCT words.
constexpr uint32_t kRctStandbyDone = 0x22c, kRctStandbyPads = 0xfc, kRctIdspPost = 0x1f4;
constexpr uint32_t kIdspMinHz = 96000000u;
constexpr unsigned kMaxSteps = 128u;              // the integer multiplier has 128 values
constexpr uint32_t kSelfRefreshPolls = 1000000u;  // bound of each self-refresh wait
constexpr uint32_t kCacheLine = 32u, kLockLimit = 4064u;
constexpr uint32_t kStandbyCode = 2048u, kStandbyStack = 1024u;

void delay(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) __asm__ volatile("" ::: "memory");
}

uint32_t mult_int(uint32_t ctrl) { return (ctrl >> 24) & 0x7fu; }
uint32_t with_mult_int(uint32_t ctrl, uint32_t m) { return (ctrl & ~(0x7fu << 24)) | ((m & 0x7fu) << 24); }
uint32_t ctrl_reg(const tsr_hal* h, uint32_t pll) { return h->rct + tsr_pll_address_offset_table[pll][0]; }

void write_strobed(uint32_t reg, uint32_t ctrl) {
  reg_write32(reg, ctrl & ~TSR_PLL_STROBE);
  reg_write32(reg, ctrl | TSR_PLL_STROBE);
  reg_write32(reg, ctrl & ~TSR_PLL_STROBE);
}

bool in_self_refresh(const tsr_hal* h) { return (reg_read32(h->ddrc + kDdrcSelfRefresh) & kInSelfRefresh) != 0; }

void drain_write_buffer() { cp15_write(7, 0, 10, 4, 0); }

// One ramp step of the standby routine (mult_int by delta). Inlined, as
// the ramp below, into the standby routine, whose code is locked in the
// instruction cache while the DRAM sleeps.
inline __attribute__((always_inline)) void ramp_step(uint32_t reg, uint32_t& ctrl, int delta) {
  ctrl = with_mult_int(ctrl, mult_int(ctrl) + delta);
  reg_write32(reg, ctrl & ~TSR_PLL_STROBE);
  reg_write32(reg, ctrl | TSR_PLL_STROBE);
  delay(255);
  reg_write32(reg, ctrl & ~TSR_PLL_STROBE);
  delay(255);
}

// Ramps the idsp and the core PLL side by side, one multiplier step each
// per round, by delta (-1 down, +1 up) until each multiplier has reached
// its end: at most idsp_end / core_end going down, at least going up.
inline __attribute__((always_inline)) void ramp(uint32_t idsp_reg, uint32_t& idsp, uint32_t idsp_end, uint32_t core_reg,
                                                uint32_t& core, uint32_t core_end, int delta) {
  const auto short_of = [delta](uint32_t ctrl, uint32_t end) {
    return delta < 0 ? mult_int(ctrl) > end : mult_int(ctrl) < end;
  };
  while (short_of(idsp, idsp_end) || short_of(core, core_end)) {
    if (short_of(idsp, idsp_end)) ramp_step(idsp_reg, idsp, delta);
    if (short_of(core, core_end)) ramp_step(core_reg, core, delta);
  }
}

int standby(const tsr_hal* h);

}  // namespace

void adjust_pll_frequency(const tsr_hal* h, uint32_t pll, uint32_t target) {
  uint32_t current = tsr_get_pll_frequency_without_postscaler(h, pll);
  pll_registers r;
  tsr_get_pll_registers(h, pll, &r);
  uint32_t ctrl = r.ctrl | TSR_PLL_BIT20;
  const uint32_t reg = ctrl_reg(h, pll);
  if (current == target) return;
  // Down while above the target, up while below it (signed differences).
  // The multiplier stops at its ends instead of wrapping: a target out of
  // reach ends at the nearest end instead of stepping for ever.
  const bool down = current > target;
  const uint32_t end = down ? 0u : 0x7fu;
  const auto step = [&](int delta) {
    ctrl = with_mult_int(ctrl, mult_int(ctrl) + delta);
    write_strobed(reg, ctrl);
  };
  for (unsigned n = 0;
       n < kMaxSteps && mult_int(ctrl) != end && static_cast<int32_t>(down ? current - target : target - current) > 0;
       ++n) {
    step(down ? -1 : +1);
    current = tsr_get_pll_frequency_without_postscaler(h, pll);
  }
  // Going up ends on the first step at or above the target: one step
  // back when it went past it.
  if (!down && current > target && mult_int(ctrl) > 0) step(-1);
}

void tsr_set_idsp_scaler(const tsr_hal* h, uint32_t scaler) {
  const uint32_t cur = reg_read32(h->rct + kRctIdspPost);
  const uint32_t v = (cur & 0xffff0000u) | (scaler & 0xffffu);
  if (v != cur) reg_write32(h->rct + kRctIdspPost, v);
}

int tsr_set_operating_mode(const tsr_hal* h, const tsr_operating_mode* q) {
  if (q->mode >= TSR_OPMODE_MODES || q->level >= TSR_OPMODE_LEVELS) return -1;
  if (q->mode == TSR_OPMODE_STANDBY) return standby(h);
  const uint32_t* row = tsr_operating_mode_parameters_table.row[q->mode][q->level];
  // A row without parameters: the stepping could not reach a zero target.
  if (row[0] == 0 || row[3] == 0 || row[4] == 0) return -1;
  const uint32_t was_masked = arch_irq_save();
  uint32_t idsp_hz = row[0], idsp_scaler = row[1];
  const uint32_t arm_scaler = row[2], dram_hz = row[4];
  uint32_t core_hz = row[3];
  const bool d_modes = q->mode == 0 || q->mode == 2 || q->mode == 3 || q->mode == 7;
  if (q->d_flag == 1 && d_modes && idsp_hz / idsp_scaler < kIdspMinHz) {
    idsp_hz = 468000000u;
    idsp_scaler = 5;
  }
  pll_registers core;
  tsr_get_pll_registers(h, TSR_PLL_CORE, &core);
  if (q->u_flag == 1 && q->mode == 2) core_hz = 120000000u;
  adjust_pll_frequency(h, TSR_PLL_IDSP, idsp_hz);
  tsr_set_idsp_scaler(h, idsp_scaler);
  tsr_set_arm_scaler(h, arm_scaler);
  adjust_pll_frequency(h, TSR_PLL_CORE, core_hz * core.post_scaler);
  tsr_reset_all_clock_dividers(h);
  adjust_pll_frequency(h, TSR_PLL_DDR, 2 * dram_hz);
  const uint32_t f = tsr_get_pll_frequency(h, TSR_PLL_DDR);
  reg_write32(h->ddrc + kDdrcRefresh, (f + 128205u) / 2051296u);
  const uint32_t* w = &q->level;
  for (uint32_t i = 0; i < 5; ++i) h->store(TSR_S_OPMODE + i, w[i]);
  arch_irq_restore(was_masked);
  return 0;
}

void tsr_get_operating_mode(const tsr_hal* h, tsr_operating_mode* out) {
  uint32_t* w = &out->level;
  for (uint32_t i = 0; i < 5; ++i) w[i] = h->load(TSR_S_OPMODE + i);
}

void tsr_set_standby_operating_mode(const tsr_hal* h) {
  // From here to the end only registers and this frame's locals: the DRAM
  // is in self refresh in between.
  const uint32_t power = reg_read32(h->ddrc + kDdrcPower);
  reg_write32(h->ddrc + kDdrcPower, power | 0xe0u);
  const uint32_t config = reg_read32(h->ddrc + kDdrcConfig);
  reg_write32(h->ddrc + kDdrcSelfRefresh, reg_read32(h->ddrc + kDdrcSelfRefresh) | 0x80000020u);
  for (uint32_t n = 0; n < kSelfRefreshPolls && !in_self_refresh(h); ++n) {
  }
  (void)reg_read32(ctrl_reg(h, TSR_PLL_DDR));
  const uint32_t idsp_reg = ctrl_reg(h, TSR_PLL_IDSP), core_reg = ctrl_reg(h, TSR_PLL_CORE);
  uint32_t idsp = reg_read32(idsp_reg) | TSR_PLL_BIT20, core = reg_read32(core_reg) | TSR_PLL_BIT20;
  const uint32_t idsp_saved = mult_int(idsp), core_saved = mult_int(core);
  ramp(idsp_reg, idsp, 2, core_reg, core, 2, -1);
  (void)reg_read32(h->ddrc + kDdrcStatus);
  drain_write_buffer();
  arch_wait_for_interrupt();
  ramp(idsp_reg, idsp, idsp_saved, core_reg, core, core_saved, +1);
  reg_write32(h->ddrc + kDdrcSelfRefresh, reg_read32(h->ddrc + kDdrcSelfRefresh) & ~kSelfRefreshRequest);
  for (uint32_t n = 0; n < kSelfRefreshPolls && in_self_refresh(h); ++n) {
  }
  delay(32768);
  for (int i = 0; i < 2; ++i) {
    reg_write32(h->ddrc + kDdrcCommand, 2);
    for (uint32_t n = 0; n < kSelfRefreshPolls && (reg_read32(h->ddrc + kDdrcCommand) & 2u); ++n) {
    }
  }
  reg_write32(h->ddrc + kDdrcConfig, config);
  reg_write32(h->ddrc + kDdrcPower, power);
}

namespace {

constexpr uint32_t kStandbyPlls[4] = {TSR_PLL_AUDIO, TSR_PLL_SENSOR, TSR_PLL_VOUT, TSR_PLL_LCD};

int standby(const tsr_hal* h) {
  const uint32_t was_masked = arch_irq_save();
  reg_write32(h->rct + kRctStandbyDone, 0);
  const uint32_t config = reg_read32(h->ddrc + kDdrcConfig);
  reg_write32(h->ddrc + kDdrcConfig, config & ~(1u << 13));
  uint32_t saved[4];
  for (unsigned i = 0; i < 4; ++i) saved[i] = tsr_get_pll_frequency(h, kStandbyPlls[i]);
  const uint32_t pads = reg_read32(h->rct + kRctStandbyPads);
  reg_write32(h->rct + kRctStandbyPads, pads | (1u << 20));
  const uint32_t hdmi = tsr_get_hdmi_interface_state(h);
  (void)tsr_set_hdmi_interface_state(h, 0);
  const uint32_t usb = tsr_get_usb_interface_state(h);
  (void)tsr_set_usb_interface_state(h, 2);
  for (uint32_t pll : kStandbyPlls) (void)tsr_set_pll_frequency(h, pll, 0);
  // The routine and its stack stay reachable while the DRAM sleeps: the
  // code's 2048 bytes, and 1024 bytes of stack right at the routine's
  // frame (this frame's window below; reading under the stack pointer
  // itself would touch memory no frame owns yet).
  alignas(32) volatile uint32_t window[kStandbyStack / 4];
  window[0] = 0;
  (void)tsr_lock_icache_region(reinterpret_cast<uintptr_t>(&tsr_set_standby_operating_mode), kStandbyCode);
  (void)tsr_lock_dcache_region(reinterpret_cast<uintptr_t>(&window[0]), kStandbyStack);
  tsr_set_standby_operating_mode(h);
  (void)tsr_unlock_icache_ways();
  (void)tsr_unlock_dcache_ways();
  reg_write32(h->ddrc + kDdrcConfig, config);
  for (unsigned i = 0; i < 4; ++i) (void)tsr_set_pll_frequency(h, kStandbyPlls[i], saved[i]);
  reg_write32(h->rct + kRctStandbyPads, pads);
  (void)tsr_set_hdmi_interface_state(h, hdmi);
  (void)tsr_set_usb_interface_state(h, usb);
  reg_write32(h->rct + kRctStandbyDone, 1);
  arch_irq_restore(was_masked);
  return 0;
}

}  // namespace

// Cache lockdown by way: way 0 takes the region, the other ways stay open.
int tsr_lock_icache_region(uintptr_t address, uint32_t length) {
  if (length > kLockLimit || (cp15_read(9, 0, 0, 1) & 0xfu) != 0) return -1;
  const uint32_t was_masked = arch_irq_save();
  cp15_write(7, 0, 5, 0, 0);
  drain_write_buffer();
  cp15_write(9, 0, 0, 1, 0xfffffffeu);
  const uintptr_t last = (address + (length ? length - 1 : 0)) & ~uintptr_t(kCacheLine - 1);
  for (uintptr_t a = address & ~uintptr_t(kCacheLine - 1); a <= last; a += kCacheLine) {
    cp15_write(7, 0, 13, 1, static_cast<uint32_t>(a));
  }
  drain_write_buffer();
  cp15_write(9, 0, 0, 1, 0xfffffff1u);
  drain_write_buffer();
  arch_irq_restore(was_masked);
  return 0;
}

int tsr_lock_dcache_region(uintptr_t address, uint32_t length) {
  if (length > kLockLimit || (cp15_read(9, 0, 0, 0) & 0xfu) != 0) return -1;
  const uint32_t was_masked = arch_irq_save();
  cp15_write(7, 0, 14, 0, 0);
  drain_write_buffer();
  cp15_write(9, 0, 0, 0, 0xfffffffeu);
  const uintptr_t last = (address + (length ? length - 1 : 0)) & ~uintptr_t(kCacheLine - 1);
  for (uintptr_t a = address & ~uintptr_t(kCacheLine - 1); a <= last; a += kCacheLine) {
    (void)*reinterpret_cast<const volatile uint32_t*>(a);
  }
  drain_write_buffer();
  cp15_write(9, 0, 0, 0, 0xfffffff1u);
  drain_write_buffer();
  arch_irq_restore(was_masked);
  return 0;
}

int tsr_unlock_icache_ways(void) {
  drain_write_buffer();
  cp15_write(9, 0, 0, 1, 0xfffffff0u);
  drain_write_buffer();
  return 0;
}

int tsr_unlock_dcache_ways(void) {
  drain_write_buffer();
  cp15_write(9, 0, 0, 0, 0xfffffff0u);
  drain_write_buffer();
  return 0;
}

uint32_t tsr_lock_tlb_entry(uint32_t address) {
  const uint32_t section = address & 0xfff00000u;
  cp15_write(8, 0, 7, 1, section);
  cp15_write(10, 0, 0, 0, cp15_read(10, 0, 0, 0) | 1u);
  const uint32_t v = reg_read32(section);
  cp15_write(10, 0, 0, 0, cp15_read(10, 0, 0, 0) & ~1u);
  return v;
}

int tsr_disable_tlb_loads(void) {
  cp15_write(15, 7, 1, 0, 0x33);
  return 0;
}

int tsr_enable_tlb_loads(void) {
  cp15_write(15, 7, 1, 0, 0);
  return 0;
}

uint32_t tsr_enter_dram_self_refresh(const tsr_hal* h) {
  const uint32_t v = reg_read32(h->ddrc + kDdrcSelfRefresh);
  reg_write32(h->ddrc + kDdrcSelfRefresh, v | kSelfRefreshRequest);
  return v;
}
