// The SIMPLE vendor class (class 5): a loop-back device for a host tool.
// The host writes up to 16,384 bytes into the device's buffer and reads
// them back on the bulk pipes (2 OUT, 3 IN), each data phase framed by a
// 16-byte command and a 16-byte response {0x67023A45, code, length,
// 0x98FDC5BA} (0x123 the host writes, 0xABC it reads; the response carries
// the other code); vendor requests on endpoint 0 move up to 256 bytes of a
// control buffer.
//
// The handlers run in the kit's class manager; the class's two tasks
// (priority 10) serve the bulk pipes and endpoint 0.
#pragma once

#include <stdint.h>

#define USB_SIMPLE_SIG 0x67023A45u
#define USB_SIMPLE_SIG_INV 0x98FDC5BAu
#define USB_SIMPLE_MAX 16384u
#define USB_SIMPLE_CTRL 256u

#ifdef __cplusplus
extern "C" {
#endif

int usb_simple_start(void);
int usb_simple_terminate(void);
void usb_simple_setup_callback(const uint8_t* setup);
// Power-on state (the data-empty flag set again).
void usb_simple_reset_state(void);

#ifdef __cplusplus
}
#endif
