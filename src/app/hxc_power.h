// The device layer's power, switch and boot-check functions: the power-off
// sequence, the boot checks (USB or adapter power-up, battery low, cover
// closed), the power-key status, DC-in detection and the logical switches.
//
// The first form: the power-off sequence goes straight to its console lines
// and the power controller (the asynchronous operation manager's shutdown
// step is not there yet); the charger lines, flash strobe, focus and lens
// helpers of the device layer are not there yet.
//
// Task context (the application main task).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Logical switch ids of HXC_Check_Button_Status. */
#define HXC_SW_POWER 22 /* GPIO 30, inverted */
#define HXC_SW_COVER 24 /* GPIO 29, 0 = cover closed */

/* The level of a logical switch (ids outside the table read 1); logs
 * "HXC_Check_Button_Status(%d) = %d". */
int HXC_Check_Button_Status(int id);
/* Power key and cover: key 1 cover 0 -> 1; key 1 cover 1 -> 2; key 0 cover
 * 1 -> 3; else 0. A change to 1 or 3 means power off. */
int HXC_Check_PowerKey_Status(void);
/* 1 when external power is present (GPIO 47 high, or ADC channel 1 at
 * least 800 with GPIO 28 driven high); records power_src and
 * battery_level in gsSysStatus. */
int HXC_Check_DC_In(void);
/* The power-off sequence; returns only when the power stays on. */
void HXC_Set_PowerOff(void);
void HXC_Check_Usb_Boot(void);
void HXC_Check_Battery_Low_Boot(void);
void HXC_Check_CoverSW_Close_Boot(void);
/* Clears the application's status words, disables the keys. */
void HXC_Init_Global_Variable(void);
/* 1 when the word is a key word (upper 16 bits 0xf000). */
int app_msg_is_key(uint32_t word);

#ifdef __cplusplus
}
#endif
