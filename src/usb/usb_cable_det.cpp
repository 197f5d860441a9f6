#include "src/usb/usb_cable_det.h"

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/usb_kit.h"
#include "src/base/printk.h"
#include "src/usb/usb_cable.h"
#include "kit/usb/include/usb_kit_port.h"
#include "src/usb/usb_hmi.h"

namespace {

void notify(unsigned slot) {
  int n = 0;
  if (!usb_hmi_table_get(&n) || n < 12) {
    // Without the table there is nobody to tell.
    printk("FATAL ERROR: NOT INIT USB HMI MESSAGE !!");
    return;
  }
  usb_hmi_notify(slot);
}

}  // namespace

extern "C" {

int usb_cable_init(void) {
  int n = 0;
  if (!usb_hmi_table_get(&n)) printk("FATAL ERROR: NOT INIT USB HMI MESSAGE !!");
  usb_cable_det_clear();
  USB_CABLE_DET* det = usb_cable_det();
  const T_CCYC c{TA_HLNG | TA_STA | TA_PHS, 0, reinterpret_cast<FP>(&usb_cable_poll), 300, 5};
  const ER_ID id = acre_cyc(&c);
  if (id > 0) det->cyc_id = static_cast<int16_t>(id);
  udc_reset();
  return id > 0 ? 0 : -1;
}

int usb_cable_detect_start(void) { return usb_cable_init(); }

void usb_cable_poll(intptr_t) {
  USB_CABLE_DET* det = usb_cable_det();
  const uint32_t vbus = udc_vbus();
  if (vbus && !det->inserted) {
    printk("usb cable is inserted");
    notify(4);
    det->inserted = 1;
  } else if (!vbus && det->inserted) {
    udc_connect(0);
    printk("usb cable is removed");
    notify(5);
    det->inserted = 0;
  }
}

}  // extern "C"
