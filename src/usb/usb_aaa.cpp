// The tuning class's handlers (see usb_aaa.h).
#include "src/usb/usb_aaa.h"

extern "C" {

// The tuning task is not there yet: nothing to start or end.
int usb_aaa_class_start(void) { return 0; }
int usb_aaa_class_terminate(void) { return 0; }

}  // extern "C"
