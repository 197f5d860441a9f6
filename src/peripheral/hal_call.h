/*
 * The HAL call interface as the drivers use it: clock frequencies and the
 * HAL's version.
 *
 * The HAL image and its loader are not there yet: these functions stand in
 * with the board's fixed clocks (132 MHz core, 66 MHz APB, 24 MHz UART
 * clock) until the HAL's entry table is called instead.
 */
#ifndef VIREO_PERIPHERAL_HAL_CALL_H
#define VIREO_PERIPHERAL_HAL_CALL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Core (and AHB) clock in Hz; the APB clock is half of it. */
uint32_t get_core_bus_freq_hz(void);
uint32_t get_ahb_bus_freq_hz(void);
uint32_t get_apb_bus_freq_hz(void);

/* UART clock: set to 24 MHz, and read back. */
uint32_t set_uart_freq_24mhz(void);
uint32_t get_uart_freq_hz(void);

/* The HAL interface version triple. */
void rct_get_hal_version(uint32_t *major, uint32_t *minor, uint32_t *patch);

/* Until the HAL exists: the core clock the getters report (what an
 * operating-mode change through the HAL would set). */
void hal_standin_set_core_freq_hz(uint32_t hz);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_PERIPHERAL_HAL_CALL_H */
