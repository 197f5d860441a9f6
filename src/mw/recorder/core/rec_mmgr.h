// The Recorder Mux Manager: one task that offers every message of its
// queue to the mux handler of each registered context (through the mux
// operation of the context's pipeline kind) and then removes from the IAV
// objects the frames every muxer of the round has taken; the pools of
// mux-manager contexts; and the recorder flags through which the state
// functions wait for the mux side.
//
// Handlers run only on the mux task, never concurrently. Flag operations
// may be called from any task.
#pragma once

#include <cstdint>

#include "kernel.h"
#include "src/mwcore/mw_types.h"
#include "src/mw/formats/exif/exif_image.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/fmt_sound.h"

enum : uint32_t {
  MMGR_SLOTS = 8,
  MMGR_QUEUE_SIZE = 128,
  MMGR_STACK = 16384,
  MMGR_PRI_CREATE = 100,
  MMGR_PRI_RUN = 71,
  MMGR_FATAL = 0x80,  // a handler result with this bit stops the context's round
  MMGR_SPLIT = 1,     // a primary file was split
  MMGR_NO_AUDIO_MIN = 0xffff,
};

// Flag bits of slot s: bits << s.
enum : uint32_t {
  MMGR_FLG_IDLE = 0x1,
  MMGR_FLG_OPENED = 0x100,
  MMGR_FLG_PAUSED = 0x10000,
  MMGR_FLG_EOS_IDLE = 0x1000000,
};

struct mmgr_ctx_t;

// One handler slot.
struct mmgr_slot_t {
  uint8_t used;
  uint8_t pipe_id;
  uint8_t handle;
  uint8_t ctx_index;
  mmgr_ctx_t* ctx;
};

// A mux-manager context (one per file being written).
struct mmgr_ctx_t {
  uint8_t used;
  uint8_t state;  // 0 idle, 1 armed, 2 running, 3 paused, 4 resuming
  uint8_t handle;
  int32_t slot;
  uint8_t index;
  uint8_t priv_index;
  uint8_t quiet;
  const FMT_DESC* fmt;
  FMT_CONTEXT* inst;
  uint32_t command;
  uint32_t type;  // MMGR_CTX_MOVIE / _SOUND / _IMAGE
  void* priv;     // fmt_movie_t, fmt_sound_t or mmgr_image_ctx_t
  // Movie contexts: the muxer's audio count at the last release (the
  // frames it took since are its audio consumed), and the stream role
  // (0 primary, 1 secondary, 2 thumbnail movie).
  uint32_t word;
  uint32_t role;
  // Audio frames a file closed at a split took that were not yet released:
  // they go with the next release of the file that follows it.
  uint32_t carry;
};

// The image private context of a still capture or a PIV.
struct mmgr_image_ctx_t {
  uint32_t type;  // MMGR_CTX_IMAGE
  uint32_t format_id;
  char16_t name_par[5];
  uint32_t stream_id;
  char16_t file_name[64];
  uint32_t width, height, thumb_w, thumb_h;
  uint32_t iav_obj;
  uint32_t buf_start, buf_end;
  uint32_t pictures;
  uint32_t frame_limit;
  uint32_t single;
  uint8_t mode;
  uint8_t algo_index;
  uint32_t role;  // 0 still capture, 2 PIV
  uint32_t consumed;
  // The picture record the image format writes from: the file's stream,
  // the sizes, the IAV object and the image-algorithm information
  // (info_present once command 0xc50010c2 filled it).
  exif_image_t pic;
  STREAM_CONTEXT* sink_ctx;  // the stream context of the file (NULL none)
};

// The request record of mmgr_init_photo / mmgr_init_piv.
struct mmgr_image_req_t {
  uint32_t iav_obj;
  uint16_t width, height, thumb_w, thumb_h;
  uint8_t av_handle;
  uint8_t single_shot;
  uint16_t format_id;
  uint8_t stream_id;
  uint8_t mode;  // bits 0-6 the mode, bit 7 quiet
  uint8_t unused;
  uint8_t pictures;
  char16_t name_par[5];
  uint16_t algo_index;
};

// The mux descriptor of a pipeline: its contexts and private records.
struct mmgr_pool_t {
  uint8_t ctx_count, movie_count, image_count, sound_count;
  mmgr_ctx_t* ctx;
  fmt_movie_t* movie;
  mmgr_image_ctx_t* image;
  fmt_sound_t* sound;
  uint8_t movie_used[3];  // the primary, the secondary and the thumbnail movie
  uint8_t image_used[2];
};

// The manager's record.
struct mmgr_info_t {
  volatile uint32_t ready;
  int16_t task, queue, flag;
  uint32_t slot_count;
  mmgr_slot_t* slots;
};
extern mmgr_info_t mmgr_info;
// The queue id every sender reads.
extern int16_t mmgr_queue;

// Creates queue, flag (several waiters, 0xff), task "Recorder Mux Manager"
// (created at 100, runs at 71) and the slot table. 0, or -1 after its
// message and 0xba003005.
int mw_mmgr_init();
// Posts to the queue (the interrupt-safe send from a handler). 0 or -1.
int mw_mmgr_post(uint32_t code, uint32_t param, uint32_t param2);

