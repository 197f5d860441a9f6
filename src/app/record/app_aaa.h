// The tuning mode (application record 10): the camcorder serves the PC
// image-tuning tool. Its start brings the record pipe into a plain video
// state, shows "Mode AAA" and starts the "AAA" USB class; its stop stops
// the class. Besides that it answers the messages that take a raw
// picture: raw capture on, the raw still with the 3A algorithms held off,
// the raw picture of the video or the still frame, and the 3A control
// put back afterwards. Application main task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Messages of the raw-picture path. */
#define AAA_MSG_RAW_CAPTURE_ON 0xf6000001u
#define AAA_MSG_RAW_STILL 0xf6000002u
#define AAA_MSG_RAW_VIDEO_FRAME 0xf6000004u
#define AAA_MSG_RAW_STILL_FRAME 0xf6000005u
#define AAA_MSG_NOTHING 0xf6000006u
#define AAA_MSG_RESTORE 0xf6000008u

int aaa_start(void);
int aaa_stop(void);
int aaa_on_message(uint32_t msg);

/* The saved 3A control record back to its power-up content (tests, a new
 * boot of a simulated machine). */
void aaa_mode_reset(void);

#ifdef __cplusplus
}
#endif
