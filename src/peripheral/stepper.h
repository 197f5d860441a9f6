// The stepper-motor controller.
//
// Only the start-up step is here yet; the driver itself is not there yet.
#pragma once

#include <stdint.h>

int stepper_init(void);
