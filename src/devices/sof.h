/*
 * Start-of-frame timing: computes when the sensor's next frame starts from
 * its frame timing (the vertical blanking after the video input's
 * end-of-frame event), arms a kernel alarm for it, and lets the image
 * algorithm tasks wait until the video-input event and the start of frame
 * have been reached. Diagnostic lines carry "[IA2-SOF] ".
 *
 * Times are milliseconds of the system time. The video-input event time is
 * the one the image-algorithm manager records with sof_set_vin_time.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SOF_UNSET 0xffffffffu
/* iav_wait_vin_vdsp polls (1 ms sleeps) at most this many times for a
 * video-input event newer than 8 ms before the DSP event; then it gives up
 * (-1). */
#define SOF_VIN_WAIT_MAX_MS 100u

typedef struct sof_config {
  uint32_t offset1, offset2; /* ms, SOF_UNSET = automatic */
  uint32_t target, target2;  /* system ms, SOF_UNSET until the first schedule */
  uint32_t m0_frame_length, m0_out_h, m0_row_time;
  uint32_t m1_frame_length, m1_out_h, m1_row_time, m1_y_off, m1_cap_h;
} sof_config;

typedef struct sof_state {
  ID flag;
  ID alarm;
  uint32_t mode;
  uint32_t debug_lines;
  uint32_t delay;
  uint32_t t[3];
  uint8_t mode1_refused; /* the sensor refused its timing command */
} sof_state;

extern sof_config sof_cfg;
extern sof_state sof_st;

int sof_init(void);
int sof_set_debug(uint32_t count);
int sof_set_offset(uint32_t ms);
int sof_set_offset2(uint32_t ms);
int sof_set_mode(uint32_t mode);
int sof_get_mode(uint32_t* mode);
int sof_signal(void);
int sof_clear(void);
int sof_wait(void);
int sof_get_delay(uint32_t* out);
int sof_get_sensor_timing(uint32_t* out3);
void sof_set_vin_time(uint32_t ms);
uint32_t sof_vin_time(void);
int sof_schedule(void);
int iav_wait_vin_vdsp(uint32_t vdsp_time);
int sof_wait_s3d(void);
int sof_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
