// The lens motor driver.
//
// Only the start-up step is here yet; the driver itself is not there yet.
#pragma once

#include <stdint.h>

int lens_motor_register(void);

// The lens driver's interrupt set-up (line 14), run at the end of the system
// timer's start-up. Not there yet: it does nothing.
void lens_timer_init(void);

// The focus position of the registered lens driver for a zoom point and a
// distance (its operation slot 15); no motor moves. 0. Until the lens
// driver registry exists the operation is plugged in here; without one the
// position is 0x7ffd (no table entry).
typedef int (*lens_focus_goto_fn)(uint8_t zoom_point, int32_t distance, int32_t* position);
int lens_focus_goto(uint8_t zoom_point, int32_t distance, int32_t* position);
void lens_focus_goto_register(lens_focus_goto_fn fn);
