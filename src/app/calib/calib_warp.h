/*
 * The warp calibration from a dot chart: operation 0 of the image-algorithm
 * manager's warp calibration command (MW_IA_WARP_CAL_CMD, 0xc5001072; the
 * record is an array whose first entry points at the request). From a raw
 * picture of dark dots on a regular square grid it finds the dots, the
 * chart's spacing around the picture's centre and each dot's node of an
 * ideal grid, and writes one warp table (a WARP site table slot): the
 * correction vector from the measured to the ideal position at every point
 * of an output grid.
 *
 * Warp table written: u32 version 0x20100209 at 0; u8 valid (1) at 4; u8
 * tile width and tile height in pixels (low byte) at 5 and 6; u8 grid
 * columns at 7 and rows at 8; the full-view geometry of sensor
 * configuration 0 at 12 (u32 start x, start y, width, height, binning
 * code); u16 largest |X| and |Y| in pixels at 32 and 34; from 100 one entry
 * per grid point, row by row, {s16 X, s16 Y} in 1/16 pixel.
 *
 * Contexts: task context (the calibration script's task); one calibration
 * at a time (its working data is a single instance, from memory pool 1).
 */
#pragma once

#include <stdint.h>

#include "src/img/params/calib_vignette.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  WARP_CAL_VERSION = 0x20100209,
  WARP_CAL_MAX_WIDTH = 6144,
  WARP_CAL_MAX_HEIGHT = 4608,
  WARP_CAL_TABLE_BYTES = 12388,
  WARP_CAL_ENTRIES_AT = 100,
  WARP_CAL_MAX_ENTRIES = (WARP_CAL_TABLE_BYTES - WARP_CAL_ENTRIES_AT) / 4, /* 3072 */
  WARP_CAL_DOT_MIN = 10,
  WARP_CAL_DOT_MAX = 50,
};

/* 0, or -1 (LAVG memory), -2 (PMAP memory), -3 (PMAP full), -4 (spacing
 * too small, or fewer than two dots), -5 (CMAP memory), -6 (no sensor
 * geometry), -7 (vector limit), -8 (picture too large), -9 (tile too small:
 * a grid of more than 64 x 48 tiles, which a table slot cannot hold). */
int img_warp_calibrate(warp_cal_req* req);

/* The correction vector at a picture position, in pixels, from the grid of
 * the calibration that runs ({0, 0} outside one). */
typedef struct warpcal_vector {
  int16_t x, y;
} warpcal_vector;
warpcal_vector warpcal_vector_at(int32_t x, int32_t y);

/* The manager's entry (operation, record): 0 runs img_warp_calibrate on
 * record[0]; any other operation -1. */
int warp_cal_cmd(uintptr_t op, uintptr_t rec);
/* Registers warp_cal_cmd with the image-algorithm manager; 0. Start-up. */
int warp_cal_bind(void);

#ifdef __cplusplus
}
#endif
