/*
 * The calibrations of lens type 6, whose motor iris runs in a Hall-sensor
 * loop (lens_cal_type6, calib_lens.h): calibration type 1 the zoom and AF
 * calibration (lens_zoom_af_cal_6), type 2 by the request's verbose word
 * the two open-loop iris sweeps (2001 iris_test_1, 2002 iris_test_2) or the
 * iris calibration (iris_cal; 1001 with its detailed log), which trims the
 * Hall amplifier's bias and offset and builds the iris table.
 *
 * IRIS site buffer the iris calibration writes (16-bit little-endian
 * entries): 0 0xbeef, 1 0, 2 2, 3 0, 4 2, 5 187, 6 600, 7 128, 8 33, 9 the
 * bias, 10 the offset, 11 0, 12 10 (levels), 13 the sweep's full-opening
 * step, 14 64 (the sweep step), 15 0, then IRIS_tb: the drive value of each
 * light level 0, 64, ..., 576 (1/64 EV below the fully open iris's light).
 *
 * Contexts: task context (the calibration script's task); each procedure
 * blocks it for minutes.
 */
#pragma once

#include <stdint.h>

#include "src/app/calib/calib_lens.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  IRIS_TB_LEVELS = 10,
  IRIS_TB_STEP = 64,         /* 1/64 EV units between levels */
  IRIS_SWEEP_FIRST = -28672, /* the table sweep's drive values */
  IRIS_SWEEP_LAST = 20000,
  IRIS_SWEEP_STEP = 64,
  LENS_CAL_IRIS_TEST_1 = 2001,
  LENS_CAL_IRIS_TEST_2 = 2002,
};

/* The last iris table built (the drive values of the ten levels). */
extern int16_t IRIS_tb[IRIS_TB_LEVELS];

/* Each returns 0 (the tests always; the calibration on success) or -1. */
int iris_test_1(lens_cal_req* req);
int iris_test_2(lens_cal_req* req);
int iris_cal(lens_cal_req* req);
/* Job by the low byte of param1: 1 the AF calibration, 2 the zoom
 * calibration; 0, or -1. */
int lens_zoom_af_cal_6(lens_cal_req* req);

#ifdef __cplusplus
}
#endif
