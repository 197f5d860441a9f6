// The image pipeline's video-input side as the sensor bridge sees it: the
// selected video source and the pipeline's state word (both kept under the
// pipeline's mutex), the video-input status record that get_vin_status
// fills, and the image sensor module's default operations.
//
// Only what the sensor bridge needs is here yet; the rest of the image
// pipeline's state and its sensor image manager are not built.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The video-input status record (40 bytes, fields at their natural
 * offsets). */
typedef struct vin_status_record {
  uint8_t zero0, zero1;   /* cleared */
  uint8_t state;          /* low byte of the pipeline's state word */
  uint8_t mjpeg_fps_code; /* frame-rate code of the MJPEG mode */
  uint8_t still_fps_code; /* frame-rate code of the still mode */
  uint8_t keep[3];        /* left as the caller had them */
  uint16_t aspect;        /* aspect code of the current mode */
  uint8_t sensor_id;
  uint8_t format;
  uint16_t cap_w, cap_h; /* capture size of the current mode */
  uint16_t still_w, still_h;
  uint16_t mjpeg_w, mjpeg_h;
  uint16_t tail[2]; /* the two trailing words of the mode information */
  uint32_t readout;
  uint8_t video_source;
  uint8_t bit_depth;
  uint8_t reserved[6];
} vin_status_record;

#define IMG_VIDEO_SOURCES 22u /* sources 0..21 */

/* The selected video source (0..21) and the pipeline's 16-bit state word;
 * read and written with the pipeline's mutex held. */
extern uint8_t img_video_source;
extern uint16_t img_state_word;

/* Task context. Takes / releases the pipeline's mutex (created on first
 * use): 0, or -1 when it cannot be created or taken. */
int img_lock(void);
void img_unlock(void);
/* The mutex's id, 0 before its first use. */
int img_mutex_id(void);
/* Back to power-on: no mutex, source 0, state 0 (tests, a fresh simulated
 * boot). */
void img_vin_reset(void);

/* The image sensor module's operations; the status operation defaults to
 * img_sensor_status_stub until a sensor module provides one. */
typedef struct img_sensor_ops {
  int (*status)(void);
} img_sensor_ops;
extern img_sensor_ops img_sensor_default_ops;

/* Logs "TSRA_IMG_SENSOR didn't implement status()"; -1. */
int img_sensor_status_stub(void);

/* Fills the image pipeline's video-input status record above from
 * the sensor driver: the selected video source's sensor mode, the still mode
 * (21) and the MJPEG mode (23). 0, or -1 with a "get_vin_status(): " log
 * line (unknown source, a source without a sensor mode, a mode whose
 * information the driver refuses). Task context (takes the pipeline's
 * mutex). */
int get_vin_status(vin_status_record* out);

#ifdef __cplusplus
}
#endif
