/*
 * The on-chip video encoder (DVE): its six video-output device operations,
 * in the order of its VOUT_DEV entry (device 1, "TESSARINE ON-CHIP DVE").
 *
 * Only the entry points are here so far: the encoder's mode programming is
 * not there yet, and each operation does nothing and returns 0.
 */
#ifndef VIREO_PERIPHERAL_DVE_H
#define VIREO_PERIPHERAL_DVE_H

#include "src/peripheral/vout_dev.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DVE_DEVICE_NAME "TESSARINE ON-CHIP DVE"
#define DVE_DEVICE_NUMBER 1

int dve_docmd(VOUT_DEV* dev, uintptr_t mode, uintptr_t format_id, uintptr_t variant, uintptr_t unused);
int dve_hook(VOUT_DEV* dev, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);
int dve_set_option(VOUT_DEV* dev, uintptr_t on, uintptr_t b, uintptr_t c, uintptr_t d);
int dve_set_levels(VOUT_DEV* dev, uintptr_t level, uintptr_t b, uintptr_t c, uintptr_t d);
int dve_program_ntsc(VOUT_DEV* dev, uintptr_t variant, uintptr_t option, uintptr_t c, uintptr_t d);
int dve_program_pal(VOUT_DEV* dev, uintptr_t variant, uintptr_t option, uintptr_t c, uintptr_t d);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_PERIPHERAL_DVE_H */
