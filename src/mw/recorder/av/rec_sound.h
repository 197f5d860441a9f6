// The sound recorder kind: audio alone into a DCF sound file. Its state
// function (on the State Transition Manager's task) starts and stops the
// audio encoder; its mux handler (on the Recorder Mux Manager's task)
// creates the file, feeds the coded frames to the format until the end of
// the stream and closes everything.
#pragma once

#include <cstdint>

#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_mmgr.h"

enum : uint32_t {
  REC_SOUND_IDLE = 0,
  REC_SOUND_RECORDING = 7,
  REC_SOUND_NO_NAME = 0x82,  // no DCF file name
  REC_SOUND_NO_FILE = 0x83,  // the file stream did not open
  REC_SOUND_STOP_WAIT_MS = 10000,
};

// The sound kind's mux descriptor: its contexts and sound records.
struct rec_sound_mux_t {
  uint8_t count;
  mmgr_ctx_t* ctx;
  fmt_sound_t* rec;
};

struct rec_sound_ctx_t {
  rec_inst_hdr_t hdr;  // state 0 idle, 7 recording
  uint8_t stream_flags[2];
  uint8_t busy;  // a file is open
  rec_sound_mux_t* mux;
  rec_audio_cfg_t* audio;
  uint32_t size_limit;  // MiB, at most 3750
  uint32_t format;      // format id of the muxer
  char16_t ext[5];
  uint32_t stream;  // stream id of the file stream
  uint32_t words[2];
  uint32_t word1850;
  uint32_t audio_obj;
  int32_t slot;     // the mux-manager slot of the running recording, -1 none
  mmgr_ctx_t* run;  // the mux context of the running recording
};

rec_sound_ctx_t* rec_sound_ctx(int handle);
int rec_sound_cmd(uint32_t code, int handle, mw_arg param);

// The audio configuration set of MW_REC_SET_AUDIO_ENCODE (shared by the AV
// and sound kinds). 0.
int rec_audio_cfg_set(rec_audio_cfg_t* a, const rec_audio_req_t* req);
