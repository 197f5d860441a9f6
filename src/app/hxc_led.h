// The status LEDs of the device layer (HXC_Led_*): the LED on GPIO 93
// (HXC_Led_Set), the one on GPIO 92 (HXC_Led_Set2) and the self-timer LED
// (HXC_Led_SetSelf). Each setter remembers the level it was given; callers
// blink an LED by setting 1 - the remembered level.
//
// The minimal form until the device layer's power and LED module exists:
// the levels are remembered (all 1 at start) and counted, the GPIO lines
// are not driven yet.
#pragma once

#include <stdint.h>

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
/* Both mode LEDs (GPIO 93 first, then 92): 0 and 4 both high, 1 93 low and
 * 92 high, 2 93 high and 92 low, 3 both low; other modes change nothing. */
void HXC_Led_Set_Mode(int mode);
const HXC_LED_STATE* HXC_Led_State(void);
void HXC_Led_Reset(void);

#ifdef __cplusplus
}
#endif
