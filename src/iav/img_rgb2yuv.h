// The image pipeline's RGB-to-YUV matrix: the current record (the last one
// handed to img_dsp_set_rgb2yuv; BT.601 limited range in Q10 at power-on)
// and its hand-over to the DSP, and the slow-shutter frame factor.
#pragma once

#include <stdint.h>

// Nine Q10 coefficients (rows Y, U, V over R, G, B), then the Y, U and V
// offsets, and the command's group index (28 bytes in all).
typedef struct rgb_to_yuv_matrix {
  int16_t matrix_values[9];
  int16_t y_offset, u_offset, v_offset;
  uint32_t group_index;
} IMG_RGB2YUV;

// Stores the address of the current record.
void img_get_rgb2yuv(IMG_RGB2YUV** ptr);
// Copies the matrix into the current record, then sends it (DSP in encode
// mode, or the default configuration collecting commands): the command's
// result, or -1 (other modes; a coefficient outside (-0x1000, 0x1000), the
// Y offset outside (-0x400, 0x400) or U, V outside (-0x100, 0x100)).
int img_dsp_set_rgb2yuv(const IMG_RGB2YUV* m);
// The art strength of the art-effect setter: 0 (no art effect) to 128;
// larger values are refused (-1) and the strength stays.
int img_set_art_strength(uint32_t strength);
uint8_t img_get_art_strength(void);
// The matrix the DSP gets for an art strength s: the luma row divided by s
// (truncating), the Y offset (y + s / 2) / s within 0..255, group index 0;
// s = 0 leaves the rows and offsets.
void img_rgb2yuv_art(const IMG_RGB2YUV* in, uint8_t s, IMG_RGB2YUV* out);
// Sends the art-strength matrix of m (img_dsp_set_rgb2yuv) and keeps m
// whole as the current record: the send's result.
int img_rgb2yuv_apply(const IMG_RGB2YUV* m);
// The slow-shutter factor: 1 without slow shutter.
uint32_t img_get_frame_factor(void);
// Back to power-on (tests, a fresh simulated boot).
void img_rgb2yuv_reset(void);
