// The video class's interface handler and the isochronous test class (see
// uavc_stream.h).
#include "src/usb/uavc_stream.h"

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/usb/usb_class.h"

namespace {

uint16_t word(const uint8_t* p) { return load_le16(p); }

}  // namespace

extern "C" {

void uavc_set_interface(const uint8_t* setup) {
  if (!setup) return;
  printk("---- set interface to %d, alternate setting = %d ----", word(setup + 4), word(setup + 2));
  // The stream itself (its start and stop) is not there yet.
  if (!usb_vc_get_flag_b()) printk("[Warning] Not in UVC mode, do nothing.");
}

// The test task and its buffer are not there yet: nothing to start or end.
int iso_class_start(void) { return 0; }
int iso_class_terminate(void) { return 0; }

void iso_set_config(const uint8_t*) {}

void iso_set_interface(const uint8_t* setup) {
  if (!setup) return;
  printk("Select alt = 0x%x", static_cast<unsigned>(word(setup + 2)));
}

}  // extern "C"
