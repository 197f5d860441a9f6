/*
 * The image-DSP filter layer: the img_dsp_* operations through which the
 * image pipeline changes the image DSP's processing. Each operation checks
 * its arguments, keeps the command body it made (img_dsp_filter_cfg, bytes
 * in the command's own layout after its code word) and a copy of its
 * caller's input (img_dsp_filter_shadow), and hands the body to the DSP
 * command layer through the port the IAV layer installed (img_dsp_port.h).
 *
 * Command gate: a sending operation first reads the DSP mode and sends only
 * when its gate holds, else it answers -1 without a message:
 *   G   mode 0, 5 or 8, or default commands being collected
 *   G11 as G, and mode 11
 *   GD  mode 0, 5 or 8
 *   E   mode 0, or default commands being collected
 *   E0  mode 0
 *
 * Image modes of the layer: 0 video, 1 still, 2 low-ISO still (several
 * settings written into idsp_config instead of sent), 3 high-ISO still.
 *
 * Contexts: task context; the layer holds no lock (the sensor-image
 * component serialises its own store).
 */
#pragma once

#include <stdint.h>

#include "src/img/filter/img_dsp_port.h"

enum {
  IMG_MODE_VIDEO = 0,
  IMG_MODE_STILL = 1,
  IMG_MODE_LOW_ISO_STILL = 2,
  IMG_MODE_HIGH_ISO_STILL = 3,
  IMG_DSP_MODES = 4,

  IMG_DSP_RGB_STAT_BITS = 0x2000, /* the RGB statistics object */
  IMG_DSP_CFA_STAT_BITS = 0xc200, /* the CFA statistics object */
  IMG_DSP_STAT_DESC = 1024,
  IMG_DSP_RGB_STAT_SIZE = 2048,  /* one RGB statistics block */
  IMG_DSP_CFA_STAT_SIZE = 12416, /* one CFA statistics block */
  IDSP_CONFIG_SIZE = 220,
  IMG_DSP_BAD_PIXEL_ROWS = 10,
  IMG_DSP_BAD_PIXEL_MAP = 768,
  IMG_DSP_FPN_INTERCEPTS = 1024,
  IMG_DSP_MCTF_CFG = 528,
};

/* The DSP mode the gates compare with, the gate kinds. */
enum { IMG_GATE_G, IMG_GATE_G11, IMG_GATE_GD, IMG_GATE_E, IMG_GATE_E0, IMG_GATE_NONE, IMG_GATE_VIN };

/* ---- state ------------------------------------------------------------------ */

typedef struct img_dsp_state_t {
  uint8_t chip_major, chip_minor;
  uint8_t aaa_on[3];
  uint32_t tiles_configured;
  uint32_t aaa_sc_enabled;
  uint32_t awb_tile_count, ae_tile_count, af_tile_count;
  struct {
    uint16_t width, height;
    uint32_t start_record_id;
  } fast_aaa;
  uint8_t af_filter_body[80];
  uint8_t aaa_setup_body[72];
  uint32_t aaa_setup_obj[2]; /* RGB, CFA statistics object of the set-up */
  uint8_t rgb2yuv_input[28];
  uint8_t vin_capture_window[84];
  uint32_t rgb_stat_obj, cfa_stat_obj; /* the layer's statistics objects */
  uint8_t slow_shutter_upsampling;
} img_dsp_state_t;

