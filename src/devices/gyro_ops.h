/*
 * The gyro operations table: the five operations through which the image
 * stabiliser reaches its angular-rate sensor. The gyro driver registers
 * its table at start-up; the stabiliser only calls the forwarders, so the
 * sensor chip and its serial bus stay inside the driver.
 *
 * No lock: the table is written at start-up, before the gyro task runs,
 * and only read afterwards.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GYRO_RATE_ZERO 0x8000u /* a rate word of 0x8000 is no rotation */

/* What the driver reports of its device (slot 0). */
typedef struct gyro_info {
  uint8_t id;           /* 0x68 answered the identity check, 0xff failed, 0 no device */
  uint8_t interface;    /* 2 digital over SPI, 0 analog through the ADC */
  uint8_t power_gpio;   /* 0: none */
  uint8_t startup_gpio; /* 0: none */
  uint8_t x_chan, y_chan;
  int8_t x_sign, y_sign;
  uint8_t mult, div;
  uint8_t max_std;
  uint8_t reserved;
  uint16_t mean_hi, mean_lo;     /* accepted zero-rate mean window, raw units */
  uint16_t sense_max, sense_min; /* sensitivity window, raw units per degree per second */
  uint16_t warmup_ms;
  uint16_t full_scale; /* degrees per second */
} gyro_info;

typedef struct gyro_ops {
  /* Sets up the sensor's serial bus (first call) and fills info (may be
   * NULL); 0. */
  int (*open)(gyro_info* info);
  int (*read_rates)(uint16_t* x, uint16_t* y);                   /* the two rates, 0x8000 = zero; 0 */
  int (*read_regs)(uint32_t reg, uint16_t* out, uint32_t count); /* 0, or -1 when count > 2 */
  int (*write_reg)(uint32_t reg, uint16_t value);                /* 0 */
  int (*configure)(void);                                        /* the operating configuration; 0 */
} GYRO_OPS;

/* Task context. Replaces the whole table with a copy of ops: 0, or -1 for
 * a NULL ops (the table is left as it was). */
int gyro_register(const GYRO_OPS* ops);
/* Empties the table; 0. */
int gyro_clear(void);

/* Forwarders: each calls its slot with its arguments and returns the
 * slot's result; -1 while the slot is empty (no driver registered). */
int gyro_open(gyro_info* info);
int gyro_read_rates(uint16_t* x, uint16_t* y);
int gyro_read_regs(uint32_t reg, uint16_t* out, uint32_t count);
int gyro_write_reg(uint32_t reg, uint16_t value);
int gyro_configure(void);

/* The start-up hook of the peripheral step: has the gyro driver register
 * its table (gyro_driver_init); 0. */
int gyro_init(void);

/* The current table, for the diagnostics and tests. */
const GYRO_OPS* gyro_ops(void);

#ifdef __cplusplus
}
#endif
