/*
 * What the VIGNETTE calibration site holds, for the calibration test
 * command: the compensation's enable and table count, and for each of the
 * five stored tables its valid byte, gain shift, calibration window and
 * the bus addresses of its four packed gain tables (R, Ge, Go, B: at bytes
 * 100, 4,100, 8,100 and 12,100 of the stored table).
 *
 * Contexts: task context; the site's buffer is read as it is.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { VIGNETTE_INFO_STORAGES = 5, VIGNETTE_INFO_TABLES_AT = 100, VIGNETTE_INFO_TABLE_STEP = 4000 };

typedef struct vignette_cal_storage {
  uint8_t enable;
  uint8_t gain_shift;
  uint32_t start_x, start_y, width, height, downsample;
  uint32_t table[4]; /* R, Ge, Go, B */
} vignette_cal_storage;

typedef struct vignette_cal_info {
  uint8_t enable;
  uint8_t gain_table_count;
  vignette_cal_storage storage[VIGNETTE_INFO_STORAGES];
} vignette_cal_info;

/* The site's information into out: 0, or -1 without the site's buffer or
 * with out NULL. */
int vignette_cal_get_info(vignette_cal_info* out);

#ifdef __cplusplus
}
#endif
