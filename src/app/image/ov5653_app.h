// The OV5653's application glue: the application sensor record
// ("ov5653_finch") and its operations (resolution table and groups,
// capability flags, GUI code, preview size, resolution lists).
#pragma once

#include <stdint.h>

#include "src/app/image/app_sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OV5653_APP_RESOLUTIONS 25u

/* Builds the record and registers it (app_register_sensor_record's
 * result). */
int app_register_sensor_ov5653(void);

int app_status_ov5653_finch(void);
/* Resolution 0..24: fills out and returns 0 (indices without a group copy
 * the entry without the mode byte); above 24 copies nothing; 0. */
int app_ov5653_finch_get_mode(uint32_t resolution, void* out);
int app_ov5653_finch_get_gui(int n);
int app_ov5653_finch_check(int type, int bit);
int app_ov5653_finch_get_size(uint16_t* width, uint16_t* height);
void* app_ov5653_finch_get_still_table(void);
void* app_ov5653_finch_get_video_list(void);
void* app_ov5653_finch_get_still_list(void);

/* A still-resolution table entry and the two lists' entries. */
typedef struct ov5653_app_still_res {
  uint32_t kind; /* 2 */
  uint32_t width, height, aspect, fps_code;
} ov5653_app_still_res;
typedef struct ov5653_app_video_item {
  uint32_t a, b;
} ov5653_app_video_item;
typedef struct ov5653_app_still_item {
  uint32_t a, b, c;
} ov5653_app_still_item;

#ifdef __cplusplus
}
#endif
