/*
 * The image-algorithm manager: the middleware module with module byte 0xc5,
 * reached through QMV_img_algo_cmd with a code 0xc5001000 | n and two
 * parameter words. It owns the manager context, the parameter store
 * (img_store.h) and the image modes (img_mode.h).
 *
 * Contexts: the command handler runs in the caller's task and takes no lock
 * of its own; the enabled mark is changed under the manager's mutex.
 */
#pragma once

#include <stdint.h>

#include "src/img/sensor/sensor_mode_info.h"
#include "src/mwcore/mw_types.h"

/* Command codes (IMG_ALGO_CMD). */
enum : uint32_t {
  IMG_ALGO_CMD_PREFIX = 0xc5001,
  MW_IA_SET_VALID = 0xc5001007,
  MW_IA_CLEAR_VALID = 0xc5001008,
  MW_IA_INIT_IMAGE_PARAMS = 0xc5001010,
  MW_IA_INIT_AAA_PARAMS = 0xc5001011,
  MW_IA_INIT_ADJ_STILL_PARAMS = 0xc5001012,
  MW_IA_REGISTER_AAA_ALGORITHM = 0xc5001014,
  MW_IA_REG_VIN_CHANGE_CB = 0xc5001015,
  MW_IA_REG_ALGO_CBS = 0xc5001016,
  MW_IA_REG_VIN_INVALID_CB = 0xc5001017,
  MW_IA_REG_VIN_VALID_CB = 0xc5001018,
  MW_IA_REG_STILL_DONE_CB = 0xc5001019,
  MW_IA_SET_CAMERA_MODE = 0xc5001020,
  MW_IA_VIN_INVALID = 0xc5001022,
  MW_IA_VIN_CHANGED = 0xc5001023,
  MW_IA_VIN_VALID = 0xc5001024,
  MW_IA_EZ_VIN_CHANGED = 0xc5001025,
  MW_IA_CALC_WARP = 0xc5001026,
  MW_IA_CLEAR_FLAG = 0xc5001027,
  MW_IA_WAIT_FLAG = 0xc5001028,
  /* 0x1030-0x103c: forwarded to the digital-zoom module's function
   * operation with its own function code (img_dz.h). */
  IMG_ALGO_DZ_GET_INFO = 0xc5001030,
  IMG_ALGO_DZ_MOVE = 0xc5001031,
  IMG_ALGO_DZ_STOP = 0xc5001032,
  IMG_ALGO_DZ_GET_STATUS = 0xc5001033,
  IMG_ALGO_DZ_JUMP_STEP = 0xc5001034,
  IMG_ALGO_DZ_REG_TABLE = 0xc5001035,
  IMG_ALGO_DZ_GET_HRZOOM_RANGE = 0xc5001036,
  IMG_ALGO_DZ_SET_REPEAT_FRAME = 0xc5001037,
  IMG_ALGO_DZ_GET_REPEAT_FRAME = 0xc5001038,
  IMG_ALGO_DZ_GET_HRZ_BUSY = 0xc5001039,
  IMG_ALGO_DZ_SET_HRZOOM = 0xc500103a,
  IMG_ALGO_DZ_ADV_MOVE = 0xc500103b,
  IMG_ALGO_DZ_GET_ADV_STATUS = 0xc500103c,
  MW_IA_SET_WARP = 0xc500103d,
  MW_IA_SET_WARP_GRID = 0xc500103e,
  MW_IA_SET_AAA_CTRL = 0xc5001040,
  MW_IA_GET_AAA_CTRL = 0xc5001041,
  MW_IA_SET_AE_CFG = 0xc5001042,
  MW_IA_GET_AE_CFG = 0xc5001043,
  MW_IA_SET_AE_PROGRAM = 0xc5001044,
  MW_IA_SET_AAA_WORD = 0xc5001045,
  MW_IA_GET_AAA_WORD = 0xc5001046,
  MW_IA_SET_AAA_MODE = 0xc5001047,
  MW_IA_GET_AAA_MODE = 0xc5001048,
  MW_IA_SET_BRACKET = 0xc500104a,
  MW_IA_GET_BRACKET = 0xc500104b,
  MW_IA_SET_AWB_MODE = 0xc500104c,
  MW_IA_GET_AWB_MODE = 0xc500104d,
  MW_IA_SET_AWB_TABLE = 0xc500104e,
  MW_IA_SET_ADJ_CFG = 0xc500104f,
  MW_IA_GET_ADJ_CFG = 0xc5001050,
  MW_IA_SET_ADJ_TABLE = 0xc5001051,
  MW_IA_SET_FLICKER = 0xc5001052,
  MW_IA_GET_FLICKER = 0xc5001053,
  MW_IA_GET_IMG_MODES = 0xc5001054,
  MW_IA_SET_AE_INFO = 0xc5001055,
  MW_IA_GET_AE_INFO_ALL = 0xc5001056,
  MW_IA_SET_WB_INFO = 0xc5001057,
  MW_IA_GET_WB_INFO = 0xc5001058,
  MW_IA_GET_AE_INFO = 0xc5001059,
  MW_IA_GET_AE_INFO2 = 0xc500105a,
  MW_IA_GET_PREDICTED_AE = 0xc500105b,
  MW_IA_GET_VIDEO_ADJ = 0xc500105c,
  MW_IA_SET_PREDICTED_AE = 0xc500105d,
  MW_IA_SET_VIDEO_ADJ = 0xc500105e,
  MW_IA_SET_COLOR_BASE = 0xc5001060,
  MW_IA_GET_COLOR_BASE = 0xc5001061,
  MW_IA_SET_FILTER_LEVEL = 0xc5001062,
  MW_IA_SET_IMAGE_ADJUST = 0xc5001063,
  MW_IA_SET_BRIGHTNESS = 0xc5001064,
  MW_IA_SET_CONTRAST = 0xc5001065,
  MW_IA_SET_SATURATION = 0xc5001066,
  MW_IA_SET_HUE = 0xc5001067,
  MW_IA_SET_COLOR_EFFECT = 0xc5001068,
  MW_IA_GET_IMAGE_ADJUST = 0xc5001069,
  MW_IA_APPLY_STILL_PARAMS = 0xc500106c,
  MW_IA_SET_CAPTURE_WORD = 0xc500106d,
  MW_IA_GET_COLOR_INDEX = 0xc500106e,
  MW_IA_APPLY_ADJ_TABLES = 0xc500106f,
  MW_IA_FPN_CMD = 0xc5001070,
  MW_IA_VIGNETTE_CAL_CMD = 0xc5001071,
  MW_IA_WARP_CAL_CMD = 0xc5001072,
  MW_IA_FILTER_TABLE_CMD = 0xc5001074,
  MW_IA_BLC_CAL_CMD = 0xc5001075,   /* black-level record, s16[4] out */
  MW_IA_FLASH_CAL_CMD = 0xc5001076, /* 14-byte flash calibration request */
  MW_IA_LENS_CAL_CMD = 0xc5001077,  /* calibration type, the lens calibration request */
  MW_IA_MSHUTTER_STEP = 0xc500107a, /* the mechanical shutter's step block (five s32) */
  MW_IA_GYRO_CAL_CMD = 0xc500107b,  /* type, gyro_site */
  MW_IA_SET_SCENE = 0xc500107c,
  MW_IA_GET_SCENE = 0xc500107d,
  MW_IA_GET_CAMERA_MODE = 0xc500107e,
  MW_IA_GET_REGIONS = 0xc5001080,
  MW_IA_GET_REGIONS2 = 0xc5001083,
  MW_IA_SET_REGIONS = 0xc5001086,
  MW_IA_SET_REGIONS2 = 0xc5001087,
  MW_IA_EIS_CMD = 0xc5001090,
  MW_IA_GET_EIS_STATE = 0xc5001091,
  MW_IA_EIS_SET = 0xc5001092,
  MW_IA_EIS_SET_MODE = 0xc5001093,
  MW_IA_SET_VIN_STATE = 0xc50010a2,
  MW_IA_SET_WB_GAIN = 0xc50010a3,
  MW_IA_GET_WB_GAIN = 0xc50010a4,
  IMG_ALGO_EXPOSURE_QUERY = 0xc50010a5,
  MW_IA_SET_GLOBAL_DGAIN = 0xc50010a6,
  MW_IA_GET_GLOBAL_DGAIN = 0xc50010a7,
  MW_IA_SET_AAA_STAT_ENABLE = 0xc50010b0,
  MW_IA_GET_AAA_STAT = 0xc50010b1,
  MW_IA_GET_AE_TILES = 0xc50010b2,
  MW_IA_GET_AWB_TILES = 0xc50010b3,
  MW_IA_GET_AF_STAT = 0xc50010b4,
  MW_IA_GET_HISTOGRAM = 0xc50010b5,
  MW_IA_GET_RGB_HISTOGRAM = 0xc50010b6,
  MW_IA_EXPOSURE_REQUEST = 0xc50010d0,
  MW_IA_GET_STILL_AAA_STATE = 0xc50010d2,
  MW_IA_SET_STILL_AAA_STATE = 0xc50010d3,
  MW_IA_GET_LUMA_INDEX = 0xc50010d4,
  MW_IA_GET_AWB_VALUE = 0xc50010d5,
  MW_IA_GET_LV = 0xc50010d6,
  MW_IA_GET_FRAME_TIME = 0xc50010d7,
  MW_IA_INIT_AAA = 0xc5001e01,
  MW_IA_GET_ADJ_PARAMS = 0xc5001e02,
  MW_IA_GET_HISO_THRESHOLD = 0xc5001e03,
  MW_IA_CLEAR_STILL_FLAGS = 0xc5001e04,
  MW_IA_STILL_AE_STEP = 0xc5001e05,  /* request byte, status byte */
  MW_IA_STILL_AWB_STEP = 0xc5001e06, /* request byte, status byte */
  MW_IA_STILL_AF_STEP = 0xc5001e07,  /* request byte, status byte */
  MW_IA_ADJ_TARGETS = 0xc5001e08,    /* adj_algo_rec */
  MW_IA_ADJ_CONTROL = 0xc5001e09,    /* adj_algo_rec */
  MW_IA_ADJ_STILL = 0xc5001e0a,      /* adj_algo_rec */
  MW_IA_GET_CAPTURE_WORD = 0xc5001e0b,
  MW_IA_GET_AE_LIMITS = 0xc5001e0c,
  MW_IA_SET_AE_LIMITS = 0xc5001e0d,
  MW_IA_GET_ADJ_VERSION = 0xc5001e0f,
  MW_IA_GET_FLASH_CAL = 0xc5001e10,
  MW_IA_SET_PREFLASH_INFO = 0xc5001e11,
  MW_IA_SET_USER_WORD = 0xc5001e12, /* the word */
  MW_IA_GET_USER_WORD = 0xc5001e13, /* u32 out */
  MW_IA_WB_CALIBRATION = 0xc5001f00,
};

