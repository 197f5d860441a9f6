// The battery level and the charging application (record id 2, tier 1).
//
// The battery evaluator turns the battery ADC into the level of the
// battery icon (3 full .. 0 empty, gsSysStatus.battery_level) from a ring
// of 5 compensated samples: while running on battery the level never
// rises; an average below 502 for 10 evaluations in a row powers the
// camcorder off (once: the keys are disabled, the empty icon blinks, the
// power switch's key word is posted).
//
// The charging application is what runs when the camcorder is switched
// off on external power: a black screen, the charge LEDs blinking, the
// charger, the power switch and the lens cover watched; it powers off
// when charging is over or the charger is removed, or enters the camera's
// preview when the user switches on.
//
// Task context (the application main task).
#pragma once

#include <stdint.h>

#include "src/app/framework/app_record.h"

#define APP_CHARGE_WAIT_CLASS 2   /* App_Charge_Timer_Wait5Sec, 500 ms */
#define APP_CHARGE_TICK_CLASS 4   /* App_Charge_Tick */
#define APP_CHARGE_SCREEN_CLASS 5 /* App_Charge_Timer_PowerOff_Screen */
/* A charging period is active. Its own bit: on the framework's ready bit
 * (0x100) the end of the period took the ready mark with it, and the
 * switch to the camera after the user switched on stayed blocked. */
#define APP_CHARGE_GFLAG_PERIOD 0x200u
#define APP_CHARGE_GFLAG_POWEROFF 0x1u
#define APP_CHARGE_AFLAG_LED 0x1u
#define APP_CHARGE_AFLAG_SCREEN 0x2u
#define APP_CHARGE_FULL_TICKS 300
#define APP_CHARGE_ABSENT_TICKS 5
#define HXC_BATTERY_RING 5u
#define HXC_BATTERY_LOW_AVG 502u
#define HXC_BATTERY_LOW_COUNT 10u
#define APP_CHARGE_PICTURE u"Z:\\pcba_black.jpg"

#ifdef __cplusplus
extern "C" {
#endif

/* Skips the battery evaluation while set. */
extern uint32_t bBatteryCheckOff;

int App_Charge_On_Message(uint32_t msg);
int App_Charge_Start(void);
int App_Charge_Stop(void);
int App_Charge_Charging_Start(void);
int App_Charge_Charging_Finish(void);
/* The orderly power-off: the asynchronous shutdown, whose completion cuts
 * the power (App_Charge_On_Message). */
void App_Charge_Set_PowerOff(void);
void App_Charge_Timer_Wait5Sec(int arg);
void App_Charge_Tick(int arg);
void App_Charge_Timer_PowerOff_Screen(int arg);
/* The three charge LEDs on (their lines to the inverse of their off
 * level) or off. */
void App_Charge_Led(int on);
/* The charge LEDs of a mode that charges from the bus (mass storage): 1
 * shows charging (both mode LEDs on, as the charging application shows
 * it), 0 both off. */
void App_Charge_Led_Show(int show);

/* The battery level update: the ring's average (0 when skipped on DC or
 * with the check off). */
uint32_t HXC_Battery_Get_Level(void);
/* The battery gauge at the level now, shown as the screen element allows
 * (form 0: the one form this camcorder has). */
void HXC_Battery_Icon_Show(int form);
void HXC_Battery_Icon_Hide(void);
/* The gauge's picture for the level last evaluated (no reading taken, not
 * shown or hidden). */
void HXC_Battery_Icon_Update(void);
/* The evaluator and the charging state back to power-on. */
void HXC_Battery_Reset(void);

#ifdef __cplusplus
}
#endif
