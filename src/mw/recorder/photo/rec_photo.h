// The photo recorder kind: photographs through the DSP's still-capture path
// (the photo pipe). One instance. Its command operation photo_set_param
// keeps everything a capture needs (mode and count, main, thumbnail and
// screennail sizes, quantisation tables and JPEG bit-rate control,
// post-processing, blending areas, bitstream sizes, monitor ids); its state
// handler rec_photo_fctl (on the State Transition Manager's task) runs the
// photo state machine from the state requests and the DSP's still events;
// its mux handler (on the Recorder Mux Manager's task) writes every JPEG the
// DSP delivers as a new DCF object through the EXIF muxer.
//
// An application registers rec_photo_impl (MW_REC_REGISTER_IMPL), creates
// its pipeline and sends the photo commands of rec_code.h to it; a shutter
// press is the state request MW_REC_TO_STATE_4 from preview.
#pragma once

#include <cstdint>

#include "src/iav/dsp/dsp_cmd.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_mmgr.h"

// Photo states (the state byte).
enum : uint8_t {
  PHOTO_IDLE = 0,
  PHOTO_PREVIEW = 1,
  PHOTO_STILL_PREVIEW = 2,   // 3A locked
  PHOTO_STILL_PREVIEW2 = 3,  // capture requested / sensor left in its still mode
  PHOTO_STILL_CAPTURE = 4,
  PHOTO_ERROR = 8,
  PHOTO_STATE_9 = 9,
  PHOTO_STAGE_1 = 11,  // raw picture ready
  PHOTO_STAGE_2 = 12,  // YUV picture ready
  PHOTO_STAGE_3 = 13,  // JPEG stage
  PHOTO_STAGE_4 = 14,  // the capture ends
};

// Bits of a state request's parameter beyond the target (bits 16-19).
enum : uint32_t {
  PHOTO_REQ_SIGNAL = 0x10000,   // set 0x2000 of the state flag when done
  PHOTO_REQ_LOCK = 0x20000,     // lock the 3A before capturing
  PHOTO_REQ_NO_LOCK = 0x40000,  // capture without a lock
  PHOTO_REQ_QUIET = 0x80000,    // do not post the state message
};

// Bits of the photo state flag.
enum : uint32_t {
  PHOTO_FLG_RAW_DONE = 0x40,  // the mux handler handed a raw capture over
  PHOTO_FLG_FINISH = 0x80,    // the capture may finish (MW_REC_SIGNAL_EVENT)
};

// The photo recorder's messages on the State Transition Manager's queue.
enum : uint32_t {
  PHOTO_STM_PIC_END = 0xba001026,   // the mux handler stored the capture
  PHOTO_STM_PP_DONE = 0xba001031,   // a post-processing stage reported
  PHOTO_STM_TO_STILL = 0xba001032,  // the image pipeline asks for state 3
};

// Capture flags (MW_REC_SET_CAPTURE_FLAGS, the still configuration's word 0).
enum : uint32_t {
  PHOTO_CF_SENSOR_RESET = 0x1,    // the still sensor mode; exposure fields reset at the end
  PHOTO_CF_FROM_MEM = 0x2,        // the snapshot encodes the loaded source
  PHOTO_CF_COUNTED = 0x8,         // counted single shots
  PHOTO_CF_MSHUTTER = 0x10,       // mechanical shutter
  PHOTO_CF_RAW = 0xa0,            // bits 5 and 7: raw output
  PHOTO_CF_BUFFER_COUNTS = 0x80,  // read the DSP's raw and YUV buffer counts
  PHOTO_CF_RECODE = 0x10000,      // the context's max_recode_lp
};

// A post-processing implementation: called with the information record.
struct photo_postproc_info_t;
using photo_postproc_fn = int (*)(photo_postproc_info_t* info);
struct photo_postproc_impl_t {
  photo_postproc_fn run;
};

// The post-processing information record handed to the implementations.
struct photo_postproc_info_t {
  uint32_t capture_count;
  uint32_t raw_addr[16];
  uint32_t raw_index;
  uint32_t raw_pitch, raw_w, raw_h;
  uint32_t thumb_y, thumb_uv, thumb_pitch, thumb_w, thumb_h;
  uint32_t chroma_format;
  uint32_t main_y, main_uv, main_pitch, main_w, main_h;
  uint32_t words[6];
  uint32_t preview_y, preview_uv, preview_pitch, preview_w, preview_h;
};

// The bit-rate control function: (target, ISO mode, out initial_ql, out
// total_sample_pts, out rate_curve_dram_addr).
using photo_brc_fn = int (*)(uint32_t target, uint32_t iso_mode, uint8_t* initial_ql, uint8_t* total_sample_pts,
                             uint32_t* rate_curve);
// The snapshot function: (capture flags, shot index).
using photo_snapshot_fn = int (*)(uint32_t flags, uint32_t index);
// The still-process source's load function: (Y address, size).
using photo_load_fn = int (*)(uint32_t addr, uint32_t size);

// The record of MW_REC_SET_STILL_SRC: the source's format, Bayer pattern
// and resolution bytes, its load function and byte size, luma and chroma
// pitch, height and width, the output height and width (0: the source's),
// the capture control word and the still-processing mode.
struct rec_still_src_req_t {
  uint8_t format[3];
  uint8_t byte3;
  photo_load_fn load;
  uint32_t size;
  uint16_t pitch, chroma_pitch, height, width, out_h, out_w;
  uint16_t cap_cntl;
  uint8_t mode;
};

