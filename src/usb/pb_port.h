// The PictBridge kit's port layer (kit/usb/include/ptp_kit_port.h) on the
// kernel: pool 1 memory, the still-image-class tasks by index, messages,
// the alarm, the semaphores, the capability mask and the files. The kit's
// tasks call it; the alarm handler posts through ISYS_SendMessage.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The task id held by a still-image-class slot, 0 when free (tests). */
int16_t pb_sic_task(uint32_t index);

#ifdef __cplusplus
}
#endif
