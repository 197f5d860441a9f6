/*
 * The flash calibration measurement: how bright a main flash makes the
 * picture against the pre-flash. Converge mode (enable 1) moves the
 * main-flash level one step a cycle until a main flash gives the
 * pre-flash's brightness within 20 %; sweep mode (2) tries every level from
 * 0 to 255 and logs each brightness.
 *
 * flash_cal_run sets a run up in the caller's task and waits for its end;
 * flash_cal_vin_step runs the state machine once per video-input frame (the
 * Image VIN Task, encode mode); flash_cal_luma_sample takes the brightness
 * once per statistics frame (the Image Algo Task, image mode 2). The flash
 * is the still capture's, reached through the operations the start-up
 * hands over (flash_cal_set_ops).
 */
#pragma once

#include <stdint.h>

#include "src/devices/sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The still capture's flash control. A NULL operation does nothing (0). */
typedef struct flash_cal_ops {
  int (*init)(void);
  int (*get_timing)(uint8_t* out16); /* the 16-byte flash timing record */
  int (*set_pre_level)(uint32_t level);
  int (*set_main_level)(uint32_t level);
  int (*fire)(void);
  int (*charge)(uint32_t on);
  int (*set_cal_value)(uint16_t value); /* the calibrated flash level */
} flash_cal_ops;
void flash_cal_set_ops(const flash_cal_ops* ops);

int flash_ctrl_init(void);
int flash_cal_get_timing(uint8_t* out16);
int flash_set_pre_level(uint32_t level);
int flash_set_main_level(uint32_t level);
int flash_fire(void);
int flash_charge(uint32_t on);
int flash_cal_set_value(uint16_t value);

enum {
  FLASH_CAL_REC_BYTES = 14,
  FLASH_CAL_IDLE = 0,
  FLASH_CAL_CONVERGE = 1,
  FLASH_CAL_SWEEP = 2,
  FLASH_CAL_OK = 1,
  FLASH_CAL_FAIL = 0xffff,
  FLASH_CAL_POLL_MS = 5,
  /* The run ends as failed when no video-input frame comes for this long
   * (no VIN task, a stopped pipeline). */
  FLASH_CAL_STALL_MS = 2000,
};

/* The measurement's record: the 14 bytes of the FLASH site's layout, then
 * the copies the run works with. */
typedef struct flash_cal_params {
  uint8_t mode;
  uint8_t enable;
  uint16_t flash_index;
  uint16_t pre_flash_index;
  uint16_t result;
  uint16_t flash_luma;
  uint16_t preflash_luma;
  uint16_t reserved;
  uint8_t timing[16]; /* pre_flash_level at 2, level_max at 8, level_min at 10 */
  sensor_mode_info mode_info;
  sensor_shutter_info shutter_info;
  sensor_agc_info agc_info;
  sensor_status status;
} flash_cal_params;
extern flash_cal_params G_flash_cal_params;

typedef struct flash_cal_state_t {
  uint8_t state;
  uint8_t preflash_due, flash_due;
  uint8_t started;
  uint16_t charge_frames, gap_frames;
  uint16_t cal_shutter, cal_agc;
  uint16_t frame_count, timeout_count;
  uint32_t vin_frames, stat_frames, sample_frame;
  uint8_t aaa_off[8], aaa_saved[8];
} flash_cal_state_t;
extern flash_cal_state_t flash_cal_state;
extern uint16_t frame_delay_ms;

/* Runs a measurement on the 14-byte request (enable at 1, flash level at
 * 2, pre-flash level at 4): blocks until it ends, copies the record's 14
 * bytes back into the request; 0 (the outcome is the request's result word:
 * 1 success, 0xffff failure). An enable of 0 returns at once; one other
 * than 0, 1, 2 ends at once as failed. Task context. */
int flash_cal_run(uint8_t* req);
void flash_cal_vin_step(void);
void flash_cal_luma_sample(void);
/* The brightness of the current AE tiles: their sum / 1536. */
uint16_t flash_cal_luma(void);
/* The 96 AE tile lumas after their columns and rows (source 0). */
int img_get_ae_tiles(uint32_t source, uint16_t* out);
/* The 174-byte flash-calibration defaults of the 3A parameters. 0. */
int img_get_flash_cal_default(uint8_t* out);

/* Back to power-on (tests). */
void flash_cal_reset(void);

#ifdef __cplusplus
}
#endif
