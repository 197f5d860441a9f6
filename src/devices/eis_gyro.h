/*
 * The gyro stabiliser's per-frame arithmetic: for every video frame the
 * Gyro Task hands over the ring of gyro samples gathered during the frame,
 * and these routines turn them into a translation shift and a
 * rolling-shutter shift per axis (dead zone, leaky integration, decay
 * toward zero, clamping) and give back the two angular velocities.
 *
 * Their inputs are the stabiliser's records below: its gyro parameter
 * record (gains, offsets, dead zones, the current mode's timing entry),
 * its limits and output pairs, its parameter block (eis_cfg: the enhanced
 * switch) and the stabiliser's image parameters (history count and eight
 * tuning bytes), with the ADC sampling interval of the stabiliser's
 * control record (eis_ctrl.adc_sampling_rate).
 *
 * All of it runs in the stabiliser's Gyro Task; the strength setters run
 * in the task that calls eis_cmd and the test commands change the
 * switches from the debug shell, all without a lock (single bytes).
 */
#pragma once

#include <stdint.h>

#include "src/devices/eis.h"
#include "src/devices/gyro_ops.h"
#include "src/devices/sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gain block: rates are scaled by gain 1 (x 1/256), then into pixels by
 * the frame scale and gain 2 over the axis divisor, and into angular
 * velocities by the axis factor over the same divisor. */
typedef struct eis_gain_block {
  uint64_t gain1;
  uint64_t divisor_x, divisor_y;
  uint32_t factor_x, factor_y;
} eis_gain_block;

/* Zero-rate offsets (rate x 256) and dead zones of the two axes. */
typedef struct eis_offset_block {
  int32_t offset_x, offset_y;
  int32_t dead_zone_x, dead_zone_y;
} eis_offset_block;

/* The stabiliser's gyro parameter record. The timing entry is the current
 * sensor mode's: its u16 at byte 4 is read at initialisation, its u16 at
 * byte 6 every frame; both are frame-rate words. */
typedef struct eis_gyro_param_record {
  const uint32_t* gain2;
  const eis_gain_block* gains;
  const eis_offset_block* offsets;
  const uint8_t* timing;
} eis_gyro_param_record;

/* The stabiliser's limits (the stabiliser derives them from the window
 * size and its range percentages) and its two output pairs. */
typedef struct eis_limit_record {
  int32_t trans_limit_x, trans_limit_y;
  int32_t rate_limit_x, rate_limit_y;
  int32_t trans_x, trans_y; /* translation pair */
  int32_t rsc_x, rsc_y;     /* rolling-shutter pair */
} eis_limit_record;

/* The stabiliser's entries of the image parameters: the history count and
 * the eight tuning bytes every _eis_algo_init copies. */
typedef struct eis_image_param_record {
  uint32_t history_count;
  uint8_t pan_thd_x, pan_thd_y;
  uint8_t tune_a, tune_b;
  uint8_t mc_strength_x, mc_strength_y;
  uint8_t rsc_strength_x, rsc_strength_y;
} eis_image_param_record;

/* One history ring of N signed words with its cursor (and, for the
 * translation rings, a saved cursor). */
typedef struct eis_history {
  int32_t* base;
  int32_t* cursor;
  int32_t* saved;
} eis_history;

