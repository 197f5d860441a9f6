// The graphics module (middleware module 0xB5): the OSD of its two
// channels (graphics channel 0 draws display channel 1, the FCHAN;
// graphics channel 1 display channel 0, the DCHAN), the GUI objects drawn
// on them, the resources, the drawing code and the graphic blending
// buffer. Reached through gfx_func (the registry's command entry) with
// the gui_cmd codes 0xB5001101-0xB500112A once registered with the system
// command 0xB000112D and gfx_module; the GUI_* calls wrap it.
//
// Changes to objects only mark rectangles dirty; GUI_Flush (sent by the
// application main loop after every message) redraws the dirty parts into
// each channel's OSD buffer, flips double buffers and keeps both equal.
//
// Contexts: the application task; no lock of its own (callers serialise).
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/ui/gdraw.h"
#include "src/ui/gobj.h"

// gui_cmd codes.
enum gui_cmd : uint32_t {
  GUI_CMD_LOAD_RESOURCES = 0xB5001101,
  GUI_CMD_SET_LAYOUTS = 0xB5001102,
  GUI_CMD_SET_LANGUAGE = 0xB5001103,
  GUI_CMD_SET_FONT_HEIGHT = 0xB5001104,
  GUI_CMD_SET_LAYOUT = 0xB5001105,
  GUI_CMD_SHOW = 0xB5001106,
  GUI_CMD_HIDE = 0xB5001107,
  GUI_CMD_SET_POSITION = 0xB5001108,
  GUI_CMD_SET_SIZE = 0xB5001109,
  GUI_CMD_SET_STRING = 0xB500110A,
  GUI_CMD_SET_DYNAMIC_STRING = 0xB500110B,
  GUI_CMD_SET_BITMAP = 0xB500110C,
  GUI_CMD_SET_COLOR = 0xB5001113,
  GUI_CMD_CLEAR_ALL = 0xB5001114,
  GUI_CMD_LAYER_HIDE = 0xB5001115,
  GUI_CMD_LAYER_SHOW = 0xB5001116,
  GUI_CMD_LAYER_CLEAR = 0xB5001117,
  GUI_CMD_HIT_TEST = 0xB5001118,
  GUI_CMD_FLUSH = 0xB5001119,
  GUI_CMD_SET_CLEAR_COLOR = 0xB500111A,
  GUI_CMD_SET_TRANSPARENT_COLOR = 0xB500111B,
  GUI_CMD_ENABLE_DOUBLE_BUFFER = 0xB500111C,
  GUI_CMD_DOUBLE_BUFFER = 0xB500111D,
  GUI_CMD_GET_STRING_WIDTH = 0xB500111E,
  GUI_CMD_SET_POSITION_DISPLAY = 0xB500111F,
  GUI_CMD_SET_SIZE_DISPLAY = 0xB5001120,
  GUI_CMD_SET_ALIGN = 0xB5001121,
  GUI_CMD_SET_EXTRA = 0xB5001122,
  GUI_CMD_SET_ROTATION = 0xB5001123,
  GUI_CMD_SAVE_OSD_BITMAP = 0xB5001124,
  GUI_CMD_BLEND_CONFIG = 0xB5001125,
  GUI_CMD_BLEND_INIT = 0xB5001126,
  GUI_CMD_BLEND_DRAW = 0xB5001127,
  GUI_CMD_GET_STRING = 0xB5001128,
  GUI_CMD_RESELECT_LAYOUT = 0xB5001129,
  GUI_CMD_TEXT_ENGINE = 0xB500112A,
};

// Module parameters.
enum : uint32_t {
  GFX_PARAM_DOUBLE_BUFFER = 0xB5002005,
  GFX_PARAM_RESOURCE_DIR = 0xB5002006,
  GFX_PARAM_OSD_MODE = 0xB5002007,
  GFX_PARAM_SW_WIDTH = 0xB5002009,
  GFX_PARAM_SW_HEIGHT = 0xB500200A,
  GFX_PARAM_COLOR_ORDER = 0xB500200B,
  GFX_PARAM_BLEND_BUFFER = 0xB500200D,
  GFX_PARAM_GDMA_THRESHOLD = 0xB500200E,
  GFX_PARAM_FLIP_WAITS = 0xB500200F,
  GFX_PARAM_RELEASE_PAGES = 0xB5002010,
};

enum : uint32_t {
  GFX_SURFACES = 8,
  GFX_NO_LAYER = 8,
  GFX_NO_POSITION = 0x80,
  GFX_SCALER_PRIORITY = 90,
  GFX_SAVED_LIST_IDS = 128,
};

