// The YUV image device: the image manager that serves when the video input
// is an external YUV source (module byte 0xb6, registered as the YUV image
// manager and reached through QMV_yuv_img_cmd). It keeps the selected input
// mode, initialises the external device through the device layer's hook
// table, publishes the mode's geometry to the video input and ties the YUV
// signal monitor to the device. Log tag TSRA_YUVIMG.
//
// Contexts: task context; the mode, parameter and monitor words are read
// and written under the device's mutex.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

enum : uint32_t {
  YUVIMG_CMD_INIT_MODE = 0xb600101a,  // {u32 mode code, u32 input parameter}
  YUVIMG_CMD_ATTACH = 0xb6001120,     // monitor handle
  YUVIMG_CMD_MONITOR = 0xb6001121,    // 0 invalidate, 1 nothing, 2 validate
  YUVIMG_CMD_CLEAR_MODE = 0xb6001122,
  YUVIMG_CMD_GET_MODE = 0xb6001123,   // u32*
  YUVIMG_CMD_GET_PARAM = 0xb6001124,  // u32*
  YUVIMG_CMD_GET_INFO = 0xb6001125,   // YUVIMG_INFO*
  YUVIMG_NONE = 0xff,
  YUVIMG_MODES = 32,
  YUVIMG_ENTRY_BYTES = 22,
  YUVIMG_MODE_BASE = 100,
  // Commands and parameters of the YUV signal monitor.
  YUVMON_SET_PARAM = 0xb1001002,  // {code, value}
  YUVMON_VALIDATE = 0xb1001006,
  YUVMON_INVALIDATE = 0xb1001007,
  YUVMON_PARAM_MODE = 0xb1002005,
  YUVMON_PARAM_INPUT = 0xb1002006,
};

typedef struct yuvimg_cb {
  int16_t mutex;
  int16_t flag;
  uint16_t initialised;
  uint16_t active;
  uint32_t mode;     // index into the device's mode table (0xff = none)
  uint32_t param;    // the input type the monitor watches
  uint32_t monitor;  // handle of the attached monitor (0xff = none)
} YUVIMG_CB;

// The device information of the current mode.
typedef struct yuvimg_info {
  uint8_t dsp_mode;  // entry byte 0 (handed to the DSP interface)
  uint8_t b2, b3;
  uint8_t unused[5];
  uint16_t w4;
  uint8_t zero;
  uint16_t size[3][2];  // entry u16 at 14 and 16, three times
  uint16_t vin0, vin1;  // video-input parameters 0 and 1 (entry u16 at 18 and 20)
  uint32_t zero2;
} YUVIMG_INFO;

// The monitor's parameter record of YUVMON_SET_PARAM.
typedef struct yuvmon_param {
  uint32_t code, value;
} YUVMON_PARAM;

int yuvimg_init(void);
int yuvimg_start(void);
int yuvimg_stop(void);
int yuvimg_cmd(uint32_t code, mw_arg handle, mw_arg param);
extern const MW_MODULE yuvimg_module;
const YUVIMG_CB* yuvimg_state(void);
void yuvimg_reset(void);