// The record of MW_REC_SET_BLEND: the blend mode, the number of layers
// and the layer descriptors.
struct rec_blend_req_t {
  uint8_t mode, count;
  const void* layer[3];
};

// The photo mux pool: ten contexts, context i with image context i.
using photo_mux_pool_t = mmgr_simple_pool_t;

// One stream setting (stream types 2 and 4).
struct photo_stream_t {
  uint32_t format;
  uint32_t stream;
  char16_t ext[5];
};

// The photo recorder's private context.
struct photo_private_context {
  rec_inst_hdr_t hdr;  // hdr.flag is the state event flag
  // The AV-shaped record the preview routines take: its preview, stream
  // and encode records and its pipeline block (state byte, capturing flag,
  // display-output bytes) are the photo pipe's own.
  rec_av_ctx_t* pipe;
  dsp_jpeg_encode_setup_rec* jpeg_enc_setup;  // with the three tables and the JPEG IAV object
  dsp_still_capture_rec* still_capture_cmd;   // with the IAV object of the JPEG frames
  dsp_still_processing_from_memory_rec* stillproc_src_cfg;
  uint32_t* option;   // bit 2: swap the encode width and height
  uint8_t setup_opt;  // the encode-set-up option byte
  uint8_t mux_mode;   // bits 0-6 the photo mux mode, bit 7 keep
  photo_mux_pool_t* mux;
  uint32_t bs_size, bs_thresh, bs_desc, bs_word[2];
  photo_stream_t stream[3];  // type 2, its copy, type 4
  uint8_t pp_mode[8];
  const photo_postproc_impl_t* pp_impl[8];
  uint8_t pp_slot[3][8];  // raw, YUV, concurrent; 0xff free
  uint8_t pp_any, pp_concur, pp_raw, pp_yuv;
  uint32_t capture_count;
  uint8_t frames_left;
  uint8_t finishing;  // the first-frame byte: the finishing marker
  uint8_t stream_index;
  uint8_t custom_q;  // bit 0 thumbnail table, bit 1 screennail table set
  uint32_t monitor[3];
  uint32_t monitor6;
  uint32_t capture_flags;
  uint8_t blend_on;
  uint8_t blend[3][80];
  uint8_t blend_id[3];
  uint8_t brc_enable, max_recode_lp;
  uint16_t brc_target;
  photo_brc_fn brc_func;
  photo_snapshot_fn snapshot;
  uint32_t mshutter_thr;
  photo_load_fn load_func;
  uint32_t load_size;
  void* heap_src;
  uint32_t start_time;
  uint8_t still_flag;   // MW_REC_SET_MUX_OPTION, the still configuration's byte 31
  uint8_t sensor_flag;  // MW_REC_SET_SENSOR_OPTION
  uint8_t locked;       // the 3A is locked
  uint8_t event_posted;
  uint8_t late;  // still events that came before their frame's end
  uint8_t still_opts[24];
  uint32_t finish_budget_ms;
  uint32_t display_word;  // MW_REC_SET_DISPLAY_OPTION
  photo_postproc_info_t info;
};

// The kind.
extern const rec_impl_t rec_photo_impl;
extern rec_kind_t rec_photo_kind;
// 0 when every bit of mask is set in the photo recorder's state flag of the
// instance, -1 otherwise or when the flag cannot be read ("mw_photo_refer:
// can't reference flag.").
int mw_photo_refer(int handle, uint32_t mask);
photo_private_context* rec_photo_ctx(int handle);

// Start-up (the kind's init): once; -1 after its message.
int mw_photo_init();
// The photo pipe's commands: 0 or the value asked for, -1 refused.
int photo_set_param(uint32_t code, int handle, mw_arg param);
// The state handler (Recorder State Transition Manager's task). 0 or -1.
int rec_photo_fctl(uint32_t code, uint32_t param, int index);
// The photo transition (on the manager's task, with the token held).
int rec_photo_transit(photo_private_context* c, uint32_t target, uint32_t flags);
// The mux handler (Recorder Mux Manager's task).
int rec_photo_mux_handler(uint32_t code, uint32_t param, void* slot);
// The image context of a capture from the photo pool: 0 or -1.
int mmgr_init_pure_photo(const mmgr_image_req_t* req);
// The capture request's values into an image context and its EXIF record:
// names, count, sizes and the JPEG object with its ring's bounds, its
// frame source and role 0. The screennail size, the algorithm index and the
// quiet flag stay the caller's.
void mmgr_image_take_req(mmgr_image_ctx_t* img, const mmgr_image_req_t* req);

// The default snapshot function: exposes the frame and sends
// MW_REC_STILL_CAPTURE to the photo pipe.
int rec_snapshot_default(uint32_t flags, uint32_t index);
// The snapshot of the sensor's still mode: 0, or the failed wait's result.
int rec_snapshot(uint32_t index);
// The still post-processing set-up of a still-processing mode. 0.
int rec_config_still_proc_mode(uint32_t mode);
// The strobe trigger interrupt of drive mode 2 (the sensor's strobe output
// on at the first edge, off at the next).
void rec_flash_trigger_isr();
// The snapshot's state back to power-on (the timer calibration too).
void rec_snapshot_reset();

// Back to power-on (tests: a fresh boot keeps static storage).
void rec_photo_reset();
