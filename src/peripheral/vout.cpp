#include "src/peripheral/vout.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int vout_init(void) { return 0; }
