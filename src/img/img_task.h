/*
 * The Image Algo Task's entry points used by the image-algorithm manager:
 * its start-up and the messages posted to it.
 *
 * Only what the manager needs is here yet: the task, its queue of 128 and
 * its per-frame 3A flow are not there yet, so a posted request is handled
 * at once in the caller's task.
 */
#ifndef VIREO_IMG_IMG_TASK_H
#define VIREO_IMG_IMG_TASK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  IMG_TASK_MSG_STAT = 1,     /* new statistics frame */
  IMG_TASK_MSG_MODE6 = 2,    /* mode-6 request (value, p2) */
  IMG_TASK_MSG_PREFLASH = 3, /* pre-flash decision (value, p2) */
};

/* Task start-up: sets the VIN state word to 1; 0. */
int img_task_init(void);
/* Posts a message to the task; 0. */
int img_task_post(uint32_t msg, uint32_t a, uint32_t b);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_IMG_IMG_TASK_H */
