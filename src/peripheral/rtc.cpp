#include "src/peripheral/rtc.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int sys_time_init(void) {
  return 0;
}
