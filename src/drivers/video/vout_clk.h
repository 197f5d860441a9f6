/*
 * Clock services of the video outputs: the fine adjustment of the video
 * PLL's fractional divider that the TV clock loop uses, and the HDMI
 * transmitter clock selection.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Any context. Applies an offset (sign and magnitude, bit 31 the sign) to
 * the video PLL's fractional divider (0xd91700c0 integer part in bits
 * 24-31, 0xd91700c4 fraction), carrying into the integer part; the same
 * offset as last time changes nothing. */
void vout_pll_fine_adjust(uint32_t offset);
/* The last offset given. */
uint32_t vout_pll_fine_get(void);
/* The magnitude of the last change the adjustment applied. */
uint32_t vout_clock_delta_get(void);

/* Records the HDMI clock selection word. */
void hdmi_clock_select(uint32_t value);
uint32_t hdmi_clock_selection(void);
/* The HDMI transmitter clock has no programmable source on this board:
 * the frequency is only recorded (tests read it back). */
void hdmi_clock_set_frequency(uint32_t hz);
uint32_t hdmi_clock_frequency(void);

#ifdef __cplusplus
}
#endif
