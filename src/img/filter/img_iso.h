/*
 * High- and low-ISO still processing of the image-DSP filter layer.
 *
 * Low ISO (image mode 2): idsp_config (img_dsp.h) and its twelve tables
 * steer the DSP's low-ISO still program; the preparation takes the current
 * video filter state into them before a low-ISO capture, merging the
 * colour-correction tables of the passes A and C.
 *
 * High ISO (image mode 3): high_iso_params (768 bytes, read by the DSP) and
 * its tables in high_iso_table_area steer the DSP's multi-pass noise
 * reduction; high_iso_input (2300 bytes) holds the ten tuning settings and
 * what the tuning converters derive from them; the geometry gives the
 * sizes and resampling phase increments of every pass.
 *
 * Every record and table the DSP reads lies in DRAM and carries 32-bit bus
 * addresses; each is cleaned from the data cache before the DSP is given
 * its address. The debug dumps read what the DSP wrote only where the
 * address lies in the DSP's memory region with room for the whole read.
 *
 * Contexts: the task that drives the still capture (or the test shell);
 * nothing here takes a lock.
 */
#pragma once

#include <stdint.h>

enum {
  IMG_LOW_ISO_TABLES = 12,
  IMG_HIGH_ISO_PARAMS_SIZE = 768,
  IMG_HIGH_ISO_INPUT_SIZE = 2300,
  IMG_HIGH_ISO_TABLE_SLOTS = 40,
  IMG_HIGH_ISO_TABLE_AREA = 71680,
  IMG_ISO_DEBUG_CONFIG_READ = 40960, /* bytes of a DSP configuration section dump */
};

/* ---- low ISO ---------------------------------------------------------------- */

/* Size in bytes of low-ISO table slot 0-11 (0 for another slot). */
uint32_t img_low_iso_table_size(unsigned slot);
/* Takes the current video filter state into idsp_config (black level,
 * filter enables, art matrix, the pass A and C colour tables) and cleans
 * the record and its tables from the data cache. Always 0. */
int img_low_iso_prepare(void);
/* Pass-A luma with pass-C chroma: 0, or 1 / 2 from the matrix inversion
 * (out unchanged). out may be a. m is the RGB-to-YUV matrix (Q10, row
 * major); tone is u16 red[256], green[256], blue[256] or NULL. */
int img_low_iso_merge_cc3d(const uint32_t* a, const uint32_t* c, uint32_t* out, const int16_t m[9],
                           const uint16_t* tone);
/* The adjugate over the determinant in Q20: 0; 1 for a determinant below
 * 0x100000 (nothing written); 2 for an entry beyond +-5000 (written). */
int img_low_iso_invert_matrix(const int16_t m[9], int32_t out[9]);
/* One curve step of the merge: x (10-bit) through curve[256]. */
int32_t img_low_iso_curve(const uint16_t* curve, int32_t x);
/* Invalidates idsp_config and runs both dumps on it. */
void img_low_iso_dump(void);
void img_low_iso_dump_params(const uint8_t* rec);
void img_low_iso_dump_debug(const uint8_t* rec);
/* Reads the twelve tables back from "l:\lowiso\01.bin" ... (no caller in
 * this system); a file that does not open is skipped. */
void img_low_iso_load_tables(uint8_t* rec);

/* The raw input format: the main image size of the layer, idsp_config's
 * width, height and bayer_patten, the chroma resampler with the stored
 * radius and the high-ISO input's picture size and pattern. 0. rec is
 * {u16 width, u16 height, u8 Bayer pattern}. */
int img_set_raw_input_size(const void* rec);
/* idsp_config's smoothing size and chroma phase increments for a raw size
 * and chroma radius; the record is cleaned from the data cache. */
void img_update_phase_inc(uint16_t width, uint16_t height, uint16_t radius);

/* ---- the debug dumps' drive and address checks ------------------------------- */

/* The drive letter of the first attached storage slot after the first
 * one, lower case; 'z' when none. */
char img_dsp_debug_drive(void);
/* 1 when [addr, addr + len) (uncached view, bits 30-31 set) lies inside
 * the DSP's memory region. */
int img_dsp_debug_range_ok(uint32_t addr, uint32_t len);

