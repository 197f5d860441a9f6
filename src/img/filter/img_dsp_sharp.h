/*
 * Sharpening of the image-DSP filter layer (see img_dsp.h): the luma
 * sharpening chain (0x210f with its alpha table, the FIR command 0x2121
 * with three 256-byte tables, the edge, level and misc controls 0x2130,
 * 0x2132, 0x2133) for each image mode, the FIR design from a strength,
 * custom coefficients and the spatial filter strengths, the coring and
 * alpha tables, the 7x7 FIR mode and the art effect.
 *
 * Per-mode setters take the mode first: 4 or more prints the mode error
 * naming the operation and answers -1; most refuse IMG_MODE_HIGH_ISO_STILL
 * with the highISO warning. Mode 2 (low-ISO still) has no FIR, misc or
 * coring command: its tables and level bytes go into idsp_config and its
 * setters answer 0 without sending.
 */
#pragma once

#include <stdint.h>

enum {
  IMG_FIR_TAPS = 25,   /* a symmetric 7x7 kernel: its first 25 entries, [24] the centre */
  IMG_FIR_TABLE = 256, /* nine direction sets of 28 bytes and the shift word at 0xfc */
};

/* A FIR kernel and its shift. */
typedef struct img_fir_kernel {
  int32_t c[IMG_FIR_TAPS];
  int32_t shift;
} img_fir_kernel;

/* The FIR input: strength -1 (custom coefficients) or 0-192 (0-256 in 7x7
 * mode) and ten coefficients. */
typedef struct img_fir_input {
  int32_t fir_strength;
  int16_t coeff[10];
} img_fir_input;

/* Per-mode sharpening bodies. */
typedef struct img_dsp_sharp_cfg_t {
  uint8_t luma[4][60];                        /* 0x210f */
  uint8_t alpha[4][512];                      /* its alpha tables */
  uint8_t fir[2][48];                         /* 0x2121, modes 0 and 1 */
  uint8_t edge[4][12];                        /* 0x2130 */
  uint8_t level_min[4][28], level_all[4][28]; /* 0x2132 */
  uint8_t misc[2][16];                        /* 0x2133, modes 0 and 1 */
} img_dsp_sharp_cfg_t;

/* The inputs kept per mode. */
typedef struct img_dsp_sharp_shadow_t {
  img_fir_input fir[4], fir_converted[4], fir_7x7[4];
  uint8_t spatial[4][4];
  uint8_t coring[4][256];
  uint8_t retain_level[4];
  uint8_t alpha_input[4][6];
  uint8_t max_change[4][2];
  uint8_t level_min[4][7], level_all[4][7];
  uint8_t spatial_saved[4]; /* the video spatial input while the 7x7 mode is on */
  uint8_t fir_7x7_mode;
  uint8_t art_fir_shift, art_coring, art_alpha;
} img_dsp_sharp_shadow_t;

extern img_dsp_sharp_cfg_t img_dsp_sharp_cfg;
extern img_dsp_sharp_shadow_t img_dsp_sharp_shadow;

/* Start-up values of the four modes (the layer's start-up). */
void img_dsp_init_sharpening(void);

int img_dsp_set_sharpening_fir(uint32_t mode, const img_fir_input* in);
/* {u8 isotropic_strength, u8 directional_strength, u16 edge_threshold}. */
int img_dsp_set_spatial_filter(uint32_t mode, const void* in);
/* {alpha_pos, alpha_neg, p3, p4, grad_thresh_0, grad_thresh_1}. */
int img_high_iso_set_sharpening_alpha(uint32_t mode, const uint8_t in[6]);
/* {max_change_up, max_change_down}. */
int img_dsp_set_sharpening_max_change(uint32_t mode, const uint8_t in[2]);
int img_dsp_set_sharpening_coring(uint32_t mode, const uint8_t table[256]);
int img_dsp_set_sharpening_signal_retain_level(uint32_t mode, uint32_t level);
/* {low, low_delta, low_val, base_val, high, high_delta, high_val}. */
int img_dsp_config_level_control_for_minimum_sharpeness(uint32_t mode, const uint8_t in[7]);
int img_dsp_config_level_control_for_overall_sharpeness(uint32_t mode, const uint8_t in[7]);
int img_dsp_set_sharpening_fir_mode(uint32_t on);
int img_dsp_set_art_strength(uint32_t strength);
int img_dsp_dump_fir(const int32_t coefficients[IMG_FIR_TAPS]);

/* The design steps, for tests and the high-ISO path: the preset kernel of
 * a group (0 H, 1 L, 2-9 D1-D8) at a strength 0-256; the fit to a DC
 * target; the convolution (then fitted); the ten-coefficient form; the
 * 256-byte table of nine sets. */
img_fir_kernel img_fir_preset(unsigned group, int32_t strength);
img_fir_kernel img_fir_fit(const int32_t c[IMG_FIR_TAPS], int32_t target);
img_fir_kernel img_fir_convolve(const int32_t k1[IMG_FIR_TAPS], const int32_t k2[IMG_FIR_TAPS], int32_t target);
void img_fir_from_coeff(const int16_t coef[10], int32_t out[IMG_FIR_TAPS]);
void img_fir_table_put(uint8_t table[IMG_FIR_TABLE], unsigned set, const img_fir_kernel* k);
/* The coring table packed for the DSP (64 words of four 5-bit values). */
void img_coring_pack(const uint8_t table[256], uint8_t out[256]);
/* The alpha table (512 bytes) from alpha_pos, alpha_neg, p3, p4. */
void img_alpha_table(uint8_t alpha_pos, uint8_t alpha_neg, uint8_t p3, uint8_t p4, uint8_t out[512]);
/* The DSP-shared tables of a mode: FIR1, FIR2 and the coring table (modes
 * 0 and 1; NULL for the others). */
uint8_t* img_dsp_fir_table(uint32_t mode, unsigned which);
