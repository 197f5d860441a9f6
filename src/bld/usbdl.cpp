// The boot loader's USB download: the protocol and its front end are not
// there yet. This minimal form returns at once, so the boot goes on with
// the flash boot as after a download that ended.
#include "src/bld/bld.h"

extern "C" {

void usb_download_mode(uint32_t mode) { (void)mode; }

}  // extern "C"
