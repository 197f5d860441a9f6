/*
 * The sensor-image component ("TSRA_IMG_SENSOR2", module byte 0xb6, log
 * tag IS2): the one copy of every image-DSP filter setting per image mode,
 * the statistics set-up, the video source (sensor mode) selection and the
 * DSP's debug dumps. A setting is handed to the filter layer at once when
 * it is the video mode's, kept once, or kept per mode by the filter layer
 * itself; a still mode's copy of a setting the DSP holds only once is kept
 * for that mode. Reached through QMV_sensor_img_cmd; registered with
 * system command 0xb000112e.
 *
 * What only the IAV layer above can do (programme the DSP's video input for
 * an encode size, check a colour-correction register file, the DSP's debug
 * dump) it hands over at start-up with img_sensor_set_hooks; without a hook
 * the code answers -1.
 *
 * Contexts: task context. Every setting has one resource bit in one of two
 * event flags: lock_a (filter settings) and lock_b (statistics, windows and
 * the others; a lock word with bit 31 set). A wait longer than 10,000 ms
 * answers the kernel's time-out after the line
 * "is2_wait_flags wait flag failed ErrorCode: %d %x". A mutex guards the
 * enabled word and the video source fields.
 */
#pragma once

#include <stdint.h>

#include "src/img/sensor/sensor_mode_info.h"
#include "src/mwcore/mw_types.h"

