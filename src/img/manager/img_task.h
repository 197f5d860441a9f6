/*
 * The "Image Algo Task": the image-algorithm manager's worker. The Image
 * VIN Task posts it one message per AAA statistics frame of the DSP; the
 * task checks that the statistics are the newest, fetches and converts
 * them (AE tile luma into ae_tiles, AWB tile gains) and, by image mode,
 * runs one 3A step: in still preview (2) and 3A-every-frame (4) the still
 * 3A step callback (img_still_aaa: AE and AWB with their request and
 * status bytes), the pending video filter settings, and the exposure
 * request of the video exposure record to the exposure module with its
 * two ticks around the next VDSP interrupt, plus the video white-balance
 * gains when they changed. In still preview, when the still parameters are
 * complete, the pipeline moves to its next mode.
 *
 * The camera-mode requests of the manager (the mode-6 request, the
 * pre-flash decision) are messages too, handled in the order sent. A DSP
 * outside its encode mode gives no statistics frames: there the still 3A
 * of a capture runs once at the mode-6 request.
 *
 * Contexts: the task (priority 32, after raising itself from 100) runs
 * while bits 0 and 1 of the manager's enable flag are set; img_task_post
 * is for any task. Without the task (before img_task_init) a posted
 * request is handled in the caller's task.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "src/img/manager/img_store.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  IMG_TASK_MSG_STAT = 1,     /* new statistics frame (statistics id, 0) */
  IMG_TASK_MSG_MODE6 = 2,    /* mode-6 request (value, p2) */
  IMG_TASK_MSG_PREFLASH = 3, /* pre-flash decision (value, p2) */
  IMG_TASK_QUEUE_SIZE = 128,
};

/* The task's own kernel objects (0 before img_task_init): the task and its
 * message queue. The manager's mutex and enable flag are in img_algo_ctx,
 * the mode event flag in the image-mode layer (img_mode_flag_id). */
typedef struct img_algo_ids_t {
  int16_t task;
  int16_t queue;
} img_algo_ids_t;
extern img_algo_ids_t img_algo_ids;

/* The task body: raises itself to priority 32, then, while bits 0 and 1 of
 * the enable flag are both set, takes one message at a time and handles it
 * by its code (other codes yield once). Never returns. */
void img_algo_task(VP_INT exinf);

/* Task start-up: installs the default AAA init callback, the region hooks
 * of AE and the slow-shutter hooks given to img_task_set_hooks; registers
 * the shell's "ia2" test command; creates the queue (128 messages) and the
 * task; starts the Image VIN Task and the image-adjust task; sets the VIN
 * state word to 1. 0, or -1 with "IMG_ALGO initialization error !!
 * (img_task_init())" when the queue or the task cannot be had. */
int img_task_init(void);
/* The 3A statistics set-up of the video input: the image parameters'
 * statistics record (a record without AWB and AE tiles: 32 x 32 AWB,
 * 12 x 8 AE and 8 x 5 AF tiles over the video input's whole picture), then
 * collection on. The result of the enable. */
int img_stat_setup(void);
/* Power-on: no queue, no task (a fresh kernel; tests). */
void img_task_reset(void);
/* Posts a request message to the task (handled at once while there is no
 * task); 0, or -1 when the queue is full. */
int img_task_post(uint32_t msg, uint32_t a, uint32_t b);
/* The VIN task's statistics message: 0, or -1 when the queue is full. */
int img_task_post_stat(uint32_t stat_id);

/* One statistics message: ignored (0) when stat_id is not the newest; else
 * the step of the current image mode. 0, or -1 when the statistics were
 * not ready. */
int img_aaa_frame(uint32_t stat_id);
/* One 3A step on the newest statistics (modes 2 and 4): 0, or -1 with
 * "AAA statistics is not ready!". */
int img_aaa_step(void);

/* The default AAA init callback: 0 all, 1 AE, 2 AWB, 3 AF, 4 image
 * adjust, each only when enabled in the 3A control record (AF always). */
int img_aaa_init_cb(uint32_t which);
/* Initialises one algorithm (1 AE, 2 AWB, 3 AF, 4 image adjust) or all
 * (0, as at a video-input change) and sets its ready byte. AE is ready only
 * on a sensor that reports its status (a mode it streams), asked once per
 * video-input change: otherwise the exposure is left as it is. 0. */
int img_aaa_init(uint32_t which);

/* The default still 3A step (video block, still block), per statistics
 * frame of modes 2 and 4: AE and AWB run their step when enabled, which
 * sets their request (video still converging) and status (the still
 * algorithm needs more frames) bytes; both are 0 for a disabled
 * algorithm and for AF. In mode 2 with a capture coming (next mode 1 or
 * 6) and no status 1 (a still step under way; 2 is done, or the video
 * path's mark that no still step runs), the still ISO mode is chosen (1 without bit 16 of
 * the capture word, else 3 at or above the high-ISO threshold, 2 below; a
 * pending override replaces it), written into the five still exposure
 * records, both ready bytes set and the status bytes set to 2; while a
 * status is 1, "---- still  AE is processing ----" and its AWB and AF
 * lines are logged. Nothing in modes 1 and 6. 0. */
int img_still_aaa(img_video_block* video, img_still_block* still);

/* The first frame of image mode 2 sends every video DSP setting of pipe 0
 * again, in order: the MCTF level (0xb60010ac: 2, 0 in camera mode 18 with
 * "HFR240 mode, disable MCTF"), CFA leakage, anti-aliasing, CFA noise,
 * static black level (with the black offsets of the 3A state), chroma
 * median, spatial filter, sharpening FIR, coring, level minimum and level
 * overall, the signal retain level, the six shift-dependent filters from
 * their stored records, and the sharpening max change. A setting pending
 * in the video block is sent from there (its changed byte cleared); the
 * others are the sensor-image manager's current values, read back and sent
 * again (a setting it cannot give is skipped). The sharpening alpha is not
 * among them: the sensor-image manager takes it for the high-ISO still
 * only. 0. */
int img_reapply_video_params(void);

/* The exposure of the pre-flash's first frame kept within one frame: a
 * shutter longer than the limit of the sensor's rate (one frame of the
 * mains in force at 30 and 25 fps, 1/15 s at 15 fps, 1/12.5 s at 12 fps;
 * other rates are left alone) becomes the limit, its excess moved into the
 * AGC (S shutter steps a doubling against the sensor's AGC steps a
 * doubling); the new AGC and shutter are stored only when the AGC stays
 * within the range the anti-flicker gain limit of the binning state and
 * rate allows (its dB over 6 doublings from unity). The binning state is
 * the sensor status's (0, 1, 3, 7: 0..3, another logs
 * "------------------- sensor status binning info is error!!
 * -------------------" and is 0; camera modes 11, 12: 4). 1 when the
 * record changed, else 0 (-1 for NULL). */
int img_preflash_clamp(ae_info* ae);

/* MW_IA_EXPOSURE_REQUEST: the four words {shutter, agc, iris, dgain} into
 * the video exposure record and to the exposure module in mode (1 applies
 * now); the module's result, -1 for NULL. */
int img_exposure_request(uint32_t mode, const int32_t* words);

#ifdef __cplusplus
}
#endif
