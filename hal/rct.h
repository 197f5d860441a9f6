// The HAL's chip controls beside the clocks: the system-configuration
// word and its boot and host-interface types, the flash-interface and chip
// resets, the pad groups, the LVDS and sensor-clock pad modes, the USB and
// HDMI interface bits, the memory-stick timing, the console UART's first
// set-up and the DRAM arbiter. Register-level, on the provider's blocks
// (pll.h). Every call returns 0 unless said otherwise; callers serialise.
#pragma once

#include <stdint.h>

#include "hal/pll.h"

/* Flash-interface reset masks, pulsed in RCT 0x74: flash, xd, cf, fio, all. */
extern const uint32_t tsr_reset_fio_mask_table[5];
#define TSR_RESET_FLASH 0u
#define TSR_RESET_XD 1u
#define TSR_RESET_CF 2u
#define TSR_RESET_FIO 3u
#define TSR_RESET_ALL 4u

/* Pad groups: misc, sc, strig, smio, vd0, vd1, sensor. */
#define TSR_PAD_GROUPS 7u

uint32_t tsr_get_system_configuration(const tsr_hal* h);
uint32_t tsr_get_boot_type(const tsr_hal* h); /* 0-6 */
uint32_t tsr_get_hif_type(const tsr_hal* h);  /* 0-4 */
int tsr_reset_fio_pulse(const tsr_hal* h, uint32_t which);
int tsr_reset_watchdog(const tsr_hal* h);
int tsr_reset_chip(const tsr_hal* h);

int tsr_set_pad_drive_strength(const tsr_hal* h, uint32_t group, uint32_t value);
int tsr_set_pad_pullupdown(const tsr_hal* h, uint32_t group, uint32_t state);
/* Fills {drive, pull state, bit 3, bit 2}; returns the drive strength. */
uint32_t tsr_get_pad_configuration(const tsr_hal* h, uint32_t group, uint32_t out[4]);
int tsr_set_lvds_pad_mode(const tsr_hal* h, uint32_t mode); /* -1 for a mode above 2 */
uint32_t tsr_get_lvds_pad_mode(const tsr_hal* h);
int tsr_set_sensor_clock_pad_mode(const tsr_hal* h, uint32_t mode);
uint32_t tsr_get_sensor_clock_pad_mode(const tsr_hal* h);

int tsr_set_usb_interface_state(const tsr_hal* h, uint32_t state);
uint32_t tsr_get_usb_interface_state(const tsr_hal* h);          /* 1 active, else 2 */
int tsr_set_usb_clock_source(const tsr_hal* h, uint32_t source); /* -1 while active */
int tsr_usb_subsystem_soft_reset(const tsr_hal* h);
int tsr_set_hdmi_interface_state(const tsr_hal* h, uint32_t state); /* -1 for a state above 1 */
uint32_t tsr_get_hdmi_interface_state(const tsr_hal* h);
int tsr_hdmi_soft_reset(const tsr_hal* h); /* -1: not available */

/* Memory-stick delay fields: 0 sclk, 1 sd input, 2 sd output, 3 read. */
int tsr_set_ms_delay(const tsr_hal* h, uint32_t field, uint32_t value);
void tsr_get_ms_delay_configuration(const tsr_hal* h, uint32_t out[4]);
int tsr_set_ms_status(const tsr_hal* h, uint32_t value);
uint32_t tsr_get_ms_status(const tsr_hal* h);

/* The console UART's first set-up: divider, pins, line settings. */
int tsr_uart_init(const tsr_hal* h, uint32_t gpio0, uint32_t uart0);
/* -1 for a type above 4 (nothing written). */
int tsr_set_dram_arbiter_priority(const tsr_hal* h, uint32_t type);
