// The HAL mini (see tsrhalmini.h). The clocks the boot images set are the
// dividers of the board's 24 MHz reference: the UART's, the SSIs' and the
// SD clock's. The core clock follows the core PLL's registers with the
// HAL image's formula, so both give the same value for the same registers.
#include "hal/tsrhalmini.h"

#include "hal/hal_image.h"
#include "src/arch/arch.h"

namespace {

constexpr uint32_t kPllCtrl = 0x000, kPllFrac = 0x004, kSysConfig = 0x034, kPllCtrl2 = 0x104, kPostDiv = 0x118;
constexpr uint32_t kDivUart = 0, kDivSsi = 3, kDivSsi2 = 4, kDivSd = 8, kDivs = 11;

// The remembered output of each divider (0 until set).
uint32_t tsr_clock_frequency_table[kDivs];

uint32_t rct(uint32_t off) { return reg_read32(tsr_hal_rct_base_address + off); }

// Sets a divider of the reference to the nearest output at or above hz:
// 0, or -1 for 0 Hz or a rate above the reference.
int set_div(uint32_t div, uint32_t hz) {
  if (hz == 0 || hz > HAL_REF_HZ) return -1;
  const uint32_t n = HAL_REF_HZ / hz;
  tsr_clock_frequency_table[div] = HAL_REF_HZ / (n ? n : 1);
  return 0;
}

uint32_t get_div(uint32_t div) { return tsr_clock_frequency_table[div]; }

}  // namespace

extern "C" {

const uint32_t tsr_hal_rct_base_address = 0x70170000u;
const uint32_t tsr_hal_ddrc_base_address = 0x60004000u;

void tsr_mini_reset_state(void) {
  for (uint32_t& f : tsr_clock_frequency_table) f = 0;
}

int tsr_mini_set_sd_clock_frequency(uint32_t hz) { return set_div(kDivSd, hz); }
uint32_t tsr_mini_get_sd_clock_frequency(void) { return get_div(kDivSd); }
int tsr_mini_set_uart_clock_frequency(uint32_t hz) { return set_div(kDivUart, hz); }
uint32_t tsr_mini_get_uart_clock_frequency(void) { return get_div(kDivUart); }
int tsr_mini_set_ssi_clock_frequency(uint32_t hz) { return set_div(kDivSsi, hz); }
uint32_t tsr_mini_get_ssi_clock_frequency(void) { return get_div(kDivSsi); }
int tsr_mini_set_ssi2_clock_frequency(uint32_t hz) { return set_div(kDivSsi2, hz); }
uint32_t tsr_mini_get_ssi2_clock_frequency(void) { return get_div(kDivSsi2); }

uint32_t tsr_mini_get_core_clock_frequency(void) {
  if (rct(kPllFrac) & 0x7fffffffu) return 0;
  const uint32_t ctrl = rct(kPllCtrl);
  const uint64_t mul = ((ctrl >> 24) & 0x7fu) + 1 + ((rct(kPllCtrl2) >> 6) & 1u);
  const uint64_t sdiv = ((ctrl >> 16) & 0xfu) + 1;
  const uint64_t sout = ((ctrl >> 12) & 0xfu) + 1;
  const uint64_t post = rct(kPostDiv) & 0xfu;
  if (!post) return 0;
  return static_cast<uint32_t>(uint64_t(HAL_REF_HZ) * mul * sout / sdiv / post / 2);
}

// The four flash-interface blocks (flash, xD, CF, FIO) come out of reset
// together; the controllers here need no pulse to be usable.
int tsr_mini_reset_all(void) { return 0; }

uint32_t tsr_mini_get_boot_type(void) { return 0; /* NAND */ }

uint32_t tsr_mini_get_system_configuration(void) { return rct(kSysConfig); }

}  // extern "C"
