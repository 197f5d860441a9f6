/*
 * The system timer (the kernel's 1 ms tick from timer 1 on line 12, a
 * seconds counter from timer 2 on line 13) and the clock-change
 * notification table through which drivers follow the bus clocks.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Event bits of a clock change. */
#define CLK_EVENT_CORE 0x1u
#define CLK_EVENT_DRAM 0x2u
#define CLK_EVENT_IDSP 0x4u

#define CLK_NOTIFY_SLOTS 16

typedef void (*clk_notify_fn)(void* arg, uint32_t event, uint32_t value);

/* Task context, once (console set-up): programs timers 1 and 2 from the
 * APB clock, defines their handlers on lines 12 and 13, and registers the
 * timer's own clock-change callback. */
void sys_timer_init(void);

/* Any context: seconds since sys_timer_init, with the fraction of the
 * current second from timer 2's count. */
float sys_time_seconds(void);

/* Task context. Adds callback(arg, event, value) for the event bits of
 * mask, and records the current core clock. Returns 0, or -1 for a NULL
 * callback or when all 16 slots are used. */
int clk_notify_register(clk_notify_fn callback, void* arg, uint32_t mask);
/* 1 when this callback with this argument is registered, else 0. */
int clk_notify_registered(clk_notify_fn callback, void* arg);

/* Task context: a clock changed. The core bit counts only when the core
 * clock differs from the one last recorded (it is then recorded); every
 * slot whose mask shares a remaining bit with event is called, in slot
 * order. */
void clk_notify(uint32_t event, uint32_t value);
/* The same under the name the middleware's operating-mode change uses
 * (mask 1 core bus, 2 DDR, 4 IDSP; the new frequency). */
void clk_change_notify(uint32_t mask, uint32_t frequency);

/* The timer's own callback: reprograms the reloads for the new APB clock
 * (counts are only ever lowered, to the new reload). */
void sys_timer_clock_change(void* arg, uint32_t event, uint32_t value);

/* Empties the clock-change table and zeroes the timer state: the state of a
 * fresh boot, for the simulated machine whose static storage outlives a
 * power cycle. */
void sys_timer_reset(void);

/* The timer state, for the diagnostics and tests. */
uint32_t sys_timer_seconds_count(void);
uint32_t sys_timer_apb_hz(void);

#ifdef __cplusplus
}
#endif
