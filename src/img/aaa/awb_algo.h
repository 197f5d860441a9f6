/*
 * Auto white balance: the AWB tile statistics become three white-balance
 * gains (R, G, B; 1024 = x1) for video and for stills, approached
 * gradually. The per-frame 3A step calls awb_run_frame when AWB is enabled
 * (byte 1 of the 3A control record), after AE.
 *
 * Methods: 1 gray world (the mean gains of every tile with colour), 2 the
 * white-patch search (each tile's gains looked up in the white-region
 * table of the light range the exposure gives, the white tiles voting by
 * light-source class), 4 the tile method (the mean of the central half of
 * the grid, used directly), all on the tile gains of the statistics
 * conversion (aaa_stat_conv.h); another method keeps the gains. The speed
 * follows the distance to the target, adaptively from the light value's
 * changes (awb_speed), with a ramp at start. A capture's still gains are
 * the mean of still_avg_count measurements.
 *
 * The white-region tables and the presets are a golden unit's: the unit's
 * white-balance calibration (awb_cal, from the calibration record of
 * calib_cmd.h) takes a tile's gains to the golden unit's for the look-up
 * (awb_apply_cal) and a preset's to this unit's (awb_remove_cal); the
 * searches' gains are the sensor's own.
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
  AWB_CLASSES = 20,      /* light-source classes 0 (not white) .. 19 */
  AWB_GRID = 121,        /* the white-region grid: (R / 64) x (B / 64) */
  AWB_TABLES = 4,        /* indoor, outdoor, bright, flash */
  AWB_STILL_AVG_MAX = 8, /* the still averaging buffer */
};

/* The white-region tables by light range. */
enum { AWB_TABLE_INDOOR = 0, AWB_TABLE_OUTDOOR = 1, AWB_TABLE_BRIGHT = 2, AWB_TABLE_FLASH = 3 };

/* A white-region table: the lowest R and B gains a white tile has, and the
 * light-source class of each (R / 64, B / 64) cell of a tile's gains (0:
 * not white). */
typedef struct awb_white_table {
  uint32_t r_min, b_min;
  uint8_t grid[AWB_GRID * AWB_GRID];
} awb_white_table;

/* The unit's white-balance correction: the golden unit's gains at the low
 * and the high reference light (R and B; 1024 = x1) and the factors golden
 * / measured there (1024 = x1); disabled by a calibration value of 0. */
typedef struct awb_cal_t {
  uint8_t enabled;
  uint16_t lo_r, lo_b, hi_r, hi_b;
  uint32_t f_lo_r, f_lo_b, f_hi_r, f_hi_b;
} awb_cal_t;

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
  int32_t lut_no;     /* light-source class of the last search, -1 none */
  uint8_t luma_class; /* 0 low light .. 4 bright (awb_luma_select) */
  uint32_t exposure;  /* shutter + gain + iris of the frame's exposure */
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
  uint16_t blend_width; /* luma width of the blends between tables */
  uint8_t flash_fired;  /* the capture's flash fired */
  uint8_t still_count;  /* searches of a capture without white (49: stop) */
  /* The white tiles of each class of the last white-patch search. */
  uint32_t class_count[AWB_CLASSES];
} awb_state_t;

typedef struct awb_ctl_t {
  uint8_t debug;
  uint8_t still_debug; /* log the capture's still gains */
  uint8_t still_index; /* entries in the still averaging buffer */
  int16_t skip;        /* frames until the next update */
  uint16_t tile_slot;
  uint16_t last_lv;
  uint16_t hold; /* frames a capture waits for a white search */
  int32_t scene_acc, scene_run, last_d;
  int16_t skip_override; /* >= 0 replaces the computed interval */
  uint8_t last_camera_mode;
  uint8_t initialising;
  awb_gain last_seen; /* the video gains at the previous speed decision */
} awb_ctl_t;

extern awb_param_t awb_param;
extern awb_state_t awb_state;
extern awb_ctl_t awb_ctl;
/* Measurements a capture's still gains average (1..AWB_STILL_AVG_MAX). */
extern uint8_t still_avg_count;
/* The white-region tables (built by awb_init) and the class weights. */
extern awb_white_table awb_white_tables[AWB_TABLES];
extern int8_t awb_class_weight[AWB_CLASSES];
extern awb_cal_t awb_cal;

/* The white-patch search of a table over the frame's tiles: 0 with the
 * weighted mean of the classes' means in out (G 1024), 1 when no tile is
 * white (out unchanged). The class counts go to awb_state.class_count. */
int awb_white_patch(const awb_white_table* table, awb_gain* out);
/* The search with the tables of the exposure's luma class (mode: the next
 * image mode; the pre-flash forces class 0), blending two tables' results
 * over blend_width; a table without white gives out as it came. 0. */
int awb_luma_select(uint8_t mode, awb_gain* out);
/* The class a tile had in the last white-patch search (0: not white or no
 * search), and its luma weight. */
uint8_t awb_tile_class(uint32_t tile);
uint8_t awb_tile_luma_weight(uint32_t tile);
/* Gains to the golden unit's (apply) and back (remove): R and B times or
 * over the factors taken between the reference points by R. */
void awb_apply_cal(awb_gain* g);
void awb_remove_cal(awb_gain* g);
/* Builds awb_cal from the calibration record: a value of 0 logs
 * "----*****---- WB calibration value error ----*****----" and disables
 * the correction. 0, or -1 when disabled. */
int awb_check_calibration(void);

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
