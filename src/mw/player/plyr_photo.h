// The photo player (log tag PLYR_PHOTO): the photo pipe kind's record, its
// controller (transitions, queued commands, func commands) and its demux
// handler. It shows one JPEG picture on the two video outputs (output 0
// the LCD, output 1 the TV or HDMI): the picture's coded data is read once
// per file through the EXIF demultiplexer into one IAV bitstream object,
// decoded by the DSP's JPEG decoder and placed on each enabled output by
// the DSP's rescale command; zoom and pan, the fly zoom, rotation, the
// cross fade, the picture-in-picture navigator, post-processing hooks, the
// freeze for still capture and output changes decode again from that
// object.
//
// Transitions and queued commands run in the "Player FLOW CTRL Manager"
// task under the player lock (flag bit 0x1), the demux request in the
// "Player DeMux Manager" task under bit 0x2 (completion bit 0x1000000),
// func commands in the caller's task (bit 0x40 guards the decode state).
//
// The application reaches it through QMV_player_cmd with the codes below
// and the pipe's instance; the parameter blocks of the queued commands
// come from the player's message pool (0xc0001007) and are given back by
// the player.
#pragma once

#include <cstdint>

#include "src/iav/dsp/dsp_cmd.h"
#include "src/mwcore/mw_types.h"
#include "src/mw/formats/exif/exif_image.h"
#include "src/mw/player/plyr.h"

// ---- command codes of the photo kind ----------------------------------------------
enum : uint32_t {
  // Func commands (caller's task).
  PLYR_PHOTO_WAIT_VOUT = 0xc0001200,
  PLYR_PHOTO_PAN_CHECK = 0xc0001202,  // {x, y}: the decode state must be 4
  PLYR_PHOTO_ASPECT = 0xc0001204,     // display aspect in 1/256
  PLYR_PHOTO_PIPE_STATE = 0xc0001208,
  PLYR_PHOTO_STATE = 0xc0001209,  // the decode state
  PLYR_PHOTO_PIP_ENABLE = 0xc000120d,
  PLYR_PHOTO_PIP_POSITION = 0xc000120e,  // 1 top left, 2 far corner, else centred
  PLYR_PHOTO_WINDOW = 0xc000120f,        // the 32-byte window record
  PLYR_PHOTO_POSTPROC_REG = 0xc0001212,
  PLYR_PHOTO_POSTPROC_ON = 0xc0001213,
  PLYR_PHOTO_POSTPROC_OFF = 0xc0001214,
  PLYR_PHOTO_ABORT = 0xc0001217,
  PLYR_PHOTO_IAV_BUDGET = 0xc000121c,  // {maximum, reserve flag, minimum}
  PLYR_PHOTO_VOUT_CHANGE_A = 0xc000121d,
  PLYR_PHOTO_VOUT_CHANGE_B = 0xc000121e,
  PLYR_PHOTO_FREEZE = 0xc0001220,
  PLYR_PHOTO_THAW = 0xc0001221,
  PLYR_PHOTO_CAPTURE_INFO = 0xc0001222,  // fills a plyr_photo_capture_t
  PLYR_PHOTO_PIP_FRAME = 0xc0001223,     // frame on, colour 1, colour 2, thickness (MSB first)
  PLYR_PHOTO_PIP_SIZE = 0xc0001226,      // output << 28 | width << 12 | height
  PLYR_PHOTO_ALIGN = 0xc0001229,
  PLYR_PHOTO_KEEP_ASPECT = 0xc000122a,
  PLYR_PHOTO_LAYOUT = 0xc000122b,     // {count, width << 16 | height, value}
  PLYR_PHOTO_PIP_BUF = 0xc0001237,    // {output, address}
  PLYR_PHOTO_SCENE_WIN = 0xc0001239,  // {selector byte, count, width, height}
  // Queued commands (FLOW CTRL Manager).
  PLYR_PHOTO_OPEN = 0xc000142e,      // plyr_photo_open_blk_t
  PLYR_PHOTO_PAN_ZOOM = 0xc000142f,  // {x << 16 | y, zoom}
  PLYR_PHOTO_CROSS = 0xc0001430,     // {alpha, duration ms}
  PLYR_PHOTO_CROSS_OFF = 0xc0001431,
  PLYR_PHOTO_ROTATE = 0xc0001432,  // rotation code
  PLYR_PHOTO_STOP = 0xc0001433,
  PLYR_PHOTO_OPEN_DISP = 0xc0001438,  // plyr_photo_open_blk_t + display record
  // Demux requests.
  PLYR_PHOTO_DMX_READ = 0xc000180f,  // {name, part selector, format index, 0}
  // Parameter (set).
  PLYR_PARAM_EVEN_CENTRE = 0xc0002107,
};

// Messages of the photo player (MW_MSG, both parameters 0).
enum : uint32_t {
  PLYR_MSG_PHOTO_OPENED = 0xc000000a,
  PLYR_MSG_PHOTO_DMX_FAIL = 0xc000000b,
  PLYR_MSG_PHOTO_ZOOMED = 0xc000000c,
  PLYR_MSG_PHOTO_PIP = 0xc000000d,
  PLYR_MSG_PHOTO_ABORTED = 0xc0000010,
  PLYR_MSG_PHOTO_FLOWN = 0xc0000011,
};

