// The playback-capture recorder kind: a still picture taken from the
// picture being played back. The playback layer sets the capture byte
// (1 a picture of a paused movie, 2 a shown photograph), the file format
// and stream of track type 6 and the 448-byte JPEG configuration, then
// asks for state 4; the state function creates the JPEG object, arms an
// image context of the kind's mux pool (mmgr_init_capvpic) and has the
// DSP encode the played picture; the kind's mux handler (on the Recorder
// Mux Manager's task) writes the picture into a new JPEG file, or into the
// "THM"/"TDT" companion of the current movie, and reports the end, which
// takes the kind back to state 0.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/recorder/core/rec_kind.h"
#include "src/mw/recorder/core/rec_mmgr.h"

enum : uint32_t {
  REC_PBCAP_TRACK_TYPE = 6,
  REC_PBCAP_JPEG_BYTES = 448,
  REC_PBCAP_MUX_CONTEXTS = 2,
  REC_PBCAP_DESCS = 0x800,
  PBCAP_STATE_IDLE = 0,
  PBCAP_STATE_CAPTURE = 4,
  PBCAP_FLG_RAW_DONE = 0x40,  // the mux handler handed a raw capture over
  PBCAP_FAIL_OPEN = 0x84,     // the file could not be opened (with MMGR_FATAL)
};

// The kind's messages on the State Transition Manager's queue.
enum : uint32_t {
  PBCAP_STM_PIC_END = 0xba001026,     // the mux handler ended the capture
  PBCAP_STM_NO_SPACE = 0xba00102a,    // the card is full
  PBCAP_STM_WRITE_FAIL = 0xba00102b,  // a file could not be written
};

// The JPEG configuration (MW_REC_SET_JPEG_CONFIG): the JPEG IAV object
// (filled in by the capture), the main table, encode and thumbnail sizes,
// the caller's screennail size and letterbox strips, the file name of the
// played file (the companion files' object), the bitstream size asked for,
// the word passed on with the image request, and the thumbnail and
// screennail tables. The name pointer takes 8 bytes on every build.
struct rec_pbcap_jpeg_t {
  uint32_t obj;
  uint8_t qt_main[128];
  uint16_t enc_w, enc_h;
  uint32_t word3;  // 3 at start
  uint16_t thumb_w, thumb_h;
  uint16_t screen_w, screen_h;
  uint16_t thumb_strip_w, thumb_strip_h;
  uint16_t screen_strip_w, screen_strip_h;
  uint8_t reserved[20];
  union {
    const char16_t* file_name;
    uint64_t file_name_word;
  };
  uint32_t bs_size;
  uint32_t image_word;
  uint8_t qt_thumb[128];
  uint8_t qt_screen[128];
};
static_assert(sizeof(rec_pbcap_jpeg_t) == REC_PBCAP_JPEG_BYTES, "the JPEG configuration is 448 bytes");

// The playback-capture mux pool: two contexts, context i with image
// context i.
using pbcap_mux_pool_t = mmgr_simple_pool_t;

struct pbcapture_private_context {
  rec_inst_hdr_t hdr;  // hdr.flag the state flag, hdr.state 0 idle / 4 capturing
  pbcap_mux_pool_t* mux;
  rec_pbcap_jpeg_t* jpeg;
  uint8_t capture_byte;  // MW_REC_SET_CAPTURE_BYTE: 1 movie picture, 2 photograph
  uint8_t embed_byte;    // MW_REC_SET_SETUP_BYTE_B: 2 puts a "THM" into the movie file
  uint16_t format;
  char16_t ext[5];
  uint32_t stream;
  uint8_t q_main, q_thumb, q_screen;
};

extern const rec_impl_t rec_pbcap_impl;
extern rec_kind_t rec_pbcap_kind;
pbcapture_private_context* rec_pbcap_ctx(int handle);

// Start-up (the kind's init): once; -1 after its message.
int mw_plyrphoto_init();
// The kind's command switch: -1 for every code but MW_REC_GET_STATE, the
// stores done all the same.
int rec_pbcap_cmd(pbcapture_private_context* c, uint32_t code, mw_arg param);
// The state-message handler (Recorder State Transition Manager's task).
int rec_pbcap_fctl(uint32_t code, uint32_t param, int index);
// The state function: 0, or -1 refused (the state stays).
int rec_pbcap_transit(pbcapture_private_context* c, int index, uint32_t target, uint32_t flags);
// The mux handler (Recorder Mux Manager's task).
int rec_pbcap_mux_handler(uint32_t code, uint32_t param, void* slot);
// The image context of a capture from the kind's pool, writing to or
// beside file_name (at most 64 UTF-16 units). 0 or -1.
int mmgr_init_capvpic(const mmgr_image_req_t* req, const char16_t* file_name);

// Back to power-on.
void rec_pbcap_reset();
