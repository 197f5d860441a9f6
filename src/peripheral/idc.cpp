#include "src/peripheral/idc.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int idc_init(void) {
  return 0;
}
