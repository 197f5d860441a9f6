/*
 * Warp window arithmetic: the crop, dummy and CFA windows that the warp core
 * places inside the sensor output for each frame configuration.
 *
 * Coordinates are unsigned 16.16 fixed point in pixels of the window they
 * refer to unless stated. The crop window is the part of the sensor image
 * that zoom, pan and stabiliser select; the dummy window is the somewhat
 * larger, aligned window the DSP reads so that the lens-distortion warp has
 * margin; the CFA window is the size the DSP processes after its
 * throughput limit.
 *
 * Contexts: any task; no call blocks. The arithmetic never fails except
 * where a result says so: out-of-window crops are reported on the console
 * and pulled back inside the sensor window.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sensor window (24 bytes). Binning code at or above 0x10000: horizontal
 * factor in bits 8-15, vertical in bits 0-7; below: one factor for both. */
typedef struct warp_geo_t {
  uint32_t start_x, start_y, width, height, reserved, binning;
} warp_geo_t;

/* Crop window (16 bytes), 16.16. */
typedef struct ssr_crop_t {
  uint32_t left_top_x, left_top_y, right_bot_x, right_bot_y;
} ssr_crop_t;

/* Dummy window (24 bytes), whole pixels; width and height are 0 when only
 * the position was recomputed (tracking). */
typedef struct warp_dummy_t {
  uint32_t x, y, width, height;
  uint32_t reserved[2];
} warp_dummy_t;

/* Crop request: zoom (16.16, 0 meaning none), offsets (16.16 pixels),
 * skew (16.16, the horizontal shift per line of the visible height). */
typedef struct warp_crop_req_t {
  uint32_t zoom_x, zoom_y;
  int32_t offset_x, offset_y, skew;
  uint32_t reserved;
} warp_crop_req_t;

enum { WARP_MODE_VIDEO = 0, WARP_MODE_STILL = 1, WARP_MODES = 2, WARP_SHIFT_NONE = 0xff };

/* What the dummy computations keep between frames: the stored dummy sizes
 * of video and still, the margin factor (16.16) and the three recompute
 * flags (output size changed, zoom or table changed, explicit recompute). */
typedef struct warp_win_state_t {
  uint32_t dummy_w[WARP_MODES], dummy_h[WARP_MODES];
  uint32_t margin_factor;
  uint16_t size_changed;
  uint8_t zoom_changed;
  uint8_t recompute;
} warp_win_state_t;

/* Binning factors of a window (a factor of 0 is read as 1 by the division
 * form) and the shift code of a factor: 1, 2, 4, 8 (and 0) give 0, 1, 2, 3
 * (0); any other factor gives WARP_SHIFT_NONE. */
uint32_t warp_binning_h(const warp_geo_t* g);
uint32_t warp_binning_v(const warp_geo_t* g);
uint32_t warp_shift_code(uint32_t factor);
/* 1 when both factors of the window are powers of two (the shift form). */
int warp_uses_shift(const warp_geo_t* g);

/* Whether the crop of (zoom, offsets in unbinned 16.16 pixels, skew) fits
 * the sensor window: 0, or -1 after printing the first violation. */
int warp_crop_fits(const warp_geo_t* g, uint32_t zoom_x, uint32_t zoom_y, int32_t offset_x, int32_t offset_y,
                   uint32_t reserved, int32_t skew);

/* The crop of the request inside the sensor window (offsets as given),
 * pulled back inside the window when it leaves it. */
void warp_crop_compute(const warp_crop_req_t* req, const warp_geo_t* g, ssr_crop_t* out);

/* Dummy window margins (whole pixels) of a window size and margin factor. */
uint32_t warp_dummy_margin(uint32_t size, uint32_t margin_factor);

/* Fresh dummy window (new size, stored for the mode) and tracking dummy
 * window (stored size kept, position only). Both pull the crop's right and
 * bottom edges back when the dummy window cannot cover them. */
void warp_dummy_fresh(warp_win_state_t* st, uint32_t mode, const warp_geo_t* g, ssr_crop_t* crop, int32_t skew,
                      warp_dummy_t* out);
void calc_warp_win(warp_win_state_t* st, uint32_t mode, const warp_geo_t* g, ssr_crop_t* crop, int32_t skew,
                   warp_dummy_t* out);

/* Window transfer: the crop of the request in the video-input window, the
 * same crop in the capture (calibration) window, the dummy window (fresh
 * when a recompute flag is set; the flags are then cleared) and the four
 * factors. shift_form 1: the factors are shift codes; 0: binning factors. */
void warp_window_transfer(warp_win_state_t* st, uint32_t mode, int shift_form, const warp_crop_req_t* req,
                          const warp_geo_t* cap, const warp_geo_t* vin, ssr_crop_t* crop, ssr_crop_t* cap_crop,
                          warp_dummy_t* dummy, uint8_t factors[4]);

/* The CFA size from the sensor timing (line length, horizontal blanking,
 * frame rate num / den), the DSP clock (Hz), the stored dummy size and the
 * output width: height at most the throughput and the 900-line limit of
 * 1920 at 60 fps, rounded up to 4; width at most 1920, rounded up to even. */
typedef struct warp_timing_t {
  uint32_t line, blank, fps_num, fps_den;
} warp_timing_t;
void warp_cfa_size(const warp_timing_t* t, uint32_t clock, uint32_t dummy_w, uint32_t dummy_h, uint32_t out_w,
                   uint16_t* cfa_w, uint16_t* cfa_h);

/* Coordinate transfer. Type 0: a box {x, y, w, h} in 1/4096 of the crop
 * window to the sensor box out[0..5] and the CFA-window box out[6..11].
 * Type 1: a sensor box in[0..3] to the CFA-window box out[0..5] (all -1
 * when it lies left of or above the dummy window). 0, or -1 for another
 * type. */
typedef struct warp_xfer_win_t {
  const warp_geo_t* vin;
  const ssr_crop_t* crop;
  const warp_dummy_t* dummy;
  uint32_t dummy_w, dummy_h; /* the stored size of the dummy window */
  uint32_t cfa_w, cfa_h;
} warp_xfer_win_t;
int warp_coord_transfer(const warp_xfer_win_t* w, uint32_t type, const uint32_t* in, uint32_t* out);

#ifdef __cplusplus
}
#endif
