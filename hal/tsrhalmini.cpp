// The HAL mini (see tsrhalmini.h).
#include "hal/tsrhalmini.h"

#include "hal/rct.h"
#include "src/arch/soc_map.h"

namespace mini {

// The mini's copy of the HAL's data (the image keeps its own in its data
// area). Both multiplier tables are empty.
uint32_t tsr_pll_state_table[TSR_PLL_COUNT][TSR_S_PLL_ROW];
uint32_t tsr_clock_frequency_table[TSR_DIVIDER_COUNT];
uint32_t tsr_operating_mode_state[5];
// Namespace mini keeps these two apart from the image's sizes of the same name.
const uint32_t tsr_pll_multiplier_table_size = 0;
const uint32_t tsr_vout_multiplier_table_size = 0;
// Carried as the image has them; no operation reads them.
uint32_t tsr_apb_frequency = 27000000u;
uint32_t lowpower_lcd_frequency, lowpower_vout_frequency, lowpower_sensor_frequency, lowpower_audio_frequency;

// Maps the provider's flat state index onto three arrays: PLL rows first, then divider
// frequencies, then the operating mode. The row lookup relies on TSR_S_CLOCK_FREQ being no larger
// than TSR_PLL_COUNT x TSR_S_PLL_ROW. In the last range the modulo wraps, so an offset of 5 lands
// on entry 0 again rather than past the array.
uint32_t* word(uint32_t w) {
  if (w < TSR_S_CLOCK_FREQ) return &tsr_pll_state_table[w / TSR_S_PLL_ROW][w % TSR_S_PLL_ROW];
  if (w < TSR_S_OPMODE) return &tsr_clock_frequency_table[w - TSR_S_CLOCK_FREQ];
  return &tsr_operating_mode_state[(w - TSR_S_OPMODE) % 5];
}
uint32_t load(uint32_t w) { return *word(w); }
void store(uint32_t w, uint32_t v) { *word(w) = v; }

// Gives each PLL its default row and zeroes the rest. Both the static constructor and
// tsr_mini_reset_state come through here, so new state added to the mini has to be set here as
// well.
void init() {
  for (uint32_t p = 0; p < TSR_PLL_COUNT; ++p) tsr_pll_state_defaults(p, tsr_pll_state_table[p]);
  for (uint32_t& f : tsr_clock_frequency_table) f = 0;
  for (uint32_t& s : tsr_operating_mode_state) s = 0;
}

// Runs init during static construction. Another file's static constructor may run earlier and
// would then find the tables still all zero.
struct Init {
  Init() { init(); }
} const kInit;

}  // namespace mini

extern "C" {

const uint32_t tsr_hal_rct_base_address = SOC_PHYS(SOC_RCT_BASE);
const uint32_t tsr_hal_ddrc_base_address = SOC_PHYS(SOC_DDRC_BASE);
const uint32_t tsr_hal_hdmi_base_address = SOC_PHYS(SOC_HDMI_BASE);

}  // extern "C"

const tsr_hal* tsr_mini_hal(void) {
  // Filled by position, so the order must match the fields of tsr_hal. Each null table is paired
  // with a size of 0, which tells a lookup that there are no rows to read. Every call returns this
  // same record.
  static const tsr_hal h = {tsr_hal_rct_base_address,
                            tsr_hal_ddrc_base_address,
                            tsr_hal_hdmi_base_address,
                            mini::load,
                            mini::store,
                            nullptr,
                            mini::tsr_pll_multiplier_table_size,
                            nullptr,
                            mini::tsr_vout_multiplier_table_size};
  return &h;
}

extern "C" {

void tsr_mini_reset_state(void) { mini::init(); }

// From here on the wrappers only fix the provider and the divider, PLL or reset number; results
// and error codes pass through unchanged.
int tsr_mini_set_sd_clock_frequency(uint32_t hz) { return tsr_set_clock_frequency(tsr_mini_hal(), TSR_DIV_SD, hz); }
uint32_t tsr_mini_get_sd_clock_frequency(void) { return tsr_get_clock_frequency(tsr_mini_hal(), TSR_DIV_SD); }
int tsr_mini_set_uart_clock_frequency(uint32_t hz) { return tsr_set_clock_frequency(tsr_mini_hal(), TSR_DIV_UART, hz); }
uint32_t tsr_mini_get_uart_clock_frequency(void) { return tsr_get_clock_frequency(tsr_mini_hal(), TSR_DIV_UART); }
int tsr_mini_set_ssi_clock_frequency(uint32_t hz) { return tsr_set_clock_frequency(tsr_mini_hal(), TSR_DIV_SSI, hz); }
uint32_t tsr_mini_get_ssi_clock_frequency(void) { return tsr_get_clock_frequency(tsr_mini_hal(), TSR_DIV_SSI); }
int tsr_mini_set_ssi2_clock_frequency(uint32_t hz) { return tsr_set_clock_frequency(tsr_mini_hal(), TSR_DIV_SSI2, hz); }
uint32_t tsr_mini_get_ssi2_clock_frequency(void) { return tsr_get_clock_frequency(tsr_mini_hal(), TSR_DIV_SSI2); }
uint32_t tsr_mini_get_core_clock_frequency(void) { return tsr_get_pll_frequency(tsr_mini_hal(), TSR_PLL_CORE); }
// Pulses the four flash-interface reset lines together (mask 15); the chip itself is not reset.
int tsr_mini_reset_all(void) { return tsr_reset_fio_pulse(tsr_mini_hal(), TSR_RESET_ALL); }
uint32_t tsr_mini_get_boot_type(void) { return tsr_get_boot_type(tsr_mini_hal()); }
uint32_t tsr_mini_get_system_configuration(void) { return tsr_get_system_configuration(tsr_mini_hal()); }

int tsr_set_low_power_operating_mode_func(void) {
  // Lives on the stack, so the pointer is good only for the length of the call.
  const tsr_operating_mode q = {0, 8, 1, 0, 0};
  return tsr_set_operating_mode(tsr_mini_hal(), &q);
}

}  // extern "C"
