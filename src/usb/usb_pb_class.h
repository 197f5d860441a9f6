// The PictBridge class (class 4): the class record's start and terminate
// handlers, called by the USB kit's class manager when the host (the
// printer) configures and deconfigures the device.
//
// What is here so far: both handlers succeed and keep the started state.
// The PictBridge service they start and end (the PTP responder and DPS)
// is not there yet.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int pb_class_start(void);
int pb_class_terminate(void);
/* 1 between the start and the terminate handler. */
uint8_t pb_class_started(void);

#ifdef __cplusplus
}
#endif