/* SENSOR_IMG_CMD codes (0xb6001000 | n). */
enum : uint32_t {
  SENSOR_IMG_CMD_PREFIX = 0xb6001,
  IS2_GET_VIN_STATUS = 0xb6001010,         /* p1: out, the VIN status record */
  IS2_SELECT_VIDEO_SOURCE = 0xb600101a,    /* p2 (or p1): {source, still, two sensor words} */
  IS2_GET_SOURCE_SENSOR_MODE = 0xb600101e, /* p1 source, p2 out word */
  IS2_SET_SLOW_SHUTTER = 0xb6001030,       /* p1: the up-sampling rate */
  IS2_SEND_VIN_CAPTURE_WINDOW = 0xb6001031,
  IS2_MODIFY_FRAME_BUFFER = 0xb6001032, /* p1 DRAM start, p2 size */
  IS2_SET_ACT_WIN_CENTER = 0xb6001033,  /* p1: the command body */
  IS2_SET_SENSOR_INPUT = 0xb6001034,    /* p1: 16 bytes */
  IS2_GET_SENSOR_INPUT = 0xb6001035,
  IS2_SET_ROLLING_SHUTTER = 0xb6001036, /* p1: the command body */
  IS2_IDSP_DUMP = 0xb6001037,           /* p2: is2_dump_arg */
  IS2_DSP_LOG = 0xb6001039,             /* p1: three words, module, level, thread mask */
  IS2_SUB_COMMAND = 0xb600103a,
  IS2_SET_WORD = 0xb6001046,
  IS2_GET_WORD = 0xb6001047,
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
  IS2_SET_ANTI_ALIASING = 0xb600105a, /* p2: the strength value */
  IS2_GET_ANTI_ALIASING = 0xb600105b,
  IS2_SET_VIGNETTE = 0xb600105c,
  IS2_GET_VIGNETTE = 0xb600105d,
  /* The vignette core (img_vignette_core.h): set (pipe, configuration),
   * get (pipe, out), issue (pipe), dump, set full-view map (record),
   * resample (configuration, window). */
  IS2_VIGNETTE_CORE_SET = 0xb6001125,
  IS2_VIGNETTE_CORE_GET = 0xb6001126,
  IS2_VIGNETTE_CORE_ISSUE = 0xb6001127,
  IS2_VIGNETTE_CORE_DUMP = 0xb6001128,
  IS2_VIGNETTE_CORE_FULL_VIEW = 0xb6001129,
  IS2_VIGNETTE_CORE_RESAMPLE = 0xb600112a,
  IS2_SET_WB_GAIN = 0xb600105e,
  IS2_GET_WB_GAIN = 0xb600105f,
  IS2_SET_DGAIN_SATURATION = 0xb6001060,
  IS2_GET_DGAIN_SATURATION = 0xb6001061,
  IS2_SET_LOCAL_EXPOSURE = 0xb6001062,
  IS2_GET_LOCAL_EXPOSURE = 0xb6001063,
  IS2_SET_COLOR_CORRECTION = 0xb6001064, /* p2: word holding the 3D table file's address */
  IS2_GET_COLOR_CORRECTION = 0xb6001065, /* p2: out word, the mode's buffer */
  IS2_SET_TONE_CURVE = 0xb6001066,
  IS2_GET_TONE_CURVE = 0xb6001067,
  IS2_SET_RGB_TO_YUV_MATRIX = 0xb6001068,
  IS2_GET_RGB_TO_YUV_MATRIX = 0xb6001069,
  IS2_SET_CHROMA_SCALE = 0xb600106a,
  IS2_GET_CHROMA_SCALE = 0xb600106b,
  IS2_SET_CHROMA_MEDIAN_FILTER = 0xb600106c,
  IS2_GET_CHROMA_MEDIAN_FILTER = 0xb600106d,
  IS2_SET_HIGH_ISO_COLOR_CORRECTION = 0xb6001072, /* high-ISO tuning settings, 0x1072-0x107d */
  IS2_GET_HIGH_ISO_COLOR_CORRECTION = 0xb6001073,
  IS2_SET_LUMA_CONTROL = 0xb6001074,
  IS2_GET_LUMA_CONTROL = 0xb6001075,
  IS2_SET_LUMA_LEVEL_BASED_NR = 0xb6001076,
  IS2_GET_LUMA_LEVEL_BASED_NR = 0xb6001077,
  IS2_SET_LUMA_FREQ_SEPARATION = 0xb6001078,
  IS2_GET_LUMA_FREQ_SEPARATION = 0xb6001079,
  IS2_SET_LUMA_DETAIL_PRESERVATION = 0xb600107a,
  IS2_GET_LUMA_DETAIL_PRESERVATION = 0xb600107b,
  IS2_SET_CHROMA_LEVEL_BASED_NR = 0xb600107c,
  IS2_GET_CHROMA_LEVEL_BASED_NR = 0xb600107d,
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
  IS2_SET_MCTF_GMV = 0xb6001090,
  IS2_SET_MCTF_BYTE1 = 0xb6001091,
  IS2_SET_MCTF_BYTE2 = 0xb6001092,
  IS2_GET_MCTF_BYTE2 = 0xb6001093,
  /* The warp core's codes (records below; a record is read from p2, or
   * from p1 when p2 is 0). */
  IS2_CALC_WARP = 0xb60010e0,        /* p1 pipe, p2 skip: windows, tables and the warp control */
  IS2_SET_ZOOM_FACTOR = 0xb60010e1,  /* is2_zoom_window_t */
  IS2_SET_WARP_INFO = 0xb60010e2,    /* p2 is2_warp_info_t; p1 alone: the pipe's first word, no tables */
  IS2_SET_CAP_GEO = 0xb60010e3,      /* p1 pipe, p2 warp_geo_t: the pipe's input window */
  IS2_CHECK_CROP = 0xb60010e4,       /* p1 warp_geo_t, p2 {zoom x, y, offset x, y, reserved, skew}: 0 or -1 */
  IS2_SET_ENCODE_SIZE = 0xb60010e5,  /* p1 width, p2 height (also the warp's output size) */
  IS2_GET_OUTPUT_SIZE = 0xb60010e6,  /* p1 out {u32 width, u32 height} */
  IS2_GET_ZOOM_FACTOR = 0xb60010e7,  /* p1 {what, out x, out y}: 0 zoom, 1 output/crop ratios */
  IS2_SET_PREVIEW_FLAG = 0xb60010e8, /* bit 0: the vertical warp of the video pipe */
  IS2_SET_EIS_SCALE = 0xb60010e9,    /* p1 {mode, scale x, scale y} (16.16) */
  IS2_PROGRAM_VIN = 0xb60010ea,      /* p1 pipe, p2 skip: then the pipe's warp */
  IS2_SET_WARP_CONTROL = 0xb60010eb, /* p1 pipe, p2 the 76-byte warp control: sent as it is */
  IS2_GET_WARP_CONTROL = 0xb60010ec, /* p1 pipe, p2 out 76 bytes */
  IS2_SET_DEFAULT_ZF = 0xb60010ed,   /* {mode, zoom x, zoom y}: the zoom, pan kept */
  IS2_GET_TABLE_IN_USE = 0xb60010ee, /* p1 pipe, p2 out u32 */
  IS2_SET_WARP_MARGIN = 0xb60010ef,  /* p1 margin factor (16.16) */
  IS2_SET_LUMA_HF_NOISE_REDUCTION = 0xb60010f0, /* p2: the strength value */
  IS2_GET_LUMA_HF_NOISE_REDUCTION = 0xb60010f1,
  IS2_SET_SHARPENING_FIR = 0xb60010f2,
  IS2_GET_SHARPENING_FIR = 0xb60010f3,
  IS2_SET_SHARPENING_CORING = 0xb60010f4,
  IS2_GET_SHARPENING_CORING = 0xb60010f5,
  IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL = 0xb60010f6, /* p2: the level value */
  IS2_GET_SHARPEN_SIGNAL_RETAIN_LEVEL = 0xb60010f7,
  IS2_SET_SHARPENING_LEVEL_MINIMUM = 0xb60010f8,
  IS2_GET_SHARPENING_LEVEL_MINIMUM = 0xb60010f9,
  IS2_SET_SHARPENING_LEVEL_OVERALL = 0xb60010fa,
  IS2_GET_SHARPENING_LEVEL_OVERALL = 0xb60010fb,
  IS2_SET_SPATIAL_FILTER = 0xb60010fc,
  IS2_GET_SPATIAL_FILTER = 0xb60010fd,
  IS2_SET_VIDEO_MCTF_ENABLE = 0xb60010fe,
  IS2_GET_VIDEO_MCTF_ENABLE = 0xb60010ff,
  IS2_SET_VIDEO_MCTF_SIMPLE = 0xb6001100,
  IS2_GET_VIDEO_MCTF_SIMPLE = 0xb6001101,
  IS2_SET_SHARPENING_MAX_CHANGE = 0xb6001104,
  IS2_GET_SHARPENING_MAX_CHANGE = 0xb6001105,
  IS2_SET_CC_REG = 0xb6001106,              /* p2: word holding the file image's address */
  IS2_GET_CC_REG_BUF = 0xb6001107,          /* p2: out word, the register buffer's address */
  IS2_SET_SHARPENING_FIR_MODE = 0xb6001108, /* p2: 1 the 7x7 FIR */
  IS2_GET_SHARPENING_FIR_MODE = 0xb6001109,
  IS2_SET_LOW_ISO_CHROMA_NOISE = 0xb6001110,
  IS2_GET_LOW_ISO_CHROMA_NOISE = 0xb6001111,
  IS2_SET_SHARPENING_ALPHA = 0xb6001112,
  IS2_GET_SHARPENING_ALPHA = 0xb6001113,
  IS2_HIGH_ISO_SET_SHARPENING_FIR = 0xb6001114,
  IS2_HIGH_ISO_GET_SHARPENING_FIR = 0xb6001115,
  IS2_SET_LUMA_VERY_LOW_FREQ_FILTER = 0xb6001116, /* high-ISO tuning settings, 0x1116-0x111d */
  IS2_GET_LUMA_VERY_LOW_FREQ_FILTER = 0xb6001117,
  IS2_SET_FIRST_CHROMA_FILTER = 0xb6001118,
  IS2_GET_FIRST_CHROMA_FILTER = 0xb6001119,
  IS2_SET_SECOND_CHROMA_FILTER = 0xb600111a,
  IS2_GET_SECOND_CHROMA_FILTER = 0xb600111b,
  IS2_SET_HISO_SPECIAL_R2Y_FIX = 0xb600111c, /* p2: the enable value */
  IS2_GET_HISO_SPECIAL_R2Y_FIX = 0xb600111d,
  IS2_CMD_1120 = 0xb6001120,
  IS2_CMD_1121 = 0xb6001121,
  IS2_LOW_ISO_PREPARE = 0xb6001122,
  IS2_HIGH_ISO_PREPARE = 0xb6001123,   /* the tables of a high-ISO capture */
  IS2_HIGH_ISO_TAKE_OVER = 0xb6001124, /* then the filter state, caches cleaned */
};

