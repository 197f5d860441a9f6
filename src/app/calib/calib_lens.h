/*
 * The lens calibrations: the procedures of each supported motor lens behind
 * the image-algorithm manager's lens calibration command (0xc5001077,
 * MW_IA_LENS_CAL_CMD: operation = calibration type, record = the request
 * below), picked by the fitted lens's type (lens_cal_dispatch), and the
 * calibrate hooks of the AF and IRIS calibration sites that send it.
 *
 * Lens types and their procedures: 4, 7 and 14 the focus-offset calibration
 * (type 1) and the zoom-point (ZPI) offset store (type 4); 6 the zoom and AF
 * calibration (type 1) and the iris tests and iris calibration (type 2,
 * calib_iris.h); 8 the two AF calibrations; 9 the far and near peaks and the
 * focus sensor's bias and offset; 10 and 12 (the camcorder's own lens) the
 * wide and tele zoom-point peaks with the focus offsets per zoom point.
 *
 * Every focus-offset procedure measures, zoom point by zoom point, where the
 * sharpest focus really lies (a coarse and then a fine peak search of the
 * focus value of the AF tiles) and writes the differences to the lens map
 * of the request's buffer (the AF site, 16-bit little-endian entries):
 *   0 0xbeef, 1 the lens temperature (0 without a sensor), 2 1, 3 the low
 *   16 bits of param2, 4-14 0, 15 the number of values that follow, then
 *   the focus offset of each map point (and, on lenses with a temperature
 *   sensor, the temperature of each map point behind them).
 * A failure returns -1 and leaves the buffer as it was.
 *
 * Contexts: task context; each procedure blocks the calling task (the
 * calibration script's) for the whole measurement, minutes.
 */
#pragma once

#include <stdint.h>

