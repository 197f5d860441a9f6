// The lens motor driver.
//
// Only the start-up step is here yet; the driver itself is not there yet.
#pragma once

#include <stdint.h>

int lens_motor_register(void);

// The lens driver's interrupt set-up (line 14), run at the end of the system
// timer's start-up. Not there yet: it does nothing.
void lens_timer_init(void);
