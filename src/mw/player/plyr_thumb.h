// The thumbnail player (log tags PLYR_THUMB, PLYR_THUMB_FUNC): the one
// thumbnail pipe's record, its controller and demux handler, and the
// helpers of the pipe kind (message entries, the request handshake with
// the DeMux Manager, the segment table of a split movie or play list, the
// aspect fit). It draws index pages: the thumbnails of the files in its
// list (the EXIF thumbnail of a photograph, a key frame of a movie) are
// decoded by the DSP into its picture store (the preload) and composed by
// the DSP's multi-scene unit into the video outputs at the rectangles of a
// layout request (slots with up to five key frames, in 1/10000 of the
// screen), which the application queues in a ring of 20 requests.
//
// Transitions and flow messages run in the "Player FLOW CTRL Manager" task
// under the player lock (flag bit 0x1), the demux handler in the "Player
// DeMux Manager" task under bit 0x2, the func commands in the caller's task
// (the file list and the ring under the pipe mutex, the decode status under
// bit 0x80).
#pragma once

#include <cstdint>

#include "kernel.h"

#include "src/mwcore/mw_types.h"
#include "src/mw/formats/exif/exif_image.h"
#include "src/mw/player/plyr.h"

struct fmt_movie_t;

// ---- command codes of the thumbnail kind ---------------------------------------------
enum : uint32_t {
  PLYR_THUMB_WAIT_VOUT = 0xc0001200,
  PLYR_THUMB_STATE = 0xc0001208,
  PLYR_THUMB_STATUS = 0xc0001209,  // the decode status
  PLYR_THUMB_WINDOWS = 0xc0001215,
  PLYR_THUMB_STOP_IMAGE = 0xc0001216,
  PLYR_THUMB_OPEN_FLAG = 0xc0001217,
  PLYR_THUMB_OPEN_IMAGE = 0xc0001218,
  PLYR_THUMB_BUDGET = 0xc000121c,  // {maximum, reserve flag 1, reserve flag 2, reserve bytes}
  PLYR_THUMB_VOUT_CHANGE_A = 0xc000121d,
  PLYR_THUMB_VOUT_CHANGE_B = 0xc000121e,
  PLYR_THUMB_REQUEST = 0xc000122e,  // plyr_thumb_req_t: second rectangles copied from the first
  PLYR_THUMB_CLEAR_DECODED = 0xc000122f,
  PLYR_THUMB_ADD_FILE = 0xc0001230,  // plyr_thumb_add_t
  PLYR_THUMB_LAYOUT_WORD = 0xc0001232,
  PLYR_THUMB_SET_WORD = 0xc0001234,
  PLYR_THUMB_REQUEST2 = 0xc0001235,  // plyr_thumb_req_t as given
  PLYR_THUMB_RESET_WINDOWS = 0xc0001238,
  PLYR_THUMB_LAYOUT = 0xc0001239,  // {class, count, width, height}
  // Flow messages.
  PLYR_THUMB_OPEN = 0xc000142d,
  PLYR_THUMB_STOP = 0xc0001435,
  PLYR_THUMB_TIME = 0xc0001436,
  PLYR_THUMB_START = 0xc0001439,
  PLYR_THUMB_PRELOAD = 0xc000143a,  // plyr_thumb_list_t
  // Demux requests.
  PLYR_THUMB_DMX_MOVIE = 0xc0001810,
  PLYR_THUMB_DMX_IMAGE = 0xc0001811,  // {name, mode, format}
  PLYR_THUMB_DMX_POS = 0xc0001812,
  // Parameters.
  PLYR_PARAM_THM_MODE = 0xc0002106,
  PLYR_PARAM_THM_11 = 0xc0002108,
  PLYR_PARAM_SET_THM_MOTION_MODE = 0xc0002109,
  PLYR_PARAM_THM_BYTE = 0xc000210a,
};

// Messages.
enum : uint32_t {
  PLYR_MSG_THUMB_PAGE = 0xc0000008,
  PLYR_MSG_THUMB_FAIL = 0xc0000009,
  PLYR_MSG_THUMB_PASS = 0xc0000012,
  PLYR_MSG_THUMB_PRELOADED = 0xc0000013,
};

