// The image sensor driver.
//
// Only the start-up step is here yet; the driver itself is not there yet.
#pragma once

#include <stdint.h>

int sensor_driver_init(void);
