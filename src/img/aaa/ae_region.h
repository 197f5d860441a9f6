/*
 * Region-weighted exposure: with face regions in region list 1, AE weights
 * its luma toward the regions' mean luma and raises its target by the
 * active region block's factor; the weight fades in and out over the
 * block's rise and fall times, and a changed region luma is followed
 * slowly (4 per frame) until the list's sequence word has repeated for a
 * sixth of a second.
 *
 * Region blocks: bytes 20-24 (block 0, every camera mode but 11) and 25-29
 * (block 1, camera mode 11) of the AE limits record, each {enable (1 on),
 * target factor (128 = x1), weight (sixteenths), rise time, fall time
 * (thirtieths of a second, minus 1)}.
 *
 * The video AE calls ae_region_correct once per frame (and the still
 * exposure once per iteration) while a block is enabled, with the reset
 * byte ae_state.region_reset (ae_ctrl.h) that they keep: 1 whenever neither
 * block was enabled on the previous frame. Runs in the Image Algo Task.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AE_REGIONS_MAX = 20,
  AE_REGION_FULL = 2048, /* weights in 1/2048 */
  AE_REGION_CAMERA_MODE_B = 11,
};

typedef struct ae_region_state {
  uint8_t remembered[784];                                  /* the list in use */
  uint32_t region_seq;                                      /* the sequence word of the list last seen */
  uint32_t region_same;                                     /* frames in a row with the same sequence word */
  uint32_t region_count_last;                               /* regions of the last frame that had some */
  uint32_t region_luma;                                     /* the followed region luma, 8-bit scale */
  int32_t region_ramp;                                      /* the current luma weight, 0..region_weight */
  uint32_t region_weight, region_step_up, region_step_down; /* in 1/2048 */
  uint32_t fps2; /* the sensor's second normalised frame rate (30 by default) */
} ae_region_state;

extern ae_region_state ae_region;

/* Back to the start: nothing remembered, 30 fps. */
void ae_region_init(void);

/* The mean tile luma of each remembered region (means[0..19], 16 x the
 * 8-bit scale), the list's sequence word in *seq: the number of regions
 * given a mean, 0 when the list is disabled. */
uint32_t ae_region_luma(uint32_t means[AE_REGIONS_MAX], uint32_t* seq);

/* Corrects the frame luma and the AE target in place (8-bit scale). */
void ae_region_correct(uint8_t camera_mode, uint32_t* luma, uint32_t* target, uint8_t reset);

/* Whether block 0 or block 1 is enabled (the callers' test). */
int ae_region_enabled(void);

#ifdef __cplusplus
}
#endif
