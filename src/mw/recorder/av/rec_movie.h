// Movie recording of the AV kind: the state machine and its state
// functions, the movie start, the encoder set-up and start, the stop,
// pause and resume, the mux side's movie contexts and the movie mux
// handler, the pre-record window.
//
// The state functions run on the State Transition Manager's task, the mux
// side on the Recorder Mux Manager's task; they meet through the recorder
// flags (idle, opened and paused bits of a slot) and the mux queue. Every
// wait on the DSP or on the other task is bounded.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_mmgr.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/mw/recorder/core/rec_code.h"

// AV states.
enum : uint8_t {
  REC_IDLE = 0,
  REC_PREVIEW = 1,
  REC_STILL_PREVIEW = 2,
  REC_STILL_PREVIEW2 = 3,
  REC_STILL_CAPTURE = 4,
  REC_MRECORD = 5,
  REC_CAVLC_RECORD = 6,
  REC_ERROR = 8,
  REC_STATE_9 = 9,
  REC_PRERECORD = 10,
  REC_STILL_STAGE_1 = 11,
  REC_STILL_STAGE_2 = 12,
  REC_STILL_STAGE_3 = 13,
  REC_STILL_STAGE_4 = 14,
};

// Request flags beyond those of rec_code.h.
enum : uint32_t {
  REC_FLAG_STILL_PREVIEW = 0x20000,
  REC_FLAG_STILL_DIRECT = 0x40000,
  REC_FLAG_THM_STOP = 0x100000,
};

// Codes the mux side and the flow control exchange with the state machine.
enum : uint32_t {
  REC_STM_FILE_STOP = 0xba001025,  // a movie file could not be opened or cannot go on
  REC_STM_STILL_DONE = 0xba001026,
  REC_STM_PIC_END = 0xba00102f,
  REC_STM_FRAME_LIMIT = 0xba001030,
  REC_STM_ADVANCE = 0xba001031,
  REC_STM_STILL_PREVIEW = 0xba001032,
  REC_STM_THM_END = 0xba001033,
  REC_STM_IO_LOW_SPEED = 0xba00102d,
  REC_STM_NO_SIGNAL = 0xba00102e,
  REC_EVT_SPLIT = 0xba000016,
  REC_EVT_BREAK = REC_EVT_STORAGE_STOP,
  REC_EVT_FRAME_LIMIT = 0xb4000011,
};

// Result codes of the movie mux handler.
enum : int {
  MMGR_R_MUXER = 0x81,
  MMGR_R_DCF = 0x82,
  MMGR_R_OPEN = 0x83,
  MMGR_R_FULL = 0x84,
  MMGR_R_STORAGE = 0x85,
};

// Bounds of the waits (ms).
enum : int32_t {
  REC_EOS_RETRY_MS = 100,
  REC_EOS_RETRIES = 20,    // the end of stream waits at most 2 s for the last frames
  REC_DSP_EVENT_MS = 100,  // one DSP event wait
  REC_GOP_WAIT_MS = 5000,  // the rest of a GOP (also the pre-record to record wait)
  REC_PIV_WAIT_MS = 3000,
  REC_INTERVAL_TRIES = 30,  // start_interval_capture, every 17 ms
  REC_CATCH_UP_CALLS = 64,  // further muxer calls of one event while it stops on its budget
};

// What the recorder keeps of a movie context beside the muxer's record:
// the recording across its files.
struct rec_movie_run_t {
  uint8_t closed;
  uint8_t file_no;
  uint8_t chain;     // 0 one file so far, 1 a split is due, 2 the file follows a split
  uint8_t monitors;  // the monitors were started by RMSG_START_MOVIE
  uint8_t resuming;
  uint32_t split_mode;
  uint32_t max_brate;
  uint32_t monitor_thr;
  uint32_t format_id;
  char16_t name_par[5];
  uint32_t sink_stream, index_stream;
  uint8_t index_kind;
  uint32_t stream_set[2];
  uint32_t prerecord;
  uint32_t pre_video, pre_audio;  // limits of unsaved video and audio bytes
  uint32_t vdesc_limit, adesc_limit;
  uint32_t rate, scale;
  uint16_t conv[2];
  uint32_t video_buf_obj;
  uint64_t base_time;  // recording time of the files closed before
  uint64_t pts_off;
  uint64_t vdts_off;
  int64_t av_dts_dis;
  uint32_t audio_skipped;
  uint32_t misc_skipped[2];  // extra-track frames the pre-record window dropped
  uint32_t vdropped;         // video frames the pre-record window dropped
  uint32_t split_at;         // video frames of the files closed before this one
  // After a resume the encoder's time stamps go on from the pause: the
  // frames the muxer will see are shifted back by pts_off (mod 2^30).
  uint8_t shifting;
  uint32_t vc_resume;  // frames the muxer had written at the resume
  uint32_t shifted;    // frames shifted since the resume
  // The thumbnail movie (role 2): pictures still to be written (0: it ends
  // at the next picture) and the picture selection.
  uint32_t frame_quota;
  uint32_t pict_select;
  uint32_t video_type;  // 0x4d4a5047 "MJPG" for the thumbnail movie
  // The companion file's name (for a secondary stream first the root's
  // last object, the primary's movie) and whether the sink stream has an
  // instance bound to the context (the asynchronous stream).
  char16_t cor_name[64];
  uint8_t sink_bound;
  uint8_t paused_closed;  // the pause ended the file (new file on pause)
};

