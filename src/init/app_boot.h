// The main and boot applications. The main record (index 0, tier 0) is the
// root of the record chain and always ready. The boot record (index 1)
// shows the power-on picture from the ROMFS, plays the power-on sound,
// holds the splash for 3 seconds and then goes to the charge application
// (power-up by the adapter), mass storage (power-up by USB) or the record
// preview, and runs the second start-up phase App_Init_Post.
//
// Task context (the application main task).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_BOOT_SPLASH_FILE u"power_on_generic.jpg"
#define APP_BOOT_SPLASH_TICKS 30u /* class-4 ticks: 3 s */
#define APP_BOOT_PREDELAY_TICKS 10u

int App_Main_On_Message(uint32_t msg);
int App_Main_Start(void);
int App_Main_Stop(void);

int App_Boot_Start(void);
int App_Boot_Stop(void);
int App_Boot_On_Message(uint32_t msg);
void App_Boot_Timer_PreDelay(int event);
void App_Boot_PowerOn_Screen(void);
void App_Boot_Timer_ShowScreen(int event);
/* Opens a ROMFS picture (drive Z:) in the still player; the player's
 * answer. */
int App_Boot_Open_File(const char16_t* name);
/* The boot state back to its load values. */
void app_boot_reset(void);

#ifdef __cplusplus
}
#endif
