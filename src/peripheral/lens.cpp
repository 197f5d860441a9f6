#include "src/peripheral/lens.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int lens_motor_register(void) {
  return 0;
}

// The system timer's start-up calls this; until the lens driver exists,
// line 14 stays masked and has no handler.
void lens_timer_init(void) {}
