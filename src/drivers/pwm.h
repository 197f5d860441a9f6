/*
 * The PWM outputs: channel 0 in its own block (0xd9008000, pin 16) and
 * channels 1-4 as two pairs (1-2 on pins 45/46, 3-4 on pins 50/51) in the
 * stepper/PWM block (0xd9004300). Each channel puts out a high time and a
 * low time in ticks of the PWM clock divided by its divider; channels 1
 * and 3 can drive their partner's pin with the complementary output. The
 * PWM clock is the APB clock divided by the configuration's divisor, kept
 * stable across APB clock changes.
 *
 * Every operation checks that pwm_init has run and that the channel is 0-4
 * ("... called before pwm_init() is done", "Unknow PWM ID").
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PWM_CHANNELS 5u

typedef struct pwm_cfg {
  uint16_t reserved;
  uint16_t high;          /* ticks, 1.. (1024 on channels 1-4) */
  uint16_t low;           /* ticks, 1.. (1024 on channels 1-4) */
  uint16_t period;        /* ticks: high + low */
  uint32_t divisor;       /* PWM clock = APB / divisor (0 taken as 1) */
  uint32_t divider;       /* per-channel divider (0 taken as 1) */
  uint8_t source;         /* 1: leave the PWM clock alone */
  uint16_t complementary; /* 1: also drive the pair's other pin */
} PWM_CFG;

/* Task context, once (peripheral start-up). 0. */
int pwm_init(void);
/* Task context. Sets the PWM clock (unless source is 1) and programs the
 * channel. 0, or -1 before pwm_init, for an unknown channel, a NULL cfg or
 * high/low times of 0 or beyond the channel's field (65536 on channel 0,
 * 1024 on channels 1-4). */
int pwm_config(uint32_t ch, const PWM_CFG* cfg);
/* Any context: stores the configuration without touching the hardware. */
int pwm_set_config(uint32_t ch, const PWM_CFG* cfg);
/* Task context: the stored configuration with these fields replaced, then pwm_config. */
int pwm_set_period(uint32_t ch, uint16_t high, uint16_t low, uint16_t period);
int pwm_set_clock(uint32_t ch, uint32_t divisor, uint32_t divider, uint8_t source, uint16_t complementary);
/* Any context (handlers too). 0 or -1. */
int pwm_enable(uint32_t ch);
int pwm_disable(uint32_t ch);
/* Any context. High time = level ticks, low time = period - level ticks.
 * 0, or -1 (not initialised, unknown channel, level 0 or not below the
 * period: such a level would underflow the fields). */
int pwm_set_lvl(uint32_t ch, uint32_t level);
/* The high field of the period register (the level minus 1); 0 before
 * initialisation, 65535 for an unknown channel. */
uint32_t pwm_get_lvl(uint32_t ch);
/* Clock-change callback: keeps every channel's PWM clock. */
void pwm_clock_changed(void* arg, uint32_t event, uint32_t value);
/* The stored configuration (NULL for an unknown channel). */
const PWM_CFG* pwm_get_config(uint32_t ch);
/* Static state back to that of a fresh boot. */
void pwm_reset_state(void);

#ifdef __cplusplus
}
#endif
