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

#ifdef __cplusplus
}
#endif
