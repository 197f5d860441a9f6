// USB cable-detection accessors.
#include <gtest/gtest.h>

#include "src/usb/usb_cable.h"

namespace {

// Before the detection start: no handler id and no cable, as the record
// is at reset.
TEST(UsbCable, BeforeDetectionStart) {
  EXPECT_EQ(usb_cable_cyc_id(), 0);
  EXPECT_EQ(usb_cable_is_inserted(), 0u);
  EXPECT_EQ(usb_cable_det()->client, 0u);
}

TEST(UsbCable, AccessorsReadTheRecord) {
  USB_CABLE_DET* r = usb_cable_det();
  r->cyc_id = 7;  // as the detection start and its handler leave it
  r->inserted = 1;
  usb_cable_set_client(0xc0ffee);
  EXPECT_EQ(usb_cable_cyc_id(), 7);
  EXPECT_EQ(usb_cable_is_inserted(), 1u);
  EXPECT_EQ(r->client, 0xc0ffeeu);
  EXPECT_EQ(r->spare, 0u);  // untouched
  r->inserted = 0;
  EXPECT_EQ(usb_cable_is_inserted(), 0u);
  usb_cable_det_clear();
  EXPECT_EQ(usb_cable_cyc_id(), 0);
  EXPECT_EQ(usb_cable_is_inserted(), 0u);
  EXPECT_EQ(r->client, 0u);
}

}  // namespace
