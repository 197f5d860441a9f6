/*
 * USB cable detection: the detection's state record and the accessors the
 * rest of the firmware reads it by.
 *
 * The record belongs to the USB functions' cable detection
 * (usb_cable_det.h): its start creates the cyclic handler (every 300 ms)
 * whose id it keeps, and the handler sets and clears the inserted flag.
 *
 * The handler writes the flag in handler context; the accessors read single
 * words without a lock. Any context.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct usb_cable_det {
  int16_t cyc_id;    /* the detection handler's id; 0 while none was created */
  uint32_t inserted; /* 1 after the handler saw the cable, 0 after removal */
  uint32_t spare;
  uint32_t client; /* stored by usb_cable_set_client, read by nobody */
} USB_CABLE_DET;

/* The cable-inserted flag: 1 or 0. */
uint32_t usb_cable_is_inserted(void);
/* The detection handler's id, 0 while the detection was never started: the
 * device controller's status query then reports a cable insertion itself. */
int16_t usb_cable_cyc_id(void);
/* Stores value in the client word. */
void usb_cable_set_client(uint32_t value);

/* The record, for the cable detection that owns it (and the tests). */
USB_CABLE_DET* usb_cable_det(void);
/* Back to the start values: no handler, not inserted (the detection start
 * clears the record first; also a boot of the simulated machine). */
void usb_cable_det_clear(void);

#ifdef __cplusplus
}
#endif
