// The HAL's code (see hal.h and hal_image.h).
//
// Every entry keeps its state in the image's data area, reached through the
// map base, and reaches the chip through the peripheral bases tsr_hal_init
// stored. The clock layer (pll.*), the operating modes (operating_mode.*)
// and the chip controls (rct.*) are shared with the HAL mini; this file
// gives them the image's provider record and maps entry numbers onto them.
#include "hal/hal.h"

#include <array>
#include <utility>

#include "hal/operating_mode.h"
#include "hal/pll.h"
#include "hal/rct.h"
#include "src/arch/arch.h"

namespace {

constexpr uint32_t kFail = 0xffffffffu;

// The image's base: where it runs. Both loaders map it at HAL_MAP_BASE.
uint32_t image_base() { return HAL_MAP_BASE; }
// Relocation word n: the address of an object of the image. Until the
// first tsr_hal_init has relocated the table the word is an offset, which
// an entry called that early adds to the base itself.
uint32_t reloc(uint32_t n) {
  const uint32_t w = reg_read32(image_base() + HAL_RELOC_OFFSET + 4 + 4 * n);
  return reg_read32(image_base() + HAL_DATA_OFFSET + HAL_D_RELOCATED) ? w : image_base() + w;
}

// The base-address variables of the data area, in order.
enum BaseVar {
  tsr_hal_rct_base_address,
  tsr_hal_gpio0_base_address,
  tsr_hal_gpio1_base_address,
  tsr_hal_gpio2_base_address,
  tsr_hal_adc_base_address,
  tsr_hal_uart0_base_address,
  tsr_hal_timer_base_address,
  tsr_hal_ddrc_base_address,
  tsr_hal_hdmi_base_address,
  tsr_hal_vic0_base_address,
  tsr_hal_vic1_base_address,
  kBaseVarCount
};
// Offsets of the peripheral blocks from the APB and AHB bases.
struct BaseOffset {
  bool ahb;
  uint32_t offset;
};
constexpr BaseOffset kBaseOffsets[kBaseVarCount] = {
    {false, 0x170000}, {false, 0x9000}, {false, 0xa000}, {false, 0xe000}, {false, 0xd000}, {false, 0x5000},
    {false, 0xb000},   {true, 0x4000},  {true, 0x13000}, {true, 0x3000},  {true, 0x10000},
};

uint32_t base(BaseVar b) { return reg_read32(reloc(HAL_R_BASES + b)); }

uint32_t state_load(uint32_t w) { return reg_read32(reloc(HAL_R_STATE) + 4 * w); }
void state_store(uint32_t w, uint32_t v) { reg_write32(reloc(HAL_R_STATE) + 4 * w, v); }

// The image's provider record: its blocks as last set, its state words in
// the data area, both multiplier tables.
tsr_hal provider() {
  return {base(tsr_hal_rct_base_address),
          base(tsr_hal_ddrc_base_address),
          base(tsr_hal_hdmi_base_address),
          state_load,
          state_store,
          tsr_pll_multiplier_table.data(),
          tsr_pll_multiplier_table_size,
          tsr_vout_multiplier_table.data(),
          tsr_vout_multiplier_table_size};
}

uint32_t tsr_set_peripherals_base_address(uint32_t apb, uint32_t ahb) {
  for (unsigned i = 0; i < kBaseVarCount; ++i) {
    reg_write32(reloc(HAL_R_BASES + i), (kBaseOffsets[i].ahb ? ahb : apb) + kBaseOffsets[i].offset);
  }
  return 0;
}

uint32_t tsr_hal_init(uint32_t apb, uint32_t ahb) {
  // Relocate once: the flag sits at its stored place, the table's size
  // word leads it. A second call (the kernel's) only moves the bases.
  const uint32_t base0 = image_base(), table = base0 + HAL_RELOC_OFFSET;
  const uint32_t flag = base0 + HAL_DATA_OFFSET + HAL_D_RELOCATED;
  if (reg_read32(flag) == 0) {
    const uint32_t n = reg_read32(table) / 4;
    for (uint32_t i = 0; i < n && i < HAL_RELOC_WORDS; ++i) {
      reg_write32(table + 4 + 4 * i, reg_read32(table + 4 + 4 * i) + base0);
    }
  }
  reg_write32(flag, 1);
  tsr_set_peripherals_base_address(apb, ahb);
  const tsr_hal h = provider();
  for (uint32_t p = 0; p < TSR_PLL_COUNT; ++p) tsr_init_pll_state_table(&h, p);
  for (uint32_t d = 0; d < TSR_DIVIDER_COUNT; ++d) tsr_init_clock_frequency_table(&h, d);
  // The ADC block's word 0x18 := 11 and the DSP control word (APB +
  // 0x15000c) := 7 are left out: not every machine this image runs on
  // models those blocks, and nothing here reads them.
  (void)tsr_set_clock_frequency(&h, TSR_DIV_TICK, 1000);
  reg_write32(h.ddrc + 0x48, 0x100);
  for (uint32_t off = 0x4c; off <= 0x84; off += 4) reg_write32(h.ddrc + off, 0);
  reg_write32(h.ddrc + 0x88, 0x10000e00u);
  return 0;
}

// Copies n words between the data area or a caller's record (by address).
void copy_out(uint32_t to, const uint32_t* from, unsigned n) {
  for (unsigned i = 0; i < n; ++i) reg_write32(to + 4 * i, from[i]);
}

// The PLL of a per-PLL entry (configuration, frequency, lock, observation,
// set, source), or -1.
int pll_of(unsigned n) {
  if (n >= 10 && n <= 13) return TSR_PLL_IDSP;
  if (n >= 14 && n <= 17) return TSR_PLL_CORE;
  if (n >= 18 && n <= 21) return TSR_PLL_DDR;
  if (n >= 22 && n <= 26) return TSR_PLL_SENSOR;
  if (n >= 27 && n <= 32) return TSR_PLL_LCD;
  if (n >= 33 && n <= 38) return TSR_PLL_VOUT;
  if (n >= 39 && n <= 44) return TSR_PLL_AUDIO;
  return -1;
}

// The role of a per-PLL entry by its distance from the family's last entry
// (observation): 0 observe, 1 lock, 2 frequency, 3 configuration, 4 set,
// 5 source.
uint32_t pll_entry(const tsr_hal* h, unsigned n, uint32_t a, uint32_t b) {
  const uint32_t pll = static_cast<uint32_t>(pll_of(n));
  constexpr unsigned kLast[] = {13, 17, 21, 26, 32, 38, 44};
  unsigned last = 0;
  for (unsigned l : kLast) {
    if (n <= l) {
      last = l;
      break;
    }
  }
  switch (last - n) {
    case 0: return static_cast<uint32_t>(tsr_enable_clock_observation(h, pll));
    case 1: return static_cast<uint32_t>(tsr_get_pll_lock_status(h, pll));
    case 2: return tsr_get_pll_frequency(h, pll);
    case 3: {
      pll_configuration c;
      tsr_get_pll_configuration(h, pll, &c);
      if (a) copy_out(a, &c.fractional, 9);
      return 0;
    }
    case 4: return static_cast<uint32_t>(tsr_set_pll_frequency(h, pll, a));
    case 5: return static_cast<uint32_t>(tsr_set_clock_source(h, pll, a, b));
    default: return kFail;
  }
}

uint32_t opmode_entry(const tsr_hal* h, bool set, uint32_t addr) {
  tsr_operating_mode q{};
  uint32_t* w = &q.level;
  if (!addr) return kFail;
  if (!set) {
    tsr_get_operating_mode(h, &q);
    copy_out(addr, w, 5);
    return 0;
  }
  for (unsigned i = 0; i < 5; ++i) w[i] = reg_read32(addr + 4 * i);
  return static_cast<uint32_t>(tsr_set_operating_mode(h, &q));
}

// Pad entries 86-106: three per group (drive, pull, configuration).
uint32_t pad_entry(const tsr_hal* h, unsigned n, uint32_t a) {
  const uint32_t group = (n - 86) / 3;
  switch ((n - 86) % 3) {
    case 0: return static_cast<uint32_t>(tsr_set_pad_drive_strength(h, group, a));
    case 1: return static_cast<uint32_t>(tsr_set_pad_pullupdown(h, group, a));
    default: {
      uint32_t c[4];
      const uint32_t drive = tsr_get_pad_configuration(h, group, c);
      if (a) copy_out(a, c, 4);
      return drive;
    }
  }
}

uint32_t dispatch(unsigned n, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  (void)c;
  (void)d;
  if (n == 0) return tsr_hal_init(a, b);
  if (n == 111) return tsr_set_peripherals_base_address(a, b);
  const tsr_hal h = provider();
  if (pll_of(n) >= 0) return pll_entry(&h, n, a, b);
  // Divider pairs: set at 49, 52, 54, ..., 68 with its getter right after.
  if (n == 49 || n == 50 || (n >= 52 && n <= 69)) {
    const uint32_t div = n <= 50 ? TSR_DIV_UART : 1 + (n - 52) / 2;
    const bool set = n <= 50 ? n == 49 : (n - 52) % 2 == 0;
    return set ? static_cast<uint32_t>(tsr_set_clock_frequency(&h, div, a)) : tsr_get_clock_frequency(&h, div);
  }
  if (n >= 86 && n <= 106) return pad_entry(&h, n, a);
  switch (n) {
    case 1:
      if (a) reg_write32(a, reloc(HAL_R_CHIP));
      return 0;
    case 2:
      if (a) reg_write32(a, reg_read32(reloc(HAL_R_VERSION)));
      return 0;
    case 3:
    case 4: return opmode_entry(&h, n == 3, a);
    case 5: return tsr_get_reference_clock_frequency(&h);
    case 6: return tsr_get_system_configuration(&h);
    case 7: return tsr_get_boot_type(&h);
    case 8: return tsr_get_hif_type(&h);
    case 9: return static_cast<uint32_t>(tsr_disable_clock_observation(&h));
    case 45: return static_cast<uint32_t>(tsr_usb_subsystem_soft_reset(&h));
    case 46: return static_cast<uint32_t>(tsr_set_usb_interface_state(&h, a));
    case 47: return tsr_get_usb_interface_state(&h);
    case 48: return static_cast<uint32_t>(tsr_set_usb_clock_source(&h, a));
    case 51:
      return static_cast<uint32_t>(
          tsr_uart_init(&h, base(tsr_hal_gpio0_base_address), base(tsr_hal_uart0_base_address)));
    case 70:
    case 71:
    case 72:
    case 73: return static_cast<uint32_t>(tsr_set_ms_delay(&h, n - 70, a));
    case 74: {
      uint32_t m[4];
      tsr_get_ms_delay_configuration(&h, m);
      if (a) copy_out(a, m, 4);
      return 0;
    }
    case 75: return static_cast<uint32_t>(tsr_set_ms_status(&h, a));
    case 76: return tsr_get_ms_status(&h);
    case 77:
    case 78:
    case 79:
    case 80:
    case 81: return static_cast<uint32_t>(tsr_reset_fio_pulse(&h, n - 77));
    case 82: return static_cast<uint32_t>(tsr_reset_watchdog(&h));
    case 83: return static_cast<uint32_t>(tsr_reset_chip(&h));
    case 84: return static_cast<uint32_t>(tsr_set_lvds_pad_mode(&h, a));
    case 85: return tsr_get_lvds_pad_mode(&h);
    case 107: return tsr_get_arm_clock_frequency(&h);
    case 108: return tsr_get_hdmi_clock_frequency(&h);
    case 109: return static_cast<uint32_t>(tsr_set_sensor_clock_pad_mode(&h, a));
    case 110: return tsr_get_sensor_clock_pad_mode(&h);
    case 112: return static_cast<uint32_t>(tsr_set_dram_arbiter_priority(&h, a));
    default: break;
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
