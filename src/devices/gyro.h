/*
 * The IDG-2000 two-axis angular-rate sensor on SPI master 1, chip select 0
 * (mode 3, 8-bit frames, 1 MHz), behind the GYRO_OPS table (gyro_ops.h),
 * and the check of the gyro calibration parameters that the stabiliser
 * uses. Rates are offset binary: 32768 is no rotation.
 *
 * Task context; the SPI driver serialises the bus.
 */
#pragma once

#include <stdint.h>

#include "src/devices/gyro_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GYRO_ID_IDG2000 0x68u
#define GYRO_ID_FAILED 0xffu
#define GYRO_INTERFACE_SPI 2u

typedef struct gyro_params {
  uint32_t MEAN_X, MEAN_Y, STD_X, STD_Y, SENSE_X, SENSE_Y; /* 8.8 fixed point of raw units */
} gyro_params;

/* Calibration record of the "GYRO" site: count n, v1..v6, checksum (the
 * sum of v1..vn). */
typedef struct gyro_cal_data {
  uint32_t count;
  uint32_t v[6];
  uint32_t checksum;
} gyro_cal_data;

/* Peripheral start-up step: builds the IDG-2000 table and registers it. */
int gyro_driver_init(void);
int gyro_idg2000_register(void);

/* The table's operations by their dispatcher names. gyro_get_handler is
 * the identity probe (only the first call touches the bus: a device whose
 * identity is not 0x68 after masking is reported once and then answers
 * 0xff), the board-revision axis mapping and the fixed limits. */
int gyro_get_handler(gyro_info* out);
int gyro_read(uint16_t* x, uint16_t* y);
int gyro_reg_read(uint32_t reg, uint16_t* out, uint32_t count); /* count 1 or 2, else -1 */
int gyro_reg_write(uint32_t reg, uint16_t value);

/* selector 1: checks and adopts the means; 0: the sensitivity. 0, or -1
 * when the gyro is absent (identity 0), cal is NULL, its count is above 6
 * or its checksum does not match (gyro_params unchanged). */
int gyro_init_params(uint32_t selector, const gyro_cal_data* cal);
int gyro_get_params(gyro_params* out);
void gyro_params_reset(void);

/* The sample count of a calibration acquisition: seconds (0 = 10) x 1000 /
 * period; 0 (refused) for a period of 0 or more than
 * GYRO_ACQUIRE_MAX_SAMPLES samples. */
/* A calibration site's buffer: its size in bytes and its words. */
typedef struct gyro_site {
  uint16_t size;
  uint32_t* words;
} gyro_site;

/* Task context; blocks for the acquisition time. The gyro calibration:
 * stops the stabiliser, has the Gyro Task log both axes for the site's
 * acquisition time (its third-last word, seconds, 10 when 0) and fills the
 * site's first eight words as a gyro_cal_data: selector 1 (at rest) the
 * means and deviations in 8.8 (v1-v4), selector 0 (on a shaker of the
 * site's last two words: frequency in Hz, amplitude in degrees) the
 * sensitivities in 8.8 raw units per degree per second (v5, v6); count
 * 6 and the checksum of the six. -1 for another selector, a site of
 * fewer than eleven words, no room for the samples, a log that does not
 * fill, or a shaker measurement that does not fit ("ERROR: amplitude is
 * not correct!!!", "ERROR: double zero points, strange.....", "ERROR:
 * freq is too low OR shaker's freq is not the same as user's input
 * freq!!!"). */
int gyro_acquire(gyro_site* site, uint32_t selector);

#define GYRO_ACQUIRE_MAX_SAMPLES 60000u
uint32_t gyro_acquire_samples(uint32_t seconds, uint32_t period_ms);

#ifdef __cplusplus
}
#endif
