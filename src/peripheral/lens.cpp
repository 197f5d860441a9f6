#include "src/peripheral/lens.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int lens_motor_register(void) {
  return 0;
}