#include "src/img/params/calib_site.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The lens calibration request. It stays inside the firmware, so it holds
 * the buffer as a pointer. In the focus calibrations the low 16 bits of
 * param1 are the chart's distance: the subject-distance code of the lens
 * curve the chart stands on (lens_af_calib's codes, in cm; 65535 far);
 * param2's are kept in the lens map's entry 3. */
typedef struct lens_cal_req {
  int32_t param1;
  int32_t param2;
  uint16_t size;    /* bytes of the buffer */
  uint8_t* buffer;  /* the site buffer, NULL = none (the measurement runs, nothing is written) */
  uint16_t verbose; /* 1001: the detailed log; the procedures write their completion code here */
} lens_cal_req;

enum {
  LENS_CAL_VERBOSE = 1001,
  LENS_CAL_DONE = 0x0208, /* the completion code of a focus-offset calibration */
  LENS_CAL_MAP_MARK = 0xbeef,
  LENS_CAL_ZPI_ENTRY = 1022, /* the 16-bit entry of the ZPI offset in the 2048-byte AF site */
  LENS_CAL_AF_SITE_BYTES = 2048,
  LENS_CAL_MAP_POINTS_12 = 133, /* map points of lens type 12 (one per 21.6 zoom steps) */
};

/* The handler of MW_IA_LENS_CAL_CMD: the procedure of the fitted lens type
 * (lens_get_info's lens_id) with the calibration type; -1 for a lens type
 * without one, a NULL request or no lens information. */
int lens_cal_dispatch(uint32_t type, lens_cal_req* req);
/* The manager's entry (operation = type, record = lens_cal_req*). */
int lens_cal_cmd(uintptr_t type, uintptr_t req);
/* Registers lens_cal_cmd with the image-algorithm manager; 0. Start-up. */
int lens_cal_bind(void);

/* The procedures of each lens type: 0, or -1 (failure, or a calibration
 * type the lens does not have). */
int lens_cal_type4(uint32_t type, lens_cal_req* req);
int lens_cal_type6(uint32_t type, lens_cal_req* req); /* calib_iris.h */
int lens_cal_type7(uint32_t type, lens_cal_req* req);
int lens_cal_type14(uint32_t type, lens_cal_req* req);
int lens_cal_type8(uint32_t type, lens_cal_req* req);
int lens_cal_type9(uint32_t type, lens_cal_req* req);
int lens_cal_type10(uint32_t type, lens_cal_req* req);
int lens_cal_type12(uint32_t type, lens_cal_req* req);
/* The focus-offset calibrations of lens types 4, 7 and 14 (type 1). */
int lens_focus_offset_cal_4(lens_cal_req* req);
int lens_focus_offset_cal_7(lens_cal_req* req);
int lens_focus_offset_cal_14(lens_cal_req* req);

/* Reads zoom and focus status every 10 ms until both motors stand still
 * (at most 10 s); 0, or -1 when they do not. */
int lens_cal_wait_motors(void);
/* The focus value and the brightness of the AF tiles of the current
 * statistics, each averaged over the tiles (image-algorithm command
 * 0xc50010b4); 0, or -1 without statistics (both 0 then). */
int lens_cal_af_average(uint32_t* fv, uint32_t* lv);
/* The measurement lens_cal_af_average makes (a test puts its own; NULL:
 * the statistics). */
typedef int (*lens_cal_measure_fn)(uint32_t* fv, uint32_t* lv);
void lens_cal_set_measure(lens_cal_measure_fn fn);

/* Multi-purpose lens control of the calibration procedures (selector,
 * value): 1 read the lens temperature, 2 read the lens map's base offset,
 * 3 drive the zoom (and iris) to the start position, 4-6 the iris drive
 * states start, closed, open, 7 read the iris Hall sensor, 8 set the Hall
 * offset, 9 set the Hall amplifier bias, 10 set the iris drive value, 12
 * read the stored zoom reference (0xfeeb: not calibrated), 13 the number of
 * calibration zoom points, 14 their zoom positions, 24 a point's focus
 * offset. Goes to the control of the fitted lens registered with
 * lens_control_register; without one, selector 3 drives the zoom to its
 * wide end and every other selector is refused: 0, or -1. */
typedef int (*lens_control_fn)(uint32_t selector, int32_t* value);
int lens_control(uint32_t selector, int32_t* value);
void lens_control_register(lens_control_fn fn);

/* The AF and IRIS sites' calibrate hooks ("AF type param1 param2", "IRIS
 * type param1 param2"): 0 (the result is in the status record and the
 * text). */
int calib_af_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site);
int calib_iris_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site);
/* The AF site's load hook: the image pipeline's load (the map installed,
 * checked and handed to the lens driver), then its verdict in the system
 * status: the lens-map fault byte follows the checks, and a map that
 * failed them asks for the lens curve's reset at the first preview
 * (gsSysStatus.lens_curve_reset, which the reset clears). The pipeline
 * load's result. */
int calib_af_site_load(CAL_SITE* site);

/* The GYRO site's calibrate hook ("GYRO type [numbers...]": 0 the
 * sensitivities, 1 the means and deviations, through 0xc500107b and the
 * gyro driver's acquisition): 0, or the failure's result (-1 without a
 * gyro or for another type). */
int calib_gyro_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site);
/* The MSHUTTER site's calibrate hook ("MSHUTTER shutter dump N iris[N]
 * delay[N]"): per iris step the delay at which a picture with the shutter
 * is as bright as one without (0xc500107a steps the delay, at most 30
 * tries); the site: u16 count, u16 iris[10], u16 delay[10]. 0; -1 (bad
 * arguments, no mechanical shutter), -2 (no convergence), -3 (abnormal
 * lighting) with the NG text. A lens with an iris takes at most 10 steps
 * (the site holds 10). */
int calib_mshutter_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site);
/* The average raw brightness of the centre 15 % window over three raw
 * pictures at the exposure record (16 bytes of u16), 0 when a capture
 * fails. */
uint32_t calib_mshutter_measure(uint32_t use_shutter, uint32_t dump, const uint16_t* exposure);
/* One convergence step on the block {target, measured, step index, delay,
 * last step}: 1 converged, 0 go on with the new delay, -2 no convergence,
 * -3 abnormal lighting; the block's index, delay and last step updated. */
int mshutter_cal_step(uint32_t ignored, int32_t* block);
/* The manager's entry of 0xc500107a (record = the step block). */
int mshutter_cmd(uintptr_t op, uintptr_t rec);

/* Back to power-on (tests). */
void lens_cal_reset(void);

#ifdef __cplusplus
}
#endif
