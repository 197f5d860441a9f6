// The record application's capture and preview functions.
//
// The minimal form until the record application exists: entering the
// preview is a mode change to the record application.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Enters the record preview. 0. */
int App_Func_Enter_Preview_Mode(void);
/* The preview's low-battery blinker (timer class 2; the battery icon's
 * blinking on the preview is not there yet: logged). */
void App_Func_Timer_BatteryLow(int arg);
/* The flash-ready poll (timer class 2): asks HXC_Flash_Is_Ready and
 * unregisters itself once the flash is ready (the preview's flash icon is
 * not there yet). */
void App_Func_Timer_Flash(int arg);

#ifdef __cplusplus
}
#endif
