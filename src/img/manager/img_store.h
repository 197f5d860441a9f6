/*
 * The image parameter store: the parameter records the application hands
 * over at start-up (each checked by its version word and copied whole), the
 * video and still adjust-state blocks, the AAA state, the gain record and
 * the small configuration records of the image-algorithm manager.
 *
 * Contexts: task context. The store takes no lock: each record has one
 * writer at a time (configuration by commands, results by the algorithms,
 * pending bytes cleared by the apply code).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Record sizes and version words. */
enum {
  IMG_PARAM_SIZE = 6644,
  AAA_PARAM_SIZE = 95272,
  ADJ_PARAM_SIZE = 22324,
  ADJ_PARAM_COUNT = 4,
  ADJ_STILL_AWBAE_SIZE = 1608,
  ADJ_STILL_FAST_SIZE = 21552,
  ADJ_STILL_LOW_ISO_SIZE = 22388,
  ADJ_STILL_HIGH_ISO_SIZE = 15196,
  IMG_STILL_AE_COUNT = 5,
  IMG_VIDEO_ADJ_SIZE = 644,
  IMG_AE_CFG_SIZE = 24,
  IMG_AE_PROGRAM_SIZE = 1132,
  IMG_AE_LIMITS_SIZE = 34,
  IMG_AWB_MODE_SIZE = 7,
  IMG_AWB_TABLE_SIZE = 11108,
  IMG_ADJ_CFG_SIZE = 44,
  IMG_FLICKER_SIZE = 152,
  IMG_FLASH_CAL_SIZE = 174,
  IMG_BRACKET_SIZE = 6,
  IMG_PREFLASH_INFO_SIZE = 12,
  IMG_AE_TARGET_CFG_SIZE = 10, /* the AE target configuration: */
  IMG_AE_TARGET_GAIN = 6,      /* u16 AE gain, 64 = x1 */
  IMG_AE_TARGET_WEIGHTING = 8, /* u8 luma weighting */
  IMG_ADJ_TABLE_BYTES = 96,
  IMG_REGION_LIST_SIZE = 784,
  IMG_SCENE_ENTRY_SIZE = 2256,
};

/* The region list (784 bytes, as the application hands it over): byte 2
 * enable, u16 at 6 the region count, regions of six u32 {x, y, x end, y end,
 * width, height} from offset 92. */
enum {
  IMG_REGION_OFF_ENABLE = 2,
  IMG_REGION_OFF_COUNT = 6,
  IMG_REGION_OFF_FIRST = 92,
  IMG_REGION_BYTES = 24,
  IMG_REGION_MAX = (IMG_REGION_LIST_SIZE - IMG_REGION_OFF_FIRST) / IMG_REGION_BYTES,
};
#define IMG_PARAM_VERSION 0x09082000u
#define AAA_PARAM_VERSION 0x10060100u
#define ADJ_PARAM_VERSION 0x10010600u
#define ADJ_STILL_VERSION 0x10060300u

/* Offsets of the fields the store reads in aaa_param_t. */
enum {
  AAA_OFF_CTRL = 4,
  AAA_OFF_AE_CFG = 12,
  AAA_OFF_FLICKER = 36,
  AAA_OFF_AE_LIMITS = 324,
  AAA_OFF_AWB_MODE = 1320,
  AAA_OFF_AWB_TABLE = 1328,
  AAA_OFF_FLASH_CAL = 12436,
  AAA_OFF_ADJ_CFG = 12628,
  AAA_OFF_SCENE_COUNT = 13828,
  AAA_OFF_SCENE_INDEX = 13830, /* u16 video, u16 still */
  AAA_OFF_SCENE_ENTRIES = 14056,
};

/* The flash calibration record (`flash_cal`, IMG_FLASH_CAL_SIZE bytes at
 * AAA_OFF_FLASH_CAL of the 3A parameters), little-endian u16 fields: the
 * still AE, the pre-flash step and the flash calibration share it.
 *   0  gain limit of the flash decision
 *   2  main-flash index the pre-flash step fires with (the level the flash
 *      calibration finds)
 *   4  pre-flash level (the flash calibration's pre-flash index)
 *   6  pre-flash count limit: firings of a pre-flash sequence minus 1
 *   8  enable: 1 = the pre-flash target curves below apply
 *   10 pre-flash wait limit: frames between two firings
 *   12 reserved
 *   14, 54, 94, 134: four curves of 20 u16 factors (128 = x1), point k at
 *      ev_index k x 1024: 60 Hz mains with a 30 or 60 fps sensor, 50 Hz with
 *      30 or 60 fps, 60 Hz with 25 or 50 fps, 50 Hz with 25 or 50 fps. */
