/*
 * The demonstration 3A algorithm: the set an application registers
 * (MW_IA_REG_ALGO_CBS) instead of the built-in one when the kernel command
 * line selects the user algorithm (algo=user). It reaches the 3A only
 * through the image-algorithm manager's commands, as an algorithm of the
 * application's own would.
 *
 * demo_aaa_start(kind) (the AAA init callback): starts each enabled
 * algorithm of kind (0 all, 1 AE, 2 AWB, 3 AF, 4 image adjust) with
 * MW_IA_INIT_AAA.
 *
 * demo_aaa_run(video, still) (the still 3A step callback, with the video
 * and still blocks of the parameter store): nothing in the still modes (1,
 * 6); as a still capture begins (image mode 2 with next mode 1 or 6) the
 * still flags are cleared once; with image adjust enabled the adjust
 * targets, table and per-frame control of the video exposure; then AE, AWB
 * and AF, each when enabled (a disabled one reports 2, done), between
 * reading and writing back the still request and status bytes. Once the
 * still AE and AWB of a capture are done, the still adjust runs on the
 * still exposure ("---- still_ae_awb_run" with the frames it took) and the
 * still and video blocks are ready (" ---- G_pipe_still_ctrl : OK----");
 * outside a capture the video block is ready when the image mode is about
 * to change. Contexts: the Image Algo Task.
 */
#pragma once

#include <stdint.h>

#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"

#ifdef __cplusplus
extern "C" {
#endif

int demo_aaa_start(uint32_t kind);
int demo_aaa_run(img_video_block* video, img_still_block* still);

/* The set to register: AAA init and still 3A step; the rest the
 * manager's own. */
extern const img_algo_cb demo_aaa_algorithms[IMG_CB_COUNT];

/* Start values (power-on). */
void demo_aaa_reset(void);

#ifdef __cplusplus
}
#endif
