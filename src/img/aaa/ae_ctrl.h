/*
 * Auto exposure, per frame: the DSP's AE tile lumas of each statistics
 * frame become one exposure, a row `ev_index` on the exposure program
 * (ae_program.h) split into shutter, AGC, iris and digital gain, with the
 * nf_index, ISO and flash decision, written into the video (or still)
 * exposure record of the parameter store with its changed byte; the Image
 * Algo Task hands the video record to the exposure module (ia2_exp.h).
 *
 * Steps toward the target follow the speed presets; after every start
 * (ae_init) and after a change of the EV bias the steps are a quarter of
 * the measured difference (fast start) until the luma first lies inside
 * the tolerance band, so a start from far off converges in a few frames.
 * A luma more than 4x the target or below 1/5 of it uses the fast darken
 * and brighten steps for one frame. At a program limit the step stops
 * reporting busy after the frame-rate count.
 *
 * Inputs: ae_tiles (the statistics conversion fills it each frame: AE tile
 * lumas, 14-bit, 16x the 8-bit scale), the AE configuration and the
 * anti-flicker record of the parameter store, the sensor's shutter, gain and
 * status records. Contexts: the Image Algo Task only.
 */
#pragma once

#include <stdint.h>

#include "src/img/aaa/ae_program.h"
#include "src/img/manager/img_store.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { AE_TILES_MAX = 96, AE_LUMA_CURVE_POINTS = 64 };

/* The AE tile statistics of the current frame. */
typedef struct ae_tiles_t {
  uint16_t cols, rows;
  uint16_t luma[AE_TILES_MAX]; /* row-major, 0..16383 */
} ae_tiles_t;
extern ae_tiles_t ae_tiles;

/* AE state values. */
enum {
  AE_RUN_NORMAL = 0,
  AE_RUN_FAST_START = 1,
  AE_RUN_FAST_DARKEN = 2,
  AE_RUN_FAST_BRIGHTEN = 3,
  AE_STATE_RUN = 20,
  AE_STATE_FLICKER = 10,
  AE_STATE_FLICKER_60 = 11,
  AE_STATE_FLICKER_50 = 22,
};

typedef struct ae_state_t {
  uint8_t flicker_mode; /* 1 = 60 Hz, 2 = 50 Hz; 0 before the first init */
  uint8_t run_mode;
  uint8_t init_busy;
  uint8_t state;
  int16_t still_gain_offset;
  uint16_t luma_low, luma_outdoor, luma_highlight; /* scaled by the EV bias */
  uint32_t ev_index;                               /* program row */
  uint32_t prev_ev_index;
  uint32_t ev_top;
  uint16_t shutter_floor;
  int16_t entry[4]; /* ev, shutter, gain, iris of the row */
  ae_info video_info, still_info;
  uint16_t flash_pending;
  uint32_t last_target, last_luma, last_aux;
  uint8_t sweep_mode; /* 2 and above: the AE sweep runs (ae_cmd.h) */
  uint16_t sweep_count;
  uint16_t sweep_index; /* the sweep's step, from 0 */
  /* Next to the state. */
  uint8_t tolerance;
  int16_t last_bias;
  uint32_t smoothed_target;
  uint8_t last_camera_mode;
  uint8_t region_reset; /* 1 while no region block was on the frame before */
  uint8_t ready;        /* 1 after a successful ae_init */
} ae_state_t;
extern ae_state_t ae_state;

typedef struct ae_ctl_t {
  uint8_t debug; /* 1 logs every step */
  uint8_t speed_countdown;
  uint8_t limit_count;
  uint8_t skip_frames;
  int16_t last_step;
  uint32_t agc_pull, dgain_pull;
  int32_t step_acc;
  uint32_t flicker_frames;
} ae_ctl_t;
extern ae_ctl_t ae_ctl;

typedef struct ae_speed_t {
  uint8_t tol_moving, tol_stable;
  int16_t step[14]; /* up 1..5, down 8..13 */
  uint8_t up_speed[5], down_speed[6];
} ae_speed_t;
extern ae_speed_t ae_speed;