enum {
  FLASH_CAL_GAIN_LIMIT = 0,
  FLASH_CAL_MAIN_INDEX = 2,
  FLASH_CAL_PREFLASH_LEVEL = 4,
  FLASH_CAL_COUNT_LIMIT = 6,
  FLASH_CAL_ENABLE = 8,
  FLASH_CAL_WAIT_LIMIT = 10,
  FLASH_CAL_CURVES = 14,
  FLASH_CAL_CURVE_POINTS = 20,
  FLASH_CAL_CURVE_BYTES = 40,
};

/* The 22-byte exposure record. */
typedef struct ae_info {
  uint16_t ev_index;
  uint16_t nf_index;
  int16_t shutter_index;
  int16_t agc_index;
  int16_t iris_index;
  int16_t dgain; /* 1024 = x1 */
  uint16_t iso;
  uint16_t flash;
  uint16_t kind;
  uint8_t reserved[4];
} ae_info;

/* The adjust-state blocks: what the algorithms want applied, each setting
 * behind its changed byte (1 = pending). */
enum {
  IMG_VIDEO_BLOCK_SIZE = 3440,
  IMG_VIDEO_PENDING_START = 676, /* the filter settings from here on */
};

/* Offsets in the video block of the filter settings: each one's changed
 * byte and its data (the settings' records, little-endian). */
enum {
  VB_BLACK_LEVEL = 676,
  VB_BLACK_LEVEL_DATA = 677, /* 4 x u16 */
  VB_RGB_TO_YUV = 685,
  VB_RGB_TO_YUV_DATA = 686, /* 28 bytes */
  VB_TONE_CURVE = 714,
  VB_TONE_CURVE_DATA = 715, /* 3 x 256 u16 and a word */
  VB_LOCAL_EXPOSURE = 2255,
  VB_LOCAL_EXPOSURE_DATA = 2256,
  VB_CHROMA_SCALE = 2774,
  VB_CHROMA_SCALE_DATA = 2776,
  VB_ANTI_ALIASING = 3034,
  VB_ANTI_ALIASING_DATA = 3035,
  VB_CHROMA_MEDIAN = 3036,
  VB_CHROMA_MEDIAN_DATA = 3040,
  VB_LUMA_HF_NOISE = 3048,
  VB_LUMA_HF_NOISE_DATA = 3049,
  VB_COLOR_CORRECTION = 3050,
  VB_COLOR_CORRECTION_DATA = 3052, /* first word: the 3D table's address */
  VB_BAD_PIXEL = 3056,
  VB_BAD_PIXEL_DATA = 3057,
  VB_CFA_NOISE = 3060,
  VB_CFA_NOISE_DATA = 3064,
  VB_SETTING_1100 = 3120,
  VB_SETTING_1100_DATA = 3121, /* 7 bytes */
  VB_SPATIAL = 3129,
  VB_SPATIAL_DATA = 3130,
  VB_CORING = 3134,
  VB_CORING_DATA = 3135,
  VB_RETAIN = 3391,
  VB_RETAIN_DATA = 3392,
  VB_MAX_CHANGE = 3393,
  VB_MAX_CHANGE_DATA = 3394,
  VB_FIR = 3396,
  VB_FIR_DATA = 3400,
  VB_LEVEL_MINIMUM = 3424,
  VB_LEVEL_MINIMUM_DATA = 3425,
  VB_LEVEL_OVERALL = 3432,
  VB_LEVEL_OVERALL_DATA = 3433,
};

