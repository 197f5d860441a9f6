// The HAL mini: the built-in clock and reset operations of the boot images,
// used until a HAL image is mapped (and always by the flash programmer).
// Block addresses are the boot images' physical ones.
#pragma once

#include <stdint.h>

extern "C" {
extern const uint32_t tsr_hal_rct_base_address;
extern const uint32_t tsr_hal_ddrc_base_address;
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
/* The mini's state as at an image start (the host build keeps statics
 * across a simulated power cycle). */
void tsr_mini_reset_state(void);
}
