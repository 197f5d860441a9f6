/*
 * The on-chip video encoder (DVE): the analog TV modes of channel 1 and the
 * encoder's NTSC and PAL register programming, reached through device 1 of
 * the platform's device table ("TESSARINE ON-CHIP DVE"), whose six
 * operations are, in order: docmd, hook, set_option, set_levels,
 * program_ntsc, program_pal. Task context.
 */
#pragma once

#include "src/drivers/dev_table.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DVE_DEVICE_NAME "TESSARINE ON-CHIP DVE"
#define DVE_DEVICE_NUMBER 1

/* Analog mode 1-8 of the channel in the record: 0; "Unsupported TVE mode"
 * and -1 for mode 0 or above 8 (nothing written). */
int dve_docmd(VOUT_DEV* dev, uintptr_t mode, uintptr_t format_id, uintptr_t variant, uintptr_t unused);
int dve_hook(VOUT_DEV* dev, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);
/* Register 0x2e bit 5 = on. */
int dve_set_option(VOUT_DEV* dev, uintptr_t on, uintptr_t b, uintptr_t c, uintptr_t d);
/* vout_set_analog_levels with the channel's mode, this level and mode_arg. */
int dve_set_levels(VOUT_DEV* dev, uintptr_t level, uintptr_t b, uintptr_t c, uintptr_t d);
int dve_program_ntsc(VOUT_DEV* dev, uintptr_t variant, uintptr_t option, uintptr_t c, uintptr_t d);
int dve_program_pal(VOUT_DEV* dev, uintptr_t variant, uintptr_t option, uintptr_t c, uintptr_t d);
/* Builds the record and registers it as device 1: 0. */
int vout_dve_register(void);
/* The encoder's shadow of a register byte (tests). */
uint8_t dve_shadow(uint32_t reg);

#ifdef __cplusplus
}
#endif
