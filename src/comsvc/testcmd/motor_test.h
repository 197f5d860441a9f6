/*
 * The shell's test commands for the motors (debug-shell features, run
 * through "t"): "stepper_motor" drives the SoC's stepper pulse generator,
 * "lens" moves and queries the zoom lens. Every number is checked before
 * it reaches a driver: channels outside the engines, pulse rates and
 * speeds of 0 or beyond the hardware, and step counts or positions beyond
 * the mechanics are refused with a message and -1. stepper_motor forms of
 * a fixed length given another number of words do nothing; the usage text
 * and a driver's answer are the other results.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int stepper_motor_test(void* env, int argc, char** argv);
int lens_test(void* env, int argc, char** argv);
/* Registers "lens" (stepper_motor is registered with the peripheral tests). */
void lens_test_register(void);

#ifdef __cplusplus
}
#endif