/* The helpers' context: one static record, zero at start. */
typedef struct eis_context {
  uint8_t slide_start; /* a clipped window is moved to end at the end index */
  uint8_t clip;        /* the window is cut to the maximum sample count */
  int8_t start_offset; /* window start correction from the line delay */
  int8_t adj_start;    /* used instead of the start offset when non-zero */
  uint8_t initialised;
  uint8_t pan_thd_x, pan_thd_y, tune_a, tune_b; /* copied, not read here */
  uint8_t mc_strength_x, mc_strength_y;         /* percent, at most 99 */
  uint8_t rsc_strength_x, rsc_strength_y;       /* percent, at most 99 */
  uint8_t max_samples;                          /* (frame scale / ADC interval) >> 8 */
  uint8_t delay_size;                           /* bytes of the delay buffer */
  uint8_t window_log2;                          /* 5-8 for a shutter step of 32-256, else 255 */
  uint16_t prev_status;                         /* previous sensor status word */
  uint16_t prev_fps;                            /* previous frame-rate word */
  uint16_t line_delay;
  const eis_gyro_param_record* params;
  eis_history trans[2]; /* x, y */
  eis_history rsc[2];
  uint32_t history_len; /* N = 2 x the history count */
  uint32_t frame_scale; /* 256,000 / the frame-rate word */
  uint8_t* delay_buf;
  int32_t trans_in[2]; /* this step's shift from the averaged rates */
  int32_t rate_in[2];  /* this step's shift from the latest rates */
  int32_t ang_vel[2];  /* given back to the caller */
  sensor_shutter_info shutter;
  sensor_frame_timing timing;
  gyro_info gyro;
  /* The stabiliser's start, stop, margin and window state (img_eis). */
  uint8_t gyro_fresh;       /* cleared whenever the gyro is powered up */
  uint8_t keep_margin;      /* the margin stays set while the stabiliser is off */
  uint8_t blocked;          /* the video mode does not allow the stabiliser */
  uint8_t min_margin;       /* a 2 % margin stays while the stabiliser is off */
  uint8_t lens_zoom;        /* the lens zooms (LENS_INFO capability bit 0) */
  uint8_t bin_h, bin_v;     /* binning factors */
  uint8_t shift_h, shift_v; /* their shift codes: 0xff for a factor that is no power of two */
  uint32_t v_slack;         /* 1/256 pixel: half the rows outside the zoomed window */
  uint32_t warmup;          /* frames counted while a start is pending */
  uint32_t win_w, win_h;    /* sensor window, binned pixels */
  uint32_t stamp;           /* ms: last gyro power-up or frame gap */
  uint32_t focal;           /* focal-length word x 256 / 100 */
  uint32_t end_pct, start_pct;
  uint32_t zoom_x, zoom_y;   /* 16.16, from the warp core */
  uint32_t ratio_x, ratio_y; /* output / crop, 16.16 */
  uint32_t out_w, out_h;
  uint32_t gyro_delay;
  int32_t win_offset[2], win_skew[2]; /* last applied (0x1100e) */
  uint32_t margin_x, margin_y;        /* 1/256 unbinned pixel */
  uint32_t first_mx, first_my, second_mx, second_my;
  uint64_t margin_factor;          /* 16.16 */
  uint16_t focal_min, focal_max;   /* LENS_INFO copies */
  uint16_t zoom_focal;             /* lens zoom status copy */
  uint16_t fps, fps2;              /* sensor status copy */
  uint32_t frame_lines;            /* sensor frame timing copy */
  uint16_t work[2], work_start[2]; /* gyro working pair and its start-up copy */
  /* The Image Stabilizer task and the motion-vector statistics. */
  uint8_t log_chan_done, log_d, log_e;
  uint8_t frame_period; /* ms */
  ID dis_flag;          /* set by the DSP's frame interrupt with a new histogram */
  ID gyro_frame_flag;   /* set on each start of frame with a gyro fitted */
  uint8_t* ring_base;   /* histogram ring; NULL: none */
  uint8_t* ring_cur;    /* its read position */
  uint32_t last_binning;
  uint32_t cell_w, cell_h;               /* cell size x 256 */
  uint32_t scaled_cell_w, scaled_cell_h; /* after binning */
  uint32_t log_frames;
} eis_context;

extern eis_context eis_ctx;
extern eis_gyro_param_record eis_gyro_params;
extern eis_limit_record eis_limits;
extern eis_image_param_record eis_image_params;

/* Called by the stabiliser when it starts: takes the rings and the delay
 * buffer the first time, refreshes the tuning bytes, the frame timing and
 * the frame scale every time. 0, or -1 (logged in red) when memory pool 1
 * has no room, the context staying uninitialised. */
int _eis_algo_init(void);
/* The stabiliser's resets of the algorithm: the history rings and the
 * output pairs zeroed; the delay buffer from the delay word and the
 * vertical slack (1/256 pixel), as eis_set_frame_delay. */
void eis_algo_reset(void);
void eis_algo_reset_delay(uint32_t delay, uint32_t slack);
/* Clears the history rings without moving their cursors. */
void eis_reset_history(void);
/* The delay buffer's first byte from base and delay (see the .cpp); the
 * line delay is worked out again at the next first sub-step. */
void eis_set_frame_delay(uint32_t base, uint32_t delay);
/* One frame step over the sample ring (four channel records) between the
 * start and end indices; sub-step 1 is a frame's first call. The angular
 * velocities go to vel[2], the line delay (first sub-step) to *line_delay.
 * Does nothing before _eis_algo_init has succeeded. */
void eis_process_frame(int32_t* vel, const eis_ring* ring, int32_t start, int32_t end, uint32_t sub_step,
                       uint16_t* line_delay);
/* One rate (x 256, offset removed) of axis 0 (x) or 1 (y) converted into
 * pixels x 256 alone. */
int32_t eis_rate_to_pixels(uint32_t axis, int32_t rate);
/* The strength pairs in percent; 100 or more is stored as 99. */
void eis_set_mc_strength(uint32_t x, uint32_t y);
void eis_set_rsc_strength(uint32_t x, uint32_t y);
/* Inside the frame step: the averaged and latest rates of both axes into
 * the translation and rate inputs (and, when full, the angular
 * velocities), then one integration step of both axes. */
void eis_gyro_to_shift(const int32_t* averaged, const int32_t* latest, uint32_t full);
void eis_integrate(void);
/* Starts afresh (a new boot, tests): the context and the records back to
 * their initial values. */
void eis_gyro_reset(void);

#ifdef __cplusplus
}
#endif
