/*
 * The stepper-motor controller (0xd9004000, interrupt line 49): per motor
 * channel a pulse-pattern block (0xd9004000 + 0x100 x channel) and, for the
 * three micro-step channels, a micro-step block (0xd9004400 + 0x100 x
 * channel: control register with the clock divider in bits 0-3, repeat
 * register at +8 with the repeat-last count in bits 0-7 and the
 * repeat-first count in bits 8-15).
 *
 * The driver gives register-level access to both kinds of engine under one
 * semaphore: pattern engines (channels 0-3, up to five pins shifting out
 * programmed bit patterns at a pulse rate) and waveform (micro-step)
 * engines (channels 0-2, a 128-word table with PWM, repeat and rewind).
 * Operations on a channel outside those ranges, or with a pulse rate of 0,
 * change nothing and return -1.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STEPPER_LINE 49u
#define STEPPER_MOTOR_HZ 13183u
#define STEPPER_MS_CHANNELS 3u
#define STEPPER_CHANNELS 4u
#define STEPPER_PINS 5u
#define STEPPER_MS_WORDS 128u

typedef struct stepper_state {
  ID sem;                        /* the lock around every register access (count 1, maximum 1) */
  void (*client_callback)(void); /* called by the interrupt handler; NULL until a client registers */
  uint32_t bus_hz;               /* the bus clock the micro-step dividers were set for */
  uint32_t last_state;           /* repeat_first << 24 | repeat_last << 23 | rewind << 16 */
} STEPPER_STATE;

typedef struct stepper_pattern {
  uint8_t bit_length;             /* 1-32 */
  uint32_t pins[STEPPER_PINS][2]; /* upper, bottom pattern word per pin */
} STEPPER_PATTERN;

typedef struct stepper_config {
  uint8_t unused;
  uint8_t set_last;
  uint8_t hold_last;
  uint8_t repeat_first;
  uint8_t rewind;
  uint8_t repeat_last;
  uint32_t pulse_rate; /* Hz */
} STEPPER_CONFIG;

/* The acceleration configuration record (stepper_config_acc_mode). */
typedef struct stepper_config_acc {
  uint32_t type, count, clkdiv0, clkdiv1, clkdiv2, clkdiv3;
} STEPPER_ACC;

typedef struct stepper_ms_config {
  uint8_t ms3_en, ms1_en, con_rpt, set_last, hold_last, pwm_inv, repeat_first, repeat_last;
  uint32_t pulse_rate; /* Hz */
  uint16_t pwm_period, pwm_number;
} STEPPER_MS_CONFIG;

typedef struct stepper_status {
  uint32_t precount, active_flg, repeat_first_flg, repeat_flg, repeat_last_flg, repeat_count;
} STEPPER_STATUS;

extern STEPPER_STATE stepper_state;

/* Task context, once (peripheral start-up, between I2C and SPI): the
 * driver's semaphore, the motor clock (13,183 Hz), the clock-change
 * callback, line 49 high-level triggered and its handler requested
 * (disabled until a client registers). Returns request_irq's result, or
 * the kernel's code when the semaphore could not be created. */
int stepper_init(void);

/* Task context, blocking (the driver's semaphore). ORs repeat_last |
 * (repeat_first << 8) into micro-step channel 0-2's repeat register; bits
 * already set stay set. Other channels would reach beyond the controller
 * and are ignored. */
void stepper_ms_or_repeat(uint32_t channel, uint8_t repeat_last, uint8_t repeat_first);

/* Task context, blocking (the semaphore). Pattern engines: */
int stepper_config(uint32_t ch, const STEPPER_PATTERN* pattern, const STEPPER_CONFIG* config);
/* The same with the clock divider given (1-4096) instead of a pulse rate
 * and without the motor pins' routing: the strobe's PWM pattern, whose pin
 * its user routes itself. The config's pulse rate is not read. */
int stepper_config_div(uint32_t ch, const STEPPER_PATTERN* pattern, const STEPPER_CONFIG* config, uint32_t divider);
int stepper_set(uint32_t ch, uint32_t count);
int stepper_stop(uint32_t ch);
int stepper_enable(uint32_t ch);
int stepper_status(uint32_t ch, STEPPER_STATUS* out);
int stepper_config_acc_mode(uint32_t ch, const STEPPER_ACC* acc);
/* Waveform engines (table: 128 words): */
int stepper_ms_config(uint32_t ch, const uint32_t* table, const STEPPER_MS_CONFIG* config);
int stepper_ms_set(uint32_t ch, uint32_t count, uint32_t rewind);
int stepper_ms_stop(uint32_t ch);
int stepper_ms_status(uint32_t ch, STEPPER_STATUS* out);
/* Interrupt side (no semaphore). */
void stepper_set_callback(void (*callback)(void), uint32_t mask, uint32_t bits);
void stepper_clear_irq(uint32_t mask);
uint32_t stepper_get_irq(void);

/* Interrupt handler of line 49: the client callback when there is one,
 * then the line's acknowledge. */
void stepper_irq(uintptr_t arg);

/* Clock-change callback: each micro-step channel whose control register is
 * not 0 gets the divider (bits 0-3) that keeps its micro-step clock at the
 * new bus clock; the new bus clock is recorded. */
void stepper_clock_changed(void* arg, uint32_t event, uint32_t value);

#ifdef __cplusplus
}
#endif
