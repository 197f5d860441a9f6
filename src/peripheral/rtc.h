// The real-time clock and calendar time.
//
// Only the start-up step is here yet; the driver itself is not there yet.
#pragma once

#include <stdint.h>

int sys_time_init(void);
