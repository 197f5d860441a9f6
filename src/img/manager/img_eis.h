/*
 * The image pipeline's side of the image stabiliser (the module TSRA_EIS
 * of src/devices/eis.h): start and stop, the crop window's offset and
 * skew, the correction margin, the geometry refresh, the deferred start
 * and stop, the configuration for a video mode, and the "Image
 * Stabilizer" task with the motion-vector histogram statistics of the
 * DSP's own stabiliser (type 1).
 *
 * The records are the module's: eis_ctrl (under its mutex), eis_st,
 * eis_dis_setup, eis_cfg and the context eis_ctx. The context fields,
 * eis_dis_setup and eis_cfg are written without a lock, the DSP send
 * being the hand-over point.
 *
 * Window requests go to the warp core through the sensor-image manager:
 * 0xb60010e1 {image mode 0, zoom x, zoom y, offset x, offset y, skew x,
 * skew y, keep 1} (a pointer in the handle), 0xb60010e6 the output size
 * into {w, h}, 0xb60010e7 {what, x, y} (what 1 the output/crop ratios,
 * 0 the zoom) and 0xb60010ef the margin factor (16.16, in the handle).
 */
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "src/mwcore/mw_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DIS_HIST_ENTRY_SIZE 780u

/* One entry of the DSP's histogram ring, as the DSP writes it (read
 * field by field, little-endian). */
typedef struct dis_hist_entry {
  uint32_t flag; /* bits 8-9: the entry kind (0 or other) */
  uint8_t reserved[8];
  uint32_t hist_x[128]; /* bin 64: no motion */
  uint32_t hist_y[64];  /* bin 32: no motion */
} dis_hist_entry;

/* The stabiliser module as the image-algorithm manager registers it:
 * {init, enable, disable, -1, -1, command entry, -1}. */
extern const MW_MODULE img_eis_module;

/* Task context, at start-up: gives the device module the pipeline's
 * services and creates the "Image Stabilizer" task with its two flags
 * ("ERROR: TSRA_EIS can't init task!!!" and -1 on a failure). 0 also
 * when done already. */
int img_eis_register(void);
/* Creates the "Image Stabilizer" task and its two flags, once; 0 or -1. */
int img_eis_task_start(void);
/* The frame event of the Image VIN Task (a new video frame). */
void img_eis_frame_event(void);

/* 0, or -1 when refused (already on; or not allowed yet: start pending). */
int img_eis_start(void);
/* 0, or -1 (already off; or deferred during a zoom pause). */
int img_eis_stop(void);
/* Offsets and skews in pixels x 65536, the picture's (an inverted gyro
 * axis is turned round by the gyro arithmetic, once); the window sent is
 * the digital zoom's pan moved by the offsets. -1 while off or in a zoom
 * pause. */
int img_eis_set_window(int32_t* offset, int32_t* skew);
/* The result of 0xb60010ef. Percentages below 100. The margin factor
 * (100 / (100 - margin %)) is also the status's zoom factor, by which the
 * digital zoom narrows its window: the picture is cropped by the margin,
 * at the wide end too, and the correction moves the crop within it. */
int img_eis_set_margin(uint8_t start, uint8_t end);
int img_eis_update_geometry(void);
void img_eis_gyro_power(uint32_t on, uint32_t keep_stamp);
int img_eis_apply_dis(void);
/* End raised to start; the digital zoom then jumps to its current step
 * with no pan (its window follows the margin); keep stores them as the
 * stored percentages. */
int img_eis_set_range(uint32_t start, uint32_t end, uint32_t keep);
void img_eis_pending_step(void);
/* The gyro type's frame step (Gyro Task): while the lens zooms, and on the
 * frame it comes to rest, its focal length is taken and the gyro
 * arithmetic's gain follows it; a new whole zoom ratio sets the margin
 * range again (when the margin is kept and the stabiliser not blocked, or
 * while it runs). Nothing for the other types or a lens without zoom. */
void img_eis_follow_lens(void);
/* The configuration for the current video input (0x11007). */
int img_eis_configure(void);

/* The "Image Stabilizer" task body and its per-frame routine. */
void img_eis_task(VP_INT exinf);
void img_eis_dis_frame(void);
/* Sorts values descending, moving index (set to 0..n-1) with them. */
void img_eis_sort_bins(uint32_t* values, uint8_t* index, uint32_t n);
uint32_t img_eis_hist_sum(const uint32_t* bins, int n);
int16_t img_eis_hist_median(const uint32_t* bins, uint32_t total, uint32_t n);
void img_eis_print_bins(const uint32_t* values, const uint8_t* index);
/* The histogram ring (ring-size bytes of eis_cfg from pool 1); 0 or -1. */
int img_eis_set_dis_hist_buf(void);

/* Back to power-on (tests). */
void img_eis_reset(void);

#ifdef __cplusplus
}
#endif
