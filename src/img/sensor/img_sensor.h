/*
 * The sensor-image manager ("TSRA_IMG_SENSOR2", module byte 0xb6, log tag
 * IS2): the image DSP's filter settings of the five sensor-image modes
 * (kept per mode and handed to the filter layer), the colour-correction
 * register buffer and the checks of every SENSOR_IMG_CMD code. Reached
 * through QMV_sensor_img_cmd; registered with system command 0xb000112e.
 *
 * The filter layer (which turns a setting into its DSP command when the
 * mode is the active one) sits above this manager: it hands its operations
 * over at start-up with img_sensor_set_filter_ops. Without them a setting
 * is only kept.
 *
 * The statistics set-up (AAA enables 0x1080, statistics information 0x1084,
 * AE and AWB tile inputs 0x1086 and 0x1088, focus configuration 0x108a,
 * the AF statistics filter record) is kept here and handed to the filter
 * layer (src/img/filter) directly; 0x1082 and 0x1083 fetch the statistics.
 *
 * Contexts: task context. Two event flags serialise the store: lock_a (bit
 * 0 the per-mode filter store) and lock_b (0x10000 the AAA enables, 0x20000
 * the statistics information and tile inputs, 0x40000 the AF record); a
 * wait longer than 10,000 ms answers the kernel's time-out after the line
 * "is2_wait_flags wait flag failed ErrorCode: %d %x".
 */
#pragma once

#include <stdint.h>

#include "src/mwcore/mw_types.h"

/* SENSOR_IMG_CMD codes handled here (0xb6001000 | n). */
enum : uint32_t {
  SENSOR_IMG_CMD_PREFIX = 0xb6001,
  IS2_SET_STATIC_BLACK_LEVEL = 0xb6001050,
  IS2_GET_STATIC_BLACK_LEVEL = 0xb6001051,
  IS2_CONFIG_FPN_LEVEL = 0xb6001052,
  IS2_GET_FPN_LEVEL = 0xb6001053,
  IS2_SET_AUTO_BAD_PIXEL_CORRECTION = 0xb6001054,
  IS2_GET_AUTO_BAD_PIXEL_CORRECTION = 0xb6001055,
  IS2_SET_CFA_LEAKAGE_FILTER = 0xb6001056,
  IS2_GET_CFA_LEAKAGE_FILTER = 0xb6001057,
  IS2_SET_CFA_NOISE_FILTER = 0xb6001058,
  IS2_GET_CFA_NOISE_FILTER = 0xb6001059,
  IS2_SET_ANTI_ALIASING = 0xb600105a,
  IS2_GET_ANTI_ALIASING = 0xb600105b,
  IS2_SET_VIGNETTE = 0xb600105c,
  IS2_GET_VIGNETTE = 0xb600105d,
  IS2_SET_WB_GAIN = 0xb600105e,
  IS2_GET_WB_GAIN = 0xb600105f,
  IS2_SET_LOCAL_EXPOSURE = 0xb6001062,
  IS2_GET_LOCAL_EXPOSURE = 0xb6001063,
  IS2_SET_COLOR_CORRECTION = 0xb6001064,
  IS2_GET_COLOR_CORRECTION = 0xb6001065,
  IS2_SET_TONE_CURVE = 0xb6001066,
  IS2_GET_TONE_CURVE = 0xb6001067,
  IS2_SET_RGB_TO_YUV_MATRIX = 0xb6001068,
  IS2_GET_RGB_TO_YUV_MATRIX = 0xb6001069,
  IS2_SET_CHROMA_SCALE = 0xb600106a,
  IS2_GET_CHROMA_SCALE = 0xb600106b,
  IS2_SET_CHROMA_MEDIAN_FILTER = 0xb600106c,
  IS2_GET_CHROMA_MEDIAN_FILTER = 0xb600106d,
  IS2_SET_AAA_ENABLE = 0xb6001080,     /* p2: three words */
  IS2_GET_AAA_ENABLE = 0xb6001081,     /* p2: three bytes */
  IS2_AAA_STAT_SETUP = 0xb6001082,     /* p1, p2: RGB and CFA statistics copies */
  IS2_GET_STILL_CFA_STAT = 0xb6001083, /* p1: the merged still CFA statistics */
  IS2_SET_AAA_STAT_INFO = 0xb6001084,  /* p2: 56 bytes, AWB 24, AE 16, AF 16 */
  IS2_GET_AAA_STAT_INFO = 0xb6001085,
  IS2_SET_AE_TILE_CONFIG = 0xb6001086,
  IS2_GET_AE_TILE_CONFIG = 0xb6001087,
  IS2_SET_AWB_TILE_CONFIG = 0xb6001088,
  IS2_GET_AWB_TILE_CONFIG = 0xb6001089,
  IS2_SET_AF_TILE_CONFIG = 0xb600108a,
  IS2_GET_AF_TILE_CONFIG = 0xb600108b,
  IS2_SET_LUMA_HF_NOISE_REDUCTION = 0xb60010f0,
  IS2_GET_LUMA_HF_NOISE_REDUCTION = 0xb60010f1,
  IS2_SET_SHARPENING_FIR = 0xb60010f2,
  IS2_GET_SHARPENING_FIR = 0xb60010f3,
  IS2_SET_SHARPENING_CORING = 0xb60010f4,
  IS2_GET_SHARPENING_CORING = 0xb60010f5,
  IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL = 0xb60010f6,
  IS2_GET_SHARPEN_SIGNAL_RETAIN_LEVEL = 0xb60010f7,
  IS2_SET_SHARPENING_LEVEL_MINIMUM = 0xb60010f8,
  IS2_GET_SHARPENING_LEVEL_MINIMUM = 0xb60010f9,
  IS2_SET_SHARPENING_LEVEL_OVERALL = 0xb60010fa,
  IS2_GET_SHARPENING_LEVEL_OVERALL = 0xb60010fb,
  IS2_SET_SPATIAL_FILTER = 0xb60010fc,
  IS2_GET_SPATIAL_FILTER = 0xb60010fd,
  IS2_SET_SHARPENING_MAX_CHANGE = 0xb6001104,
  IS2_GET_SHARPENING_MAX_CHANGE = 0xb6001105,
  IS2_SET_CC_REG = 0xb6001106,     /* p2: word holding the file image's address */
  IS2_GET_CC_REG_BUF = 0xb6001107, /* p2: out word, the register buffer's address */
  IS2_SET_SHARPENING_FIR2 = 0xb6001108,
  IS2_GET_SHARPENING_FIR2 = 0xb6001109,
  IS2_SET_SHARPENING_ALPHA = 0xb6001112,
  IS2_GET_SHARPENING_ALPHA = 0xb6001113,
  IS2_HIGH_ISO_SET_SHARPENING_FIR = 0xb6001114,
  IS2_HIGH_ISO_GET_SHARPENING_FIR = 0xb6001115,
  IS2_CMD_1120 = 0xb6001120,
  IS2_CMD_1121 = 0xb6001121,
};

