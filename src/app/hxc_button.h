// The key layer of the device layer (HXC_Button_*) and its GPIO interrupt
// helper.
//
// Only what the touch layer calls is here yet (the disabled flag, the
// touch-tick mask, the pen-line interrupt set-up); the key poll, the ADC and
// GPIO keys and the IR keys are not there yet.
#pragma once

#include <stdint.h>

// Any context: 1 while every key is disabled, else 0.
int HXC_Button_Is_Disabled(void);
// Task context: writes the disabled flag (1 or 0).
void HXC_Button_Disable(int flag);

// Any context (the touch layer's pen-down handler calls it). With delta 0
// the touch-tick mask becomes value; otherwise delta is added to it and a
// negative result becomes 1. The mask starts at 3: the key poll posts the
// touch tick when every bit of the mask is set in its poll count.
void HXC_Button_Touch_Set_Interval(int32_t value, int32_t delta);
// The touch-tick mask.
uint32_t HXC_Button_Touch_Get_Interval(void);

// Task context. Attaches handler to GPIO pin's interrupt (line 64 + pin)
// with the trigger type (0 rising, 1 falling, 2 both edges, 3 low, 4 high
// level) and enables it (enable 1) or disables it (enable 0); logs
// "HXC_GPIO_Config_Interrupt(gpio_id(%d), type(%d), enable(%d))". The
// handler runs in interrupt context; the pin's edge is acknowledged after
// it. 0, or -1 for a pin above 95, a NULL handler or a refused request.
int HXC_GPIO_Config_Interrupt(uint32_t pin, int type, void (*handler)(void), int enable);
