// The record screen's high-frame-rate handler: in record modes 17..24 it
// sees every message first and records slow-motion movies (video only,
// trick-record factor (1, 8), no time lapse, date stamp or pause) with its
// own seconds counter and one-second timer. Application main task.
#pragma once

#include <stdint.h>

#include "src/app/framework/app_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the message was handled; 1, or -1 with pref_pb_mode (the camera
 * mode) not 0, leaves it to the record screen. */
int App_HF_On_Message(app_record_t* rec, uint32_t msg);
/* 0 done, 1 refused (the record screen's own handler then runs). */
int App_HF_On_Record(app_record_t* rec, int release);
int App_HF_Zoom(app_record_t* rec, uint32_t msg);
void App_HF_Timer_Recording(int eid);

#ifdef __cplusplus
}
#endif
