/*
 * Still exposure limits and composition: a photograph's exposure arrives
 * as one number, the still luma index L (shutter + gain + iris index of the
 * still program row, larger is less light), and leaves as the still row and
 * the still exposure record. The still tables of the scene prescribe an
 * iris and an ISO for every L (through the luma-index curve), the shutter
 * takes what remains, the limits of the program mode bound all three and
 * hand what a bound cuts off to the next by a fixed priority, the shutter
 * may snap to whole mains flicker periods and in very dark scenes the gain
 * is pulled back. The strobe-flash still (with its flash level) and the
 * frame-shutter clamp of the pre-flash frames are composed here too.
 *
 * Records read: the still table and flags of the scene in use (bytes 6..647
 * of a scene entry, kept by ae_still_load_scene), the motion record and the
 * AE limits record of the 3A parameters, the AE configuration, the lens iris
 * fields of the program's setup, the flash timing. A still table, motion
 * record or limits record left all zero (no 3A parameters given) reads as
 * the camera's defaults. The still-only AE settings that the AE
 * configuration block has no room for are in ae_still_cfg.
 *
 * Contexts: the Image Algo Task (called by the still AE).
 */
#pragma once

#include <stdint.h>

#include "src/img/aaa/adj_zoom.h"
#include "src/img/aaa/ae_program.h"
#include "src/img/manager/img_store.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AE_STILL_ROWS = 20,
  AE_STILL_COLS = 16,
  AE_STILL_REACHABLE_ROWS = 18,
  AE_STILL_ISO_BASE = 0xfffe, /* a table ISO of -2: the base gain */
  AE_MOTION_OFF = 12688,      /* the motion record in the 3A parameters */
  AE_MOTION_SIZE = 1138,
  AE_SCENE_STILL_OFF = 6, /* bytes 6..647 of a scene entry */
  AE_SCENE_STILL_SIZE = 642,
};

/* The still table and flags of the scene in use. */
typedef struct ae_still_scene_t {
  int16_t table[AE_STILL_ROWS][AE_STILL_COLS]; /* column 0 iris F x 100, others ISO */
  uint8_t long_exposure;                       /* scene_long_exposure */
  uint8_t motion;                              /* scene_motion */
} ae_still_scene_t;
extern ae_still_scene_t ae_still_scene;

/* The motion record (ae_still_motion). */
typedef struct ae_still_motion_t {
  int16_t motion_start, motion_end, dzoom_start, dzoom_end, ozoom_start, ozoom_end, total_start, total_end;
  adj_curve motion_curve, dzoom_curve, ozoom_curve, total_curve;
  uint8_t class_count;
  int16_t motion_table[AE_STILL_ROWS][AE_STILL_COLS]; /* column 0 iris, then the ISO of each motion class */
} ae_still_motion_t;
extern ae_still_motion_t ae_still_motion;

/* The still AE settings kept beside the AE configuration block:
 * flash_shutter_sel (1: the alternative flash shutter bound), long still
 * exposures, the motion mode, and the flicker snap (0 off, at most 4
 * periods counted; 4 by default). */
typedef struct ae_still_cfg_t {
  uint8_t flash_shutter_sel;
  uint8_t still_long_exposure;
  uint8_t still_motion;
  int8_t still_flicker_steps;
  uint8_t debug_still; /* 1 logs the still exposure */
} ae_still_cfg_t;
extern ae_still_cfg_t ae_still_cfg;

/* The still limits, recomputed before every composition; the lower bound
 * is the smaller index (longest shutter, largest gain, widest iris). */
typedef struct ae_still_lim_t {
  uint16_t still_shutter_lo, still_shutter_hi, still_gain_lo, still_gain_hi, still_iris_lo, still_iris_hi;
  /* The luma-index curve: its start, end, segments (values replaced by a
   * table column at every evaluation). */
  int16_t luma_start, luma_end;
  adj_curve luma_curve;
} ae_still_lim_t;
extern ae_still_lim_t ae_still_lim;

