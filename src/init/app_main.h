// The application main loop app_IOMGR_tsk (the "Host Control Manager"
// task's body) and its handler task "app_IOMGR_handler".
//
// The loop initialises the application, then takes one word at a time from
// the application queue (app_msg.h), remaps the raw direction and zoom
// keys, drops keys of the first 2.5 s, resets the auto power-off countdown,
// handles the system words itself (touch, power and cover switches, plugs,
// cards, firmware update, USB, abnormal termination, stamp toggles, timer
// ticks, blocked mode changes), hands every other word to the current
// record's on_message and flushes the GUI after each word. Card insertions
// and calibration loads run in the handler task (priority 80) so that the
// loop stays responsive.
#pragma once

#include <stdint.h>

#include "src/app/framework/app_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define APP_AUTO_POWEROFF_S 180
#define APP_KEY_GUARD_MS 2500u

/* The main loop; does not return. */
void app_IOMGR_tsk(void);
/* The board's own start-up hook (app_bsp_init), handed over by the start-up
 * before the loop runs; the loop calls it first. NULL: the board has none. */
void app_set_bsp_init(int (*bsp_init)(void));
/* One word as the loop handles it after receiving it (steps 3 to 8): the
 * answer of the handler that took it, -1 for a dropped word. */
int app_msg_dispatch(uint32_t word);
/* Called with every word after the GUI flush; does nothing. */
void app_msg_hook(uint32_t word);
/* The loop's state back to its load values (key guard armed, countdown
 * 180, no handler task). */
void app_main_reset(void);
/* The auto power-off countdown (seconds left) and the key guard (1 armed). */
int32_t app_main_poweroff_countdown(void);
uint32_t app_main_key_guard(void);

/* System handlers. */
void Handler_AutoPoweroff_Init(void);
void Handler_AutoPoweroff_Reset(void);
void Handler_On_Button_CoverSW(void);
void Handler_On_Message_Card_Insert(uint32_t word);
void Handler_On_Message_AV_JACK_IN(int plugged);
void Handler_On_Message_HDMI_IN(int plugged);
void Handler_On_Message_USB_DETECT_CONNECT(void);
void Handler_On_Message_USB_DISCONNECT(void);
void Handler_Timer_AutoPoweroff(int event);
void Handler_Timer_PowerKeyDelay(int event);
void Handler_Timer_MovieRecover(int event);
void Handler_Timer_NandInsert(int event);
void Handler_Timer_SDInsert(int event);
void Handler_Timer_SDIOInsert(int event);
void Handler_Timer_HDMIPlug(int event);
void Handler_Timer_TVPlug(int event);

#ifdef __cplusplus
}
#endif