/* Command bodies (layout of each command after its code word). */
typedef struct img_dsp_filter_cfg_t {
  uint8_t black_level_global_offset[24]; /* 0x211d */
  uint8_t bad_pixel[24];                 /* 0x200a */
  uint8_t anti_aliasing[12];             /* 0x211b */
  uint8_t cfa_leakage[12];               /* 0x200c */
  uint8_t cfa_noise[84];                 /* 0x2107 */
  uint8_t local_exposure[28];            /* 0x2109 */
  uint8_t local_exposure_curve[512];
  uint8_t demosaic[IMG_DSP_MODES][20]; /* 0x210a */
  uint8_t fpn[44];                     /* 0x2106 */
  uint8_t vignette[20];                /* 0x2003 */
  uint8_t mctf[8];                     /* 0x200d */
  uint8_t rgb_gain[20];                /* 0x2002 */
  uint8_t rgb_gain_set;
  uint8_t digital_gain_saturation[20]; /* 0x2108 */
  uint8_t chroma_scale[28];            /* 0x210e */
  uint8_t chroma_scale_curve[256];
  uint8_t chroma_median[28];    /* 0x210d */
  uint8_t color_correction[36]; /* 0x210c */
} img_dsp_filter_cfg_t;

/* The last input of every setter. */
typedef struct img_dsp_filter_shadow_t {
  uint8_t static_black_level[8];
  uint8_t fpn[16];
  uint8_t vignette[20];
  uint8_t bad_pixel[3];
  uint8_t cfa_leakage[8];
  uint8_t anti_aliasing;
  uint8_t cfa_noise[56];
  uint8_t local_exposure[518];
  uint8_t mctf[21];
  uint8_t chroma_noise[6];
  uint8_t luma_hf_strength[IMG_DSP_MODES];
  uint8_t sensor_input[16];
  uint8_t rgb_gain[6];
  uint8_t digital_gain_saturation[20];
  uint8_t chroma_scale[258];
  uint8_t chroma_median[8];
  uint8_t awb_tile_config[24];
  uint8_t ae_tile_config[16];
  uint8_t af_tile_config[16];
  uint8_t all_tile_configs[56];
  uint8_t af_filter[76];
  uint8_t af_filter_extra;
} img_dsp_filter_shadow_t;

typedef struct img_dsp_misc_state_t {
  uint8_t near_black_enable;
  int16_t near_black_offset[3]; /* red, green, blue */
  uint8_t art_strength;
  uint8_t option; /* set to 4 by the sensor-image component's 0x103a / 4 */
  uint16_t main_width, main_height;
  uint16_t chroma_radius; /* the stored low-ISO chroma-noise radius */
  uint8_t lib_initialised;
} img_dsp_misc_state_t;

extern img_dsp_state_t img_dsp_state;
extern img_dsp_filter_cfg_t img_dsp_filter_cfg;
extern img_dsp_filter_shadow_t img_dsp_filter_shadow;
extern img_dsp_misc_state_t img_dsp_misc_state;

/* The DSP-shared tables of the layer (DRAM, 32-byte aligned, taken at the
 * first start-up): idsp_config, its tables, the bad-pixel maps, the FPN
 * intercepts, the MCTF configuration and the chroma median kernels. NULL
 * before. */
typedef struct img_dsp_shared_t {
  uint8_t* idsp_config;
  uint8_t* hot_map;  /* 768 bytes */
  uint8_t* dark_map; /* 768 bytes */
  uint8_t* fpn_intercepts;
  uint8_t* mctf_cfg;
  uint8_t* chroma_median_kernels; /* 48 bytes */
  uint8_t* chroma_noise;          /* the section idsp_config points to at 0x40 */
  uint8_t* chroma_median_copy;    /* idsp_config's copy (pointer at 0x2c) */
  uint8_t* cc_in_lut;             /* colour correction: 0x900-byte input lookup, */
  uint8_t* cc_matrix;             /* 0x4000-byte 3D table, */
  uint8_t* cc_out_lut;            /* 0x400-byte output lookup */
} img_dsp_shared_t;
extern img_dsp_shared_t img_dsp_shared;

/* The layer's start-up (the sensor-image component's initialisation):
 * statistics objects, near-black, shared tables, idsp_config, MCTF and
 * demosaic bodies. */
void img_dsp_init(void);
/* Lays out idsp_config (clears it and sets its table pointers and start
 * values). */
