// USB cable detection (a cyclic handler polling the controller's cable
// state).
//
// Only the start-up step is here yet; the detection itself is not there yet.
#pragma once

#include <stdint.h>

int usb_cable_init(void);
