/*
 * Digital zoom of the image-algorithm manager: the zoom factor of a pipe.
 *
 * Only the factor query that the EXIF computation needs is here; the zoom
 * moves, steps and windows (MW_IA_DZ_*) are not there yet, so the factor is
 * that of no zoom.
 */
#ifndef VIREO_IMG_IMG_DZ_H
#define VIREO_IMG_IMG_DZ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 16.16 fixed point: 0x10000 is x1. */
enum { IMG_DZ_FACTOR_ONE = 0x10000 };

/* The current zoom factor of a pipe (0 video, 1 still). */
uint32_t img_dz_get_factor(uint32_t pipe);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_IMG_IMG_DZ_H */
