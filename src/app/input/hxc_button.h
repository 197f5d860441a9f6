// The key layer of the device layer (HXC_Button_*): a 10 ms cyclic poll of
// the GPIO keys and the ADC keys, the remote's codes from the IR driver,
// and the touch tick. Every accepted change goes to the button module as
// (key code, kind) (button.h); the touch tick is posted to the
// application queue as HMSG_TOUCH_PEN.
//
// The key codes and their sources are the key table (src/base/key_codes.h).
#pragma once

#include <stdint.h>

#include "src/base/key_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HXC_BUTTON_GPIO_KEYS 12
#define HXC_BUTTON_IR_KEYS 43
#define HXC_BUTTON_ADC_CHANNELS 4
#define HXC_BUTTON_POLL_MS 10

/* A GPIO key row; an IR key row. */
typedef struct HXC_GPIO_KEY {
  int32_t key;
  uint16_t gpio;
} HXC_GPIO_KEY;
typedef struct HXC_IR_KEY {
  int32_t key;
  uint32_t code;
} HXC_IR_KEY;

/* The build's tables (terminated by key -1). */
const HXC_GPIO_KEY* HXC_Button_GPIO_Table(void);
const HXC_IR_KEY* HXC_Button_IR_Table(void);
/* The IR table's key for a remote code (first match), -1 for none. */
int HXC_Button_IR_Lookup(uint32_t code);

/* Task context: the poll cyclic (10 ms), the IR receiver and its
 * callback, the key GPIOs as inputs, the GPIO press delay 8 and wheel
 * delay 12. */
void HXC_Button_Init(void);
void HXC_Button_IR_Init(void);
/* The poll (cyclic context; callable on its own in tests). */
void HXC_Button_Poll(void);
/* The IR callback (remote code; 0 is a repeat frame). */
void HXC_Button_IR_Callback(uint32_t code);
/* Keeps the listener and makes the IR callback hand it the key codes
 * instead of reporting them. */
void HXC_Button_IR_Set_Listener(void (*fn)(int key));
void HXC_Button_IR_Listener_Callback(uint32_t code);

/* Any context: 1 while every key is disabled, else 0. */
int HXC_Button_Is_Disabled(void);
/* Task context: writes the disabled flag (1 or 0). */
void HXC_Button_Disable(int flag);

/* Configuration setters (each logs its name and value). */
void HXC_Button_ADC_Set_Interval(uint32_t mask);
void HXC_Button_ADC_Set_Delay(uint32_t chan, uint32_t limit);
void HXC_Button_GPIO_Set_Interval(uint32_t mask);
void HXC_Button_GPIO_Set_Delay(uint32_t delay);
void HXC_Button_Wheel_Set_Delay(uint32_t delay);
void HXC_Button_IR_Repeat(uint32_t mask);
uint32_t HXC_Button_IR_Get_Repeat(void);

/* Any context (the touch layer's mode switch). With delta 0 the touch-tick
 * mask becomes value; otherwise delta is added to it and a negative result
 * becomes 1. The mask starts at 3: the poll posts the touch tick when every
 * bit of the mask is set in its touch-tick count. */
void HXC_Button_Touch_Set_Interval(int32_t value, int32_t delta);
/* The touch-tick mask. */
uint32_t HXC_Button_Touch_Get_Interval(void);

/* The key layer's operations: the two report entries through which every
 * accepted change leaves it, one for the remote's and the debug shell's
 * reports and one for the GPIO and ADC keys (both the button module's
 * button_report), and six hooks for the board around the keys, of which
 * this camera needs none: four do nothing and two answer 0. */
#define HXC_BUTTON_VOID_HOOKS 4
#define HXC_BUTTON_ZERO_HOOKS 2
typedef struct HXC_BUTTON_OPS {
  void (*report_ir)(int key, int kind);
  void (*report_keys)(int key, int kind);
  void (*hook[HXC_BUTTON_VOID_HOOKS])(void);
  int (*query[HXC_BUTTON_ZERO_HOOKS])(void);
} HXC_BUTTON_OPS;
/* The key layer's operations (never NULL). */
const HXC_BUTTON_OPS* HXC_Button_Ops(void);

/* The key layer back to its load values (a fresh boot). */
void HXC_Button_Reset(void);

/* Task context. Attaches handler to GPIO pin's interrupt (line 64 + pin)
 * with the trigger type (0 rising, 1 falling, 2 both edges, 3 low, 4 high
 * level) and enables it (enable 1) or disables it (enable 0); logs
 * "HXC_GPIO_Config_Interrupt(gpio_id(%d), type(%d), enable(%d))". The
 * handler runs in interrupt context; the pin's edge is acknowledged after
 * it. 0, or -1 for a pin above 95, a NULL handler or a refused request. */
int HXC_GPIO_Config_Interrupt(uint32_t pin, int type, void (*handler)(void), int enable);

#ifdef __cplusplus
}
#endif