/* ---- high ISO ----------------------------------------------------------------- */

/* The records (static) and the table slots. */
uint8_t* img_high_iso_params(void);
uint8_t* img_high_iso_input(void);
uint8_t* img_high_iso_table(unsigned slot);
uint32_t img_high_iso_table_size(unsigned slot);

/* Filter-layer start-up: records and tables cleared, the table addresses
 * laid into the record, alpha table 32, identity YUV-domain matrix, level
 * radius and chroma strengths 32. */
void img_high_iso_init(void);
/* Cleans the record, the table area and slots 0, 3 and 4. */
void img_high_iso_clean_cache(uint8_t* params);

/* The preparation: without a stored high-ISO 3D colour file the red line
 * "Please input VIREO highISO color correction 3D data before running
 * highISO!!!" and -1 (tables unchanged); otherwise the input copied into
 * high_iso_input (unless it is that record), the tables built, 0. Nothing
 * is cleaned here: the take-over does it. */
int img_high_iso_prepare(const uint8_t* input, uint8_t* params);
/* Takes over the current video filter state (art effect, enables, black
 * level, RGB-to-YUV, chroma median and bad-pixel maps). */
void img_high_iso_load_filter_state(uint8_t* params);
/* The YUV-domain matrix of the record from the stored RGB-to-YUV input
 * (art strength a, or 0). */
void img_high_iso_yuv_matrix(uint8_t* params, uint32_t art);
/* The table builder and its pieces. reg is the colour-correction register
 * file, hiso the stored high-ISO 3D file. */
void img_high_iso_build_tables(const uint8_t* input, uint8_t* params, const uint8_t* reg, const uint8_t* hiso);
void img_high_iso_build_coring(const uint8_t* pass_block, uint8_t* dst);
void img_high_iso_build_chroma_curve(uint32_t strength, uint32_t level, uint8_t* rec);
void img_high_iso_gamut_fit(int32_t y, int32_t cb, int32_t cr, int32_t rgb[3]);
void img_high_iso_build_reduced_cc(const uint8_t* input, const uint8_t* reg, const uint8_t* hiso, uint32_t* out);
/* The sensor-image component's 0x1123 (prepare: tables) and 0x1124
 * (take over the filter state and clean the caches), in this order. */
int img_high_iso_run_prepare(void);
int img_high_iso_take_over(void);

/* The ten tuning settings as the sensor-image component hands them over,
 * each stored whole at its place in high_iso_input (byte records,
 * little-endian, u16 unless marked; the converters read them field by
 * field into these). */
typedef struct high_iso_color_correction { /* at 0x00, 16 bytes */
  uint16_t reduce_cc_strength_cb, reduce_cc_sat0_cb, reduce_cc_sat1_cb;
  uint16_t reduce_cc_strength_cr, reduce_cc_sat0_cr, reduce_cc_sat1_cr;
} high_iso_color_correction;
typedef struct chroma_level_based_noise_reduction { /* at 0x10, u8 each */
  uint8_t cb_start, cb_end, cr_start, cr_end;
} chroma_level_based_noise_reduction;
typedef struct luma_control { /* at 0x14 */
  uint16_t global_strength;
} luma_control;
typedef struct luma_level_based_noise_reduction { /* at 0x16 */
  uint16_t strength;
} luma_level_based_noise_reduction;
typedef struct luma_freq_band { /* 8 bytes */
  uint8_t max_change_up, max_change_down;
  uint16_t noise_reduce, sharpen_strength_up, sharpen_strength_down;
} luma_freq_band;
typedef struct luma_freq_separation { /* at 0x18: low, med, high */
  luma_freq_band band[3];
} luma_freq_separation;
typedef struct luma_very_low_freq_filter { /* at 0x30 */
  uint16_t strength, adaptation;
} luma_very_low_freq_filter;
typedef struct luma_detail_preservation { /* at 0x34, 8 bytes */
  uint16_t strength, max_down, max_up;
  uint8_t gb_gr_mismatch;
} luma_detail_preservation;
typedef struct first_chroma_filter { /* at 0x3c, 12 bytes */
  uint16_t strength_bright, adaptation_bright, strength_dark, adaptation_dark;
  uint8_t max_change_bright, max_change_dark;
} first_chroma_filter;
typedef struct second_chroma_filter { /* at 0x48, 20 bytes */
  uint16_t strength_bright, adaptation_bright, edge_adapt_cb_bright, edge_adapt_cr_bright;
  uint16_t strength_dark, adaptation_dark, edge_adapt_cb_dark, edge_adapt_cr_dark;
  uint8_t max_change_bright, max_change_dark;
} second_chroma_filter;
typedef struct hiso_special_r2y_fix { /* at 0x5c */
  uint8_t enable;
} hiso_special_r2y_fix;

