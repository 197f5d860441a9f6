// The HAL mini: the built-in clock and reset operations of the boot images,
// used until a HAL image is mapped (and always by the flash programmer).
// The same clock, PLL, divider, operating-mode and interface code as the
// image (pll.*, operating_mode.*, rct.*), over the mini's own data: the
// boot images' physical block addresses, the image's initial PLL rows that
// nothing re-initialises, and empty multiplier tables (so a PLL can only
// be powered down or left where it is). Its twelve wrappers carry the
// prefix tsr_mini_ and call the operation with the other arguments 0.
#pragma once

#include <stdint.h>

#include "hal/operating_mode.h"
#include "hal/pll.h"

extern "C" {
extern const uint32_t tsr_hal_rct_base_address;
extern const uint32_t tsr_hal_ddrc_base_address;
extern const uint32_t tsr_hal_hdmi_base_address;
int tsr_mini_set_sd_clock_frequency(uint32_t hz);
uint32_t tsr_mini_get_sd_clock_frequency(void);
int tsr_mini_set_uart_clock_frequency(uint32_t hz);
uint32_t tsr_mini_get_uart_clock_frequency(void);
int tsr_mini_set_ssi_clock_frequency(uint32_t hz);
uint32_t tsr_mini_get_ssi_clock_frequency(void);
int tsr_mini_set_ssi2_clock_frequency(uint32_t hz);
uint32_t tsr_mini_get_ssi2_clock_frequency(void);
uint32_t tsr_mini_get_core_clock_frequency(void);
int tsr_mini_reset_all(void);
uint32_t tsr_mini_get_boot_type(void);
uint32_t tsr_mini_get_system_configuration(void);
/* Applies {level 0, mode 8, h 1, d 0, u 0}: the operating mode's result. */
int tsr_set_low_power_operating_mode_func(void);
/* The mini's state as at an image start (the host build keeps statics
 * across a simulated power cycle). */
void tsr_mini_reset_state(void);
}

/* The mini's provider record (its operations beyond the wrappers). */
const tsr_hal* tsr_mini_hal(void);
