#include "src/peripheral/hdmi.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int hdmi_init(void) { return 0; }
