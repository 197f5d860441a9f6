// The I2C (IDC) bus controllers.
//
// Only the start-up step is here yet; the driver itself is not there yet.
#pragma once

#include <stdint.h>

int idc_init(void);
