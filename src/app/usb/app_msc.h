// The mass-storage application (record 8): while a computer is connected
// as a storage host the camera is quiet and its drives A: (LUN 0), D:
// (LUN 1) and G: (LUN 2, read-only unless both straps 19 and 17 read 0)
// belong to the host through USB class 1; the mode's end gives them back.
// It also answers the version screen's question for the PC tool's version
// kept in "G:\VARE.set".
//
// Everything runs in the application main task, the timer handler in the
// application timer's class 4.
#pragma once

#include <stdint.h>

#include "src/fio/fs/ff.h"

#ifdef __cplusplus
extern "C" {
#endif

int App_Msc_Start(void);
int App_Msc_Stop(void);
int App_Msc_On_Message(uint32_t msg);
void App_Msc_Timer(int event);
// Fills out (out_size bytes, at least 8) with "AP <version>", "AP:0000" or
// "AP:null".
void App_Msc_VARE_GetVersion(char* out, uint32_t out_size);
// Reads one line of at most 255 characters from *pos into line (256
// bytes, always terminated; a longer line is cut and the rest of it
// skipped) and leaves *pos at the start of the next line; the length, or
// -1 at the end of the file or on an error.
int App_Msc_VARE_FReadLine(char* line, int32_t* pos, FF_FILE* file);
// The charge timer's counter (tests).
uint32_t app_msc_charge_counter(void);
// The charge timer from the start (counter 1, the charge mode not set
// yet): the start's step, and the tests'.
void app_msc_timer_reset(void);

#ifdef __cplusplus
}
#endif