enum : uint32_t {
  PLYR_THUMB_RING = 20,
  PLYR_THUMB_ENTRIES = 40,  // entries a ring slot has room for
  PLYR_THUMB_SLOTS = 27,
  PLYR_THUMB_KEYS = 5,
  PLYR_THUMB_MAX_FILES = 254,  // a layout of this many files or more is invalid
  PLYR_THUMB_PRELOAD_MAX = 40,
  PLYR_THUMB_STATE_IDLE = 0,
  PLYR_THUMB_STATE_MULTI = 2,
  PLYR_THUMB_ST_IDLE = 0,
  PLYR_THUMB_ST_STOPPED = 1,
  PLYR_THUMB_ST_DECODING = 3,
  PLYR_THUMB_ST_OPEN_FAIL = 4,
};

// One key frame of a layout slot (44 bytes): the rectangle in 1/10000 of
// the screen, a second rectangle, two words of the application's, alpha
// (0x80 opaque), highlight, layer (higher drawn on top).
struct plyr_thumb_key_t {
  int32_t x, y, w, h;
  int32_t x2, y2, w2, h2;
  uint32_t app[2];
  uint8_t alpha, highlight, layer, pad;
};
static_assert(sizeof(plyr_thumb_key_t) == 44, "a key frame is 44 bytes");

// A layout slot (232 bytes): flag, thumbnail number (0xff empty), five key
// frames, the time a motion thumbnail shows.
struct plyr_thumb_slot_t {
  uint8_t flag;
  uint8_t pad[3];
  uint32_t thumb;
  plyr_thumb_key_t key[PLYR_THUMB_KEYS];
  uint32_t time;
};
static_assert(sizeof(plyr_thumb_slot_t) == 232, "a layout slot is 232 bytes");

// A request's header: the don't-start flag (the application's animate
// flag), the entry count, the key-frame count, then the entries.
struct plyr_thumb_req_t {
  uint8_t flag, count, keys, pad;
  const plyr_thumb_slot_t* entries;
};

enum : uint32_t {
  PLYR_THUMB_TASK_PRI = 40,
  PLYR_THUMB_TASK_STACK = 4096,
  PLYR_THUMB_FRAMES_PER_KEY = 2,
};

// The add-file request (0xc0001230).
struct plyr_thumb_add_t {
  uint8_t zero;
  uint8_t pad[3];
  uint32_t number;  // requested thumbnail number
  uint32_t unset;
  uint32_t mode;
  char16_t name[64];
  uint8_t source;  // 0 the EXIF thumbnail, 1 the main image, 3 the large preview
  uint32_t user;
  uint32_t stream_a, stream_b, stream_id;
  uint32_t format;
  uint32_t media;   // 1 movie, 2 image
  uint32_t aspect;  // width x 1000 / height
  uint16_t crop_x, crop_y, crop_w, crop_h;
};

// The preload's decode list.
struct plyr_thumb_list_t {
  uint32_t count;
  const uint8_t* numbers;
  const uint8_t* classes;
};

// The file record (eleven words and six u16).
struct plyr_thumb_file_t {
  uint32_t kind, number, mode, source, user, format, aspect, stream, words[3];
  uint16_t width, height, crop_x, crop_y;
  uint16_t crop_w, crop_h;  // the part of the picture shown (0 x 0: all of it)
};

// The aspect fit (twelve u16).
struct thumb_fit_t {
  uint16_t frame_ar, pic_ar, custom_w, custom_h, width, height;
  uint16_t out_w, out_h, out_x, out_y;
  uint16_t ratio_num, ratio_den;
};

// A ring slot: the request's header and its own copy of the entries.
struct plyr_thumb_ring_t {
  plyr_thumb_req_t head;
  plyr_thumb_slot_t entries[PLYR_THUMB_ENTRIES];
};

