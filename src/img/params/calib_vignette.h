/*
 * The VIGNETTE calibration site (81,920 bytes): u8 enable at 0, u8 number of
 * tables at 1, then up to five stored lens-shading tables of 16,100 bytes
 * from offset 4 (table i at 4 + 16,100 i), one per optical-zoom step. Its
 * load hook switches the compensation on and applies the first table; its
 * calibrate hook runs the vignette calibration command:
 *
 *   VIGNETTE cal_sub_site_id save_file_flag_MW save_file_flag_APP
 *            lookup_shift threshold compensate_ratio ae_target flicker_mode
 *            manual_agc_idx manual_sht_idx manual_iris_idx manual_black_level
 *            cal_step_start_offset num_cal_steps ozoom_step[0..4]
 *
 * The WARP site (65,536 bytes): u32 enable, u32 number of tables, then five
 * tables of 12,388 bytes from offset 8; byte 4 of a table non-zero = valid.
 * Its load hook records them and hands table 0 to the warp module through
 * the table hook the warp core registers (calib_warp_set_table_hook).
 *
 * Contexts: task context (start-up, the calibration script's task); the
 * calibration blocks its task for the captures and the exposure's settling.
 */
#pragma once

#include <stdint.h>

#include "src/img/params/calib_site.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  VIG_SITE_TABLES_AT = 4,
  VIG_SITE_TABLE_BYTES = 16100,
  VIG_SITE_MAX_TABLES = 5,
  WARP_SITE_TABLES_AT = 8,
  WARP_SITE_TABLE_BYTES = 12388,
};

/* The vignette state: enable, number of tables and their addresses. */
typedef struct vignette_state {
  uint8_t enable;
  uint8_t count;
  uint8_t reserved[2];
  uint8_t* table[VIG_SITE_MAX_TABLES];
} vignette_state;

int calib_vignette_load(CAL_SITE* site);
int calib_vignette_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site);
uint8_t vignette_get_enable(void);
void vignette_get_state(vignette_state* out);
/* The five tables blended with the weights (1/256, adding up to 256): 0 or
 * -1 (the weights, or the blend refused). */
int vignette_apply_blend(const uint16_t ratios[VIG_SITE_MAX_TABLES]);

/* Where the calibration takes its raw stills from: the still capture of
 * the calibration captures registers it. take fills the picture (14-bit
 * samples in u16, rows of the width rounded up to 16 pixels) and holds it
 * until release, which also returns the camcorder to its preview; 0 or -1.
 * Without a source the calibration fails with "RAW capture failed". */
typedef struct calib_raw_picture {
  const uint16_t* pixels;
  uint32_t addr, pitch, width, height;
  uint8_t bayer;
} calib_raw_picture;
typedef struct calib_raw_source {
  int (*take)(calib_raw_picture* out);
  void (*release)(void);
} calib_raw_source;
void calib_vignette_set_raw_source(const calib_raw_source* source);

/* The warp state and its table hook: the warp core's table set (enable,
 * table a, table b, blend value) -> its result. Without a hook the tables
 * are only recorded. */
typedef struct warp_state {
  uint32_t enable;
  uint32_t count;
  uint8_t* table[VIG_SITE_MAX_TABLES];
} warp_state;
typedef int (*calib_warp_table_fn)(uint32_t enable, const uint8_t* a, const uint8_t* b, uint32_t value);
void calib_warp_set_table_hook(calib_warp_table_fn fn);
int calib_warp_load(CAL_SITE* site);
void calib_warp_get_state(warp_state* out);
/* The warp calibration request (MW_IA_WARP_CAL_CMD operation 0; its record
 * is an array whose first entry points at the request). It stays inside the firmware, so it holds
 * its buffers as pointers. */
typedef struct warp_cal_req {
  uint16_t* raw; /* u16 samples, rows of the width rounded up to 16 samples; overwritten */
  uint16_t width, height;
  uint8_t luma_avg_tile_size; /* a: local-average cells of 2^(a + 7) pixels square */
  uint8_t tile_size_x;        /* output grid step 64 << code pixels */
  uint8_t tile_size_y;
  uint16_t threshold_x, threshold_y; /* largest vector component in pixels (0 = no limit) */
  uint8_t* table;                    /* the table slot to fill (WARP_CAL_TABLE_BYTES) */
} warp_cal_req;

/* The warp site's calibration (21 command words, see the site's command
 * syntax): the arguments checked, the exposure, one raw still of the dot
 * chart per zoom step through the raw source with the dump time-out
 * lifted, and one warp table per step from MW_IA_WARP_CAL_CMD. 0, or -1
 * with an NG text (status and the sub-site's operation cleared). */
int calib_warp_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site);
/* Hands one table, or two to be combined with the value, to the warp core
 * through its table hook (enable 0: no table); the hook's result, -1
 * without one. */
int warp_table_set(uint32_t enable, const uint8_t* a, const uint8_t* b, uint32_t value);
/* The raw captures' time-out setter (calib_dump_set_timeout, ms, -1 none)
 * that the warp calibration lifts around each capture; registered by the
 * start-up with the raw source (NULL: none). */
typedef void (*calib_dump_timeout_fn)(int32_t ms);
void calib_warp_set_dump_timeout_hook(calib_dump_timeout_fn fn);

/* Logs a warp table's X and Y vectors, grid row by grid row. */
void warp_table_print(const uint8_t* table);

/* The AGC index of an exposure step: base - unit x step / 6 from the
 * sensor's AGC information (logged). */
int calib_agc_for_step(int step);
/* Writes size bytes to the file at the 8-bit path (opened with a UTF-16
 * name): 0, or -1 when the file cannot be written. */
int calib_write_file(const char* path, const void* buffer, uint32_t size);

/* Back to power-on (tests). */
void calib_vignette_reset(void);

#ifdef __cplusplus
}
#endif
