#include "src/peripheral/sensor.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int sensor_driver_init(void) { return 0; }
