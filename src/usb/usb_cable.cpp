// USB cable-detection record and its accessors (the detection that fills it
// is usb_cable_det.cpp).
#include "src/usb/usb_cable.h"

namespace {
USB_CABLE_DET g_cable;
}  // namespace

extern "C" {

uint32_t usb_cable_is_inserted(void) { return g_cable.inserted; }
int16_t usb_cable_cyc_id(void) { return g_cable.cyc_id; }
void usb_cable_set_client(uint32_t value) { g_cable.client = value; }
USB_CABLE_DET* usb_cable_det(void) { return &g_cable; }
void usb_cable_det_clear(void) { g_cable = USB_CABLE_DET{}; }

}  // extern "C"