// ---- the state machine (State Transition Manager task) -------------------------------
// Runs the state function for (current, target); 0 (the result only goes
// into the announcement). A refused pair is announced as a refusal.
int rec_av_state_machine(rec_av_ctx_t* c, uint32_t target, uint32_t flags);
// The state functions the flow control also calls.
int rec_av_enter_preview(rec_av_ctx_t* c);
int rec_av_movie_stop(rec_av_ctx_t* c, uint32_t flags);

// ---- movie start ---------------------------------------------------------------------
// The set-up request of the encoder set-up and start.
struct rec_movie_req_t {
  uint8_t index;
  uint8_t video_only;
  uint8_t bitstream_mode;
  uint8_t brc;
  rec_bs_group_t* bs[3];  // primary video, secondary video, audio
  uint8_t iav_reserve;
  uint8_t brate_form;
  void* mux_cb;
  uint32_t word;
  uint32_t monitor;
  uint32_t rate_word;
  uint8_t stream_mode;  // 0 both, 1 video only, 2 audio only, 3 and 4 two streams
};
int rec_movie_start(rec_av_ctx_t* c, uint32_t flags);
int rec_prerecord_start(rec_av_ctx_t* c, uint32_t flags);
// Recording through the ARM-side CAVLC encoder (state 6): the movie start
// with the DSP's frames coded by the CAVLC task into the object the muxer
// reads. 0, or -1 with nothing left running. The stop ends the GOP, the
// file and the coder: 0, or -2 when the movie did not end cleanly.
int rec_cavlc_record_start(rec_av_ctx_t* c, uint32_t flags);
int rec_cavlc_record_stop(rec_av_ctx_t* c);
// 1 while a CAVLC recording is set up or runs.
uint8_t rec_cavlc_recording();
void rec_stream_report(const rec_av_ctx_t* c);
int rec_movie_enc_setup(rec_movie_req_t* req, rec_av_ctx_t* c, const rec_conv_t* conv);
// The PC-camera recording's set-up: the rings sized for the time the free
// IAV memory holds at the stream's bit rate (at most 60 s), then the movie
// set-up on them. -1, with nothing created, when that is below 3 s.
int rec_iav_reserve_setup(rec_movie_req_t* req, rec_av_ctx_t* c, const rec_conv_t* conv);
int rec_movie_enc_start(rec_movie_req_t* req, rec_av_ctx_t* c, int mux_slot);

// ---- stop, pause, resume -------------------------------------------------------------
struct rec_stop_req_t {
  uint8_t wait_gop_end;  // wait for the GOP to end by itself
  uint8_t stop_on_i;     // 1: the muxer ends the file at an I picture
  uint8_t streams;       // 1 or 2
  uint8_t gop_end;       // pause: at the end of the GOP
};
int rec_stop_movie_recorder(const rec_stop_req_t* req, rec_av_ctx_t* c, uint8_t* running);
int rec_stop_pre_recording(const rec_stop_req_t* req, rec_av_ctx_t* c, uint8_t* running);
int rec_pause_movie_recorder(const rec_stop_req_t* req, rec_av_ctx_t* c, uint8_t* running);
int rec_resume_movie_recorder(const rec_stop_req_t* req, rec_av_ctx_t* c, uint8_t* running);
int rec_set_video_brate_realtime(uint32_t new_rate, uint32_t old_rate, int encoding, uint32_t stream);
// The extra tracks of a recording (EXT channels writing into IAV objects
// of their own): each track in use gets its channel and object at the
// start; they run with the encoder (started, paused, resumed) and go with
// the movie's stop.
void rec_ext_tracks_create(rec_av_ctx_t* c);
void rec_ext_tracks_run(const rec_av_ctx_t* c);
void rec_ext_tracks_pause(const rec_av_ctx_t* c);
void rec_ext_tracks_delete(rec_av_ctx_t* c);
// The running flag of the pipeline's movie.
uint8_t* rec_av_running(rec_av_ctx_t* c);
// The movie's thumbnail companion (set-up byte B). At the movie start,
// once the movie's file is open: a picture in video whose thumbnail the
// mux side writes as the movie's "THM" file. At the stop of kind 2 and at
// the thumbnail-movie stop: the THM file goes into the movie's thumbnail
// box and is removed; a movie without room for it keeps it beside it (-1).
void rec_thm_start(rec_av_ctx_t* c);
int rec_thm_fold(rec_av_ctx_t* c);

// ---- the mux side (Recorder Mux Manager task) ----------------------------------------
int mmgr_init_movie(const mmgr_movie_par_t* par, const rec_ext_track_t* tracks, int handle);
// The thumbnail movie's context (role 2) from the AV context's
// thumbnail-movie settings and the primary's movie parameters: 0, or -1
// when no context is free.
int mmgr_init_movie_thm(const mmgr_movie_par_t* par, int handle);
int mmgr_movie_handler(uint32_t unused, uint32_t count, mmgr_slot_t* slot);
int detect_dmf_fail_in_video_rec(mmgr_ctx_t* ctx);
rec_movie_run_t* rec_movie_run(const mmgr_ctx_t* ctx);
// The file name of the pipeline's movie being written (its primary
// stream), nullptr while it has none.
const char16_t* rec_av_movie_file(const rec_av_ctx_t* c);
// The pre-record window: its upkeep on a video event while idle, and its
// cut at the start of the recording.
int rec_prerecord_upkeep(mmgr_ctx_t* ctx, uint32_t count);
int rec_prerecord_cut(mmgr_ctx_t* ctx);
// The recording ends with the GOP that ends before picture `frames` of
// the encode (counted from its start): the pictures the encoder codes
// after it until it stops are not written. 0xffffffff: no end set.
void rec_movie_end_at(uint32_t frames);
// Recorded time of the last pause (90 kHz).
uint64_t rec_av_recorded_time();
// Back to power-on.
void rec_movie_reset();
