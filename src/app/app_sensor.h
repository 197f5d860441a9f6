// The application's sensor record: the one app_sensor_t a sensor's
// application glue registers, and the sensor fields of the application's
// system status record that its operations fill.
//
// Only what the sensor glue needs is here yet; the rest of the
// application's system status record and the callers of the record's
// operations are not built.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_SENSOR_NAME_UNITS 80u

/* Operations by word index after the 80-unit name: 40 status, 41
 * reserved, 42 get mode, 43 still-resolution table, 44 video-resolution
 * list, 45 still-resolution list, 46 reserved, 47 GUI code, 48 reserved,
 * 49 check capability, 50 preview size. */
typedef struct app_sensor_t {
  char16_t name[APP_SENSOR_NAME_UNITS];
  int (*status)(void);
  int (*reserved1)(void);
  int (*get_mode)(uint32_t resolution, void* out);
  void* (*get_still_table)(void);
  void* (*get_video_list)(void);
  void* (*get_still_list)(void);
  int (*reserved6)(void);
  int (*get_gui)(int n);
  int (*reserved8)(void);
  int (*check)(int type, int bit);
  int (*get_size)(uint16_t* width, uint16_t* height);
} app_sensor_t;

/* What a sensor's get-mode operation stores for a resolution index. */
typedef struct app_sensor_mode_t {
  uint8_t vin_mode; /* the video-input mode kept for the resolution's group */
  uint8_t fps_code;
  uint16_t pad;
  uint32_t aspect; /* 0x1009 16:9, 0x0403 4:3 */
  uint32_t width, height;
} app_sensor_mode_t;

#define APP_SENSOR_VIN_GROUPS 8u

/* The application's system status record: the sensor fields, and the
 * firmware-update and mode-change fields of the application framework.
 * The minimal form until the application framework exists (its card-slot
 * bytes are gsSysCardStatus of the middleware's slot helpers). */
typedef struct app_sys_status_t {
  uint8_t sensor_id;
  uint8_t vin_mode[APP_SENSOR_VIN_GROUPS]; /* video-input mode of each resolution group */
  uint32_t sensor_caps;                    /* capability flags */
  uint32_t gui_code;
  uint8_t FWUpdate;         /* 1 while a firmware-update request waits */
  uint8_t card_fw;          /* drive index (letter - 'A') of the card with the firmware file */
  uint8_t BlockModeChanged; /* record index of a refused mode change, 0 none */
} app_sys_status_t;
extern app_sys_status_t app_sys_status;

/* NULL: -1. Otherwise the application's record is cleared and replaced by
 * a copy; 0. */
int app_register_sensor_record(const app_sensor_t* rec);
/* The application's record (all zero until a registration). */
const app_sensor_t* app_get_sensor_record(void);

#ifdef __cplusplus
}
#endif
