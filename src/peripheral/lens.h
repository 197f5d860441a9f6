// The lens motor driver.
//
// Only the start-up step is here yet; the driver itself is not there yet.
#pragma once

#include <stdint.h>

int lens_motor_register(void);
