// Inside the video class: the task bodies of the unit tasks, which the
// class start creates, and the extension units' part of the HOST_DATA
// reset. Not for use outside src/usb.
#pragma once

#include <stdint.h>

#include "kit/kernel/include/kernel.h"
#include "src/usb/uvc_host_data.h"

void it_control(VP_INT);
void pu_control(VP_INT);
void oc_control(VP_INT);
void xu_control(VP_INT);
void uvc_xu_control(VP_INT);

/* Resets the power-on state of the interface controls (the probe's
 * current record) and of the vendor task (last_read). */
void uvc_units_reset_state(void);
void uvc_xu_reset_state(void);

/* Counts one transmission that timed out. */
extern "C" void uavc_count_timeout(void);
/* The vendor unit's reply buffer (uavc_reply with a NULL buffer). */
extern "C" uint8_t* uvc_xu_reply_buffer(void);
