// The PWM outputs.
//
// Only the start-up step is here yet; the driver itself is not there yet.
#pragma once

#include <stdint.h>

int pwm_init(void);