/* Parameter identifiers of the set and get operations. */
enum : uint32_t {
  IMG_ALGO_PARAM_DZ_SET = 0xc5002001,
  IMG_ALGO_PARAM_ISO_OVERRIDE = 0xc5002002,
  IMG_ALGO_PARAM_DZ_GET = 0xc5002003,
};

/* Bits of the enable flag: the Image Algo Task runs while both are set. */
enum : uint32_t {
  IMG_ALGO_FLAG_ENABLE = 0x01,
  IMG_ALGO_FLAG_VALID = 0x02,
};

/* Arguments of the AAA init callback. */
enum : uint32_t {
  IMG_AAA_INIT_ALL = 0,
  IMG_AAA_INIT_AE = 1,
  IMG_AAA_INIT_AWB = 2,
  IMG_AAA_INIT_ADJ = 4,
};

/* Positions of the algorithm callbacks (MW_IA_REG_ALGO_CBS). */
enum {
  IMG_CB_AAA_INIT = 0,
  IMG_CB_STILL_AAA = 1,
  IMG_CB_EIS_A = 2,
  IMG_CB_EIS_B = 3,
  IMG_CB_SPARE_A = 4,
  IMG_CB_SPARE_B = 5,
  IMG_CB_VIN_MSG = 6,
  IMG_CB_COUNT = 7,
};

