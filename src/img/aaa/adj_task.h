/*
 * The "Image Adjust" task: applies the image-adjust tables (tone and
 * colour by the exposure index, noise filter by the noise index) outside
 * the statistics path. The setter posts a request with adj_request_post;
 * the video-input task calls adj_task_trigger for each video-input message
 * in encode mode, which wakes the task when image adjustment is enabled, a
 * request is pending and the task is idle.
 *
 * A request posted while a pass runs is not lost: the pass clears the
 * pending mark only when no newer request arrived meanwhile, so the next
 * trigger applies the newer indices.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct adj_param_t adj_param_t;

typedef struct adj_task_ctrl_t {
  volatile uint8_t busy;
  uint16_t task_id;
  uint16_t flag_id;
} adj_task_ctrl_t;

typedef struct adj_request_t {
  volatile uint8_t pending;
  uint16_t noise_index;
  uint16_t ev_index;
  uint16_t nf_third;
  adj_param_t* param;
  volatile uint32_t sequence; /* counts posted requests */
} adj_request_t;

extern adj_task_ctrl_t adj_task_ctrl;
extern adj_request_t adj_request;
extern uint8_t adj_record6[6];

/* The task body; never returns. */
void adj_task(VP_INT exinf);
/* Creates the flag and the task (priority 100, 8 KiB, started); 0 or the
 * kernel's error. */
int adj_task_start(void);
void adj_task_trigger(void);
/* The setter's store: indices, parameter record, pending mark. */
void adj_request_post(uint16_t noise_index, uint16_t ev_index, uint16_t third, adj_param_t* param);

#ifdef __cplusplus
}
#endif
