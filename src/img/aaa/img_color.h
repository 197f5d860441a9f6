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
  img_color_matrix matrix[2]; /* bases: video (pipe 0), still (pipe 1) */
  img_tone_curve tone[2];
  uint16_t tone_gain[IMG_TONE_POINTS]; /* 1024 = x1 */
  img_user_adjust user;
  /* The tweak constants: saturation factors (64 = x1) and the video Y
   * offset the image-adjust layer gives. */
  uint8_t video_ratio, video_luma_offset, still_ratio;
  /* The colour record. */
  uint8_t color_index;    /* color_base plus the binning offset */
  uint8_t color_base;     /* 0 or 1 */
  uint8_t color_effect;   /* 0-5, IMG_EFFECT_* */
  uint8_t video_tweak;    /* the video tweak applies */
  uint8_t still_tweak;    /* the still tweak applies once */
  uint8_t still_y_offset; /* the still tweak's Y offset */
  uint8_t color_debug;    /* 1: the still matrix sent is printed */
  uint8_t state;
} img_color_state;

/* Colour effects. */
enum {
  IMG_EFFECT_NONE = 0,
  IMG_EFFECT_VIVID = 1,    /* U and V rows x 80/64, the tone curve lifted */
  IMG_EFFECT_SEPIA = 2,    /* no colour, U offset - 25, V offset + 25 */
  IMG_EFFECT_NEGATIVE = 3, /* every coefficient negated, the Y offset lifted */
  IMG_EFFECT_MONO = 4,     /* no colour */
  IMG_EFFECT_RICH = 5,     /* U and V rows x 96/64 */
};

extern img_color_state img_color;

/* Back to the stored defaults. */
void img_color_reset(void);

/* The manager's colour commands 0x1060-0x1069 (p1 the value or record);
 * *handled is set when the code is one of them. */
int img_color_cmd(uint32_t cmd, uintptr_t p1, uintptr_t p2, int* handled);

/* The colour base index (0x1060): values above 1 are stored as 1. */
int img_color_set_base(uint32_t index);
/* color_index (the base with the binning offset of the last 0x106e). */
int img_color_get_effective_base(uint8_t* out);
/* The colour index of a base index for the sensor's binning code (its
 * status; 0 when not reported): the index for binning 0, + 2 for 1, + 4
 * for 3, + 6 for 7, 0 for any other. */
uint8_t img_color_index_with_binning(uint8_t index);

/* Re-applies the matrix (with_tone: also the tone curve) from the stored
 * bases: to the video pipe (0) in image mode 2, the still preview the
 * camcorder previews and records in, to the still pipe (1) in every other
 * image mode. The result of the last send. */
int img_color_reapply(int with_tone);
/* The tone curve of a pipe: stored as the pipe's base (NULL: the stored
 * base again), then each value times the tone gain of its entry (at most
 * 1023), shifted by 32 entries under the vivid effect, and sent with
 * set_tone_curve for the pipe (video 0, still the still block's mode). 0. */
int img_tone_curve_apply(uint32_t pipe, const img_tone_curve* curve);
/* The RGB-to-YUV matrix of a pipe: stored as the pipe's base (NULL: the
 * stored base again); a copy gets the image-adjust tweak (when image
 * adjust is enabled; the still one once), the user's brightness, contrast,
 * saturation and hue (when they are not the neutral {0, 64, 64, 0}) and
 * the colour effect, and is sent with set_rgb_to_yuv_matrix for the pipe.
 * The image-adjust layer's still-print switch becomes color_debug, which
 * prints the still matrix sent. 0. */
int img_matrix_apply(uint32_t pipe, const img_color_matrix* matrix);
/* The bases as the backup image parameters' defaults: with flag 0 the
 * video tone curve (the backup has no place for a video matrix), always
 * the still tone curve and matrix; the video tweak is cleared. */
void img_color_defaults(uint32_t flag);
/* The matrix img_matrix_apply sends for a base (no store, no send). */
void img_color_build_matrix(uint32_t pipe, const img_color_matrix* base, img_color_matrix* out);

/* The image-adjust tweak of a pipe (0 video, other still): saturation
 * ratio (64 = x1) and Y offset; the still one is used once. */
void img_color_set_override(uint32_t pipe, uint8_t ratio, uint8_t offset);
int img_color_get_default_matrix(uint32_t pipe, img_color_matrix* out);
int img_color_get_default_tone(uint32_t pipe, img_tone_curve* out);
/* Copies the 256 factors (512 bytes) into the tone gain table. */
int img_color_set_tone_gain(const uint16_t* factors);

#ifdef __cplusplus
}
#endif