/* The AE limits record fields this module reads (shutter indices). */
typedef struct ae_limits_rec_t {
  uint16_t dark_luma, shutter_lo_auto, shutter_lo_long, flash_shutter_lo, flash_shutter_lo_alt, still_shutter_max,
      flash_shutter_max;
} ae_limits_rec_t;
ae_limits_rec_t ae_still_limits_record(void);

/* The flash timing fields read by the strobe still (flash_get_timing). */
typedef struct ae_flash_timing_t {
  uint16_t flash_level, level_per_ev, level_max, level_min;
  uint8_t led_flash;
} ae_flash_timing_t;

/* Where the motion mode reads the camera's motion: the stabiliser state
 * (x, y at bytes 4, 6, scales at 8, 10 of its record), the digital-zoom
 * step and the lens zoom point. Unset entries read as no motion, no zoom. */
typedef struct ae_still_motion_src {
  int (*eis_state)(int16_t* x, int16_t* y, uint16_t* scale_x, uint16_t* scale_y);
  int32_t (*dzoom_step)(void);
  int32_t (*zoom_point)(void);
} ae_still_motion_src;
void ae_still_set_motion_src(const ae_still_motion_src* src);

/* Start values: the default still settings, the default scene table and
 * motion record. */
void ae_still_limits_reset(void);
/* Takes bytes 6..647 of a scene entry as the still scene in use. */
void ae_still_load_scene(const uint8_t* entry);
/* Reads the motion record of the 3A parameters (defaults when all zero). */
void ae_still_load_motion(void);
/* Rebuilds the luma-index curve over the 18 exposure points of the gain
 * table (luma indices of table rows 0..17, rising): start 14 below the
 * first point, end at the last, a segment per step between two points
 * (hold half the step, at most 28, the rest ramp). The camera's points are
 * one EV apart with row 7 at the luma index of 1/30 s at the base gain,
 * for the video (still 0) and the still gain (1) alike. */
void ae_build_gain_curve(uint8_t still);

uint8_t ae_still_iris_mode(void);
uint8_t ae_still_gain_mode(void);
uint8_t ae_still_shutter_mode(void);
void ae_still_limits(uint8_t flash);
void ae_still_iris_limits(void);
void ae_still_gain_limits(void);
void ae_still_shutter_limits(uint8_t flash);
uint16_t ae_still_iris_curve(uint8_t mode, uint32_t L);
uint16_t ae_still_gain_limit(uint8_t mode, uint32_t L);
/* row: ev, shutter, gain, iris. */
void ae_still_apply_limits(uint8_t priority, int16_t* row);
void ae_still_flicker_snap(int16_t* row);
void ae_still_split(uint32_t L, int16_t* row);
int ae_still_compose(uint32_t L, int16_t* row, ae_info* info, uint32_t max);
void ae_strobe_compose(uint16_t level, const int16_t* row, ae_info* info, uint32_t max, uint32_t L,
                       const ae_flash_timing_t* timing);
int ae_preflash_frame_shutter(int16_t* row, ae_info* info);
int32_t ae_row_sum(const int16_t* row);
uint16_t ae_still_fixed_shutter_value(uint8_t shutter_mode);
int32_t ae_still_clamp_iris(int16_t* row, int32_t excess);
/* Without a mechanical shutter (lens capability bit 2) the still shutter
 * bounds stop at the sensor's 1/200 s: still_shutter_hi, then
 * still_shutter_lo, are lowered to that index where they lie above it. */
void ae_still_shutter_cap(void);
/* A fixed still shutter: the row's shutter becomes min(shutter,
 * still_shutter_hi), its gain index moves by the change the other way
 * (the exposure kept), "---- Setting mode : Fixed Shutter" is logged. */
void ae_still_fixed_shutter(int32_t shutter, int16_t* row);

/* The gain index of an ISO index 2..18 (ae_iso_to_gain, ae_ctrl.h, takes an
 * ISO). */
uint16_t ae_iso_index_to_gain(uint8_t still, uint32_t iso_index);
/* The gain above ISO b's series member in 1/1024 EV (0 when not above). */
uint32_t ae_iso_gap(uint32_t iso_a, uint32_t iso_b);

#ifdef __cplusplus
}
#endif