void img_dsp_init_idsp_config(void);
/* The address of idsp_config for the still capture: 0, or -1 with the red
 * line "Error: Start low ISO before init IMGDSP library!" before the layer's
 * start-up (nothing written). */
int img_low_iso_get_config(uint32_t* out);
/* idsp_config's debug_mode byte. */
void img_low_iso_set_debug_mode(uint8_t value);
/* Back to power-on (tests): every record cleared, the tables forgotten. */
void img_dsp_reset(void);

/* 1 when the gate holds for the current DSP mode. */
int img_dsp_gate_open(int gate);
/* Sends a body through the gate: the builder's result, -1 when the gate
 * is closed or no port is installed. */
int img_dsp_send(uint16_t code, int gate, const void* body, const void* extra);

/* ---- plain commands: the caller's body passed through the gate ------------- */
int img_dsp_set_amplifier_linearization(const void* body);        /* 0x2101 */
int img_dsp_set_pixel_shuffle(const void* body);                  /* 0x2102 */
int img_dsp_set_black_level_correction(const void* body);         /* 0x2103 */
int img_dsp_set_black_level_state_table(const void* body);        /* 0x2104 */
int img_dsp_set_black_level_detection_window(const void* body);   /* 0x2105 */
int img_dsp_set_fpn_correction(const void* body);                 /* 0x2106 */
int img_dsp_set_local_exposure_cmd(const void* body);             /* 0x2109 */
int img_dsp_set_demosaic_filter(const void* body);                /* 0x210a */
int img_dsp_set_rgb_noise_filter(const void* body);               /* 0x210b */
int img_dsp_set_color_correction_cmd(const void* body);           /* 0x210c */
int img_dsp_set_chroma_scale_cmd(const void* body);               /* 0x210e */
int img_dsp_set_luma_sharpening(const void* body);                /* 0x210f */
int img_dsp_set_aaa_pseudo_y(const void* body);                   /* 0x2112 */
int img_dsp_set_aaa_histogram(const void* body);                  /* 0x2113 */
int img_dsp_set_raw_compression(const void* body);                /* 0x2114 */
int img_dsp_set_raw_decompression(const void* body);              /* 0x2115 */
int img_dsp_set_rolling_shutter_compensation(const void* body);   /* 0x2116 */
int img_dsp_set_zoom_factor(const void* body);                    /* 0x2117 */
int img_dsp_set_anti_aliasing_cmd(const void* body);              /* 0x211b */
int img_dsp_set_fpn_calibration(const void* body);                /* 0x211c */
int img_dsp_set_black_level_global_offset_cmd(const void* body);  /* 0x211d */
int img_dsp_set_rgb_directional_noise_filter(const void* body);   /* 0x211e */
int img_dsp_set_hdr_mixer(const void* body);                      /* 0x211f */
int img_dsp_set_luma_sharpening_linearization(const void* body);  /* 0x2120 */
int img_dsp_set_luma_sharpening_fir(const void* body);            /* 0x2121 */
int img_dsp_set_luma_sharpening_low_noise_luma(const void* body); /* 0x2122 */
int img_dsp_set_luma_sharpening_tone_control(const void* body);   /* 0x2123 */
int img_dsp_set_bad_pixel_correction_cmd(const void* body);       /* 0x200a */
int img_dsp_set_bad_pixel_mask_cropping(const void* body);        /* 0xff06 */
int img_dsp_set_vignette_compensation(const void* body);          /* 0x2003 */
int img_dsp_set_rgb_gain_cmd(const void* body);                   /* 0x2002 */
int img_dsp_set_rgb_to_rgb(const void* body);                     /* 0x2006 */
int img_dsp_set_cfa_leakage_filter_cmd(const void* body);         /* 0x200c */
int img_dsp_set_cfa_noise_filter_cmd(const void* body);           /* 0x2107 */
int img_dsp_set_digital_gain_saturation_cmd(const void* body);    /* 0x2108 */
int img_dsp_set_chroma_median_filter_cmd(const void* body);       /* 0x210d */
int img_dsp_set_luma_direction_filter(const void* body);          /* 0xf004 */
int img_dsp_set_luma_sharpness(const void* body);                 /* 0xf005 */
int img_dsp_set_mctf_mv_stabilizer(const void* body);             /* 0x200d, G11 */
int img_dsp_set_mctf_gmv(const void* body);                       /* 0x2010 */
int img_dsp_set_dis(const void* body);                            /* 0x2011 */
int img_dsp_update_idsp_config(const void* body);                 /* 0xff09, E */
int img_dsp_set_act_win_center(const void* body);                 /* 0x2128, E0 */
int img_dsp_set_warp_control(const void* body);                   /* 0x2129, chip 3.1 */
int img_dsp_set_sharpen_edge_ctrl(const void* body);              /* 0x2130, E0, chip 3.1 */
int img_dsp_set_sharpen_blend_ctrl(const void* body);             /* 0x2131, E0, chip 3.1 */
int img_dsp_set_sharpen_level_ctrl(const void* body);             /* 0x2132, E0, chip 3.1 */
int img_dsp_set_sharpen_misc_ctrl(const void* body);              /* 0x2133, E0, chip 3.1 */
int img_dsp_set_aaa_early_wb_gain(const void* body);              /* 0x2134, E0, chip 3.1 */
int img_dsp_set_sensor_input(const void* body);                   /* 0x2001, no gate */
int img_dsp_debug_0(const void* body);                            /* 0xff00, no gate */
int img_dsp_debug_1(const void* body);                            /* 0xff01, no gate */
int img_dsp_debug_1_dump(const void* body);                       /* 0xff07, no gate */
int img_dsp_debug_1_param(const void* body);                      /* 0xff08, no gate */
int img_dsp_special(const void* body);                            /* 0xff03, no gate */
int img_dsp_set_aaa_statistics_debug3(const void* body);          /* 0x2118 */
/* 0x2009 with the strength word (at most 0x1ffff, else -1). */
int img_dsp_set_noise_filter(uint32_t strength);
/* 0x2005 with the strength (0-5, else -1). */
int img_dsp_set_luma_sharpen_strength(uint32_t strength);
/* 0x200e (GD); on success the body's first byte is kept for the getter. */
int img_dsp_set_slow_shutter_upsampling(const void* body);
uint8_t img_dsp_get_slow_shutter_upsampling(void);
/* 0xf006 / 0xf007: each value 0-20, else "Legal value is 0 - 20" and -1. */
int img_dsp_set_main_resampler_bandwidth(uint32_t luma, uint32_t chroma);
int img_dsp_set_cfa_resampler_bandwidth(uint32_t strength);
/* 0x2126 (E): both addresses 32-byte aligned, pitches multiples of 32,
 * heights multiples of 16, else -1. */