enum {
  IMG_MODE_NUMBER = 5, /* 0 video, 1-3 still, 4 picture-in-video */
  IS2_CC_REG_SIZE = 18752,
  IS2_CC3D_SIZE = 17536, /* a colour-correction 3D table file */
  IS2_VIGNETTE_TABLE = 2178,
  IS2_WORK_BUF_SIZE = 45504,
  IS2_AE_TILE_SIZE = 16,
  IS2_AWB_TILE_SIZE = 24,
  IS2_AF_TILE_SIZE = 28, /* the focus configuration */
  IS2_STAT_INFO_SIZE = 56,
  IS2_VIDEO_SOURCES = 22,
};

/* What the IAV layer does for the component. program_vin: the DSP's video
 * input for the encode size at the frame-rate code; cc_reg: check and
 * programme the colour-correction register file at the given address;
 * debug_dump: ask the DSP to write IDSP section id (-1: stop) into the dump
 * buffer at the given address; post_mortem: the DSP's post-mortem area and
 * its size (NULL when it has none); sensor_init: initialise the sensor in a
 * sensor mode (the driver's init slot) at a video source selection, which
 * then also selects the still configuration and takes the raw-input size
 * from the sensor (NULL where the sensor's mode is set elsewhere);
 * dsp_log: the DSP layer's command logging for a module (0 all, 1
 * encoder, 2 decoder, 3 IDSP, 4 VOUT, 5 API) at a level (0 off, 1 normal,
 * 2 verbose, 3 debug) with a thread mask. Each answers its status. */
