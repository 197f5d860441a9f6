// The gyro driver.
//
// Only the start-up step is here yet; the driver itself is not there yet.
#pragma once

#include <stdint.h>

int gyro_driver_init(void);
