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
#include "src/img/aaa/adj_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct adj_task_ctl_t {
  volatile uint8_t busy;
  uint16_t task_id;
  uint16_t flag_id;
} adj_task_ctl_t;

typedef struct adj_frame_t {
  volatile uint8_t pending;
  uint16_t nf_index;
  uint16_t ev_index;
  uint16_t dzoom_step; /* the digital-zoom step of the frame */
  adj_param_t* table;
  volatile uint32_t sequence; /* counts posted requests */
} adj_frame_t;

/* The per-frame control: further frames applied synchronously (5 after
 * start), the start-up result (-1 until the task runs). */
typedef struct adj_sync_t {
  int8_t sync_rounds;
  int32_t init_status;
} adj_sync_t;

extern adj_task_ctl_t adj_task_ctl;
extern adj_frame_t adj_frame;
/* The white-balance gains of the last request (1024, 1024, 1024 at start). */
extern adj_wb_t adj_wb_last;
extern adj_sync_t adj_sync;
extern uint8_t adj_record6[6];

/* The task body; never returns. */
void adj_task(VP_INT exinf);
/* Creates the flag and the task (priority 100, 8 KiB, started); 0 or the
 * kernel's error. */
int adj_task_start(void);
void adj_task_trigger(void);
/* The setter's store: indices, parameter record, pending mark (the white
 * balance stays as it was). */
void adj_request_post(uint16_t nf_index, uint16_t ev_index, uint16_t third, adj_param_t* param);

/* The image adjust control. adj_control_init starts the task once
 * (" ==========  image adjust control Init OK!!", or " image adjust control
 * Init Fail!!" and -1); adj_trigger is the video-input task's trigger.
 * adj_control is the per-frame entry of the Image Algo Task (from_video 1)
 * and of the adjust commands: the black level every call; the first five
 * calls after start apply both table passes at once (each after a reload
 * that sends every item); afterwards a video frame posts the request for
 * the task when none is pending, and a frame that finds one pending only
 * updates its indices and gains. The frame's fields are stored and read as
 * a whole under the CPU lock, so a pass never sees half of a frame. */
int adj_control_init(void);
void adj_trigger(void);
int adj_control(uint8_t from_video, uint16_t shutter_index, uint16_t ev_index, uint16_t nf_index, adj_wb_t wb,
                uint16_t dzoom_step, adj_param_t* table);
/* Start values of the control (power-on): 5 synchronous rounds. */
void adj_control_reset(void);

#ifdef __cplusplus
}

/* The video-input task's and the setter's names of the same two records:
 * the task's control record and its request record. */
extern adj_task_ctl_t& adj_task_ctrl;
extern adj_frame_t& adj_request;
#endif
