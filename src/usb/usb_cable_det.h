// USB cable detection: a cyclic handler every 300 ms reads the device
// controller's VBUS input and reports a cable inserted (notification slot
// 4, application message 0xe1000001) or removed (slot 5, 0xe1000000). A
// cable that stays at least 300 ms gives exactly one of each.
//
// usb_cable_poll runs in the cyclic-handler context and never blocks.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int usb_cable_init(void);
// The start-up's name of the same step (the last one of the USB module's
// start): clears the cable state, creates and starts the 300 ms handler
// and keeps its id. 0, -1 when the handler could not be created.
int usb_cable_detect_start(void);
void usb_cable_poll(intptr_t exinf);

#ifdef __cplusplus
}
#endif
