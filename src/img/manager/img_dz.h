/*
 * Digital zoom of the image-algorithm manager: the zoom factor of a pipe.
 *
 * The factor query that the EXIF computation needs, and the module's
 * function codes; the zoom module itself (moves, steps, windows) is
 * src/img/dzoom. Before a zoom table is registered the factor is that of
 * no zoom.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Function codes of the digital-zoom module's function operation (slot 5
 * of its operations table), as the image-algorithm manager forwards them. */
enum {
  MW_IA_DZ_PROCESS = 0x10001,
  MW_IA_DZ_GET_INFO = 0x10002,
  MW_IA_DZ_MOVE = 0x10003,
  MW_IA_DZ_ADV_MOVE = 0x10004,
  MW_IA_DZ_STOP = 0x10005,
  MW_IA_DZ_GET_STATUS = 0x10006,
  MW_IA_DZ_GET_ADV_STATUS = 0x10007,
  MW_IA_DZ_JUMP_STEP = 0x10008,
  MW_IA_DZ_SET_WINDOW = 0x10009,
  MW_IA_DZ_REG_TABLE = 0x1000b,
  MW_IA_DZ_VIN_CHANGED = 0x1000c,
  MW_IA_DZ_GET_HRZ_BUSY = 0x1000d,
  MW_IA_DZ_SET_HRZOOM = 0x1000e,
  MW_IA_DZ_GET_HRZOOM_RANGE = 0x1000f,
  MW_IA_DZ_GET_HRZOOM_IDX = 0x10010,
  MW_IA_DZ_SET_REPEAT_FRAME = 0x10011,
  MW_IA_DZ_GET_REPEAT_FRAME = 0x10012,
};

/* 16.16 fixed point: 0x10000 is x1. */
enum { IMG_DZ_FACTOR_ONE = 0x10000 };

/* The current zoom factor of a pipe (0 video, 1 still). */
uint32_t img_dz_get_factor(uint32_t pipe);

#ifdef __cplusplus
}
#endif
