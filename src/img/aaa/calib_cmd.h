/*
 * The image-algorithm side of the white-balance, black-level and flash
 * calibrations (commands 0xc5001f00, 0xc5001075 and 0xc5001076 of the
 * manager) and the small parameter helpers of the same module: the unit's
 * white-balance calibration record that AWB corrects its presets with, the
 * black-level correction the pipeline adds to its static black level, the
 * strength record, the user word and the normalised sensor status.
 *
 * Contexts: task context (the calibration script's task; the measuring
 * white-balance types block it for 2 s). No lock.
 */
#pragma once

#include <stdint.h>

#include "src/devices/sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The white-balance request (13 bytes, packed): u8 type, u16 average R, G,
 * B, u16 reference R, G, B. */
enum {
  WB_CAL_REQ_BYTES = 13,
  WB_CAL_TEST = 0,
  WB_CAL_LCT = 1,
  WB_CAL_HCT = 2,
  WB_CAL_APPLY_LCT = 3,
  WB_CAL_APPLY_HCT = 4,
  WB_CAL_RESET = 5,
  WB_CAL_GET_LCT = 6,
  WB_CAL_GET_HCT = 7,
  WB_CAL_MEASURE_MS = 2000,
  WB_CAL_MEASURE_MODE = 4, /* the AWB mode byte while measuring */
};
/* The black-level record (183 bytes, packed). */
enum {
  BLC_REC_BYTES = 183,
  BLC_REC_VIDEO = 0,  /* s16[4] x 5 gains (0, 6, 12, 18, 24 dB) */
  BLC_REC_STILL = 80, /* the same for still */
  BLC_REC_MODE = 160,
  BLC_REC_RAW_ADDR = 161,
  BLC_REC_RAW_W = 165,
  BLC_REC_RAW_H = 169,
  BLC_REC_BAYER = 173,
  BLC_REC_STD = 174, /* s16[4] */
  BLC_REC_VALID = 182,
  BLC_MODE_APPLY = 2,
  BLC_MODE_CLEAR = 3,
  BLC_MODE_GET = 0xde,
  BLC_GAIN_12DB = 2,
};

/* 0xc5001f00: the request by its type (see WB_CAL_*); 0. */
int awb_cal_cmd(uint8_t* req);
/* 0xc5001075: mode 2 applies the correction standard - video 12 dB level,
 * 3 clears it, 0xde copies it to out (four s16); any other mode measures
 * the raw picture the record names (16-bit samples, lines of width x 2
 * rounded up to 32 bytes) over the centre half into out, in colour order
 * by the Bayer pattern. 0; -1 on a sum that wraps ("BLC Overflow!"), an
 * unknown pattern ("Error: Unknown bayer pattern!"), a raw picture outside
 * DRAM or smaller than 4 x 4. */
int blc_cal_cmd(const uint8_t* rec, int16_t* out);
/* 0xc5001076: mode byte 0 runs the flash measurement (flash_cal_run) on
 * the 14-byte request; any other passes its u16 at offset 2 to the
 * still-capture flash timing as the calibrated value. 0. */
int flash_cal_cmd(uint8_t* req);

/* The unit's white-balance calibration record: LCT measured, HCT measured,
 * LCT reference, HCT reference (R, G, B each; all 1024 at power-on). */
void awb_cal_get(uint16_t out[12]);
/* (The AWB builds its correction from the record: awb_check_calibration,
 * awb_algo.h; a change of the record rebuilds it.) */
/* The black-level correction (four s16, 0 until set). */
void blc_cal_get_correction(int16_t out[4]);

/* 0xc5001e12 and 0xc5001e13: one word of the image-algorithm state. 0. */
int img_algo_set_user_word(uint32_t value);
int img_algo_get_user_word(uint32_t* out);
/* value x the global strength multiplier / 64 (signed; 64 at power-on). */
int32_t img_strength_scale(int32_t value);
int img_strength_set_global(uint16_t value);
/* The sensor status with its frame-rate fields (offsets 4 and 6)
 * normalised: 0 -> 30, 2 -> 20, 4 -> 7, 5 -> 12; 15, 24, 25, 30, 50, 100,
 * 120, 180, 200, 240, 300 stay; any other -> 60. The driver's result. */
int sensor_get_status_norm(sensor_status* out);
uint16_t sensor_norm_fps(uint16_t code);

/* The raw-frame description of a raw capture: {u16 width, u16 height, u8
 * Bayer pattern}. */
typedef struct img_raw_info {
  uint16_t width, height;
  uint8_t bayer;
} img_raw_info;
/* Records it for the tuning file (img_get_raw_frame) and in the low- and
 * high-ISO still parameters, with the chroma phase increments of its size
 * (img_update_phase_inc). 0. */
int img_set_raw_info(const img_raw_info* d);
/* The last description recorded (zero before any). */
void img_get_raw_frame(img_raw_info* out);

/* Back to power-on (tests). */
void calib_cmd_reset(void);

#ifdef __cplusplus
}
#endif
