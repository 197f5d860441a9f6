/*
 * The Image Algo Task's entry points used by the image-algorithm manager:
 * its start-up, the messages posted to it and the still 3A of a photograph.
 *
 * The DSP gives no AAA statistics here and the AE, AWB and AF algorithms
 * are not in this firmware, so there is no per-frame 3A: a posted request
 * is handled at once in the caller's task, in the order it is sent, and the
 * still 3A of a photograph runs once, when the capture preview (mode 6) is
 * requested in still preview. With no algorithm to run, each algorithm's
 * request and status bytes are 0 (as for a disabled one, or an AF-less
 * lens), so the still parameters are finalised at that step.
 */
#pragma once

#include <stdint.h>

#include "src/img/manager/img_store.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  IMG_TASK_MSG_STAT = 1,     /* new statistics frame */
  IMG_TASK_MSG_MODE6 = 2,    /* mode-6 request (value, p2) */
  IMG_TASK_MSG_PREFLASH = 3, /* pre-flash decision (value, p2) */
};

/* Task start-up: registers the shell's "ia2" test command and sets the VIN
 * state word to 1; 0. */
int img_task_init(void);
/* `t ia2 -awb ...` (awb_cmd.h); any other argument prints the usage line
 * and gives -1. */
int img_ia2_cmd(void* env, int argc, char** argv);
/* Posts a message to the task; 0. */
int img_task_post(uint32_t msg, uint32_t a, uint32_t b);

/* The default still 3A step (video block, still block): in mode 2 with a
 * capture coming (next mode 1 or 6) and every algorithm's status 0, the
 * still ISO mode is chosen (1 without bit 16 of the capture word, else 3 at
 * or above the high-ISO threshold, 2 below; a pending override replaces
 * it), written into the five still exposure records, both ready bytes set
 * and the status bytes set to 2. Nothing in modes 1 and 6. 0. */
int img_still_aaa(img_video_block* video, img_still_block* still);

/* One still-preview step of image mode 2: the still 3A step callback, and
 * when the video block is ready the still 3A is done: the done mark and
 * flag bit 0x20 are set, the next mode entered and the still-done callback
 * called. 1 when the still 3A finished, 0 when not (or not in mode 2). */
int img_still_preview_step(void);

#ifdef __cplusplus
}
#endif