enum {
  IMG_MODE_NUMBER = 5, /* 0 video, 1-3 still, 4 picture-in-video */
  IS2_CC_REG_SIZE = 18752,
  IS2_AE_TILE_SIZE = 16,
  IS2_AWB_TILE_SIZE = 24,
  IS2_AF_TILE_SIZE = 28, /* the focus configuration */
  IS2_STAT_INFO_SIZE = 56,
  IS2_SLOT_MAX = 64, /* the largest setting the store keeps */
};

/* The filter layer's operations. apply: a setting of a sensor-image mode
 * (the set code names it) for the DSP; cc_reg: check and program the
 * colour-correction register file at the given address. Each returns its
 * status, which the manager answers. */
typedef struct is2_filter_ops {
  int (*apply)(uint32_t code, uint32_t mode, const void* setting, uint32_t size);
  int (*cc_reg)(const void* file, uint32_t size);
} is2_filter_ops;

/* The one parameter of is2_set_param / is2_get_param: the 76-byte AF
 * statistics filter record. */
#define IS2_PARAM_AF_FILTER 0xb6002001u

extern const MW_MODULE img_sensor_module;

/* Operations of the module table. */
int img_sensor_init(void);
int img_sensor_cmd(uint32_t code, mw_arg p1, mw_arg p2);
int is2_set_param(uint32_t id, const void* data);
/* Takes a resource bit (of lock_b when bit 31 of the lock word is set, else
 * of lock_a), waiting at most 10,000 ms: 0, or the kernel's error after the
 * wait message. is2_release_flags gives it back. */
int is2_wait_flags(uint32_t lock);
void is2_release_flags(uint32_t lock);
int is2_get_param(uint32_t id, void* out);

/* Installs the filter layer's operations (NULL: none, settings only kept). */
void img_sensor_set_filter_ops(const is2_filter_ops* ops);

/* The address of the colour-correction register buffer (18,752 bytes in
 * DRAM, taken when the manager starts); NULL before. */
void* img_sensor_cc_reg_buf(void);
/* The register file address kept by the last IS2_SET_CC_REG (0: none). */
uint32_t img_sensor_cc_reg_file(void);

/* Back to power-on (tests): the store and the kept words cleared, the event
 * flag and the buffer forgotten (no kernel objects touched). */
void img_sensor_reset(void);
