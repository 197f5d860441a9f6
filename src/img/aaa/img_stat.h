/*
 * The white-balance tile statistics of the last frame, as the image
 * pipeline hands them to its readers: a grid of tiles, row by row, each
 * tile four 16-bit values (three colour sums and a luma value); 0xffff
 * marks a value that is missing.
 *
 * The statistics path stores each frame's grid with img_put_awb_tile_stat
 * (the 3A task); readers copy it out with img_get_awb_tile_stat (any task).
 * Both copy under the CPU lock, so a reader never sees half a frame.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMG_AWB_STAT_BYTES 0x2000u
#define IMG_AWB_STAT_WORDS (IMG_AWB_STAT_BYTES / 2u)
#define IMG_AWB_TILE_VALUES 4u /* colour sums 0-2, luma 3 */

typedef struct img_awb_tile_stat {
  uint16_t rows, cols;
  uint16_t data[IMG_AWB_STAT_WORDS]; /* tile (r, c) at (r * cols + c) * 4 */
} img_awb_tile_stat;

/* Fills rows, cols and the tile values of the last frame; a frame that
 * has none yet gives 0 rows and 0 columns. 0, -1 for NULL. */
int img_get_awb_tile_stat(img_awb_tile_stat* out);
/* Stores a frame's grid (rows * cols * 4 values at most
 * IMG_AWB_STAT_WORDS). 0, -1 for NULL or a grid that does not fit. */
int img_put_awb_tile_stat(uint16_t rows, uint16_t cols, const uint16_t* values);

#ifdef __cplusplus
}
#endif
