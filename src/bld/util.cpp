// Clock and reset helpers of the boot images: the HAL image's entries once
// it is mapped at 0xfee00000, the built-in HAL mini before; the DRAM
// address check, the flash timing conversion and two flash-controller
// tweaks.
#include "src/bld/bld.h"

#include "hal/hal_image.h"
#include "hal/tsrhalmini.h"
#include "src/arch/arch.h"

namespace {

// HAL entry numbers used here.
enum : uint32_t {
  kHalBootType = 7,
  kHalSysConfig = 6,
  kHalIdsp = 11,
  kHalCore = 15,
  kHalDdr = 19,
  kHalSetUart = 49,
  kHalUart = 50,
  kHalSetSd = 66,
  kHalSd = 67,
  kHalResetFio = 80,
  kHalResetChip = 83,
  kHalArm = 107,
};

bool hal_mapped() { return g_haladdr == HAL_WINDOW; }

}  // namespace

extern "C" {

uint32_t g_haladdr;

uint32_t bld_hal_call(uint32_t index, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const uint32_t off = reg_read32(g_haladdr + HAL_ENTRY_TABLE + 8u * index);
  return arch_call_code(g_haladdr + off, a, b, c, d);
}

uint32_t get_core_bus_freq_hz(void) {
  return hal_mapped() ? bld_hal_call(kHalCore, 0, 0, 0, 0) : tsr_mini_get_core_clock_frequency();
}
uint32_t get_ahb_bus_freq_hz(void) { return get_core_bus_freq_hz(); }
uint32_t get_apb_bus_freq_hz(void) { return get_core_bus_freq_hz() / 2; }
uint32_t get_uart_freq_hz(void) {
  return hal_mapped() ? bld_hal_call(kHalUart, 0, 0, 0, 0) : tsr_mini_get_uart_clock_frequency();
}
uint32_t get_sd_freq_hz(void) {
  return hal_mapped() ? bld_hal_call(kHalSd, 0, 0, 0, 0) : tsr_mini_get_sd_clock_frequency();
}
// The helpers without a fallback call the HAL image only; before it is
// mapped they give 0 (on the device the unmapped window would fault).
uint32_t get_arm_bus_freq_hz(void) { return hal_mapped() ? bld_hal_call(kHalArm, 0, 0, 0, 0) : 0; }
uint32_t get_ddr_freq_hz(void) { return hal_mapped() ? bld_hal_call(kHalDdr, 0, 0, 0, 0) : 0; }
uint32_t get_idsp_freq_hz(void) { return hal_mapped() ? bld_hal_call(kHalIdsp, 0, 0, 0, 0) : 0; }

void rct_set_uart_pll(void) {
  if (hal_mapped())
    (void)bld_hal_call(kHalSetUart, 24000000u, 0, 0, 0);
  else
    (void)tsr_mini_set_uart_clock_frequency(24000000u);
}
void rct_set_sd_pll(uint32_t hz) {
  if (hal_mapped())
    (void)bld_hal_call(kHalSetSd, hz, 0, 0, 0);
  else
    (void)tsr_mini_set_sd_clock_frequency(hz);
}

uint32_t rct_boot_from(void) {
  const uint32_t type = hal_mapped() ? bld_hal_call(kHalBootType, 0, 0, 0, 0) : tsr_mini_get_boot_type();
  switch (type) {
    case 0:
    case 2: return 0x1;
    // The card in the SD slot (system configuration bit 11): sector media.
    case 1: return 0x10;
    case 3: return 0x2;
    case 4:
    case 6: return 0x4;
    case 5: return 0x4000;
    default: return 0;
  }
}

void rct_reset_chip(void) {
  if (hal_mapped()) (void)bld_hal_call(kHalResetChip, 0, 0, 0, 0);
}
void rct_reset_fio(void) {
  if (hal_mapped())
    (void)bld_hal_call(kHalResetFio, 0, 0, 0, 0);
  else
    (void)tsr_mini_reset_all();
}

int check_mem_access(uint32_t start, uint32_t end) {
  if (start < 0xc0000000u || start >= 0xc8000000u) return -1;
  if (end < 0xc0000000u || end >= 0xc8000000u) return -1;
  return 0;
}

uint32_t flash_timing(uint32_t minmax, uint32_t t) {
  const uint32_t c = get_core_bus_freq_hz();
  uint32_t p = c ? (1000000000u / c) / 2 : 1;
  if (p == 0) p = 1;
  uint32_t n = t / p + (t % p ? 1u : 0u);
  if (minmax) n -= 1;  // unsigned: t = 0 with minmax 1 gives 0xffffffff
  return n == 0 ? 1 : n;
}

void fio_exit_random_mode(void) { reg_write32(BLD_FIO, reg_read32(BLD_FIO) & ~(1u << 1)); }
void enable_fio_dma(void) { reg_write32(BLD_FIO_DMA_WORD, reg_read32(BLD_FIO_DMA_WORD) & ~0xau); }

}  // extern "C"

