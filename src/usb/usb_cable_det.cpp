#include "src/usb/usb_cable_det.h"

// Start-up calls this step; until the detection exists it has nothing to do.
int usb_cable_init(void) { return 0; }
