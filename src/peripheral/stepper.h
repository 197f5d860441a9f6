/*
 * The stepper-motor controller (0xd9004000, interrupt line 49): per motor
 * channel a pulse-pattern block (0xd9004000 + 0x100 x channel) and, for the
 * three micro-step channels, a micro-step block (0xd9004400 + 0x100 x
 * channel: control register with the clock divider in bits 0-3, repeat
 * register at +8 with the repeat-last count in bits 0-7 and the
 * repeat-first count in bits 8-15).
 *
 * Here: the driver's start-up step and its shared state, the interrupt
 * handler, the clock-change callback and the repeat-bit helper. The rest of
 * the stepper-motor driver (configure, start, stop, status, the client
 * callback registration that enables line 49) is not there yet.
 */
#ifndef VIREO_PERIPHERAL_STEPPER_H
#define VIREO_PERIPHERAL_STEPPER_H

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STEPPER_LINE 49u
#define STEPPER_MOTOR_HZ 13183u
#define STEPPER_MS_CHANNELS 3u

typedef struct stepper_state {
  ID sem;                        /* the lock around every register access (count 1, maximum 1) */
  void (*client_callback)(void); /* called by the interrupt handler; NULL until a client registers */
  uint32_t bus_hz;               /* the bus clock the micro-step dividers were set for */
} STEPPER_STATE;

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

/* Interrupt handler of line 49: the client callback when there is one,
 * then the line's acknowledge. */
void stepper_isr(uintptr_t arg);

/* Clock-change callback: each micro-step channel whose control register is
 * not 0 gets the divider (bits 0-3) that keeps its micro-step clock at the
 * new bus clock; the new bus clock is recorded. */
void stepper_clock_changed(void* arg, uint32_t event, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_PERIPHERAL_STEPPER_H */
