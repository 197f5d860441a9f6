// The display module (middleware module 0xb7, d1_*): the two video output
// channels (0 DISP_DCHAN, the LCD; 1 DISP_FCHAN, TV and HDMI), their
// configured output key, the OSD and video layers, the OSD frame buffers
// and colour tables, the windows of each output mode and the listeners
// told before and after every change. Reached through QMV_display_cmd
// (code, channel or record, record) once registered with the system
// command 0xb000112a; d1_module is the operations table.
//
// Contexts: task context; the state is changed under the display mutex,
// listener calls, DSP waits and video-output programming run outside it.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

enum : uint32_t {
  DISP_DCHAN = 0,
  DISP_FCHAN = 1,
  D1_CHANNELS = 2,
  D1_SINGLE_MAX = 64,
  D1_MULTI_MAX = 32,
  D1_MULTI_WINDOWS = 32,
  D1_LISTENERS = 10,
  D1_CTAB_BYTES = 3072,
  D1_OSD_FMT_PALETTE = 15,  // the 8-bit palette format
  D1_LAYER_OSD = 0x1,
  D1_LAYER_VIDEO = 0x2,
  D1_LAYER_OUTPUT = 0x10,  // disable: the whole output; check: output enabled
  D1_DEVICE_NONE = 0xff,
  D1_KEY_ANY = 0xfe,
  D1_CENTRED = 10000,  // x = y = 10000 in a video window
};

// Commands of QMV_display_cmd.
enum : uint32_t {
  D1_CMD_SET_FLAG = 0xb7001007,
  D1_CMD_CHECK_VOUT = 0xb7001008,
  D1_CMD_POLICY = 0xb7001009,
  D1_CMD_CONFIG_DEVICE = 0xb700100a,
  D1_CMD_ENABLE_LAYER = 0xb700100b,
  D1_CMD_DISABLE_LAYER = 0xb700100c,
  D1_CMD_SET_CTAB = 0xb700100d,
  D1_CMD_FILL_OSD = 0xb700100e,
  D1_CMD_SWAP_OSD = 0xb700100f,
  D1_CMD_SIZE_OSD = 0xb7001010,
  D1_CMD_SET_SINGLE = 0xb7001011,
  D1_CMD_CLR_SINGLE = 0xb7001012,
  D1_CMD_SET_MULTI = 0xb7001013,
  D1_CMD_CLR_MULTI = 0xb7001014,
  D1_CMD_DEV_ASPECT = 0xb7001015,
  D1_CMD_STOP_DEVICE = 0xb7001016,
  D1_CMD_HDMI_CHECK = 0xb7001017,
  D1_CMD_OSD_LEVEL = 0xb7001018,
  D1_CMD_ROTATION = 0xb7001019,
  D1_CMD_LISTEN = 0xb700101b,
  D1_CMD_UNLISTEN = 0xb700101c,
  D1_CMD_GET_CHANNEL = 0xb700101d,
  D1_CMD_OSD_FOLLOW_SCAN = 0xb700101e,
  D1_CMD_OSD_UPDATE = 0xb700101f,
  D1_CMD_OSD_AREA_WINDOW = 0xb7001020,
  D1_CMD_OSD_AREA = 0xb7001021,
  D1_CMD_OUTPUT_MODE = 0xb7001022,
  D1_CMD_VIDEO_SIZE = 0xb7001024,
  D1_CMD_SHOWS = 0xb7001025,
  D1_CMD_GET_OSD_BUF = 0xb7001027,
  D1_CMD_GET_OSD_ADDR = 0xb7001028,
  D1_CMD_GET_FLAG = 0xb7001029,
  D1_CMD_COLOUR_SET = 0xb700102a,
  D1_CMD_TV_SYSTEM = 0xb700102b,
  D1_CMD_OSD_FORMAT = 0xb700102c,
  D1_CMD_GET_WINDOW = 0xb700102d,
  D1_CMD_3D_MODE = 0xb700102e,
  D1_CMD_VIDEO_CENTRED = 0xb700102f,
  D1_CMD_VIDEO_CLEAR = 0xb7001030,
};

// Parameters (set / get).
enum : uint32_t {
  D1_PARAM_DOUBLE_BUFFER = 0xb7002001,
  D1_PARAM_STORED = 0xb7002002,
  D1_PARAM_BUF_IN_USE = 0xb7002003,
  D1_PARAM_HDMI_CHECKS = 0xb7002004,
  D1_PARAM_ZOOM = 0xb7002005,
};

struct D1_KEY {
  uint32_t device;  // 0 LCD, 1 and 3 TV, 2 HDMI, 0xff none; 0xfe in a key: any
  uint32_t mode;    // bits 0-14 the output mode number
  uint32_t aspect;  // 0 in a key: any
  uint32_t fourth;  // 0xfe in a key: any
};

struct D1_WINDOW {
  int32_t x, y, width, height;
};

