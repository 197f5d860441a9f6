// What the libFuzzer build of the USB mass-storage class links besides the
// class, the logical units and the target's own host, storage and
// operating-system layer: a kernel clock at zero and the INQUIRY texts'
// pool, which the target never uses.
#include "kernel.h"
#include "src/usb/usb_class.h"

ER get_tim(SYSTIM* t) {
  *t = SYSTIM{};
  return E_OK;
}
char* usb_strdup_pool(const char*) { return nullptr; }
void usb_release_text(const char*) {}