typedef int (*img_algo_cb)(mw_arg a, mw_arg b, mw_arg c);

enum { IMG_WARP_PIPES = 2, IMG_WARP_BYTES = 64 };

/* A pipe's warp record: 64 bytes of warp data and one word. */
struct img_warp_rec {
  uint8_t data[IMG_WARP_BYTES];
  uint32_t word;
};

/* The command entry of a module the manager passes a command on to
 * (operation, record): the FPN buffers, the vignette compensation, the warp
 * calibration. */
typedef int (*img_algo_peer_cmd)(mw_arg op, mw_arg rec);

/* The manager context. */
struct img_algo_ctx_t {
  uint8_t inited;
  uint8_t enabled;
  uint8_t vin_valid;
  uint8_t second_valid;
  uint8_t still_done; /* 1 when the still 3A of a photograph has finished */
  int enable_flag;    /* kernel event flag of IMG_ALGO_FLAG_* */
  int mutex;          /* guards the enabled mark */
  img_algo_cb cb[IMG_CB_COUNT];
  img_algo_cb vin_change_cb, vin_invalid_cb, vin_valid_cb, still_done_cb;
  img_warp_rec warp_a[IMG_WARP_PIPES]; /* record A of each pipe */
  img_warp_rec warp_b[IMG_WARP_PIPES]; /* record B of each pipe */
  uint32_t warp_hscale[IMG_WARP_PIPES];
  uint16_t warp_grid_w[IMG_WARP_PIPES], warp_grid_h[IMG_WARP_PIPES];
  uint32_t capture_word;
  uint32_t vin_state;
  /* The VIN status record of the last VIN change; its mode field is the
   * camera mode (img_algo_camera_mode). */
  img_sensor_mode_info_t vin_status;
  int32_t iso_override; /* -1: none */
  /* The modules the manager forwards to; NULL while the firmware has none
   * (their codes are then answered as not handled). */
  const MW_MODULE* dzoom_ops; /* digital zoom: function operation with MW_IA_DZ_* */
  const MW_MODULE* eis;       /* stabiliser: function operation with 0x110xx codes */
  img_algo_peer_cmd fpn_cmd, vignette_cmd, warp_cal_cmd;
  uint8_t hrzoom_index; /* the digital zoom's HR-zoom index at the last VIN change */
};

