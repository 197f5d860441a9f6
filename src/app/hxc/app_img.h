// The application's image-control wrappers the device layer uses: the AE
// and AF configuration records, the flash decision of the image-algorithm
// manager and the digital-zoom stop and status, over its commands
// (QMV_img_algo_cmd).
//
// The minimal form until the application's image-control API exists: the
// records hold the fields the device layer reads and writes; each wrapper
// is the command's result (the manager answers -1 while it is not
// registered).
//
// Task context.
#pragma once

#include <stdint.h>

#define APP_IMG_SET_AE 0xc5001042u
#define APP_IMG_GET_AE 0xc5001043u
#define APP_IMG_SET_AF 0xc500104fu
#define APP_IMG_GET_AF 0xc5001050u
#define APP_IMG_FLASH_DECISION 0xc500105bu
#define APP_IMG_DZOOM_STOP 0xc5001032u
#define APP_IMG_DZOOM_STATUS 0xc5001033u

typedef struct app_ae_param {
  uint8_t slow_shutter;
  uint8_t frame_rate;
  uint8_t metering;
  uint8_t backlight;
  int16_t ev_bias;
  uint8_t flash[2]; /* the two flash flags */
  uint8_t exposure;
} APP_AE_PARAM;

/* The AF configuration: the image-algorithm manager's 44-byte record
 * (0xc5001050 reads it, 0xc500104f writes it whole), whose head is the AF
 * capability and the continuous and still AF settings. */
typedef struct app_af_param {
  uint32_t mode;      /* the capability: bit 0 continuous AF, bit 1 still AF, bit 2 zoom tracking */
  uint16_t caf_range; /* 0 full, 1 standard, 2 infinity, 3 macro, 4 super macro */
  uint16_t caf_area;
  uint16_t caf_param;
  uint16_t caf_debug; /* the tuning tools' debug word */
  uint16_t saf_range;
  uint16_t saf_area;
  uint16_t saf_param;
  uint16_t saf_time_out; /* milliseconds */
  uint8_t reserved[24];
} APP_AF_PARAM;

typedef struct app_flash_decision {
  uint16_t needed; /* nonzero: the flash should fire */
  uint16_t reserved;
} APP_FLASH_DECISION;

/* The digital zoom's status record as the module writes it. */
typedef struct app_dzoom_status {
  uint8_t zoomed; /* the step differs from the reference step */
  uint8_t busy;   /* nonzero while the digital zoom moves or jumps */
  uint16_t step;
  uint32_t factor; /* 16.16 */
} APP_DZOOM_STATUS;

#ifdef __cplusplus
extern "C" {
#endif

int app_img_get_ae_param(APP_AE_PARAM* rec);
int app_img_set_ae_param(const APP_AE_PARAM* rec);
int app_img_get_af_param(APP_AF_PARAM* rec);
int app_img_set_af_param(const APP_AF_PARAM* rec);
int app_img_get_flash_decision(APP_FLASH_DECISION* rec);
int app_vin_stop_dzoom(void);
int app_vin_get_dzoom_status(APP_DZOOM_STATUS* rec);

#ifdef __cplusplus
}
#endif