/* Tuning converters: store the setting into high_iso_input and derive its
 * dependent parameters. Each 0. */
int img_high_iso_set_color_correction(const void* rec);          /* 16 bytes */
int img_high_iso_set_chroma_level_based_nr(const void* rec);     /* 4 bytes */
int img_high_iso_set_luma_control(const void* rec);              /* u16 global_strength */
int img_high_iso_set_luma_level_based_nr(const void* rec);       /* u16 strength */
int img_high_iso_set_luma_freq_separation(const void* rec);      /* three 8-byte bands */
int img_high_iso_set_luma_very_low_freq_filter(const void* rec); /* strength, adaptation */
int img_high_iso_set_luma_detail_preservation(const void* rec);  /* 8 bytes */
int img_high_iso_set_first_chroma_filter(const void* rec);       /* 12 bytes */
int img_high_iso_set_second_chroma_filter(const void* rec);      /* 20 bytes */
int img_high_iso_set_r2y_fix(uint8_t enable);
/* Raw blocks copied over the derived blocks unchanged (no caller in this
 * system). */
int img_high_iso_set_normal_block(const void* rec);        /* 60 bytes at 0x60 */
int img_high_iso_set_level_based_block(const void* rec);   /* 72 bytes at 0x9c */
int img_high_iso_set_low_freq_block(const void* rec);      /* 60 bytes at 0xe4 */
int img_high_iso_set_level_block(const void* rec);         /* 316 bytes at 0x120 */
int img_high_iso_set_band_blocks(const void* rec);         /* 1416 bytes at 0x25c */
int img_high_iso_set_first_chroma_block(const void* rec);  /* 144 bytes at 0x7e4 */
int img_high_iso_set_second_chroma_block(const void* rec); /* 104 bytes at 0x874 */

/* Piecewise-linear and segment look-ups of the converters. */
int32_t img_high_iso_pwl(int32_t x, const int32_t* xs, const int32_t* ys, unsigned n);
int32_t img_high_iso_seg(int32_t v, const int32_t t[5]);

/* Entry points of the processing. */
/* Either size 0: "Error: Reduced size = 0" and -1. */
int img_high_iso_set_reduced_size(uint32_t width, uint32_t height);
int img_high_iso_set_debug_step(uint32_t major, uint32_t minor);
/* The geometry into the record, the record cleaned, its address in *out.
 * 0. */
int img_high_iso_get_params(uint32_t* out);

/* Pass geometry: sizes and phase increments into the record. */
void img_high_iso_compute_geometry(const uint8_t* input, uint8_t* params);
/* One resampling pass on an axis: the down increment (halved with 2x),
 * the up increment, the output size (doubled with 2x) and whether 2x was
 * used. */
typedef struct img_hiso_axis {
  uint16_t down, up;
  uint32_t out;
  uint8_t two_x;
} img_hiso_axis;
img_hiso_axis img_high_iso_resample_axis(uint32_t source, uint32_t target, int allow_2x);
/* One resampling pass, source size to target size, both axes. */
typedef struct img_hiso_pair {
  img_hiso_axis x, y;
} img_hiso_pair;
img_hiso_pair img_high_iso_resample_pair(uint32_t source_w, uint32_t source_h, uint32_t target_w, uint32_t target_h,
                                         int allow_2x);

/* Debug dumps of the record: the console listing and the card files. */
void img_high_iso_dump_params(const uint8_t* params);
void img_high_iso_dump_debug(uint8_t* params);
void img_high_iso_dump(void);

/* Back to power-on (tests). */
void img_iso_reset(void);
void img_high_iso_tables_reset(void);