typedef struct img_video_block {
  uint8_t ready; /* new parameters for the still capture are complete */
  uint8_t wb_changed;
  uint16_t wb[3]; /* R, G, B; 1024 = x1 */
  uint8_t cleared;
  uint8_t ae_changed;
  ae_info ae;
  uint8_t adj[IMG_VIDEO_ADJ_SIZE]; /* read and written whole (0x105c, 0x105e) */
  /* The filter settings at VB_* (offsets from the block's start). */
  uint8_t filters[IMG_VIDEO_BLOCK_SIZE - IMG_VIDEO_PENDING_START];
} img_video_block;

/* Offsets in the still block's filter area of the still settings the
 * still adjust writes: each one's changed byte and its data, in the order
 * they are applied. */
enum {
  SB_TONE_CURVE = 0,
  SB_TONE_CURVE_DATA = 1, /* 3 x 256 u16 and a word */
  SB_RGB_TO_YUV = 1541,
  SB_RGB_TO_YUV_DATA = 1542, /* 28 bytes */
  SB_BLACK_LEVEL = 1570,
  SB_BLACK_LEVEL_DATA = 1571, /* 4 x u16 */
  SB_BAD_PIXEL = 1579,
  SB_BAD_PIXEL_DATA = 1580, /* 3 bytes */
  SB_CHROMA_MEDIAN = 1583,
  SB_CHROMA_MEDIAN_DATA = 1584, /* 8 bytes */
  SB_LOCAL_EXPOSURE = 1592,
  SB_LOCAL_EXPOSURE_DATA = 1593, /* 518 bytes */
  SB_CHROMA_SCALE = 2111,
  SB_CHROMA_SCALE_DATA = 2112, /* 258 bytes */
  SB_ANTI_ALIASING = 2370,
  SB_ANTI_ALIASING_DATA = 2371,
  SB_CFA_NOISE = 2372,
  SB_CFA_NOISE_DATA = 2373, /* 56 bytes */
  SB_HIGH_FREQ = 2429,
  SB_HIGH_FREQ_DATA = 2430,
  SB_SPATIAL = 2431,
  SB_SPATIAL_DATA = 2432, /* 4 bytes */
  SB_LEVEL_MINIMUM = 2436,
  SB_LEVEL_MINIMUM_DATA = 2437, /* 7 bytes */
  SB_LEVEL_OVERALL = 2444,
  SB_LEVEL_OVERALL_DATA = 2445, /* 7 bytes */
  SB_RETAIN = 2452,
  SB_RETAIN_DATA = 2453,
  SB_MAX_CHANGE = 2454,
  SB_MAX_CHANGE_DATA = 2455, /* 2 bytes */
  SB_FIR = 2457,
  SB_FIR_DATA = 2458, /* 24 bytes: strength and coefficients */
  SB_CORING = 2482,
  SB_CORING_DATA = 2483, /* 256 bytes */
  SB_CHROMA_NOISE = 2739,
  SB_CHROMA_NOISE_DATA = 2740, /* 4 bytes */
  /* The high-ISO still's items, as the sensor-image manager takes them. */
  SB_LUMA_CONTROL = 2744,
  SB_LUMA_CONTROL_DATA = 2745, /* u16 global strength */
  SB_LUMA_LBNR = 2747,
  SB_LUMA_LBNR_DATA = 2748, /* u16 strength */
  SB_LUMA_DETAIL = 2750,
  SB_LUMA_DETAIL_DATA = 2751, /* 3 u16, u8, pad */
  SB_LUMA_VLF = 2759,
  SB_LUMA_VLF_DATA = 2760, /* 2 u16 */
  SB_LUMA_FREQ_SEP = 2764,
  SB_LUMA_FREQ_SEP_DATA = 2765, /* three bands of {2 u8, 3 u16} */
  SB_CHROMA_LBNR = 2789,
  SB_CHROMA_LBNR_DATA = 2790, /* 4 u8 */
  SB_CHROMA_FIRST = 2794,
  SB_CHROMA_FIRST_DATA = 2795, /* 4 u16, 2 u8, pad */
  SB_CHROMA_SECOND = 2807,
  SB_CHROMA_SECOND_DATA = 2808, /* 8 u16, 2 u8, pad */
  SB_REDUCED_CC = 2828,
  SB_REDUCED_CC_DATA = 2829, /* 3 u16, pad, 3 u16, pad */
  IMG_STILL_FILTER_SIZE = 2845,
};