// ---- the rest of the helpers ----
extern "C" {

// Forwarders that always take the HAL mini, whatever g_haladdr holds.
int rct_set_sd_clock_frequency(uint32_t hz) { return tsr_mini_set_sd_clock_frequency(hz); }
uint32_t rct_get_sd_clock_frequency(void) { return tsr_mini_get_sd_clock_frequency(); }
int rct_set_uart_clock_frequency(uint32_t hz) { return tsr_mini_set_uart_clock_frequency(hz); }
uint32_t rct_get_uart_clock_frequency(void) { return tsr_mini_get_uart_clock_frequency(); }
int rct_set_ssi_clock_frequency(uint32_t hz) { return tsr_mini_set_ssi_clock_frequency(hz); }
uint32_t rct_get_ssi_clock_frequency(void) { return tsr_mini_get_ssi_clock_frequency(); }
int rct_set_ssi2_clock_frequency(uint32_t hz) { return tsr_mini_set_ssi2_clock_frequency(hz); }
uint32_t rct_get_ssi2_clock_frequency(void) { return tsr_mini_get_ssi2_clock_frequency(); }
uint32_t rct_get_core_clock_frequency(void) { return tsr_mini_get_core_clock_frequency(); }
int rct_reset_all(void) { return tsr_mini_reset_all(); }
uint32_t rct_get_boot_type(void) { return tsr_mini_get_boot_type(); }
uint32_t rct_get_system_configuration(void) { return tsr_mini_get_system_configuration(); }

// Nothing to do on this board.
void rct_pll_init(void) {}
void rct_set_adc_clk_src(void) {}
void rct_switch_core_freq(void) {}
void rct_usb_change(void) {}
void rct_set_usb_debounce(void) {}
void rct_x_usb_clksrc(void) {}

uint32_t get_ssi_freq_hz(void) {
  return g_haladdr == HAL_WINDOW ? bld_hal_call(57, 0, 0, 0, 0) : tsr_mini_get_ssi_clock_frequency();
}
uint32_t get_ssi2_freq_hz(void) {
  return g_haladdr == HAL_WINDOW ? bld_hal_call(59, 0, 0, 0, 0) : tsr_mini_get_ssi2_clock_frequency();
}
void rct_set_ssi_pll(void) {
  if (g_haladdr == HAL_WINDOW)
    (void)bld_hal_call(56, 13500000u, 0, 0, 0);
  else
    (void)tsr_mini_set_ssi_clock_frequency(13500000u);
}
void rct_set_ssi2_pll(void) {
  if (g_haladdr == HAL_WINDOW)
    (void)bld_hal_call(58, 13500000u, 0, 0, 0);
  else
    (void)tsr_mini_set_ssi2_clock_frequency(13500000u);
}

// The helpers without a mini fallback: the HAL image's entries only (a
// call before the HAL is mapped does nothing and gives 0).
namespace {
uint32_t hal_only(uint32_t index, uint32_t a) { return g_haladdr == HAL_WINDOW ? bld_hal_call(index, a, 0, 0, 0) : 0; }
}  // namespace
uint32_t get_audio_freq_hz(void) { return hal_only(42, 0); }
uint32_t get_adc_freq_hz(void) { return hal_only(63, 0); }
uint32_t get_motor_freq_hz(void) { return hal_only(53, 0); }
uint32_t get_ir_freq_hz(void) { return hal_only(55, 0); }
uint32_t get_host_freq_hz(void) { return hal_only(65, 0); }
void rct_set_ir_pll(void) { (void)hal_only(54, 13000u); }
int rct_is_eth_enabled(void) { return (hal_only(6, 0) & 0x80u) ? 1 : 0; }
void rct_set_usb_ext_clk(void) { (void)hal_only(48, 5); }
void rct_set_usb_int_clk(void) { (void)hal_only(48, 2); }
void rct_enable_usb(void) { (void)hal_only(46, 1); }
void rct_suspend_usb(void) { (void)hal_only(46, 2); }
void rct_usb_reset(void) { (void)hal_only(45, 0); }

int rct_is_cf_trueide(void) { return 0; }

void get_stepping_info(uint32_t* a, uint32_t* b, uint32_t* c) {
  if (a) *a = 5;
  if (b) *b = 1;
  if (c) *c = 0;
}

}  // extern "C"