int img_dsp_set_alpha_channel(const void* body);
/* 0x2127 (E0): first word 32-byte aligned and the encoder idle, else -1. */
int img_dsp_modify_frame_buffer(const void* body);
/* 0x3002 (G) with width and height, kept in fast_aaa. */
int img_dsp_set_fast_aaa_capture(uint32_t width, uint32_t height);
/* 0x100c (GD) with the low byte. */
int img_dsp_vout_switch_in_eis(uint32_t on);

/* Operations this SoC does not support: the red line "Error: VIREO not
 * support API <name>" and -1. */
int img_dsp_set_3d_noise_reduction(const void* arg);
int img_dsp_set_still_mctf_mode(const void* arg);
int img_dsp_get_video_mctf_mode(const void* arg);
int img_dsp_get_video_mctf_addr(const void* arg);
int img_dsp_get_still_mctf_mode(const void* arg);
int img_dsp_get_still_mctf_addr(const void* arg);
int img_dsp_set_video_stabilizer_mode(const void* arg);
int img_dsp_update_video_stabilizer_mode(const void* arg);
int img_dsp_set_strong_3d_noise_reduction(const void* arg);

/* ---- noise, bad pixels, black level, near black ------------------------------ */

/* The sensor input set-up (16 bytes; byte 3 the Bayer pattern 0-3): kept,
 * and sent as 0x2001. */