typedef struct is2_hooks {
  int (*program_vin)(uint16_t rate_code, uint16_t width, uint16_t height);
  int (*cc_reg)(const void* file, uint32_t size);
  int (*debug_dump)(int32_t id, void* buf);
  const void* (*post_mortem)(uint32_t* size);
  int (*sensor_init)(uint32_t mode);
  int (*dsp_log)(uint8_t module, uint8_t level, uint8_t thread_mask);
} is2_hooks;

/* The record of IS2_SET_ZOOM_FACTOR (32 bytes): keep 0 forces fresh
 * windows even for the same zoom. */
typedef struct is2_zoom_window_t {
  uint32_t mode;
  uint32_t zoom_x, zoom_y; /* 16.16, 0 as 1x */
  int32_t offset_x, offset_y;
  int32_t skew;
  uint32_t reserved;
  uint32_t keep;
} is2_zoom_window_t;

/* The record of IS2_SET_WARP_INFO: the pipe, the bus addresses of its two
 * calibrated warp tables (0: none), their blend ratio and the output
 * grid. */
typedef struct is2_warp_info_t {
  uint32_t pipe;
  uint32_t table1, table2;
  uint32_t ratio;
  uint32_t grid_w, grid_h;
} is2_warp_info_t;

/* The zoom of a pipe with the pan, skew and forced-window choice kept:
 * 0, -1 for a mode above 1 (IS2_SET_DEFAULT_ZF). */
int is2_cmd_ext_set_default_zf(uint32_t mode, uint32_t zoom_x, uint32_t zoom_y);

/* The argument of IS2_IDSP_DUMP: the file to write and the output id. */
typedef struct is2_dump_arg {
  const uint16_t* name; /* UTF-16, zero-terminated */
  uint32_t id;
} is2_dump_arg;

/* The filter layer's operations as another image pipeline may provide them
 * (the image-adjust tools' rigs): apply takes every set in place of the
 * filter layer (the set code, the mode, the setting as kept) and answers
 * for it; cc_reg checks and programmes a colour-correction register file.
 * Without them the component calls the filter layer itself. */
typedef struct is2_filter_ops {
  int (*apply)(uint32_t code, uint32_t mode, const void* setting, uint32_t size);
  int (*cc_reg)(const void* file, uint32_t size);
} is2_filter_ops;
void img_sensor_set_filter_ops(const is2_filter_ops* ops);

/* The one parameter of is2_set_param / is2_get_param: the 76-byte AF
 * statistics filter record. */
#define IS2_PARAM_AF_FILTER 0xb6002001u

extern const MW_MODULE img_sensor_module;

/* Operations of the module table (img_sensor_init and img_sensor_cmd are
 * the first and the sixth under their module names). */
int is2_init(void);
int img_sensor_init(void);
int img_sensor_cmd(uint32_t code, mw_arg p1, mw_arg p2);
int is2_enable(void);
int is2_disable(void);
int is2_func(uint32_t code, mw_arg p1, mw_arg p2);
int is2_set_param(uint32_t id, const void* data);
int is2_get_param(uint32_t id, void* out);
/* Takes a resource bit (of lock_b when bit 31 of the lock word is set, else
 * of lock_a), waiting at most 10,000 ms: 0, or the kernel's error after the
 * wait message. is2_release_flags gives it back. */
int is2_wait_flags(uint32_t lock);
void is2_release_flags(uint32_t lock);

/* Installs the IAV layer's hooks (NULL: none). */
void img_sensor_set_hooks(const is2_hooks* hooks);

/* The sensor mode of a video source (0-21), -1 when it has none. */
int is2_source_sensor_mode(uint32_t source);
/* The selected video source and its rate value. */
uint8_t is2_video_source(void);
uint32_t is2_rate_value(void);
/* The enabled word. */
int is2_enabled(void);

/* The address of the colour-correction register buffer (18,752 bytes in
 * DRAM, taken at start-up); NULL before. */
void* img_sensor_cc_reg_buf(void);
/* The register file address kept by the last IS2_SET_CC_REG (0: none). */
uint32_t img_sensor_cc_reg_file(void);
/* The mode's colour-correction 3D table buffer (modes 0-3), NULL before. */
void* img_sensor_cc3d_buf(uint32_t mode);

/* Back to power-on (tests, a fresh simulated boot): the store and the kept
 * words cleared, the kernel objects and buffers forgotten. */
void img_sensor_reset(void);