typedef struct img_still_block {
  uint8_t ready;
  uint8_t is2_mode; /* sensor-image mode of the still pipe */
  uint8_t wb_changed;
  uint16_t wb[3];
  uint8_t ae_changed;
  ae_info ae[IMG_STILL_AE_COUNT]; /* one per frame; the first drives the still adjust */
  uint8_t adj_mode;               /* the still adjust's kind: 1 fast, 2 low ISO, 3 high ISO */
  uint8_t filters[IMG_STILL_FILTER_SIZE];
} img_still_block;

/* The AAA state record (the fields the manager uses). */
typedef struct img_aaa_state {
  uint8_t mode; /* 0x1047: the flicker request (AE takes it) */
  /* 1 while the anti-flicker record's mode is the automatic one by the
   * camcorder's choice (MW_IA_SET_FLICKER with mode 0): a record of zeros
   * is otherwise 60 Hz without detection. */
  uint8_t flicker_auto;
  uint8_t ae_ready;
  uint8_t adj_ready;
  uint8_t awb_ready;
  uint8_t debug;    /* 1 prints still settings as they are applied */
  uint8_t scene[2]; /* video and still scene index */
  uint8_t filter;
  uint16_t word16;     /* 0x1045 */
  uint32_t flash_mode; /* 0 off, 1 auto, 2 on */
  uint16_t black_offset[4];
  uint8_t bracket[IMG_BRACKET_SIZE];
  uint8_t ae_cfg[IMG_AE_CFG_SIZE];
  uint8_t ae_program[IMG_AE_PROGRAM_SIZE];
  uint8_t ae_speed[6];
  uint8_t adj_cfg[IMG_ADJ_CFG_SIZE];
  uint8_t adj_table_present;
  uint8_t adj_table_set[2];
  uint8_t adj_table[2][IMG_ADJ_TABLE_BYTES];
  uint8_t preflash_info[IMG_PREFLASH_INFO_SIZE];
  ae_info last_exposure[2];                        /* last applied: bit 0 requests, bits 1-3 requests */
  uint32_t filter_table[2][17];                    /* MW_IA_FILTER_TABLE_CMD */
  uint8_t regions[2][IMG_REGION_LIST_SIZE];        /* lists 1 and 2 as given */
  uint8_t regions_mapped[2][IMG_REGION_LIST_SIZE]; /* converted to the sensor geometry */
  /* The AE/AWB target record of the image adjust: six AWB targets, the AE
   * gain u16 (64 = x1), the backlight limit, a spare byte. */
  uint8_t aeawb_target[IMG_AE_TARGET_CFG_SIZE];
} img_aaa_state;

/* The gain record. base[] holds the filter base shifts of pipe 0 (0-5) and
 * pipe 1 (6-11); level[] the filter levels, in the filter order below. */
typedef struct img_gain_rec {
  uint8_t ae;
  uint16_t gain;        /* 1024 = x1 */
  uint16_t global_gain; /* 1024 = x1 */
  uint16_t base[13];
  uint16_t level[6];
  uint8_t still_aaa_request[3]; /* AE, AWB, AF */
  uint8_t still_aaa_status[3];
} img_gain_rec;

/* The shift-dependent filters. */
enum {
  IMG_FILTER_CFA_NOISE = 0,
  IMG_FILTER_LUMA_HF_NOISE = 1,
  IMG_FILTER_SPATIAL = 2,
  IMG_FILTER_LEVEL_MINIMUM = 3,
  IMG_FILTER_LEVEL_OVERALL = 4,
  IMG_FILTER_SHARPEN_FIR = 5,
  IMG_FILTER_COUNT = 6,
  IMG_FILTER_RECORD_MAX = 56, /* the CFA noise-filter record */
};