/* The AE configuration block (24 bytes, MW_IA_SET_AE_CFG), by offset, as
 * the application writes it and the EXIF and still exposure read it: 0
 * speed, 1 speed_hfr, 2 slow_shutter, 3 slow_min_fps, 4 slow_shutter_hfr,
 * 5 slow_min_fps_hfr, 6 u16 target_override, 8 metering, 9
 * luma_weight_lock (the backlight flag), 10 s16 ev_bias (1/32 EV), 12
 * flash_video, 13 flash_shutter_sel, 14 flash_still, 15 program_mode + 1
 * (0: automatic), 16 still_motion, 17 still_flicker_steps, 18 u16
 * fixed_iris, 20 u16 fixed_iso (the ISO preference), 22 s16 fixed_shutter.
 * weighting and target (the AE target configuration's luma weighting and
 * tuned target, 0: the dark-weighted curve and 180) are not in the block. */
typedef struct ae_cfg_t {
  uint8_t speed, speed_hfr, slow_shutter, slow_min_fps, slow_shutter_hfr, slow_min_fps_hfr;
  uint8_t metering, luma_weight_lock;
  int16_t ev_bias;
  uint16_t target_override;
  uint8_t weighting, flash_video, flash_still, program_mode;
  uint16_t fixed_iris, fixed_iso;
  int16_t fixed_shutter;
  uint16_t target;
} ae_cfg_t;

/* The anti-flicker record (152 bytes at offset 36 of the 3A parameters), by
 * offset: 0 flicker_param (0 automatic, 1 60 Hz, 2 50 Hz), 1 short_exposure,
 * 2 u16 program_top (0: 1/2000 s), 4 s16 max_agc_db, 6 s16 max_dgain_db,
 * 8 + 12 i the 60 Hz and 80 + 12 i the 50 Hz gain limits (6 u16 dB) of
 * binning index i, 140 u16 luma_low, 142 luma_outdoor, 144 luma_highlight.
 * A record of zeros (no 3A parameters given) reads as the defaults: 60 Hz
 * detection off (flicker_param 1), 36 dB AGC, 12 dB digital gain. A record
 * whose bytes from 2 on are zero (the camcorder set only its own flicker
 * or short-exposure choice) takes those choices and the default limits. */
typedef struct ae_param_t {
  ae_cfg_t cfg;
  uint8_t flicker_param, short_exposure;
  uint16_t program_top;
  int16_t max_agc_db, max_dgain_db;
  uint16_t rec60[AE_BINNING_RECORDS][AE_DB_LIMITS];
  uint16_t rec50[AE_BINNING_RECORDS][AE_DB_LIMITS];
  uint16_t luma_low, luma_outdoor, luma_highlight;
  uint32_t iso_video[AE_ISO_ENTRIES], iso_still[AE_ISO_ENTRIES];
} ae_param_t;
extern ae_param_t ae_param;
/* Re-reads ae_param from the parameter store. */
void ae_param_refresh(void);

/* Region-weighted exposure: while `enabled` reports a region block on, the
 * run state corrects the frame's luma and target (8-bit scale) through
 * `correct` with the reset byte (1 when no block was on the frame before).
 * Installed by the region module; none set, no correction. */
typedef struct ae_region_hooks {
  int (*enabled)(void);
  void (*correct)(uint8_t camera_mode, uint32_t* luma, uint32_t* target, uint8_t reset);
} ae_region_hooks;
void ae_set_region_hooks(const ae_region_hooks* hooks);

/* The flicker-detection request (image-algorithm command 0xc5001047). */
extern uint8_t ae_flicker_request;

/* (Re)builds the program when a build key changed and places the current
 * exposure: 0, or -1 ("----- ae algorithm initial error !! -----") for a
 * sensor rate other than 25, 30, 50, 60, 100, 120, 200, 240, an unknown
 * flicker parameter or an empty program. */
int ae_init(void);
/* Back to the start values (power-on). */
void ae_reset(void);

/* One AE step on ae_tiles. video_busy 1 while the video exposure converges;
 * still_busy 1 while the still AE needs more frames. */
void ae_run_frame(uint8_t* video_busy, uint8_t* still_busy);

