// The board's hardware version: the resistor divider on ADC channel 3 tells
// which of the three board revisions this is; the board start-up reads it,
// the drivers whose parts changed between revisions (the gyro) consult it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Hardware version 0, 1 or 2 (bsp_init, bsp_read_hw_version). */
extern uint32_t gn_HW_Version;

/* The hardware-version part of bsp_init alone: reads ADC channel 3, logs
 * "adc = %d" and "gn_HW_Version = %d", and returns the version. */
uint32_t bsp_read_hw_version(void);

/* The version of an ADC reading: 2 for 400-849, 1 from 850, 0 below 400. */
uint32_t bsp_hw_version_of(uint32_t adc_value);

#ifdef __cplusplus
}
#endif
