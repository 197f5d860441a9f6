/*
 * Contrast auto focus: the framework. Once per statistics frame the still
 * 3A step calls af_frame, which refreshes the inputs (lens, sensor,
 * exposure, the AF request), picks the AF mode (continuous AF for video,
 * still AF before a capture, zoom tracking while the zoom moves, the test
 * sweep), runs that mode's step and turns the step's focus target and zoom
 * speed into drive requests for the lens driver.
 *
 * The mode steps are af_caf.cpp (continuous AF), af_still.cpp (still AF,
 * zoom tracking, sweep); the statistics reduction and sample ring are
 * af_stat.h; the lens-specific parameter sets and hooks af_lens_sets.cpp;
 * the log and prints af_log.h.
 *
 * All records are static, one instance each. Positions are lens-driver
 * step numbers (signed). Everything runs in the Image Algo Task, one call
 * per frame, without locks; af_request_set and af_tune_set store words
 * from other tasks that the next frame reads.
 */
#pragma once

#include <stdint.h>

#include "src/devices/lens.h"

#ifdef __cplusplus
extern "C" {
#endif

/* AF modes. */
enum {
  AF_MODE_CAF = 1,
  AF_MODE_STILL = 2,
  AF_MODE_TRACK_A = 3,
  AF_MODE_TRACK_B = 4,
  AF_MODE_EMPTY = 5,
  AF_MODE_SWEEP = 10,
  AF_MODE_NONE = 11,
};

/* The shared states: start, wait, idle. */
enum {
  AF_STATE_START = 0,
  AF_STATE_WAIT = 12,
  AF_STATE_IDLE = 15,
};

/* Bits of the request's enables. */
enum {
  AF_EN_CAF = 0x01,
  AF_EN_STILL = 0x02,
  AF_EN_TRACK = 0x04,
};

#define AF_TILES 40u
#define AF_ZONES 40u
#define AF_FILTER_BYTES 76u
#define AF_REQUEST_BYTES 44u
#define AF_ZONE_BLOCK_BYTES 644u
#define AF_CALIB_BYTES 64u
#define AF_NO_VALUE 0x7ffd /* a lens-map curve without a value at a zoom position */

/* How one kind of move is made: mode 1 the speed rule, 2 the fixed speed,
 * other modes (for the moves to a peak) no move. */
typedef struct af_move {
  uint8_t mode;
  uint16_t speed;
} af_move;

typedef struct af_ctrl_rec {
  uint8_t inited; /* 1 after af_init */
  uint8_t init_pending;
  uint8_t mode, mode_req;
  uint8_t change_pending, change_allowed;
  uint8_t state_prev, state, state_next;
  uint8_t state_return;
  uint8_t wobble_flag, reversal_reset;
  uint16_t track_curve_lo, track_curve_hi;
  uint16_t bits_prev;
  uint16_t req_shadow;  /* the req_word of the last frame (start 0xff) */
  uint8_t caf_on;       /* bit 0 of the enables, for other modules */
  uint8_t wait_sample;  /* the wait state's per-frame sample flag */
  uint16_t busy_frames; /* still AF: frames the lens stayed busy */
  uint8_t caf_in_focus; /* continuous AF monitors the focus it found (still AF then searches no more) */
} af_ctrl_rec;

typedef struct af_lens_rec {
  uint8_t lens_id;
  lens_zoom_status zs;
  lens_focus_status fs;
  uint16_t zoom_moving; /* 0 stopped, 1 and 2 the two directions */
  int32_t focus_end_lo, focus_end_hi, focus_mid, focus_ext;
  uint16_t focus_busy;
  int32_t focus_pos, focus_target;
  int8_t focus_dir;
  uint16_t focus_speed;
  int32_t range_hi, range_lo;
  int32_t range_hi_copy, range_lo_copy, mid_copy, ext_copy;
  int32_t policy_hi, policy_lo;
  int32_t range_lo_offset;
  uint16_t focus_unit;
  uint16_t speed_default;
  uint32_t steps_per_frame;
  uint16_t zoom_speed_default;
  uint32_t zoom_steps_per_frame;
  int32_t zoom_pos;
  uint16_t zoom_dir;
  uint16_t zoom_speed, zoom_speed_reported, zoom_speed_prev;
  int32_t zoom_max, zoom_min;
  int32_t track_hi, track_lo;
  uint8_t calib[AF_CALIB_BYTES]; /* the lens map data of lens_af_calib */
  uint8_t curve_count;
  /* zoom tracking */
  uint16_t zoom_speed_req;
  int32_t zoom_pos_prev, zoom_pred1, zoom_pred2;
  int32_t zoom_rest; /* the zoom position of the last frame the zoom stood still */
  int8_t curve_lo, curve_hi;
  int32_t track_switch_zoom;
  uint16_t zoom_steps_frame;
  int32_t zoom_goal;
  uint32_t track_num, track_den;
  int32_t track_offset;
  uint8_t track_speed_limit;
  uint8_t dither_state;
  int16_t dither_amount;
  uint32_t dither_active;
  uint32_t fv_sec, fv_sec_prev;
  int32_t track_f_lo, track_f_hi; /* the hook-0 curves at the second predicted zoom */
  /* Where the lens refused to go further up or down (an end stop, a
   * refused move): the searches take it as the end of their range until
   * the zoom moves. 0: none. */
  int32_t stop_hi, stop_lo;
  int32_t req_from, req_target; /* the last focus drive request (from == target: none) */
} af_lens_rec;

typedef struct af_sensor_rec {
  uint16_t luma, luma_prev;
  uint8_t luma_index;
  uint16_t gain, gain_prev;
  uint16_t gain_step, gain_step_prev;
  uint16_t fps, frame_class;
  uint16_t shutter_now;
  uint16_t shutter_info[8];
  uint8_t sensor_type;
  uint16_t agc_max, gain_unit;
  uint16_t algo_word; /* first u16 of the image-algorithm answer at start-up */
  uint16_t flash_value;
  uint32_t flash_scale;
  uint32_t exposure_class;
} af_sensor_rec;

typedef struct af_param_rec {
  uint32_t set_id;
  uint16_t luma_limit_monitor, gain_limit_search;
  uint16_t reversals_full, reversals_fine, reversals_hold;
  uint16_t wobble_retries;
  int8_t approach_dir;
  af_move move_peak34_full, move_peak34_fine, move_peak34_hold;
  af_move move_peak_full, move_peak_fine, move_peak_hold;
  af_move move_step_full, move_step_fine, move_step_hold;
  af_move move_wobble;
  uint16_t range_num_fine, range_den_fine;
  uint16_t range_num_hold, range_den_hold;
  uint32_t range_min;
  uint32_t peak_far_limit;
} af_param_rec;

typedef void (*af_print_fn)(void);

typedef struct af_search_rec {
  uint32_t fv_max;
  int32_t peak_pos;
  uint32_t peak_slot;
  uint32_t fv_min;
  int32_t min_pos;
  uint32_t fv_rise_pct;
  int32_t step_diff, step_diff_prev;
  int32_t moved;
  int32_t start_pos;
  int32_t peak_fine;
  uint8_t found;
  uint8_t flag_a, flag_b; /* the two search flags */
  uint16_t frame_wait_count;
  uint16_t monitor_rounds;
  uint16_t wobble_count;
  uint16_t frame_count;
  int16_t sweep_wait;
  uint16_t wait_frames;
  uint32_t t_start, t_end;
  uint8_t hits_hi, hits_lo;
  int32_t bracket_a, bracket_b;
  uint8_t bracket_valid;
  uint32_t travel_limit;
  uint32_t stable_count;
  uint16_t reversals;
  uint16_t wait_after_move;
  uint16_t settle_frames;
  uint16_t motion_limit;
  uint16_t monitor_spacing;
  uint16_t ring_size;
  int16_t ring_head;
  uint32_t fv_ref;
  uint32_t af_th;
  uint32_t th_factor;
  uint16_t still_frame_limit;
  int32_t step;
  uint32_t drop_pct;      /* the drop against the threshold, for the prints */
  uint32_t settle_change; /* the wait state's last change, for the prints */
  uint16_t log_count;
  /* metrics of af_ring_metrics */
  uint32_t m_mean, m_dev, m_hist, m_ymot_whole, m_ymot_centre, m_dev_now;
  uint32_t m_amot_whole, m_bmot_whole, m_amot_centre, m_bmot_centre;
  uint32_t m_step_change, m_peak_drop, m_change, m_motion_sum;
  uint32_t m_sel_ymot, m_sel_amot;
  int32_t peak_pos_a, min_pos_a; /* positions of the a-energy extremes */
  af_print_fn print_search, print_metrics;
} af_search_rec;

/* One zone entry of the zone result. */
typedef struct af_zone {
  uint8_t in_focus;
  uint8_t reserved0;
  uint16_t x, y, w, h;
  uint8_t reserved[6];
} af_zone;

/* The AF request (44 bytes): the image-algorithm manager's AF
 * configuration (its commands 0xc500104f and 0xc5001050), which the
 * application's focus mode and the test commands write: the enables (the
 * AF capability: bit 0 continuous AF, bit 1 still AF, bit 2 zoom
 * tracking), then the continuous AF's focus range (hook 0's range mode),
 * focus area (weight set), parameter and debug word, then the still AF's
 * focus range, focus area (zone set), parameter and time-out. The last
 * word's low byte is the adjust version (0xc5001e0f). */
typedef struct af_request_rec {
  uint32_t enables;
  uint16_t hook0_arg_video;
  uint16_t window_video;
  uint16_t req_word;
  uint16_t debug_magic;
  uint16_t hook0_arg_still;
  uint16_t zone_set_still;
  uint16_t param_still;
  uint16_t still_time_limit; /* milliseconds; also the second debug word */
  uint8_t reserved[24];
} af_request_rec;

typedef struct af_zone_block {
  uint8_t any_in_focus;
  uint8_t zone_count;
  uint8_t reserved[2];
  af_zone zone[AF_ZONES];
} af_zone_block;

typedef void (*af_mode_fn)(uint8_t* arg);
typedef void (*af_hook0_fn)(uint8_t range_mode);
typedef void (*af_hook_fn)(void);

/* Mode callbacks: mode 1, 2, 3 and 4, 5, 10. */
typedef struct af_mode_ops_rec {
  af_mode_fn caf, still, track, empty, sweep;
} af_mode_ops_rec;

/* Lens hooks: 0 search range, 1 continuous-AF policy, 2 still-AF policy,
 * 3 not called by the AF core. */
typedef struct af_lens_ops_rec {
  af_hook0_fn range;
  af_hook_fn caf_policy;
  af_hook_fn still_policy;
  af_hook_fn spare;
} af_lens_ops_rec;

extern af_ctrl_rec af_ctrl;
extern af_lens_rec af_lens;
extern af_sensor_rec af_sensor;
extern af_param_rec af_param;
extern af_search_rec af_search;
extern af_request_rec af_request;
extern af_zone_block af_zone_result;
extern af_mode_ops_rec af_mode_ops;
extern af_lens_ops_rec af_lens_ops;
extern uint8_t af_filter_cfg[AF_FILTER_BYTES];

/* AF start-up (the AAA init callback with 3). */
void af_init(void);
/* One statistics frame: status and request are the still-3A byte arrays
 * (AE, AWB, AF); only their third byte is written. */
void af_frame(uint8_t* status, uint8_t* request);
void af_update_inputs(void);
void af_register_callbacks(void);
void af_lens_params_init(af_lens_ops_rec* ops);
void af_run_mode(uint8_t* status, uint8_t* request);
/* Enter the wait state 12 for frames frames (sample: the wait's per-frame
 * sample flag, kept for the prints; the search's ring is left as it is);
 * return_state 0 returns to the current state. */
void af_wait_then(uint16_t frames, uint8_t sample, uint8_t return_state);

/* The request record (the manager's AF configuration, whose start value
 * the 3A parameters give) and the zone result as the image-control layer
 * holds them: set (any task; the next frame copies it) and read. */
void af_request_set(const af_request_rec* req);
void af_request_get(af_request_rec* out);
void af_zone_result_get(af_zone_block* out);
/* The focus tile configuration ({u16 col_start, row_start, width, height,
 * columns, rows, ...}, 28 bytes): 0 or -1. */
int img_get_af_tile_cfg(uint8_t out[28]);
/* The same record as the DSP filter layer has it in effect: the tile
 * configuration and filter record last sent to the DSP (AF's own filter
 * changes among them). 0. */
int img_get_af_tile_cfg_in_effect(uint8_t out[28]);
/* The statistics buffers the frame reduces (NULL: the Image Algo Task's
 * newest copies). For the still path and tests. */
void af_set_stat_buffers(const uint8_t* primary, const uint8_t* secondary);

/* Helpers of the mode steps. */
/* Limits the search range to where the lens refused to go (after hook 0). */
void af_apply_stops(void);
int32_t af_round_unit(int32_t x);
uint16_t af_speed_rule(int32_t target);
/* Speed of a move by a move pair; 0 for "no move" (modes other than 1 and
 * 2 when no_move_ok). */
uint16_t af_move_speed(const af_move* m, int32_t target, int no_move_ok);
/* The frame class of a sensor frame rate. */
uint16_t af_frame_class(uint16_t fps);
/* Looks up the lens map: the focus position of curve at zoom (AF_NO_VALUE
 * when the curve has none there). */
int32_t af_lens_focus_lookup(uint16_t curve, int32_t zoom);
/* A tick of system time in milliseconds. */
uint32_t af_time_ms(void);
/* Back to power-on (tests). */
void af_reset(void);

/* The empty callbacks of a lens without AF. */
void af_mode_none(uint8_t* arg);
void af_hook_none(void);

/* Mode steps (af_caf.cpp, af_still.cpp). */
void af_caf_step(uint8_t* request);
/* The three continuous searches: coarse (C-FSP), fine (C-IFS), hold (C-HT). */
void af_caf_full(void);
void af_caf_fine(void);
void af_caf_hold(void);
void af_still_step(uint8_t* status);
void af_track_step(uint8_t* arg);
void af_sweep_step(uint8_t* arg);
/* Zoom tracking's start (zoom_moving of the zoom status), its zoom speed
 * limit and its dither correction. */
void af_track_start(uint16_t zoom_moving);
uint16_t af_track_zoom_speed(void);
int32_t af_track_correction(uint8_t zoom_dir);
/* Tuning words: selector 4 is lens 12's lower range offset (video). */
void af_core_tune_set(uint32_t selector, int32_t value);
/* Default lens hooks. */
void af_hook_range(uint8_t range_mode);
void af_hook_caf_policy(void);
void af_hook_still_policy(void);
/* Lens 12 and 14 (af_lens_sets.cpp). */
void af_lens12_params_init(af_lens_ops_rec* ops);
void af_lens14_params_init(af_lens_ops_rec* ops);
void af_hook_range_lens12(uint8_t range_mode);
void af_hook_range_lens14(uint8_t range_mode);
void af_hook_caf_policy_lens12(void);
void af_hook_caf_policy_lens14(void);
void af_hook_still_policy_lens12(void);
void af_hook_still_policy_lens14(void);

#ifdef __cplusplus
}
#endif