/* This frame's AE target, luma and brightest tile (8-bit scale): the
 * target from the tuned target and the image adjust's AE target
 * configuration (img_get_ae_target_cfg: its u16 at 6 the AE gain, 64 = x1,
 * 0 = x1; its byte 8 the luma weighting), the luma weighted by that byte
 * and the metering table. */
void ae_get_target_and_luma(uint32_t* target, uint32_t* luma, uint32_t* max);
/* The same after the image adjust's EV-indexed AE/AWB targets were taken
 * again for ev and the next image mode `mode` (the pre-flash, mode 8, uses
 * the flash target table), when image adjust is enabled. */
void ae_get_target_and_luma_adj(uint8_t mode, uint16_t ev, uint32_t* target, uint32_t* luma, uint32_t* max);
/* The low luma reference of the AE parameters, scaled by the EV bias. */
uint16_t ae_get_low_luma_param(void);
/* The fixed values of the AE program mode applied to a program row:
 * modes 2, 3, 6, 7 the gain of fixed_iso (an ISO index 2..18), modes 0, 3,
 * 8 the lens iris step nearest fixed_iris (when the lens has an iris),
 * modes 0, 4, 7 fixed_shutter (0: 1/60 s at 60 Hz, 1/50 s at 50 Hz), not
 * longer than shutter_floor. */
void ae_apply_fixed_values(ae_row* row);
/* The program row of row[0] (ev, clamped to the video or still limits):
 * row = ev, shutter, gain, iris. */
void ae_lookup_exposure(uint8_t still, int16_t* row);
/* The exposure index of a program row (the ev_index of the exposure
 * record): (ev_top - E) * 1024 / S + 1024 for E = shutter + gain + iris,
 * with the night extension once the gain reaches the night threshold, or
 * the low-luma ramp when ev_top lies at or below the low luma reference. */
uint16_t ae_ev_to_index(const ae_row* row);
/* The gain index of an ISO with the video or the still table (0xfffe: the
 * base gain, for a still plus the still gain offset); the gain of an ISO in
 * 1/1024 EV above the base gain. */
uint16_t ae_iso_to_gain(uint8_t still, uint32_t iso);
int32_t ae_iso_to_agc_ev(uint8_t still, uint32_t iso);
/* A row's shutter longer than one frame at the mains rate (an index below
 * that of 1/30 s at 60 Hz, of 1/25 s at 50 Hz) becomes one frame, the gain
 * index lowered (more gain) by the same amount. row = ev, shutter, gain,
 * iris. */
void ae_clamp_frame_shutter(int16_t* row);

/* Parts of the step, for the still AE and the test commands. */
uint32_t ae_get_luma_stat(uint8_t weighting, uint8_t metering, uint32_t* max);
void ae_build_luma_curve(uint8_t weighting, uint8_t curve[AE_LUMA_CURVE_POINTS]);
uint8_t ae_luma_curve_weight(uint32_t value, const uint8_t curve[AE_LUMA_CURVE_POINTS]);
uint32_t ae_get_target(uint16_t tuned);
uint8_t ae_video_step(uint32_t target, uint32_t luma, uint32_t max, uint8_t* skip);
uint16_t ae_set_ev_index(uint32_t ev, ae_info* info, uint16_t target, uint32_t luma, uint32_t max);
uint32_t ae_clamp_ev_index(uint32_t ev, uint8_t still);
uint16_t ae_flash_decision(uint8_t still, int32_t ev_delta, const int16_t* entry);
uint32_t ae_gain_to_iso(uint8_t still, uint32_t gain);
/* A program row split into the exposure record: AGC index and digital gain
 * of the gain, nf_index, ev_index, kind (2 for a still). */
void ae_split_exposure(uint8_t still, const ae_row* row, ae_info* info);
void ae_load_speed_table(void);
void ae_get_luma_refs(uint16_t* highlight, uint16_t* low, uint16_t* outdoor);
uint16_t ae_get_frame_rate_code(void);
void ae_flicker_step(uint8_t* state, uint8_t next_mode, uint32_t target, uint32_t luma);

/* The setup of the program in force (camera mode, sensor, anti-flicker). */
extern ae_setup ae_cur_setup;

#ifdef __cplusplus
}
#endif
