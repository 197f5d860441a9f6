#include "src/peripheral/pwm.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int pwm_init(void) {
  return 0;
}
