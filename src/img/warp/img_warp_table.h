/*
 * Warp tables: the output tables of the DSP's lens-distortion warp for each
 * pipe (0 video, 1 still), blended from one or two calibrated warp tables
 * and resampled onto the output grid, and the DSP warp control that carries
 * them.
 *
 * Contexts: task. warp_table_calc waits 0 ms (a task switch) after a failed
 * check; nothing else blocks. Every failure ends in "Dzoom only": the
 * pipe's tables are cleared and the warp stays disabled; the calculation
 * still answers 0.
 */
#pragma once

#include <stdint.h>

#include "src/img/warp/img_warp_win.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  WARP_INFO_VERSION = 0x20100209,
  WARP_INFO_HEADER = 68,
  WARP_CALIB_POINTS = 0xc00,    /* calibration grid points at most */
  WARP_VIDEO_TABLE = 0xc00,     /* bytes of one video table (32 x 48 entries) */
  WARP_STILL_TABLE = 0x2f00,    /* bytes of one still table (94 x 64 entries) */
  WARP_VIDEO_STRIDE = 32,       /* entries per row of a video table */
  WARP_VIDEO_MAX_WIDTH = 0x780, /* output width of the video pipe */
  WARP_VIDEO_GRID_W = 0x20,
  WARP_VIDEO_GRID_H = 0x30,
  WARP_STILL_GRID_W = 0x5e,
  WARP_STILL_GRID_H = 0x40,
  WARP_CONTROL_SIZE = 76, /* the DSP warp-control body */
};

/* One grid point of a calibrated table. */
typedef struct warp_point_t {
  int16_t x, y;
} warp_point_t;

/* A calibrated warp table: the 68-byte header, whose last word is the bus
 * address of its grid (row by row). */
typedef struct warp_info {
  uint32_t version;
  uint32_t grid_w, grid_h;
  uint32_t tile_w, tile_h;
  uint32_t image_w, image_h;
  warp_geo_t calib_win; /* the sensor window it was calibrated in */
  uint32_t reserved[3];
  uint32_t grid;
} warp_info;

/* The warp request of the warp core. Scale codes: horizontal multiplier,
 * horizontal divisor, vertical multiplier, vertical divisor (ratios 1, 2,
 * 4, 8, or any factor for the division form). */
typedef struct warp_request_t {
  const warp_info* info1;
  const warp_info* info2;
  uint32_t ratio; /* blend of table 2 over table 1, 0x10000 = all table 2 */
  uint8_t vert_enable;
  uint8_t bin_h, bin_v;
  uint8_t reserved;
  uint8_t scale[4];
  int32_t control; /* the skew in binned pixels (the DSP's skew phase increment) */
  const warp_dummy_t* dummy;
  const ssr_crop_t* cal_crop;
  const ssr_crop_t* crop;
} warp_request_t;

/* The output geometry: output size, output grid size, CFA size. */
typedef struct warp_out_geo_t {
  uint32_t width, height, grid_w, grid_h, cfa_w, cfa_h;
} warp_out_geo_t;

/* Computes and stores the output tables of a pipe. 0 (also after a
 * fallback to "Dzoom only", which leaves the warp disabled). */
int warp_table_calc(uint32_t pipe, const warp_request_t* req, const warp_out_geo_t* geo);

/* Zeroes both tables of a set: 0 the two video tables, any other the two
 * still tables. 0. */
int warp_clear_tables(uint32_t set);

/* 0 and 1 -> 0, 2 -> 1, 4 -> 2, 8 -> 3, any other factor 0xFF. */
uint8_t warp_log2_code(uint8_t factor);

/* Sends a 76-byte warp-control body to the DSP: -1 when the chip or the DSP
 * mode does not take it, else the send's result. The channel (0 the
 * sensor-image component, 1 the DSP interface) changes nothing. */
int warp_control_guarded(const void* rec);
int warp_set_control(uint32_t channel, const void* rec);

/* Fills the warp-control body of a pipe (get) or fills and sends it
 * (send; 0). mode non-zero with the warp disabled carries the module's
 * static vertical table. */
void warp_get_control(uint32_t pipe, uint32_t mode, uint8_t rec[WARP_CONTROL_SIZE]);
int warp_send_control(uint32_t pipe, uint32_t mode);

/* Bilinear sample of the blended calibration grid at (x, y) (calibration
 * pixels): bit 0 of `components` gives X in out[0], bit 1 Y in out[1]. */
void warp_sample(int16_t out[2], int32_t x, int32_t y, uint32_t components);

/* 1 while the pipe's last calculation enabled the warp. */
int warp_enabled(uint32_t pipe);
/* The output tables of a pipe (horizontal, vertical; video: the computed
 * ones, not the DSP's buffer). */
const int16_t* warp_table(uint32_t pipe, uint32_t vertical);

/* Prints the warp geometry as a parameter script. 0. */
int warp_script_dump(uint32_t luma_w, uint32_t luma_h, uint32_t zoom_x, uint32_t zoom_y);

/* The DSP's suspended state as the warp control reads it (a hook of the
 * DSP interface; 0 without one). */
typedef uint32_t (*warp_suspended_fn)(void);
void warp_set_suspended_source(warp_suspended_fn fn);

/* Back to power-on (tests). */
void warp_table_reset(void);

#ifdef __cplusplus
}
#endif
