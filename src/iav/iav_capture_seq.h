// The capture set-up sequences the recorder runs: the preview set-up, the
// still capture and the still processing from memory. Each merges the image
// settings that arrived early (iav_capture.h's pending record) with the IAV
// API calls, in a fixed order.
//
// The warp, fixed-pattern-noise and vignette operations of the image
// pipeline are reached through the slots below, which the image pipeline
// fills once it has them; an empty slot answers -1 (the sequences go on),
// a state getter 0 and a zoom getter 1.0 (0x10000).
//
// Contexts: task context (the recorder's state functions); the still from
// memory holds the command switch lock so that its commands reach the DSP
// in one period; the still capture does not wait for a period (its
// commands go out in their order behind the capture).
#pragma once

#include <stdint.h>

#include "src/iav/dsp/dsp_cmd.h"

typedef struct iav_img_capture_slots {
  int (*warp_switch)(uint32_t mode, uint32_t value);
  int (*warp_compute)(uint32_t mode, uint32_t a, uint32_t b);
  int (*warp_compute_zoom)(uint32_t mode, uint32_t zoom_x, uint32_t zoom_y);
  int (*warp_set_out_size)(uint32_t width, uint32_t height);
  int (*warp_get_state)(uint32_t mode, uint32_t* state);
  int (*warp_get_zoom)(uint32_t mode, uint32_t* zoom_x, uint32_t* zoom_y);
  int (*warp_apply_record)(uint32_t mode, const uint8_t record[76]);
  int (*warp_table_clean)(uint32_t table);
  int (*fpn_send)(uint32_t mode);
  int (*vignette_send)(uint32_t mode);
  int (*set_window_record)(const uint32_t record[6]);
} iav_img_capture_slots;

// Installs the slots (NULL: all empty).
void iav_set_img_capture_slots(const iav_img_capture_slots* slots);

// The still objects of the two still runs: the DSP record and what the
// sequence reads beside it.
enum {
  IAV_STILL_PROC_MASK = 0x03, /* flags bits 0-1: 0 none, 1 high ISO, 2 low ISO */
  IAV_STILL_ZOOMED = 0x10,    /* flags bit 4: warp or zoom in use */
};
typedef struct iav_still_obj {
  uint8_t flags;
  uint8_t keep_window;     /* from memory: 0 sets the warp and window for the output */
  uint8_t processing;      /* 3: the 3A statistics are enabled after the capture */
  uint16_t warp_w, warp_h; /* the warp output size */
  dsp_still_capture_rec cap;
} iav_still_obj;
typedef struct iav_mem_still_obj {
  uint8_t flags;
  uint8_t keep_window;
  dsp_still_processing_from_memory_rec mem;
} iav_mem_still_obj;

// The preview: system information, the capture window, the preprocessing
// with the pending parameters, the dummy encode set-ups, the rotation, the
// warp / FPN / vignette of mode 0 and a pending slow shutter. 0.
int iav_preview_setup(dsp_video_preprocessing_rec* preproc, const dsp_h264_encode_setup_rec* encode,
                      const dsp_video_encode_rotate_rec* rotate);
// The still capture: rotation, capture window, the still processing
// record's address (high / low ISO), warp and zoom, the capture, FPN and
// vignette of mode 1. The capture's result.
int iav_still_capture_run(iav_still_obj* obj, uint32_t keep, uint32_t ignored, uint32_t skip_warp_size,
                          const dsp_video_encode_rotate_rec* rotate);
// The still from memory with a capture window of its own (restored by the
// next preview set-up). 0.
int iav_still_from_memory_run(uint16_t start_h, uint16_t start_v, uint16_t end_h, uint16_t end_v,
                              const dsp_jpeg_encode_setup_rec* jpeg, iav_mem_still_obj* obj);

// Back to power-on (tests).
void iav_capture_seq_reset(void);
