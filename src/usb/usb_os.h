// The operating-system layer that the USB device kit runs over, and the
// pipe helpers of the USB classes.
//
// Kernel wrappers (os_*): 0 on success, -1 on any kernel error; creation
// without an id gives the new id. The stack task's event area: ring 1
// (1,024 controller events, posted by the interrupt handler), ring 2 (32
// commands {kind, pipe, wait mode}, posted by tasks under the command
// semaphore and the CPU lock), ring 3 (4 events). An empty ring gives 29.
// Rings 1 and 3 each keep a full and an overflow mark: an event posted to a
// full ring is dropped (and marked), the entries it holds stay.
//
// Pipe helpers (pipes 0-7, USB_ERR_BAD_PIPE beyond): USBSendWait and
// usb_xfer_wait submit a transfer request and wait for its pipe's bit of
// the transfer flag; the request's status byte tells how it ended (1 done,
// 0x20 cancelled, 0x40 time-out). usb_pipe_cancel and usb_pipe_ctrl wait
// for the stack task unless called from it. Tasks only (the stack task
// included); the interrupt handler only posts events.
#pragma once

#include <stdint.h>

#include "kit/usb/include/usb_kit_port.h"

#define USB_RING1_SIZE 1024u
#define USB_RING2_SIZE 32u
#define USB_RING3_SIZE 4u
#define USB_MARK_FULL 0x10u
#define USB_MARK_OVERFLOW 0x20u

#ifdef __cplusplus
extern "C" {
#endif

void usb_event_commit(unsigned ring);
// 1 when an event posted to ring 1 or 3 was dropped since the last clear.
uint32_t usb_ring_overflowed(unsigned ring);
int usb_remote_wakeup(void);

#ifdef __cplusplus
}
#endif