typedef struct img_store_t {
  uint8_t image_given, aaa_given;
  uint8_t img_param[IMG_PARAM_SIZE];
  uint8_t img_param_backup[IMG_PARAM_SIZE];
  uint8_t aaa_param[AAA_PARAM_SIZE];
  uint8_t adj_param[ADJ_PARAM_COUNT][ADJ_PARAM_SIZE];
  uint8_t still_awbae[ADJ_STILL_AWBAE_SIZE];
  uint8_t still_fast[ADJ_STILL_FAST_SIZE];
  uint8_t still_low_iso[ADJ_STILL_LOW_ISO_SIZE];
  uint8_t still_high_iso[ADJ_STILL_HIGH_ISO_SIZE];
  img_video_block video;
  img_still_block still;
  uint8_t filter_record[IMG_FILTER_COUNT][IMG_FILTER_RECORD_MAX];
  img_aaa_state aaa;
  img_gain_rec gain;
} img_store_t;

extern img_store_t img_store;

/* Back to the start values (nothing given, blocks zeroed, gain record and
 * bracket list at their defaults). */
void img_store_reset(void);

/* The parameter hand-over commands. Image and 3A parameters: -1 when given
 * before, 0 for NULL, 0 after the copy. A wrong version word logs the two
 * mismatch lines and the record is still copied. Adjust parameters: type 1
 * four adj_param_t, type 2 the four still records; NULL: "Unknown param:
 * NULL", -1; other type "unknown ADJ type", -1. */
int QMV_init_image_params(const void* param);
int QMV_init_aaa_params(const void* param);
int QMV_init_adj_still_params(uint32_t type, const void* const* records);

/* The white-balance gains of a sensor-image mode (0 video, 1-3 still): a
 * zero R, G or B logs "incorrect wb gain!" and gives -1 with nothing
 * changed; mode 4 and others are refused (-1). The applied gains are sent
 * with SENSOR_IMG_CMD 0xb600105e, whose result is returned. */
int img_set_wb_gain(uint32_t mode, const uint16_t* gains);
int img_get_wb_gain(uint32_t mode, uint16_t* out);

/* The AE target configuration: the image adjust's AE/AWB target record
 * (the six AWB targets, the AE gain u16 at 6, 64 = x1, the luma weighting
 * of AE at 8, a spare byte), as the image adjust last wrote it. */
void img_get_ae_target_cfg(uint8_t out[IMG_AE_TARGET_CFG_SIZE]);
/* The pre-flash record as the pre-flash sequence last wrote it
 * (MW_IA_SET_PREFLASH_INFO): its u16 at 10 the firings still to come. */
void img_get_preflash_info(uint8_t out[IMG_PREFLASH_INFO_SIZE]);

/* The video (pipe 0) and still (pipe 1) exposure records. */
ae_info* img_store_video_ae(void);
ae_info* img_store_still_ae(unsigned index);

/* The adjusted strength value of a shift-dependent filter: s = 64 keeps v,
 * above it v gains ((s - 64) / 8) * 10, below it v loses ((64 - s) / 8) *
 * 32, kept within 0..limit. */
int img_filter_adjust(int v, int s, int limit);
/* Stores the record of a filter for a pipe, adjusts its strength values by
 * the pipe's shift and sends it; the result of the send. */
int img_set_filter_shifted(unsigned filter, uint32_t pipe, const void* record);
/* The strength multipliers (64 = x1) of the image adjust: index 1..6 one
 * of the six filter multipliers of the video pipe (set a) or the still pipe
 * (set b), 7 the global multiplier, 0 all seven. 0. */
int img_strength_set_a(uint32_t index, uint16_t value);
int img_strength_set_b(uint32_t index, uint16_t value);
/* The image-algorithm module's level (0x1062): the six filter levels
 * become 6 - v, 6 - v, 6 - v, v (v <= 3) or 3 v, v, v, and the six filters
 * of pipe 0 are re-applied from their stored records. The last failing
 * filter's result, else 0. */
int img_level_set(uint32_t level);

/* The scene index of a pipe (0x107c): 0xffff means none (kept as 0 in the
 * AAA state); others are limited to the scene count minus 1. AE, AWB and
 * image adjust are re-initialised. -1 for a pipe above 1. */
int img_set_scene(uint32_t pipe, uint32_t index);
int img_get_scene(uint32_t pipe, uint16_t* out);

