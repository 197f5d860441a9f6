#include "src/peripheral/gyro.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int gyro_driver_init(void) { return 0; }
