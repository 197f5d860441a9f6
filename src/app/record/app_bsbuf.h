// The record application's bitstream buffer plan: the DSP's shared
// bitstream buffer and descriptor area divided between the video streams,
// the extra low-rate streams and the audio stream so that each holds the
// same tenths of a second, one buffer record per stream (0xba0010ae) to the
// movie or the PC-camera recorder. Application main task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Plan modes 1 one stream, 2 a small CAVLC mode with a side buffer, 3 two
 * streams, 4 dual stream; main and second bit rate in bit/s. 0. */
int app_plan_iav_buffer(int mode, uint32_t r0, uint32_t r1);
/* The PC-camera plan for a JPEG quality and frame size. 0. */
int app_plan_pccam_buffer(int quality, uint32_t width, uint32_t height);

#ifdef __cplusplus
}
#endif
