/*
 * The sensor sync/shutter timing block: a down-counter on the timer block at
 * 0xd900b000 (register 0x20 count, 0x24 reload, 0x30 bit 8 run) with
 * interrupt line 14, which the still-snapshot and flash paths use to time
 * the mechanical shutter and the flash.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sensor sync/shutter timing block (timer registers 0x20, 0x24, 0x30 bit
 * 8; line 14). ssg_init installs ssg_isr on line 14, creates the event
 * flag (bit 0 set at each interrupt) and enables the line. */
#define SSG_LINE 14u
int ssg_init(void);

/* The system timer's start-up hook for the lens: the sensor sync timer's
 * interrupt (line 14) and its flag (ssg_init). */
void lens_timer_init(void);
void ssg_isr(uintptr_t arg);
int ssg_enable(uint32_t channel);
int ssg_disable(uint32_t channel);
int ssg_set_timing(uint32_t channel, uint32_t count, uint32_t reload);
int ssg_get_timing(uint32_t channel, uint32_t* out);
ID ssg_flag(void);

#ifdef __cplusplus
}
#endif
