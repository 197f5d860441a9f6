// The firmware-update application: when a card with the firmware file
// "vireofwh.bin" in its root is inserted, the framework switches to this
// record; it asks yes or no, hands the file to the asynchronous-operation
// manager as a firmware update, animates the processing bar and the status
// LEDs while the update runs (timer class 4) and leaves for the charge
// application when the update is done, or back to the record preview on
// no, a failure or the card's removal.
//
// Application record id 3 (APP_FWUPDATE), tier 1. gflags: bit 0 busy while
// the update runs, bit 1 at every start, bits 2 and 8 set at a start that
// finds bit 2 clear, bit 6 while started; messages are taken only with bit
// 2, the completion only with bit 8. aflags: bit 0 the popup is shown,
// bit 1 the update runs.
//
// All entries run in the application main task.
#pragma once

#include <stdint.h>

#include "src/app/framework/app_record.h"

#define FWUP_AFLAG_POPUP 0x1u
#define FWUP_AFLAG_RUNNING 0x2u
#define FWUP_TIMER_CLASS 4
#define FWUP_FILE_NAME u"vireofwh.bin"
#define FWUP_PLAYBACK_ABANDON 0x130u

#ifdef __cplusplus
extern "C" {
#endif

extern app_record_t app_fwupdate;

int App_FWUpdate_Start(void);
int App_FWUpdate_Stop(void);
int App_FWUpdate_Popup_Yes(void);
int App_FWUpdate_Popup_No(void);
void App_FWUpdate_Timer(int arg);
/* 0 handled, 1 a card-state change left to others, -1 before the start. */
int App_FWUpdate_On_Message(uint32_t msg);

#ifdef __cplusplus
}
#endif
