/*
 * The colour-adjustment state of the image pipeline: the default
 * RGB-to-YUV matrices and tone curves of the video (0) and still (1) pipes,
 * the user's brightness, contrast, saturation and hue, the colour base, the
 * colour effect and the image-adjust overrides, with the appliers that turn
 * them into the sensor-image manager's matrix and tone curve.
 *
 * Contexts: task context (the image-algorithm manager's colour commands and
 * the image-adjust algorithm); one writer at a time.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  IMG_COLOR_MATRIX_SIZE = 28,
  IMG_TONE_CURVE_SIZE = 1540,
  IMG_TONE_POINTS = 256,
  IMG_COLOR_EFFECTS = 6,
};

/* 28 bytes: nine Q10 coefficients (rows Y, U, V), offsets Y, U, V, two
 * reserved. */
typedef struct img_color_matrix {
  int16_t coef[9];
  int16_t offset[3];
  int16_t reserved[2];
} img_color_matrix;

/* Three curves of 256 10-bit values and a word. */
typedef struct img_tone_curve {
  uint16_t curve[3][IMG_TONE_POINTS];
  uint32_t word;
} img_tone_curve;

typedef struct img_user_adjust {
  int16_t brightness;
  uint16_t contrast;   /* 64 = x1 */
  uint16_t saturation; /* 64 = x1 */
  int16_t hue;
} img_user_adjust;

typedef struct img_color_state {
  img_color_matrix matrix[2]; /* defaults: video, still */
  img_tone_curve tone[2];
  uint16_t tone_gain[IMG_TONE_POINTS]; /* 1024 = x1 */
  img_user_adjust user;
  uint8_t video_ratio, video_luma_offset, still_ratio, still_luma_offset;
  uint8_t video_pending, still_pending;
  uint8_t effective_base, base;
  uint8_t effect;
  uint8_t state;
} img_color_state;

extern img_color_state img_color;

/* Back to the stored defaults. */
void img_color_reset(void);

/* The manager's colour commands 0x1060-0x1069 (p1 the value or record);
 * *handled is set when the code is one of them. */
int img_color_cmd(uint32_t cmd, uintptr_t p1, uintptr_t p2, int* handled);

/* The colour base index (0x1060): values above 1 are stored as 1. */
int img_color_set_base(uint32_t index);
int img_color_get_effective_base(uint8_t* out);
/* The colour index of a base index for the sensor's binning code (its
 * status; 0 when not reported): the index for binning 0, + 2 for 1, + 4
 * for 3, + 6 for 7, 0 for any other. */
uint8_t img_color_index_with_binning(uint8_t index);

/* Re-applies the user's settings: in the video image mode (0) to the video
 * pipe, in every other image mode to the still pipe (with_tone: also the
 * tone curve). The result of the last send. */
int img_color_reapply(int with_tone);
/* Sends the matrix (and the tone curve) of a pipe built from its defaults,
 * the user settings and the pending override. */
int img_color_apply_matrix(uint32_t pipe);
int img_color_apply_tone(uint32_t pipe);

/* The image-adjust override of a pipe (0 video, other still): saturation
 * ratio (64 = x1) and luma offset; the still one is used once. */
void img_color_set_override(uint32_t pipe, uint8_t ratio, uint8_t offset);
int img_color_get_default_matrix(uint32_t pipe, img_color_matrix* out);
int img_color_get_default_tone(uint32_t pipe, img_tone_curve* out);
/* Copies the 256 factors (512 bytes) into the tone gain table. */
int img_color_set_tone_gain(const uint16_t* factors);

#ifdef __cplusplus
}
#endif