int img_dsp_set_sensor_input_cfg(const void* cfg);
/* Four s16 levels R, Gr, Gb, B. */
int img_dsp_set_static_black_level(const int16_t levels[4]);
/* {u8 enable, u8 hot strength, u8 dark strength}. */
int img_dsp_set_dynamic_bad_pixel_correction(const uint8_t in[3]);
int img_dsp_set_anti_aliasing(uint32_t strength);
/* {u8 enable, alpha_rr, alpha_rb, alpha_br, alpha_bb, pad, u16 saturation}. */
int img_dsp_set_cfa_leakage_filter(const void* in);
/* The 56-byte compact CFA noise input. */
int img_dsp_set_cfa_noise_filter(const void* in);
/* {u8 enable, radius, weights R, G, B, sum shift, 512-byte gain curve}. */
int img_dsp_set_local_exposure(const void* in);
int img_dsp_set_luma_high_freq_noise_reduction(uint32_t mode, uint32_t strength);
/* {u16 chroma_strength, u16 chroma_radius, u8 chroma_adaptation, u8 flag}. */
int img_low_iso_set_chroma_noise_reduction(const void* in);
/* The chroma resampler of idsp_config (smooth chroma size and the four
 * phase increments) for the main image size and the chroma radius; the
 * record is then cleaned from the data cache. */
void img_low_iso_chroma_resampler(uint16_t width, uint16_t height, uint16_t radius);
/* 21 bytes: enable, mode, alpha[4], thr_low[4], thr_high[4], edge[4],
 * strength[3]. */
int img_dsp_set_video_mctf(const uint8_t in[21]);
/* 7 bytes: enable, alpha, thr_low, thr_high, strength[3]. */
int img_dsp_set_video_mctf_simple(const uint8_t in[7]);
int img_dsp_set_video_mctf_enable(uint32_t enable);
int img_dsp_set_def_blc(uint32_t enable, const int16_t amounts[3]);
/* The 16-byte FPN command {u8 enable, u8, u16 width, u16 height, u16 pitch,
 * u32 map address, u32 map size}. */
int img_dsp_set_fpn(const void* cmd);
/* {u8 enable, u8 gain_shift, u16, four u32 table addresses}. */
int img_dsp_set_vignette(const void* rec);
/* {u8 mode, u8, u16 width, u16 height}. */
int img_dsp_fpn_buffer_size(const void* rec, uint32_t* size);
/* The two constant bad-pixel tables (near-black off, on): ten rows of a
 * 768-byte hot map followed by a 768-byte dark map. */
const uint8_t* img_dsp_bad_pixel_row(int near_black, unsigned row);

/* ---- colour: gains, chroma, RGB-to-YUV --------------------------------------- */

/* {u16 r, u16 g, u16 b}, any alignment. */
int img_dsp_set_rgb_gain(const void* in);
/* Four u32 levels, any alignment. */
int img_dsp_set_digital_gain_saturation(const void* in);
/* {u8 enable, pad, 256-byte gain curve}. */
int img_dsp_set_chroma_scale(const void* in);
/* {u32 enable, u16 u_strength, u16 v_strength}. */
int img_dsp_set_chroma_median_filter(const void* in);
/* The RGB-to-YUV input (28 bytes: s16 matrix[9], y, u, v offsets, u32
 * group) with the art division of the luma row; kept, then sent. */
int img_dsp_set_rgb2yuv_art(const void* in);
/* The address of the kept RGB-to-YUV input. */
const void* img_dsp_get_rgb2yuv_input(void);
/* Sends 0x2007 with the body as given (no checks). */
int img_dsp_send_rgb2yuv(const void* body);

