/*
 * GPIO: the 96 general-purpose pins (0-95) in three banks of 32
 * (0xd9009000, 0xd900a000, 0xd900e000; bit = pin & 31). The registers are
 * the driver's only state.
 *
 * A pin's interrupt is interrupt line 64 + pin (irq.h); its trigger type and
 * handler are set there.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPIO_PIN_COUNT 96u

/* Pin modes of gpio_config. */
#define GPIO_MODE_INPUT 0
#define GPIO_MODE_OUTPUT 1
#define GPIO_MODE_HW 2

/* Any context, not locked (callers configure pins at start-up or under
 * their own locks). Mode 0 software input, 1 software output, 2 hardware
 * function (the dir bit stays); the mask bit ends set in every mode. Pins
 * >= 96 are ignored. */
void gpio_config(uint32_t pin, int mode);

/* Any context (interrupt handlers too): drive a software output high or
 * low, by read-modify-write under the CPU lock of the caller's context.
 * A caller that holds the CPU lock already keeps it. Pins >= 96 are
 * ignored. */
void gpio_set(uint32_t pin);
void gpio_clr(uint32_t pin);

/* Any context, no lock: *level := the pin's level (0 or 1); unchanged for a
 * pin >= 96. */
void gpio_get(uint32_t pin, uint16_t* level);

/* Any context, no lock: 0 or 1 each from afsel, data and dir. Returns 0;
 * writes nothing for a pin >= 96. */
int gpio_get_status(uint32_t pin, uint8_t* is_hw, uint8_t* level, uint8_t* is_output);

/* 96. */
int gpio_pin_count(void);

/* Task context, once at start-up: programs the board's pin map and
 * requests the three bank interrupt lines (10, 11, 30). */
void gpio_init(void);

/* The (empty) handler of the bank interrupt lines. */
void gpio_bank_isr(uintptr_t arg);

/* Task context. Reads the SoC's bonding-option pins (paced 1 ms apart) and
 * returns the SoC variant number, 0 when unknown. The pins read stay
 * software inputs. */
int soc_variant_detect(void);
/* The variant library's version text, date (20100724) and build time. */
void soc_variant_lib_version(const char** text, uint32_t* date, uint32_t* time);

#ifdef __cplusplus
}
#endif
