#include "src/peripheral/stepper.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int stepper_init(void) {
  return 0;
}