// Slots: the lowest free one (its number), -1 when all are taken.
int mw_mmgr_mark(uint8_t pipe_id, uint8_t handle, mmgr_ctx_t* ctx);
int mw_mmgr_unmark(int slot);

// Recorder flags (bits << slot); -1 for a slot outside 0..7.
int recorder_set_flags(uint32_t bits, int slot);
int recorder_clr_flags(uint32_t bits, int slot);
// 0 when all bits are set; -1 otherwise and when the flag cannot be read.
int recorder_ref_flags(uint32_t bits, int slot);
// Waits for all bits at most timeout ms, then clears them whatever the
// outcome. 0.
int recorder_wait_flags(uint32_t bits, int32_t timeout, int slot);
// Polls every 1 ms until all bits are set, at most timeout ms: 0, or -1
// after "recorder_mmgr_poll_flags: timeout waiting %x id %d".
int recorder_mmgr_poll_flags(uint32_t bits, int slot, int32_t timeout);
// Waits for every slot's idle bit in turn (the mux wait time-out each) and
// sets it again.
int recorder_wait_all_flags();

// A pipeline's pool of contexts and private records (zeroed, from pool 1);
// NULL after its message.
mmgr_pool_t* mmgr_pool_create(uint8_t ctx_count, uint8_t movie_count, uint8_t image_count, uint8_t sound_count);
// Movie and image contexts of a pipeline's pool, with a handler slot.
mmgr_ctx_t* mw_mmgr_get_context(mmgr_pool_t* pool, uint8_t pipe_id, uint8_t handle, int32_t* slot_out);
mmgr_ctx_t* mw_mmgr_get_image_context(mmgr_pool_t* pool, uint8_t pipe_id, uint8_t handle);
int rel_movie_context(mmgr_pool_t* pool, mmgr_ctx_t* ctx);
int rel_image_context(mmgr_pool_t* pool, mmgr_ctx_t* ctx);
// The image context of a still capture from a request. 0 or -1.
int mmgr_init_photo(mmgr_pool_t* pool, uint8_t pipe_id, const mmgr_image_req_t* req);
// The image context of a picture in video (role 2): the picture comes
// through iav_obj (the movie's video object; the request's when 0). 0, also
// after " mmgr_init_piv get context fail".
int mmgr_init_piv(mmgr_pool_t* pool, uint8_t pipe_id, const mmgr_image_req_t* req, uint32_t iav_obj,
                  uint32_t precreate);

void mmgr_task(VP_INT exinf);
// One round of the task for one message (the body of the loop).
void mmgr_dispatch(uint32_t code, uint32_t param);
// Back to power-on.
void rec_mmgr_reset();

// A simple pool of image contexts (the photo and playback-capture kinds):
// count contexts, context i always with image private context i.
struct mmgr_simple_pool_t {
  uint8_t count;
  mmgr_ctx_t* ctx;
  mmgr_image_ctx_t* image;
};
// The lowest free context of the pool (type MMGR_CTX_IMAGE, its image
// context zeroed) with a handler slot; NULL after "mw_mmgr_get_context: too
// many instances" or "mw_mmgr_get_mmgrmgr_context: too many instances".
mmgr_ctx_t* mmgr_simple_take(mmgr_simple_pool_t* p, uint8_t pipe_id, uint8_t handle);
// Gives the context and its slot back: 0, or -1 after "ctx_type error at
// rel_movie_context" for a context of another type.
int mmgr_simple_release(mmgr_ctx_t* c);
// The picture's file stream closed (its writes waited for) and its stream
// context given back; the format instance given back.
void mmgr_image_close_stream(mmgr_image_ctx_t* img);
void mmgr_image_release_format(mmgr_ctx_t* m);
// The descriptor of the n-th waiting frame of an object (NULL when none)
// and a descriptor's size (0 for none; 0xffffff is the end marker).
const bits_info_t* mmgr_peek_desc(uint32_t obj, uint32_t n);
inline uint32_t mmgr_desc_size(const bits_info_t* d) { return d != nullptr ? d->size() : 0; }
enum : uint32_t { MMGR_DESC_END = 0xffffffu };
// The file an image context's name parameters ask for: a new DCF object,
// or the "THM" or "TDT" companion of the current DCF object.
enum mmgr_file_kind_t : uint8_t { MMGR_FILE_NEW, MMGR_FILE_THM, MMGR_FILE_TDT };
mmgr_file_kind_t mmgr_image_file_kind(const char16_t* name_par);
// The name of that file into img->pic.file_name (a new object on the drive
// of h; a companion through 0xbc001026, variant 0 or 2). 0 or -1.
struct DMF_ID_PARAM;
int mmgr_image_name_file(mmgr_image_ctx_t* img, mmgr_file_kind_t kind, const DMF_ID_PARAM* h);

// After a resume: the time stamps of the pictures of `video_obj` the muxer
// has not taken yet move back by `pts_off` (90 kHz, modulo 2^30), each
// picture once. `done` pictures were written since the resume; *shifted
// counts the pictures moved so far.
void rec_mmgr_shift_resumed_pts(uint32_t video_obj, uint32_t pts_off, uint32_t done, uint32_t* shifted);
