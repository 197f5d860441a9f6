// The setting screens: the date and time screen (record 14, App_MTime_*),
// opened from the menu's "Time Setting", where the user sets year, month,
// day, hour and minute by touch and the clock is set on OK; the card
// format screen (record 11), a Yes/No popup that formats the card and
// shows the processing bar until the format completes; the version screen
// (record 15, App_Version_*), which shows the firmware's version texts and
// gives the factory keys access to the factory test screens.
//
// Contexts: the application task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- date and time (record 14) ---- */
typedef struct APP_MTIME_STATE {
  uint16_t area;                                  /* last touched area */
  uint32_t item;                                  /* 0 year, 1 month, 2 day, 3 hour, 4 minute */
  int32_t year, month, day, hour, minute, second; /* month 1..12 */
} APP_MTIME_STATE;
const APP_MTIME_STATE* app_mtime_state(void);
void app_mtime_reset(void);

int App_MTime_Start(void);
int App_MTime_Stop(void);
int App_MTime_On_Message(uint32_t msg);
void App_MTime_On_Touch(void);
void App_MTime_GUI(int show);
void App_MTime_Set_CurrItem(uint32_t item);
void App_MTime_On_Up(void);
void App_MTime_On_Down(void);
void App_MTime_Timer_Up(int eid);
void App_MTime_Timer_Down(int eid);
/* The days of a month (1..12) of a year. */
int App_MTime_Get_Max_Date(int year, int month);

/* ---- card format (record 11) ---- */
int App_MFormat_Start(void);
int App_MFormat_Stop(void);
int mformat_pbar_on_message(uint32_t msg);
/* The popup's "Yes": formats the active card. */
int app_card_format(void);

/* ---- version (record 15) ---- */
int App_Version_Start(void);
int App_Version_Stop(void);
int App_Version_On_Message(uint32_t msg);
/* The version lines of the firmware on free text lines 0..2. */
void HXC_Version_Show_PartNumber(void);
/* What the version screen's factory keys start, handed over at start-up
 * (src/init; NULL, or a NULL hook, does nothing): pcba_enable_check for a
 * press of either key of the factory combination (tele, record), which
 * starts the PCBA board test when both are held; menu_start for the
 * factory menu key (the second shutter stage). */
typedef struct app_version_hooks {
  void (*pcba_enable_check)(void);
  void (*menu_start)(void);
} app_version_hooks_t;
void app_version_set_hooks(const app_version_hooks_t* hooks);
/* The maker's name the pictures carry (their Make tag). */
#define HXC_VERSION_MAKER "Tessarine"

#ifdef __cplusplus
}
#endif
