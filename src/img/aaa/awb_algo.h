/*
 * Auto white balance: the AWB tile statistics become three white-balance
 * gains (R, G, B; 1024 = x1) for video and for stills, approached
 * gradually. The per-frame 3A step calls awb_run_frame when AWB is enabled
 * (byte 1 of the 3A control record), after AE.
 *
 * Methods: 1 gray world (the mean gains of every tile with colour), 4 the
 * tile method (the mean of the central half of the grid, used directly),
 * both on the tile gains of the statistics conversion (aaa_stat_conv.h).
 * The white-patch search (method 2) needs the tuned white-region tables,
 * which this firmware does not carry; a method other than 1 and 4 keeps the
 * gains. The speed follows the distance to the target, adaptively from the
 * light value's changes (awb_speed), with a ramp at start.
 *
 * The presets (the manual modes, the lock and the fallback of a search
 * without colour) are corrected by the unit's white-balance calibration
 * (awb_cal_apply, calib_cmd.h); the searches' gains are the sensor's own.
 *
 * Runs in the Image Algo Task.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct awb_gain {
  uint16_t r, g, b;
} awb_gain;

enum {
  AWB_METHOD_GRAY_WORLD = 1,
  AWB_METHOD_WHITE_PATCH = 2,
  AWB_METHOD_TILE = 4,
  AWB_SPEED_ADAPTIVE = 128,
  AWB_MODES = 7, /* 0 auto, 1 incandescent ... 6 flash */
  AWB_START_DONE = 49,
};

/* The AWB parameters of the 3A parameter record. */
typedef struct awb_param_t {
  uint8_t method;
  uint8_t speed_param; /* 128: adaptive, else the speed */
  uint8_t speed_video; /* update interval, frames at 30 fps */
  uint8_t speed_hfr;
  uint8_t lock_enable;
  uint8_t lock; /* 1: hold the preset */
} awb_param_t;

typedef struct awb_state_t {
  int32_t lut_no; /* light-source class of the last search, -1 none */
  awb_gain target, video, still, preset;
  awb_gain tile_avg[5]; /* the tile method's ring */
  uint8_t start_count;
  uint8_t awb_mode;
  uint8_t last_start_mode; /* AWB mode of the previous start */
  uint16_t user_shift[3];  /* 1024 = x1 */
  /* The exposure's luma references, given by AE each frame. */
  uint16_t luma_cur, luma_low, luma_outdoor, luma_highlight;
  /* Bias thresholds and the adaptive speed's thresholds (awb_init). */
  awb_gain t[4];
  uint32_t large_threshold, medium_threshold;
} awb_state_t;

typedef struct awb_ctl_t {
  uint8_t debug;
  int16_t skip; /* frames until the next update */
  uint16_t tile_slot;
  uint16_t last_lv;
  int32_t scene_acc, scene_run, last_d;
  int16_t skip_override; /* >= 0 replaces the computed interval */
  uint8_t last_camera_mode;
  uint8_t initialising;
  awb_gain last_seen; /* the video gains at the previous speed decision */
} awb_ctl_t;

extern awb_param_t awb_param;
extern awb_state_t awb_state;
extern awb_ctl_t awb_ctl;

/* The preset gains of an AWB mode (mode 0, auto, the reference light). */
void awb_load_preset(uint32_t mode, awb_gain* out);
/* Loads the presets and thresholds, resets the counters; the start ramp
 * begins at 32 when the AWB mode is the one of the previous start. */
void awb_init(void);
/* One AWB step (busy bytes: 1 while converging). 0. */
int awb_run_frame(uint8_t* video_busy, uint8_t* still_busy);
/* The new target into g: 1 none found (keep), 0 new target, -1 use g
 * directly. */
int awb_compute_gains(uint8_t next_mode, awb_gain* g);
/* The R and B factors of the AE target configuration (three pairs of
 * 1/128 bytes) interpolated by R between the bias thresholds, then the
 * user shift. */
void awb_bias(const uint8_t cfg[6], awb_gain* g);
/* The distance |dR| + |dB| from the current to the target gains; the
 * update speed (0..64, in and out) and hold (out). */
int32_t awb_speed(const awb_gain* cur, const awb_gain* target, int32_t* speed, int32_t* hold);

#ifdef __cplusplus
}
#endif
