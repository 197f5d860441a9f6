// The application's sensor record: the one app_sensor_t a sensor's
// application glue registers, and the sensor fields of the application's
// system status record that its operations fill.
//
// Only what the sensor glue needs is here yet; the rest of the
// application's system status record and the callers of the record's
// operations are not built.
#pragma once

#include <stdint.h>

#include "src/app/framework/app_record.h"
#include "src/app/framework/hxc_sensor.h"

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

/* The sensor fields of the system status record (sensor_id, vin_mode,
 * sensor_caps, gui_code) are in gsSysStatus (app_record.h). */

/* Rate-control record of HXC_Vin_Get_Video_Bitrate. */
typedef struct hxc_vin_bitrate {
  uint8_t mode;      /* 1 constant bit rate */
  uint32_t bitrate;  /* bit/s */
  uint32_t reserved; /* 0 */
  uint8_t quality;   /* 50 */
} HXC_VIN_BITRATE;
/* The video bit rate of the current settings: the first column of the
 * encoder's bit-rate table for the preference's video resolution; for
 * resolution 3 with the TV or HDMI showing the channel, 2 Mbit/s less on
 * drive A: and no table rate on the others; no rate gives 4 Mbit/s. -1 for
 * a NULL record, else 0. */
int HXC_Vin_Get_Video_Bitrate(HXC_VIN_BITRATE* rc);
/* HXC_Vin_Set_Sensor_Standby: src/app/framework/hxc_sensor.h. */
/* Reads the system time in ms; with enable non-zero logs "cur_time = %d,
 * %s" (device set-up and timing). The time (low 32 bits). */
uint32_t app_log_time(int enable, const char* label);

/* NULL: -1. Otherwise the application's record is cleared and replaced by
 * a copy; 0. */
int app_register_sensor_record(const app_sensor_t* rec);
/* The application's record (all zero until a registration). */
const app_sensor_t* app_get_sensor_record(void);
/* The registered sensor's still-mode list: rows of five 32-bit words
 * {kind, width, height, aspect code, rate code}; NULL without a sensor. */
const uint32_t* app_sensor_still_query(void);
/* The registered sensor's video-mode record for a record mode (or video
 * configuration word) into *out: its first byte the video-input mode, its
 * third and fourth words the geometry. 0; -1 without a sensor, an out
 * record or a mode the sensor gives (*out is then all zero). */
int app_sensor_video_query(uint32_t resolution, app_sensor_mode_t* out);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
/* The sensor's video-input mode (1-21) follows the recording resolution of
 * the preferences: the sensor's mode for it becomes the system status's
 * input mode (a YUV or other source is left as it is). 0. */
int app_vin_refresh_mode(void);
/* HXC_Vin_Set_PreRecord, the pre-record buffer of a recording:
 * src/app/record/app_video.h. */
/* Switches pref_dual_stream off on the internal drive ("no dual-streams
 * with NAND"). */
void HXC_Vin_Dual_Streams_Protection(void);
/* pref_dual_stream 1 for video resolution 3, else 0. */
void HXC_Vin_Set_Dual_Streams(void);
/* dual_stream_ok 1 for resolutions 1-8, else 0. */
void HXC_Vin_Check_Dual_Streams(uint32_t res);
/* The OV5653's application glue registered; its status operation run (it
 * fills the mode tables): its result, -1 without a sensor. */
int app_register_sensor(void);
int app_status_sensor(void);
/* The free and largest blocks of the heap (1) and non-heap (2) pools and
 * the IAV buffer's largest block, logged: 0, -1 or -2 for each pool whose
 * reference failed. */
int mpl_stats_print(void);
#ifdef __cplusplus
}
#endif
