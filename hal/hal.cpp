// The HAL's code (see hal.h and hal_image.h).
//
// Every entry keeps its state in the image's data area, reached through the
// map base, and the chip through the peripheral bases tsr_hal_init stored.
// This build holds the clock bookkeeping the kernel relies on: the core
// clock from the core PLL's registers, the other PLLs and the dividers as
// last set, the 24 MHz reference. The operating modes, the DRAM controller,
// ADC and DSP set-up of tsr_hal_init and the pad and reset registers come
// with the rest of the HAL; until then those entries keep what they are
// given and report success.
#include "hal/hal.h"

#include <array>
#include <utility>

#include "src/arch/arch.h"

namespace {

constexpr uint32_t kData = HAL_MAP_BASE + HAL_DATA_OFFSET;
constexpr uint32_t kFail = 0xffffffffu;

// RCT registers.
constexpr uint32_t kRctPllCtrl = 0x000;
constexpr uint32_t kRctPllFrac = 0x004;
constexpr uint32_t kRctSysConfig = 0x034;
constexpr uint32_t kRctSoftReset = 0x068;
constexpr uint32_t kRctPllCtrl2 = 0x104;
constexpr uint32_t kRctPostDiv = 0x118;
constexpr uint32_t kRctAudioPll = 0x054;  // audio PLL output frequency (Hz)

// Offsets of the peripheral blocks from the APB and AHB bases, in the
// order of the base-address variables.
struct BaseVar {
  bool ahb;
  uint32_t offset;
};
constexpr BaseVar kBaseVars[11] = {
    {false, 0x170000}, {false, 0x9000}, {false, 0xa000}, {false, 0xe000}, {false, 0xd000}, {false, 0x5000},
    {false, 0xb000},   {true, 0x4000},  {true, 0x13000}, {true, 0x3000},  {true, 0x10000},
};

uint32_t data_get(uint32_t off) { return reg_read32(kData + off); }
void data_set(uint32_t off, uint32_t v) { reg_write32(kData + off, v); }
uint32_t rct_base() { return data_get(HAL_D_BASES); }
uint32_t rct_read(uint32_t off) { return reg_read32(rct_base() + off); }

uint32_t pll_get(unsigned pll) { return data_get(HAL_D_PLL_FREQ + 4 * pll); }
void pll_set(unsigned pll, uint32_t hz) {
  data_set(HAL_D_PLL_FREQ + 4 * pll, hz);
  // The audio PLL's output word of the clock block: the DAI's master clock.
  if (pll == HAL_PLL_AUDIO) reg_write32(rct_base() + kRctAudioPll, hz);
}
uint32_t div_get(unsigned div) { return data_get(HAL_D_DIV_FREQ + 4 * div); }
void div_set(unsigned div, uint32_t hz) { data_set(HAL_D_DIV_FREQ + 4 * div, hz); }
uint32_t setting_get(unsigned entry) { return data_get(HAL_D_SETTING + 4 * entry); }
void setting_set(unsigned entry, uint32_t v) { data_set(HAL_D_SETTING + 4 * entry, v); }

// Output of the core PLL before the core clock's divide-by-2; 0 when it
// runs in fractional mode or its post divider is 0.
uint32_t core_pll_out_hz() {
  if (rct_read(kRctPllFrac) & 0x7fffffffu) return 0;
  const uint32_t ctrl = rct_read(kRctPllCtrl);
  const uint64_t mul = ((ctrl >> 24) & 0x7fu) + 1 + ((rct_read(kRctPllCtrl2) >> 6) & 1u);
  const uint64_t sdiv = ((ctrl >> 16) & 0xfu) + 1;
  const uint64_t sout = ((ctrl >> 12) & 0xfu) + 1;
  const uint64_t post = rct_read(kRctPostDiv) & 0xfu;
  if (!post) return 0;
  return static_cast<uint32_t>(uint64_t(HAL_REF_HZ) * mul * sout / sdiv / post);
}

uint32_t set_bases(uint32_t apb, uint32_t ahb) {
  for (unsigned i = 0; i < 11; ++i) data_set(HAL_D_BASES + 4 * i, (kBaseVars[i].ahb ? ahb : apb) + kBaseVars[i].offset);
  return 0;
}

uint32_t hal_init(uint32_t apb, uint32_t ahb) {
  // The code is position independent: there is nothing to relocate, but
  // the flag says the image has been initialised at its base.
  data_set(HAL_D_RELOCATED, 1);
  set_bases(apb, ahb);
  for (unsigned p = 0; p < HAL_PLL_COUNT; ++p) data_set(HAL_D_PLL_REF + 4 * p, HAL_REF_HZ);
  pll_set(HAL_PLL_CORE, core_pll_out_hz() / 2);
  div_set(10, 1000);
  return 0;
}

// Copies n words between a caller's record (by address) and the data area.
void copy_words(uint32_t to, uint32_t from, unsigned n) {
  for (unsigned i = 0; i < n; ++i) reg_write32(to + 4 * i, reg_read32(from + 4 * i));
}

// The PLL behind a PLL entry (frequency getters, setters and sources).
int pll_of(unsigned n) {
  switch (n) {
    case 11: return HAL_PLL_IDSP;
    case 19: return HAL_PLL_DDR;
    case 22:
    case 24: return HAL_PLL_SENSOR;
    case 27:
    case 28:
    case 30: return HAL_PLL_LCD;
    case 33:
    case 34:
    case 36:
    case 108: return HAL_PLL_VOUT;
    case 39:
    case 40:
    case 42: return HAL_PLL_AUDIO;
    default: return -1;
  }
}

uint32_t dispatch(unsigned n, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  (void)c;
  (void)d;
  switch (n) {
    case 0: return hal_init(a, b);
    case 111: return set_bases(a, b);
    case 1:
      if (a) reg_write32(a, HAL_MAP_BASE + HAL_HDR_CHIP);
      return 0;
    case 2:
      if (a) reg_write32(a, reg_read32(HAL_MAP_BASE + HAL_HDR_VERSION));
      return 0;
    case 3:
      if (a) copy_words(kData + HAL_D_OPMODE, a, 5);
      return 0;
    case 4:
      if (a) copy_words(a, kData + HAL_D_OPMODE, 5);
      return 0;
    case 5: return HAL_REF_HZ;
    case 6: return rct_read(kRctSysConfig);
    case 7:
    case 8: return 0;  // boot from NAND, no host interface
    case 15: return core_pll_out_hz() / 2;
    case 107: return core_pll_out_hz();
    case 11:
    case 19:
    case 24:
    case 30:
    case 36:
    case 42:
    case 108: return pll_get(pll_of(n));
    case 22:
    case 28:
    case 34:
    case 40: pll_set(pll_of(n), a); return 0;
    case 27:
    case 33:
    case 39: data_set(HAL_D_PLL_SRC + 4 * pll_of(n), a); return 0;
    case 51: return 0;  // the UART pins are the GPIO driver's
    case 83: reg_write32(rct_base() + kRctSoftReset, 1); return 0;
    default: break;
  }
  // Divider pairs: set at 49, 52, 54, ..., 68 with its getter right after.
  if (n == 49 || n == 50) {
    if (n == 49) div_set(HAL_DIV_UART, a);
    return n == 49 ? 0 : div_get(HAL_DIV_UART);
  }
  if (n >= 52 && n <= 69) {
    const unsigned div = 1 + (n - 52) / 2;
    if ((n - 52) % 2 == 0) {
      div_set(div, a);
      return 0;
    }
    return div_get(div);
  }
  // Getters of what a setter stored: each "get" entry answers its setter's word.
  switch (n) {
    case 47: return setting_get(46);
    case 74: return setting_get(70);
    case 76: return setting_get(75);
    case 85: return setting_get(84);
    case 88:
    case 91:
    case 94:
    case 97:
    case 100:
    case 103:
    case 106: return setting_get(n - 2);
    case 110: return setting_get(109);
    default: break;
  }
  // Setters that only store, lock-status (0: locked), observation, PLL
  // configuration and reset entries.
  if (n < HAL_ENTRY_COUNT) {
    setting_set(n, a);
    return 0;
  }
  return kFail;
}

template <unsigned N>
uint32_t entry(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return dispatch(N, a, b, c, d);
}

template <unsigned... N>
constexpr std::array<hal_entry_fn, sizeof...(N)> make_table(std::integer_sequence<unsigned, N...>) {
  return {&entry<N>...};
}

constexpr std::array<hal_entry_fn, HAL_ENTRY_COUNT> kCode =
    make_table(std::make_integer_sequence<unsigned, HAL_ENTRY_COUNT>{});

}  // namespace

const hal_entry_fn* hal_entry_code(void) { return kCode.data(); }