// The record of GUI_CMD_LOAD_RESOURCES.
struct GFX_LOAD_REQ {
  uint32_t flags;   // 1 fonts, 2 strings, 4 bitmaps
  uint32_t source;  // GOBJ_SRC_*
  const void* mem;  // GOBJ_SRC_MEM: the GRES_MEM_* record of the one kind named
};

// Records of the object commands.
struct GFX_POS_REQ {
  uint32_t id;
  const uint16_t* xs;
  const uint16_t* ys;
};
struct GFX_POS_DISPLAY_REQ {
  uint32_t id;
  const uint16_t* xs;
  const uint16_t* ys;
  uint32_t display;
};
struct GFX_POINT {
  int32_t x, y;
};
struct GFX_DYN_STRING {
  uint32_t id;
  const uint16_t* text;
};
struct GFX_COLOR_REQ {
  uint32_t text, outline;
};

// The external text engine (command 0x2A).
struct GFX_TEXT_RECORD;
typedef int (*gfx_select_font_fn)(int32_t context, uint32_t height);
typedef int (*gfx_measure_fn)(int32_t context, const uint16_t* text, uint32_t height);
typedef int (*gfx_draw_string_fn)(const GOBJ* o, const GFX_TEXT_RECORD* r);
struct GFX_TEXT_ENGINE {
  gfx_select_font_fn select_font;
  gfx_measure_fn measure;
  gfx_draw_string_fn draw;
};
struct GFX_TEXT_RECORD {
  const uint16_t* text;
  uint8_t text_colour, outline;
  GSURF* target;
  const GRECT* clip;
};

// Per channel state.
struct GFX_CHANNEL {
  int32_t layout;  // -1 none
  const GOBJ_LAYOUT* objects;
  GLAYER layer[GOBJ_LAYERS];
  uint32_t dirty_layer, dirty_pos;
  uint32_t changes;
  GRECT dirty, received, flushed;
  uint32_t rotation, rotation_flushed;
  // 1 while all the channel has to draw comes from the other channel's
  // change of rotation (which leaves this channel's picture as it is).
  uint32_t other_rotation_only;
  uint32_t osd_layer_state;
  uint32_t disp_w, disp_h;  // the OSD size of the display
};

struct GFX_STATE {
  uint32_t initialised;
  int16_t saved[GOBJ_SAVED_LISTS][GFX_SAVED_LIST_IDS + 1];
  uint32_t layout_count;
  const GOBJ_LAYOUT* layouts;
  GFX_TEXT_ENGINE engine;
  int32_t engine_context;
  GSURF surf[GFX_SURFACES];
  GFX_CHANNEL ch[GOBJ_CHANNELS];
  uint8_t clear_colour, transparent;
  GSURF* target;
  GRECT clip;
  int32_t mirror;  // -1 each its own, 0 channel 1 shows channel 0's, 1 the reverse
  uint32_t running;
  uint32_t bmp_counter;
  uint32_t scaler_priority;
  uint32_t param2, param3, param4, param_c;
  uint32_t double_buffer, osd_mode, sw_width, sw_height, color_order, blend_buffer, gdma_threshold, flip_waits;
  uint32_t font_override;  // font height of a stamp being drawn (0: the layout's)
  // Objects that hold a load of their bitmap (release mark 3), per channel.
  uint8_t held[GOBJ_CHANNELS][GOBJ_MAX_OBJECTS / 8];
};
extern GFX_STATE gfx;

// Display channel of a graphics channel.
inline uint32_t gfx_disp_ch(uint32_t ch) { return ch == 0 ? 1u : 0u; }

extern const MW_MODULE gfx_module;
int gfx_init();
int gfx_cmd(uint32_t code, mw_arg arg, mw_arg argptr);

// Internal to the module: the channel's OSD for its layout, the flush.
int gfx_setup_channel_osd(uint32_t ch);
int gfx_flush();
int gfx_save_osd_bitmap(uint32_t ch);
// Copies rows of width bytes (graphics DMA from the threshold on).
int gutil_memcpy_p(const uint8_t* src, uint32_t src_pitch, uint8_t* dst, uint32_t dst_pitch, uint32_t width,
                   uint32_t height, uint32_t threshold);
// Font selection of a channel: its layout's default height and substitute.
void gfx_select_font(uint32_t ch);
uint32_t gfx_font_height(uint32_t ch);

// Module state back to its power-on state (tests, a fresh boot).
void gfx_reset();