// Decode states.
enum : int32_t {
  PLYR_PH_IDLE = 0,
  PLYR_PH_PLAY = 1,
  PLYR_PH_DECODING = 2,
  PLYR_PH_DMX_FAIL = 3,
  PLYR_PH_SHOWN = 4,
  PLYR_PH_ABORTED = 5,
  PLYR_PH_ZOOMING = 6,
  PLYR_PH_FROZEN = 8,
};

// Part selectors (bits 24-27 of the open mode, as a word).
enum : uint32_t {
  PLYR_PH_PART_MAIN = 0,
  PLYR_PH_PART_SCREEN = 0x1000000,
  PLYR_PH_PART_THUMB = 0x2000000,
};

enum : uint32_t {
  PLYR_PHOTO_PIPES = 4,
  PLYR_PHOTO_POSTPROCS = 5,
  PLYR_PHOTO_DESCS = 0x400,
  PLYR_PHOTO_MIN_BUDGET = 0x80000,
  PLYR_PHOTO_RESERVE = 0xc0000,
};

// The open block (seven words, as the application playback layer sends
// it): the bus address of a UTF-16 name copy from the message pool, the
// open mode, the file stream object twice, the file stream id, the format
// index of the EXIF demultiplexer and the media type. 0xc0001438 adds the
// bus address of a display record plyr_photo_disp_t.
struct plyr_photo_open_blk_t {
  uint32_t name;
  uint32_t mode;  // bits 0-11 zoom %, 12-15 rotation, 24-27 part, 28-31 output-0 orientation
  uint32_t stream_a, stream_b;
  uint32_t stream;
  uint32_t format;
  uint32_t media;
  uint32_t disp;  // 0xc0001438 only
};

// A display record: mode byte 0 is a fly zoom to (x, y) at zoom / 10 %,
// any other mode opens centred on (x, y) at zoom %.
struct plyr_photo_disp_t {
  uint8_t mode;
  uint8_t pad[3];
  int32_t x, y, zoom;
};

// A post-processing implementation: called after a decode in mode 1 with
// the description of the decoded picture; 0 or negative.
struct plyr_photo_pic_t {
  uint32_t format;  // 0x21
  struct {
    uint32_t y, uv, pitch, width, height;
  } out[2], src;
};
struct plyr_photo_postproc_t {
  int (*run)(const plyr_photo_pic_t* pic);
};

// The capture record of 0xc0001222.
struct plyr_photo_capture_t {
  uint32_t kind;  // 1
  uint32_t width, height;
  uint32_t thumb_w, thumb_h, thumb_off_x, thumb_off_y;
  uint8_t fill[3];  // 0, 0x80, 0x80
  const char16_t* name;
  uint32_t zero;
  const void* extra;
  uint32_t last;  // 0x7fffffff
};

struct plyr_photo_rs_t {
  uint16_t x_off, y_off, width, height;
  uint32_t sx, sy;  // 16.16 output pixels per picture pixel
};

// The photo pipe record.
struct plyr_photo_t {
  // Pipe fields.
  uint32_t instance;
  uint8_t initialised;
  int16_t mutex;
  const void* ctrl;
  const void* dmx;
  // Controller.
  uint8_t pipe_state;
  int32_t state;  // decode state (flag bit 0x40)
  int32_t change_count;
  int32_t reopen;
  int32_t present;
  uint32_t budget_max;
  uint8_t budget_reserve;
  uint32_t budget_min;
  int32_t obj;
  uint32_t obj_size, obj_descs;
  int32_t pic_w, pic_h;
  int32_t cx, cy;
  int32_t zoom;
  uint32_t pic_mode;
  char16_t name[64];
  uint32_t aspect;
  uint32_t cross_wait;
  uint16_t vout_en[2];
  uint32_t pip_enable, pip_position;
  uint32_t pip_y[2], pip_uv[2];
  uint32_t pip_w[2], pip_h[2];
  uint32_t window[8];
  uint32_t out_w[2], out_h[2];  // each output's active area
  uint8_t out_rate[2];          // each output's frame rate code
  uint16_t out_aspect[2];       // each output's own aspect code (0x1009 16:9, 0x403 4:3, ...)
  float out_pixel[2];           // each output's pixel width / height (1 for square pixels)
  uint32_t alpha, alpha_step, frames;
  uint8_t fill[3];
  uint8_t rot[2];  // rotation of output 0 and output 1
  dsp_rescale_postproc_rec rescale;
  plyr_photo_rs_t rs[2];
  plyr_photo_open_blk_t open;
  plyr_photo_disp_t disp;
  uint32_t part;
  uint32_t rotation;  // rotation code (bits 12-15 meaningful)
  uint32_t orient0;   // output-0 orientation 0..3
  uint32_t format;
  uint32_t postproc_on[PLYR_PHOTO_POSTPROCS];
  const plyr_photo_postproc_t* postproc[PLYR_PHOTO_POSTPROCS];
  uint32_t dec_mode;
  uint8_t frame[4];  // navigator: on, colour 1, colour 2, thickness
  uint8_t align_on;
  uint8_t align[2];
  uint8_t keep_aspect;
  uint8_t even_centre;
  uint8_t layout_count, layout_index;
  uint32_t layout_value;
  uint16_t layout_w, layout_h;
  uint32_t clock[3];
  // The two scene windows of the multi-scene set-up (0xc0001239): the
  // first scene and the second, each {picture count, width, height}.
  uint32_t scene_win[2][3];
  // The image context of the file (the EXIF demultiplexer's media record).
  exif_image_t image;
  uint32_t abort;
  // The coded data in the bitstream object: [start, end) and whether the
  // DSP has decoded it already (a redisplay then only rescales).
  uint32_t data_start, data_end;
  uint8_t decoded;
  char rom_drive;  // drive letter of card-manager slot 25 (0 none)
  // Demux state (DeMux Manager).
  int16_t dmx_mutex;
  uint32_t generation, adopted;
  plyr_photo_t* self;
};

