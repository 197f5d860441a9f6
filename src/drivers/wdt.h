/*
 * The watchdog timer (0xd900c000), counting APB clocks.
 *
 * It loads a time-out in milliseconds, restarts the count (a kick), stops,
 * reads the time left, and on expiry either resets the chip (action 0) or
 * only sets its status (action 1). The time-out is kept across APB clock
 * changes. The monitor that kicks it belongs to the diagnostics.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WDT_ACTION_RESET 0u
#define WDT_ACTION_IRQ 1u

/* Any context. 0, or -1 for an action other than 0 and 1 (kept as it was). */
int wdt_set_action(uint32_t action);
uint32_t wdt_get_action(void);
/* Task context (the first call registers the clock-change callback).
 * Arms the counter with ms milliseconds; a time-out beyond the 32-bit
 * counter is cut to the longest one the counter holds. */
void wdt_enable(uint32_t ms);
/* Any context: arms the counter with a raw count. */
void wdt_start(uint32_t count);
void wdt_kick(void);
/* Any context. Stops the counter: 0 once the control register reads 0, -1
 * when it still does not after 1000 reads. */
int wdt_disable(void);
void wdt_set_timeout(uint32_t ms);
uint32_t wdt_remaining_ms(void);
int wdt_fired(void);
void wdt_clear_fired(void);
/* 1 when the last reset came from the watchdog. */
int wdt_reset_happened(void);
/* The reset status as the system services report it: 0 when the last reset
 * came from the hardware watchdog, 1 after a chip reset or a power-on. */
int wdt_reset_status(void);
void wdt_set_reset_width(uint8_t width);
uint8_t wdt_get_reset_width(void);
/* Clock-change callback: converts the count left to the new clock. */
void wdt_clock_changed(void* arg, uint32_t event, uint32_t value);
/* Static state back to that of a fresh boot. */
void wdt_reset_state(void);

#ifdef __cplusplus
}
#endif
