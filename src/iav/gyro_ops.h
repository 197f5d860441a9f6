/*
 * The gyro operations table: the five operations through which the image
 * stabiliser reaches its angular-rate sensor. The gyro driver registers
 * its table at start-up; the stabiliser only calls the forwarders, so the
 * sensor chip and its serial bus stay inside the driver.
 *
 * No lock: the table is written at start-up, before the gyro task runs,
 * and only read afterwards.
 */
#ifndef VIREO_IAV_GYRO_OPS_H
#define VIREO_IAV_GYRO_OPS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GYRO_RATE_ZERO 0x8000u /* a rate word of 0x8000 is no rotation */

typedef struct gyro_ops {
  int (*open)(void);                                             /* sets up the sensor's serial bus; 0 */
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
int gyro_open(void);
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

#endif /* VIREO_IAV_GYRO_OPS_H */