struct D1_CHANNEL {
  D1_KEY key;
  uint16_t act_width, act_height;
  uint16_t osd_width, osd_height, osd_x, osd_y;      // the OSD area shown
  uint8_t osd_format, frame_rate, scan, osd_update;  // scan 1 interlaced, 2 progressive
  uint16_t layers;                                   // D1_LAYER_OSD | D1_LAYER_VIDEO
  uint8_t enabled, osd_bpp;
  D1_WINDOW win[3];  // 0 the OSD window, 1, 2 the video window
  D1_WINDOW multi[D1_MULTI_WINDOWS];
  uint32_t multi_count;
  uint32_t out_mode, rotation, osd_colour_format;
  float pixel_aspect;
  uint32_t in_3d, out_3d, type_3d;
};

struct D1_OSD_BUF {
  uint32_t width, height, pitch;
  uint32_t alloc_size;
  uint32_t in_use;  // 0 none, 1 first, 2 second
  uint32_t fill;
  uint32_t clear_pending;
  uint32_t first_offset;
  uint32_t zoom_x, zoom_y, off_x, off_y;
  void* raw;
  uint8_t* buf1;
  uint8_t* buf2;
  uint32_t level;        // 0-15
  const uint8_t* rgb;    // 256 RGB triplets (the source of the colour table)
  const uint8_t* alpha;  // 256 4-bit alpha values
  uint8_t* ctab;         // {Y, Cb, Cr} per index (D1_CTAB_BYTES)
};

// The record of D1_CMD_SET_CTAB: whole table for index 0x100 or more.
struct D1_CTAB_REQ {
  const uint8_t* rgb;
  const uint8_t* alpha;
  uint32_t index;
};

struct D1_SIZE {
  uint32_t width, height;
};

struct D1_AREA {
  uint32_t width, height, dx, dy;
};

struct D1_SCENE {
  D1_KEY key;
  uint32_t type;  // 0-2
  D1_WINDOW win;
  uint32_t reason_flag;
};

struct D1_SCENE_CLR {
  D1_KEY key;
  uint32_t type;
  uint32_t reason_flag;
};

struct D1_MULTI {
  D1_KEY key;
  uint32_t count;
  const D1_WINDOW* windows;
};

struct D1_WINDOW_REQ {
  uint32_t type;
  D1_WINDOW* out;
};

struct D1_VIDEO_SIZE_REQ {
  D1_KEY key;
  uint32_t width, height;
};

// The record handed to listener functions.
struct D1_EVENT {
  uint32_t channel;
  uint32_t reason;
  D1_CHANNEL record;
};

typedef int (*d1_listener_fn)(const D1_EVENT* ev);

// A listener (owned by the registrant).
struct D1_LISTENER {
  d1_listener_fn fn1;  // events 2 and 4
  uint32_t en_2, en_4;
  d1_listener_fn fn2;  // events 3 and 5, for the listener id given
  uint32_t en_3, en_5;
  d1_listener_fn fn3;  // events 6 and 8
  uint32_t en_6, en_8;
  d1_listener_fn fn4;  // events 7 and 9
  uint32_t en_7, en_9;
  uint32_t id;
};

int d1_init();
int d1_cmd(uint32_t code, mw_arg p1, mw_arg p2);
int d1_set(mw_arg handle, mw_arg code, mw_arg value);
int d1_get(mw_arg handle, mw_arg code, mw_arg out);
int d1_check_vout_state(uint32_t ch, uint32_t layer);
int d1_set_single_scene(const D1_SCENE* s);
int d1_clr_single_scene(const D1_SCENE_CLR* s);
// The channel's 3D input and output modes (D1_CMD_3D_MODE): the 3D type
// they give (0 2D, 3 side by side, 4 row-interleaved, 5), stored with them;
// a type that shares nothing with the old one configures a channel that
// shows something again. The type, or -1 for a bad channel or mode.
int d1_set_3d_mode(uint32_t ch, uint32_t in_3d, uint32_t out_3d);
// The screen rotation of a channel (0-6, as 0xb7001019 sets it): kept and
// programmed when the chip's rotation table allows the mode on the
// channel's device, else an error line and -1 (a rotation of the second
// channel is warned about first). 0, or -1 for a bad channel or mode.
int disp_set_rotation(uint32_t ch, uint32_t mode);
// The colour-space conversion of a channel's output from a ten-word record:
// a first word of D1_CSC_USER takes the user matrix of the words after it
// (words 1-6 the coefficient pairs and offsets, 7-9 the clamps, as
// 0xb700102a loads them); any other first word, from << 16 | to, asks for
// the converter's predefined conversion between the colour spaces
// D1_CS_* on the channel's device: YCbCr (BT.601 or BT.709) to RGB on the
// LCD and HDMI, a space to itself on every device. 0, or -1 for a bad
// channel, no record or no such conversion on the device (a line says
// which).
enum { D1_CS_YCC601 = 0, D1_CS_YCC709 = 1, D1_CS_RGB = 2 };
#define D1_CSC_USER 0x00ffffffu
int vout_csc_set(uint32_t ch, const uint32_t* rec);
extern const MW_MODULE d1_module;

// The module state back to its power-on state (tests, a fresh boot).
void d1_reset();
