/*
 * Zoom and focus stepper-motor lens driver: two stepper motors with
 * photo-interrupter home sensors, driven by a two-channel motor driver chip
 * on SPI master 0, chip select 1 (16-bit words; bit 14 selects the zoom
 * channel). Homes both motors at start, moves them in chunks of steps once
 * per video frame (the 3A statistics tick, or the "lens" task's 66 ms tick
 * when no statistics arrive), keeps the positions, powers idle coils down,
 * and turns positions into optical quantities. Fills LENS_OPS (lens.h).
 *
 * Homing that finds no photo-interrupter edge within LENS_HOMING_TICKS
 * ticks ends in LENS_STATE_FAILED: the motors stop, moves are refused and
 * "[LENS] homing failed" is logged.
 */
#pragma once

#include <stdint.h>

#include "src/devices/lens.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LENS_STATE_STARTING 1
#define LENS_STATE_HOMING 2
#define LENS_STATE_READY 3
#define LENS_STATE_FAILED 4

#define LENS_ZOOM_TELE 2851u
#define LENS_FOCUS_RANGE 2066u
#define LENS_HOMING_TICKS 450u /* about 30 s of 66 ms ticks: more than a full travel at search speed */
#define LENS_SPEED_MAX 187500u /* one step per timer tick */
#define LENS_CHUNK_MAX 1023u   /* the chip's step counter */

/* Pins and lines of the motor driver chip. */
#define LENS_GPIO_ZOOM_PI 53u
#define LENS_GPIO_FOCUS_PI 52u
#define LENS_GPIO_ZOOM_BUSY 51u
#define LENS_GPIO_FOCUS_BUSY 44u
#define LENS_GPIO_RESET 45u
#define LENS_GPIO_POWER 27u
#define LENS_LINE_ZOOM 115u
#define LENS_LINE_FOCUS 108u

int lens_motor_state(void);
/* The chunk, period and prescaler a move at speed would use now. */
void lens_motor_plan(uint32_t speed, uint32_t* chunk, uint32_t* period, uint32_t* prescaler);
/* The zoom point of a zoom position (132 from the tele end on). */
uint32_t lens_zoom_point(uint32_t zoom);
/* One per-frame tick (also reached through lens_on_aaa_stat). */
void lens_tick(void);

#ifdef __cplusplus
}
#endif
