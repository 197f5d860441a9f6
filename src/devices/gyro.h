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
#define GYRO_ACQUIRE_MAX_SAMPLES 60000u
uint32_t gyro_acquire_samples(uint32_t seconds, uint32_t period_ms);

#ifdef __cplusplus
}
#endif