/* Colour correction: a register file (taken by the DSP layer, the port's
 * cc_reg) and a 3D table file (17,536 bytes: 128-byte header {u32 major,
 * minor, high_iso}, the 16384-byte table at 0x80, a 1024-byte output
 * lookup table at 0x4080) whose address the word at file_word holds. A
 * high-ISO file is only stored. The command is sent once a tone curve has
 * been set. */
enum { IMG_DSP_CC3D_SIZE = 0x4480, IMG_DSP_TONE_CURVE_SIZE = 1540 };
int img_dsp_set_color_correction(const uint32_t* file_word);
/* u16 red[256], green[256], blue[256] and 4 further bytes. */
int img_dsp_set_tone_curve(const void* curve);
int img_dsp_resend_color_correction(void);
/* The stored high-ISO 3D file (NULL before one). */
const uint8_t* img_dsp_high_iso_cc3d(void);
/* A 16 x 16 x 16 table (index r * 256 + g * 16 + b) of three 10-bit values
 * curve(node[r]), curve(node[g]), curve(node[b]) from a 257-entry curve and
 * 16 node values; bits 30-31 of each word are kept. */
void img_dsp_cc3d_from_curve(uint32_t* out, const uint16_t curve[257], const uint16_t node[16]);

/* ---- 3A statistics ---------------------------------------------------------- */

void img_dsp_init_aaa_defaults(void);
int img_dsp_enable_aaa_sc(uint32_t enable);
int img_dsp_aaa_sc_enable(uint32_t enable);
/* {u16 col, row, col_start, row_start, width, height, active_width,
 * active_height, u32 pix_min, u32 pix_max, u32 rgb_object, u32 cfa_object}. */
int img_dsp_set_awb_tiles(const void* in);
/* {u16 col, row, col_start, row_start, width, height, ae_pix_min,
 * ae_pix_max, u32 rgb_object, u32 cfa_object}. */
int img_dsp_set_ae_tiles(const void* in);
/* {u16 col, row, col_start, row_start, width, height, active_width,
 * active_height, u32 rgb_object, u32 cfa_object}. */
int img_dsp_set_af_tiles(const void* in);
/* The same without the object ids (24, 16, 16 bytes). */
int img_dsp_set_awb_tile_config(const void* in);
int img_dsp_set_ae_tile_config(const void* in);
int img_dsp_set_af_tile_config(const void* in);
/* 56 bytes: AWB 24, AE 16, AF 16. */
int img_dsp_set_all_tile_configs(const void* in);
/* The 76-byte AF statistics filter record; the extra byte is only kept. */
int img_dsp_set_af_filter(const void* rec, uint8_t extra);
int img_dsp_get_aaa_statistics(void* rgb_out, void* cfa_out);
void img_dsp_stat_pedestal_correction(void* cfa);
int img_aaa_stat_setup(void* rgb_out, void* cfa_out);
int img_dsp_merge_still_cfa_stat(void* out);
int img_dsp_get_still_cfa_stat(void* out);
/* The newest statistics copies (NULL before any). */
void* img_dsp_newest_rgb_stat(void);
void* img_dsp_newest_cfa_stat(void);

/* Offsets of the copies the fetch makes for the 3A code. */
enum {
  IMG_STAT_RGB_AF = 0x80,
  IMG_STAT_RGB_AE = 0x170,
  IMG_STAT_RGB_HIST = 0x230,
  IMG_STAT_RGB_COPY = 0x630,
  IMG_STAT_CFA_AWB = 0x80,
  IMG_STAT_CFA_AE = 0x2880,
  IMG_STAT_CFA_AF = 0x2ac0,
  IMG_STAT_CFA_HIST = 0x2bb0,
  IMG_STAT_CFA_COPY = 0x2fb0,
  IMG_STAT_AWB_MAX = 1024,
  IMG_STAT_AE_MAX = 96,
  IMG_STAT_AF_MAX = 40,
};