struct plyr_thumb_t {
  // Controller.
  uint8_t state;
  uint32_t status;
  uint32_t change_count, change_pending;
  int32_t obj;
  uint32_t obj_size, obj_descs;
  uint32_t budget_max;
  uint8_t reserve1, reserve2;
  uint32_t reserve_bytes;
  uint16_t count[2], cell_w[2], cell_h[2];  // classes A and B
  uint32_t total, valid_mask;
  uint32_t win_default, win[12];
  uint32_t mode_word, param11;
  uint8_t param_byte, motion;
  // The file list (made on first use).
  plyr_thumb_file_t* files;
  uint8_t* decoded;
  uint8_t* valid;
  char16_t (*names)[64];
  uint32_t file_count;
  // The request ring.
  plyr_thumb_ring_t* ring;
  uint8_t rd, wr, held;  // read and write index, requests held (at most 20)
  uint32_t open_flag;
  char16_t open_name[64], stop_name[64];
  uint32_t time;
  // The image context of the thumbnail being read (the EXIF demultiplexer's).
  exif_image_t image;
  uint32_t data_start, data_end;
  // Demux state.
  uint32_t dmx_ready;
  int16_t dmx_mutex;
  uint32_t stream;  // the file stream id
  // The request handshake and the segment table (plyr_thumb_help.cpp).
  uint32_t req_serial, req_ack;
  int32_t seg_count, seg_cur, seg_entries, seg_max;
  fmt_movie_t* seg_movie;
  fmt_movie_t** seg_movies;
  int32_t* seg_modes;
  uint64_t* seg_vstart;
  uint64_t* seg_astart;
  // Motion mode: the VDSP task ("Thumb plyr tsk"), whether it runs, the
  // request it animates (its own copy), the key frame shown and the video
  // frames it has been shown, a stop asked for; the lock of the DSP's
  // multi-scene page between the task and the preload.
  int16_t vdsp_task;
  uint8_t vdsp_on, anim_on, stop_req;
  uint8_t anim_key, anim_frames;
  uint32_t anim_passes;  // requests animated to their end
  plyr_thumb_ring_t* anim;
  int16_t page_mutex;
  // Pipe fields.
  uint32_t instance;
  uint8_t initialised;
  int16_t mutex;
  const void* ctrl;
  const void* dmx;
  plyr_thumb_t* self;
};

extern const PLYR_PIPE_OPS plyr_thumb_pipe_ops;

int mw_plyr_thumb_init(uint32_t instance);
plyr_thumb_t* plyr_thumb_rec(int handle);

// ---- controller (plyr_thumb.cpp) ----
int plyr_thumb_state_transit2(uint32_t code, uint32_t param, plyr_thumb_t* p);
int plyr_thumb_state_func(uint32_t code, mw_arg param, plyr_thumb_t* p);
int plyr_thumb_add_file(const plyr_thumb_add_t* req, plyr_thumb_t* p);
int plyr_thumb_preload_file_ext_vireo(const plyr_thumb_list_t* list, plyr_thumb_t* p);
int plyr_thumb_motion(plyr_thumb_t* p);
// Motion mode: the VDSP task, created once (priority 40, 4096 bytes), and
// its body. Each video interrupt of the DSP (waited at most 3000 ms) it
// moves the animated request a step: every entry through its key frames
// in order, PLYR_THUMB_FRAMES_PER_KEY video frames a key frame, then the
// pass and page messages and the next queued request.
int plyr_thumb_task_create(plyr_thumb_t* p);
void plyr_thumb_vdsp_task(VP_INT exinf);
int plyr_thumb_open(plyr_thumb_t* p);
int plyr_thumb_vout_changed(plyr_thumb_t* p);
int plyr_thumb_image_open(uint32_t index, plyr_thumb_t* p);
// The key frame of movie file `index` at `ms` (0: its first picture),
// with its parameter sets, into the decode object: [start, end) of its
// bytes; the file record takes the picture's size. 0, or -1 ("Cannot open
// movie").
int plyr_thumb_video_open(uint32_t index, uint32_t ms, uint32_t& start, uint32_t& end, plyr_thumb_t* p);
int plyr_thumb_demux_handler(uint32_t code, uint32_t arg, plyr_thumb_t* p);
int dmgr_init(plyr_thumb_t* p);
uint32_t plyr_thumb_status(plyr_thumb_t* p);

// ---- helpers (plyr_thumb_help.cpp) ----
int mw_plyr_thumb_transit(uint32_t code, uint32_t param, uint32_t index);
int mw_plyr_thumb_demux(uint32_t code, uint32_t param, uint32_t index);
int plyr_thumb_req_new(plyr_thumb_t* p);
int plyr_thumb_req_sync(plyr_thumb_t* p);
int plyr_thumb_seg_build(const char16_t* path, const FMT_DESC* fmt, plyr_thumb_t* p);
int plyr_thumb_seg_select(uint64_t position, plyr_thumb_t* p);
int plyr_thumb_fit_aspect(thumb_fit_t* rec, uint32_t orientation);

void plyr_thumb_reset();