extern img_algo_ctx_t img_algo_ctx;
/* The camera mode: the mode of the video input's status at its last change
 * (11 and 12 are the high-frame-rate modes). The application's image-mode
 * requests (MW_IA_SET_CAMERA_MODE) change the image mode, not this. */
inline uint8_t img_algo_camera_mode() { return static_cast<uint8_t>(img_algo_ctx.vin_status.mode); }
/* The module's operations table (register it with 0xb000112f). */
extern const MW_MODULE img_algo_module;

/* Operations of the module table. */
int img_algo_init();
int img_algo_enable();
int img_algo_disable();
int img_algo_set(mw_arg handle, mw_arg id, mw_arg value);
int img_algo_get(mw_arg handle, mw_arg id, mw_arg out);
int img_algo_func(uint32_t cmd, mw_arg p1, mw_arg p2);
int img_algo_status(void* arg);

/* The stabiliser module (its {init, enable, disable, -, -, command
 * entry, -} table), registered at start-up before the manager's init,
 * which points the stabiliser slot at it and runs its init. Without one
 * the slot stays empty and the stabiliser codes are not handled. */
void img_algo_register_eis(const MW_MODULE* m);
/* The lens calibration's entry for MW_IA_LENS_CAL_CMD (type, request),
 * kept across the manager's start; NULL: the code is not handled. */
void img_algo_register_lens_cal(img_algo_peer_cmd fn);
/* The warp calibration's entry for MW_IA_WARP_CAL_CMD, put into the
 * context at each start of the manager. */
void img_algo_register_warp_cal(img_algo_peer_cmd fn);
/* The mechanical-shutter calibration's step for MW_IA_MSHUTTER_STEP. */
void img_algo_register_mshutter(img_algo_peer_cmd fn);
/* The 3A sub-module's value: the digital-zoom module's status (function
 * 0x10006) into the record, then the sensor-image manager's zoom factor
 * (0xb60010e7) into its second word. The module's result (-1 without one
 * or a record). */
int aaa_query_module_value(uint32_t* record);

/* Calls the AAA init callback with `which` (when one is installed). */
void img_algo_aaa_init(uint32_t which);

/* Back to power-on: context, store and modes zeroed (no kernel objects),
 * ISO override -1. For start-up and tests. */
void img_algo_reset();
