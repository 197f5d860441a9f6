// The image pipeline's video-input side: the selected video source and the
// pipeline's state word (both kept under the pipeline's mutex), the
// video-input status record that get_vin_status fills, the image sensor
// module's default operations, and the "Image VIN Task", which turns the
// DSP's VDSP interrupt messages into the Image Algo Task's statistics
// messages.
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

/* What the VIN task needs of the DSP driver (which sits above the image
 * pipeline), handed over at start-up: the driver's VIN message queue (a
 * client queue of the VDSP notices, registered once), the DSP's frame
 * counter, the DSP mode (0 ENCODE_MODE) and the wait for the first VDSP
 * interrupt after a frame count (at once when it has already come). */
typedef struct img_vin_port {
  int32_t (*vin_queue)(void);
  uint32_t (*frame_count)(void);
  uint8_t (*dsp_mode)(void);
  void (*wait_frame_after)(uint32_t stamp);
} img_vin_port;
void img_vin_set_port(const img_vin_port* port);
const img_vin_port* img_vin_get_port(void);

/* The VDSP notice with new AAA statistics, and the two second-path notices. */
enum {
  IMG_VIN_MSG_STAT = 0xa2000014,
  IMG_VIN_MSG_SECOND_A = 0xa2000016,
  IMG_VIN_MSG_SECOND_B = 0xa2000017,
};

/* The VIN task's bookkeeping: DSP frame counts at the last statistics and
 * second-path notices, and the notices it could not post. */
typedef struct img_vin_state_t {
  uint32_t frame_stamp;
  uint32_t second_stamp;
  uint32_t dropped;
  int task;
} img_vin_state_t;
extern img_vin_state_t img_vin_state;

/* Creates and starts the "Image VIN Task" (priority 100, raising itself to
 * 13; 8 KiB stack): 0, or -1 with "CRITICAL ERROR: VIN_TASK initialization
 * error". Without a port the task waits for one. Once per boot. */
int img_vin_task_init(void);

/* One VIN notice as the task handles it (also for tests): for 0xa2000014
 * while the manager's vin_valid is set, the frame count is stamped; in
 * ENCODE_MODE the statistics id is counted up, message 1 (new id, 0) is
 * posted to the Image Algo Task without waiting ("Warning: more than 128
 * messages!" when its queue is full) and the image-adjust task is woken.
 * 0xa2000016/17 while the second path is valid stamp the frame count.
 * Other codes are ignored. */
void img_vin_handle(uint32_t code);

#ifdef __cplusplus
}
#endif