/* Applies an exposure request of the exposure module: the sensor's AGC
 * index, its shutter index (shutter mode 0, or for bit 0 alone 2 when bit 4
 * of the image-mode record's 16-bit field is set, else 1) and the lens iris
 * index; the record's dgain becomes the gain word, and the record is kept
 * as the last applied exposure of bit 0 (first copy) or of bits 1-3
 * (second). All three are always sent; the first driver failure is
 * returned, else 0. */
int img_apply_exposure(uint32_t mode_bits, const ae_info* ae);

/* The pending video settings: when image adjust is enabled (aaa_ctrl),
 * each setting whose changed byte is 1 is applied to pipe 0 and its byte
 * cleared, in the order static black level (plus the AAA state's black
 * offsets), auto bad-pixel correction, chroma median, RGB-to-YUV and, as
 * the colour layer's bases, colour correction, local exposure, chroma
 * scale, anti-aliasing, tone curve, CFA noise, luma high-frequency noise,
 * setting 0xb6001100, spatial filter, level minimum, level overall, signal
 * retain level, sharpening max change, sharpening FIR, sharpening coring.
 * Nothing when image adjust is disabled. 0. */
int img_apply_video_pending(void);

/* MW_IA_APPLY_STILL_PARAMS: for the still pipe (its sensor-image mode is
 * byte 1 of the still block): a pending still AE makes the first still
 * record's dgain the gain word; a pending WB or AE sends the still WB
 * gains; with image adjust disabled the tone curve, RGB-to-YUV and colour
 * correction defaults of the backup image parameters are sent; with it
 * enabled every pending still setting of the filter area is applied (SB_*
 * order: tone curve and RGB-to-YUV through the colour layer's still bases,
 * black level, bad pixel, chroma median, local exposure, chroma scale,
 * anti-aliasing, the shift-dependent CFA noise, high frequency, spatial,
 * level minimum and overall, retain level, max change, the shifted FIR,
 * coring, low-ISO chroma noise) and its changed byte cleared. With the
 * debug switch the applied exposure, gains and settings are printed. 0. */
int img_apply_still_params(void);

/* The iris index whose F-number (x 100, as the lens gives it for an index,
 * lens_get_fno) is nearest to fno, over the indices 0 to the lens's iris
 * range: 0 with both written (the lower index on a tie), -1 with nothing
 * written when the lens reports no F-number (no iris). */
int lens_find_nearest_step(uint32_t fno, uint16_t* out_fno, uint32_t* out_index);
/* A lens calibration run: the lens driver's calibration operation with the
 * mode and the record's address; the driver's result. */
typedef struct lens_cal_param {
  uint32_t p2, p3;
  uint16_t value; /* from the key file */
} lens_cal_param;
int lens_calibrate(uint8_t mode, const lens_cal_param* param);

/* The adjust-state block of a pipe (0 video, 1 still); NULL for others. */
void* img_get_adj_state(uint32_t pipe);
/* MW_IA_CLEAR_STILL_FLAGS: every changed byte of the still block to 0 (the
 * ready byte, the sensor-image mode, the WB and AE changed bytes and the
 * changed byte of each setting of the filter area), so nothing a capture
 * before left pending reaches the next still. The data stay as they are. */
void img_clear_still_flags(void);

/* Copies scene entry `index` (2,256 bytes) of the 3A parameters: a negative
 * index gives entry 0, one beyond the scene count the last entry. -1 for
 * NULL. */
int img_get_ev_table_entry(int32_t index, void* out);

/* Region lists: list 1 (pipe 0) and list 2 (pipe 1). Setting stores the
 * list and maps a copy at once: when enabled, each region {x, y, width,
 * height} is converted with SENSOR_IMG_CMD 0xb600112b and written back as
 * {x, y, x + width - 1, y + height - 1, width, height} (a region whose
 * conversion fails keeps its values). The remap after a VIN change maps the
 * stored lists again and drops every region whose conversion fails. */
int img_set_regions(uint32_t list, const void* regions);
int img_get_regions(uint32_t list, void* out);
void img_remap_regions(void);

/* The adj_param_t of a binning state (0-1 slot 0, 2-3 slot 1, 4-5 slot 2,
 * 6-7 slot 3; others "unknown binning status, use 2xbin", slot 1). */
void* img_get_adj_param(uint32_t binning);

#ifdef __cplusplus
}
#endif
