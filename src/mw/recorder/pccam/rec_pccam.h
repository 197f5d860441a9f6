// The PC-camera recorder kind: what the camcorder records while it serves
// a computer as a PC camera. Its movie state (5) records an H.264 movie
// through the AV recorder's movie set-up into the stream of its movie
// parameters; its streaming state (6) has the DSP code
// motion JPEG pictures of the host's size and quality and the audio
// encoder 48 kHz PCM into two IAV objects; its mux handler ("PCCAMMUX", on
// the Recorder Mux Manager's task) hands both through a muxer to the
// stream of stream type 3 (the PC-camera stream, which sends them to the
// host). The stream selection byte chooses pictures and sound (0),
// pictures only (1) or sound only (2).
//
// The command switch runs on the caller's task, the state function on the
// State Transition Manager's task, the mux handler on the Recorder Mux
// Manager's task; they meet through the mux slot's idle bit and the two
// queues.
#pragma once

#include <cstdint>

#include "src/iav/dsp/dsp_cmd.h"
#include "src/mwcore/mw_types.h"
#include "src/mw/formats/fmt_sound.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_kind.h"
#include "src/mw/recorder/core/rec_mmgr.h"

enum : uint32_t {
  PCCAM_REC_IDLE = 0,
  PCCAM_REC_MOVIE = 5,
  PCCAM_REC_STREAM = 6,
  PCCAM_TRACK_TYPE = 3,  // the stream type of the PC-camera stream
  PCCAM_CODEC_MJPG = 0x4d4a5047,
  PCCAM_FILE_LIMIT_KB = 3840000,
};

// The PC-camera recorder's own command codes.
enum : uint32_t {
  MW_REC_SET_MJPEG_CAPTURE = 0xba00108b,
  MW_REC_START_MJPEG_CAPTURE = 0xba00108c,
  MW_REC_STOP_MJPEG_CAPTURE = 0xba00108d,
  MW_REC_SET_MJPEG_QUALITY = 0xba001092,
};

// The mux handler's own message: a run whose encoders ended without their
// end markers is closed now.
enum : uint32_t { RMSG_MMGR_FLUSH_PCCAM = 0x40030051 };

// The stream kinds of a streaming run.
enum : uint32_t {
  PCCAM_KIND_MJPEG_AUDIO = 1,
  PCCAM_KIND_MJPEG = 2,
  PCCAM_KIND_AUDIO_ONLY = 3,
};

// The MJPEG quantisation record: the table, its frame-rate byte and a word.
struct pccam_mjpeg_q_t {
  uint8_t table[128];
  uint8_t frame_rate;
  int32_t word;
};

// The mux pool: one context with its movie record; the sound record and
// the second format context carry the audio of a streaming run.
struct pccam_mux_pool_t {
  uint8_t count;
  mmgr_ctx_t* ctx;
  fmt_movie_t* movie;
  fmt_sound_t* sound;
  FMT_CONTEXT* audio_inst;  // the muxer's audio context while streaming
  uint8_t video_end, audio_end;
  uint8_t movie_form;  // the run records a movie (state 5), not a stream
  uint8_t file_open;   // the movie's muxer is open
  char16_t name_par[5];
  uint32_t frame_quota;
  int64_t start_time;  // time stamp of the movie's first picture (of the run since the last resume)
  // A movie's pause: the drain is done and the context waits for the
  // resume; the sound's offset and the audio count it was taken at; the
  // shift of the resumed pictures' time stamps, the picture count at the
  // resume and the pictures shifted since.
  uint8_t paused;
  uint64_t audio_off;
  uint32_t audio_mark;
  uint32_t pts_off, vc_resume, shifted;
};

struct pccam_private_context {
  rec_inst_hdr_t hdr;
  // The AV-shaped record the preview routines take: its preview, stream
  // and encode records and its pipeline block (state byte, capturing flag,
  // display-output bytes) are the PC camera's own.
  rec_av_ctx_t* pipe;
  pccam_mjpeg_q_t* mjpeg_q;
  uint32_t* mjpeg_enable;                     // the MJPEG-with-H.264 capture enable word
  rec_audio_cfg_t* audio;                     // sample rate 48000
  uint8_t audio_valid;                        // the audio object is there
  uint32_t audio_obj;                         // the audio IAV object of a run
  dsp_jpeg_encode_setup_rec* jpeg_enc_setup;  // is_mjpeg, frame rate 30, tables 95/60/60, the MJPEG object
  uint32_t* enc_option;
  mmgr_movie_par_t* movie_par;
  uint8_t select;    // 0 pictures and sound, 1 pictures only, 2 sound only
  uint8_t told;      // the monitors were told of the run
  uint8_t resource;  // the DSP resource was asked for at the start
  uint32_t kind;     // PCCAM_KIND_*
  uint32_t format;   // format id of stream type 3
  char16_t ext[5];   // its extension
  uint32_t stream;   // stream id of stream type 3
  pccam_mux_pool_t* mux;
  uint32_t mjpeg_size, mjpeg_thresh, mjpeg_desc;
  uint32_t audio_size, audio_thresh, audio_desc, audio_words[2];
  uint32_t out_rate;  // the output frame-rate word
  uint32_t monitor[6];
  uint8_t brate_form;  // 0 packed limits, 1 absolute limits
};

extern const rec_impl_t rec_pccam_impl;
extern rec_kind_t rec_pccam_kind;
pccam_private_context* rec_pccam_ctx(int handle);

// Start-up (the kind's init): once; -1 after its message.
int mw_pccam_recorder_init();
// The command operation: the value of the command's row, 0 for a code not
// in the table.
int rec_pccam_cmd(uint32_t code, int handle, mw_arg param);
// The state-message handler (State Transition Manager's task): 0 or -1.
int rec_pccam_fctl(uint32_t code, uint32_t param, int index);
// The state function (target 5 movie recording, 6 streaming): 0 or -1.
int mw_pccam_rec_state(uint32_t target, uint32_t flags, int index);
// The mux handler "PCCAMMUX" (Recorder Mux Manager's task): 0.
int rec_pccam_mux_handler(uint32_t code, uint32_t param, void* slot);
// The streaming form of the PC-camera movie record into the pool's one
// context (typed 0x20001) with its handler slot: 0, or -1 when none is
// free or the stream or format cannot be had.
int rec_pccam_prepare_stream(pccam_private_context* c);
// The movie form of the PC-camera movie record (state 5): the movie
// parameters as the movie muxers take them, with the objects the encoder
// set-up made. 0, or -1 when no context is free or the stream or format
// cannot be had.
int rec_pccam_prepare_movie(pccam_private_context* c);
// The run's mux context given back (type 0x20001 required, else "ctx_type
// error at rel_movie_context" and it stays).
void rec_pccam_release_context(pccam_private_context* c);

// Back to power-on.
void rec_pccam_reset();
