// The device layer's power, charger, switch and boot-check functions: the
// power-off sequence, the boot checks (USB or adapter power-up, battery
// low, cover closed), the power-key status, DC-in detection, the charger
// mode lines and status, the battery reading and the logical switches.
//
// Task context (the application main task).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {

/* Set once when the battery stayed empty (the main loop then powers off;
 * the battery gauge of src/app/screens/app_charge.h sets it). */
extern uint32_t bBatteryLowPowerOff;
#endif

/* Logical switch ids of HXC_Check_Button_Status. */
#define HXC_SW_POWER 22 /* GPIO 30, inverted */
#define HXC_SW_COVER 24 /* GPIO 29, 0 = cover closed */

/* Charger modes of HXC_BattCharge_Set_Mode. */
#define HXC_CHARGE_USB 0
#define HXC_CHARGE_USB_SLOW 1
#define HXC_CHARGE_ADAPTER 2
#define HXC_CHARGE_ADAPTER_FAST 3
#define HXC_CHARGE_DC_DETECT 4

#define HXC_BATTERY_LOW_BOOT_ADC 518u
#define HXC_DC_IN_ADC 800u
/* The shutdown request: asked at most this often, each answer waited for
 * at most this long; then the power goes off all the same. */
#define HXC_POWEROFF_TRIES 3
#define HXC_POWEROFF_WAIT_MS 10000

/* The level of a logical switch (ids outside the table read 1); logs
 * "HXC_Check_Button_Status(%d) = %d" unless the quiet flag is set. */
int HXC_Check_Button_Status(int id);
void HXC_Button_Status_Quiet(int quiet);
/* The level of a logical key or switch input (ids 15 to 29 of the same
 * table; a pressed key reads 0, an id outside the table 1), without a log
 * line: the straps and key checks of the applications. */
int HXC_GPIO_Get_Status(int id);
/* Power key and cover: key 1 cover 0 -> 1; key 1 cover 1 -> 2; key 0 cover
 * 1 -> 3; else 0. */
int HXC_Check_PowerKey_Status(void);
/* 1 when external power is present (GPIO 47 high, or ADC channel 1 at
 * least 800 with GPIO 28 driven high); records power_src and
 * battery_level in gsSysStatus. */
int HXC_Check_DC_In(void);
/* GPIO 28 as output, high for on 1, else low. */
void HXC_DCIn_Detect_Enable(int on);
/* The battery ADC reading (channel 0). */
uint32_t HXC_Get_Battery_ADC(void);
/* Drives the charger lines 38, 24, 23 for a mode (others: nothing). */
void HXC_BattCharge_Set_Mode(int mode);
/* The charger's status line (GPIO 7): 1 charge complete. */
int HXC_Charge_Get_Status(void);
/* The same status line for the applications that follow the charger (the
 * mass-storage mode's charge LEDs): 1 charge complete. */
int HXC_Charger_Get_Status(void);
/* The power-off sequence: asks the asynchronous operation manager to shut
 * down (every drive written back), waits for its answer and switches the
 * power controller off. A failed or unanswered shutdown is asked again,
 * at most HXC_POWEROFF_TRIES times; then the power goes off anyway.
 * Words that arrive meanwhile are dropped (nothing else is handled during
 * shutdown). Does not return. */
void HXC_Set_PowerOff(void);
/* The power-off banner on the console, flushed, then the power controller
 * off. Does not return. */
void HXC_Power_Cut(void);
void HXC_Check_Usb_Boot(void);
/* The battery at start-up: below 518 counts, without USB boot and DC,
 * set BootLowBattery; with power_off 1 the camcorder then switches off
 * (150 ms later); with 0 it is only checked. BootLowBattery. */
int HXC_Check_Battery_Low_Boot(int power_off);
void HXC_Check_CoverSW_Close_Boot(void);
/* Clears the application's status words, disables the keys, sets the
 * factory-test parameters to their start and the charger to DC detect. */
void HXC_Init_Global_Variable(void);
/* 1 when the word is a key word (upper 16 bits 0xf000). */
int app_msg_is_key(uint32_t word);

#ifdef __cplusplus
}
#endif
