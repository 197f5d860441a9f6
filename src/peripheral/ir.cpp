#include "src/peripheral/ir.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int ir_init(void) {
  return 0;
}