extern const PLYR_PIPE_OPS plyr_photo_pipe_ops;

int mw_plyr_photo_init(uint32_t instance);
plyr_photo_t* plyr_photo_rec(int handle);

// ---- controller (plyr_photo.cpp) ----
void plyr_photo_pbmgr_init(plyr_photo_t* p);
int plyr_photo_flow(uint32_t code, uint32_t param, plyr_photo_t* p);
int plyr_photo_func(uint32_t code, mw_arg param, plyr_photo_t* p);
int32_t plyr_photo_state(plyr_photo_t* p);
void plyr_photo_set_state(plyr_photo_t* p, int32_t s);
// Creates the bitstream object by the IAV budget (-1 when it cannot be sized).
int plyr_photo_create_obj(plyr_photo_t* p);
void plyr_photo_release_obj(plyr_photo_t* p);
// The demux handler (DeMux Manager task).
int plyr_photo_demux_init(plyr_photo_t* p);
int plyr_photo_demux_handler(uint32_t code, uint32_t arg, plyr_photo_t* p);
// A new photo demux generation (under the DeMux Manager's lock, then 17 ms)
// and its adoption by the DeMux Manager (posted, completion awaited).
int plyr_photo_demux_new_generation(plyr_photo_t* p);
int plyr_photo_demux_sync(plyr_photo_t* p);

// ---- display, decode and effects (plyr_pdisp.cpp) ----
// The open proper: centre and zoom (all 0 for the default fit). 0, -1.
int plyr_photo_open(int32_t cx, int32_t cy, int32_t zoom, plyr_photo_t* p);
// Multi-scene and JPEG decode set-up, outputs enabled, event 1 awaited.
int plyr_photo_setup_decode(plyr_photo_t* p);
// The DSP's multi-scene set-up from the two stored scene windows: the
// first scene's pictures are the DSP's kept thumbnails, the second's its
// large ones (count below 256 in the byte field, else in the 16-bit one),
// each saved at its window's size. Sent only when a window holds pictures;
// the command carries no window position. 1 sent, 0 nothing to set up.
int plyr_photo_setup_scenes(const plyr_photo_t* p);
int plyr_photo_zoom(int32_t x, int32_t y, int32_t zoom, plyr_photo_t* p);
int plyr_photo_zoom_fly(int32_t x, int32_t y, int32_t zoom10, plyr_photo_t* p);
int plyr_photo_rotate(uint32_t code, plyr_photo_t* p);
int plyr_photo_cross(uint32_t alpha, uint32_t duration, plyr_photo_t* p);
int plyr_photo_vout_changed(plyr_photo_t* p);
// The redisplay at a pan position (0xc0001202).
int plyr_photo_redisplay(int32_t x, int32_t y, plyr_photo_t* p);
// A multi-picture layout (0xc000122b) of more than one cell: the decoded
// picture into the cell of the layout index on each enabled output (the
// first cell clears the outputs to the fill colour); 0 when a cell was
// drawn.
int plyr_photo_layout_cell(plyr_photo_t* p);
// Both outputs' rotations from the rotation code and the output-0
// orientation.
void plyr_photo_rotations(plyr_photo_t* p);
// The geometry of one output into rs[ch] (the pan centre kept inside the
// picture). 0, -1 for an output without size.
int plyr_photo_geometry(uint32_t ch, plyr_photo_t* p);
void plyr_photo_send_rescale(plyr_photo_t* p);
// Decodes from the loaded data (step 10 of the open): 0, -1 on a decode
// that never came.
int plyr_photo_decode(plyr_photo_t* p);
// The navigator of each enabled output with PIP buffers.
int plyr_photo_draw_pip(plyr_photo_t* p);
// Frames of a cross fade of duration ms at output frame rate code.
uint32_t plyr_photo_cross_frames(uint32_t duration, uint32_t rate_code);
// Reads both outputs' enable state and geometry from the display module.
void plyr_photo_read_vouts(plyr_photo_t* p);

void plyr_photo_reset();
