// The status LEDs of the device layer (HXC_Led_*): the LED on GPIO 93
// (HXC_Led_Set), the one on GPIO 92 (HXC_Led_Set2) and the self-timer LED
// on GPIO 40 (HXC_Led_SetSelf). Each setter drives its line (high for
// level 1, else low) and remembers the level it was given; callers blink
// an LED by setting 1 - the remembered level. The mode patterns drive
// both mode LEDs: 0 and 4 both high, 1 93 low and 92 high, 2 93 high and
// 92 low, 3 both low (the board wires the LEDs active low: pattern 0 shows
// them off, 3 both on).
//
// Task context (the application main task).
#pragma once

#include <stdint.h>

#define HXC_LED_GPIO_93 93u
#define HXC_LED_GPIO_92 92u
#define HXC_LED_GPIO_SELF 40u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hxc_led_state {
  uint32_t self;    /* self-timer LED level (GPIO 40) */
  uint32_t led92;   /* level of the LED on GPIO 92 */
  uint32_t led93;   /* level of the LED on GPIO 93 */
  uint32_t changes; /* setter calls */
} HXC_LED_STATE;

void HXC_Led_Set(uint32_t level);
void HXC_Led_Set2(uint32_t level);
void HXC_Led_SetSelf(uint32_t level);
/* The charging screen's fourth LED operation: nothing. */
void HXC_Led_Set4(uint32_t level);
/* Both mode LEDs (GPIO 93 first, then 92); other modes change nothing. */
void HXC_Led_Set_Mode(int mode);
const HXC_LED_STATE* HXC_Led_State(void);
/* The record back to its start (all levels 1; the lines untouched). */
void HXC_Led_Reset(void);

#ifdef __cplusplus
}
#endif
