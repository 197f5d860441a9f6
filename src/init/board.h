// Board initialisation hooks: the hardware version from the resistor
// divider on ADC channel 3, the power-up sequencing of board pins, the pin
// directions the camcorder's circuits need once the drivers run, the
// audio-codec link, and the hook that starts the button module after the
// shell. Each hook logs its name (application log, device initialisation).
#pragma once

#include <stdint.h>

#include "src/audio/codec_wm8978.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hardware version 0, 1 or 2 (bsp_init, bsp_read_hw_version). */
extern uint32_t gn_HW_Version;

/* The codec link record bsp_link_codec fills. */
extern codec_link_t bsp_codec_link;

/* Task context (they wait with dly_tsk). */
void bsp_init(void);
void hook_maintask_post_peripheral_init(void);
void hook_maintask_post_ui_init(void);
int app_bsp_init(void); /* 0; does nothing else */
void bsp_link_codec(void);

/* The hardware-version part of bsp_init alone: reads ADC channel 3, logs
 * "adc = %d" and "gn_HW_Version = %d", and returns the version. */
uint32_t bsp_read_hw_version(void);

/* The version of an ADC reading: 2 for 400-849, 1 from 850, 0 below 400. */
uint32_t bsp_hw_version_of(uint32_t adc_value);

#ifdef __cplusplus
}
#endif
