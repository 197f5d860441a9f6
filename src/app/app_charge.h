// The charging application (record id 2, the powered-down state of the
// camcorder) and the battery level.
//
// The minimal form until the charging application exists: its start
// charges (LED mode 4) when external power is present and otherwise powers
// the camcorder off; the player pipes, the black screen, the LED blinking,
// the charger watch and the battery evaluation are not there yet.
//
// Task context (the application main task).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Set once when the battery stayed empty (the main loop then powers off). */
extern uint32_t bBatteryLowPowerOff;

int App_Charge_On_Message(uint32_t msg);
int App_Charge_Start(void);
int App_Charge_Stop(void);
int App_Charge_Charging_Start(void);
/* The orderly power-off; does not return while the power goes off. */
void App_Charge_Set_PowerOff(void);
/* The battery level update (0: skipped on external power). */
uint32_t HXC_Battery_Get_Level(void);
void HXC_Battery_Icon_Show(int show);

#ifdef __cplusplus
}
#endif
