/*
 * The "AF" calibration site (site 1, 2048 bytes): the lens map of focus
 * positions per zoom step (256 signed 16-bit entries at the start of the
 * site buffer) and the lens driver's AF data behind it; and the fixed-
 * pattern-noise maps' state that the FPN code and its test command read.
 *
 * Contexts: task context (start-up and the calibration commands).
 */
#pragma once

#include <stdint.h>

#include "src/img/params/calib_site.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { CALIB_LENS_MAP_ENTRIES = 256, CALIB_AF_SITE_SIZE = 2048 };

/* The RAM lens map (every entry 10 until the site is loaded). */
extern int16_t calib_lens_map[CALIB_LENS_MAP_ENTRIES];
/* The lens-map fault flag of the system status: 1 when the loaded map
 * failed its checks. */
extern uint8_t calib_lens_map_error;

/* Installs the site's lens map, checks it (entry 16 within -21..21, steps
 * of entries 16..148 within -10..10; a fault logs its line and sets the
 * flag) and hands the buffer to the lens driver (lens_load_calib type 0)
 * whatever the checks found: the driver's result. */
int calib_af_load(CAL_SITE* site);
/* The same load under the name the image pipeline uses. */
int af_calib_load(CAL_SITE* site);

/* FPN maps: modes "1x", "2x", "4x", "custom 1", "custom 2". */
enum { FPN_MODES = 5 };
typedef struct fpn_state {
  uint32_t debug;                     /* 1: "[FPN APP] %s" lines are printed */
  int32_t geometry_status[FPN_MODES]; /* -1: the sensor did not report it */
  uint32_t geometry[FPN_MODES][2];    /* width, height */
} fpn_state;
extern fpn_state fpn;

/* Width and height of an FPN mode's geometry (written in every case for a
 * mode 0-4); the mode's geometry status (-1 for a mode beyond 4). */
int fpn_get_mode_geometry(uint32_t mode, uint32_t* width, uint32_t* height);
/* The debug switch: 1 for any non-zero flag, else 0. */
void fpn_set_debug(uint32_t flag);
/* The FPN command extension's switches: its debug messages and its
 * error handling (1 for any non-zero value, else 0). */
extern uint32_t fpn_cmd_debug, fpn_cmd_error_handle;
void fpn_cmd_set_debug(uint32_t flag);
void fpn_set_error_handle(uint32_t flag);
/* An FPN log line ("[FPN APP] %s" with the formatted text), printed only
 * while the switch is 1. */
void fpn_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* Back to power-on (tests). */
void calib_af_reset(void);

#ifdef __cplusplus
}
#endif
