// The sound player (log tag PLYR_SOUND): the sound pipe kind's record, its
// controller (the playback sound manager: transitions, queued playback
// commands, func commands) and its demux handler. It plays an audio-only
// file (AAC, AC-3, MP3, PCM or WAV through the elementary audio
// demultiplexers) through the audio decoder and output, and keeps the play
// position itself in milliseconds: a stored start position plus the time
// the audio output has played. A scan plays no audio: a 500 ms cyclic
// handler moves a computed position at the scan speed and reports the end
// of the file (0xc000142c) every period while it lies outside [100,
// duration - 100].
//
// Transitions, queued commands and every playback sub-command run in the
// "Player FLOW CTRL Manager" task under the player lock (flag bit 0x1);
// the demux handler in the "Player DeMux Manager" task under bit 0x2;
// func commands in the caller's task (bit 0x20 guards the sound state).
#pragma once

#include <cstdint>

#include "kernel.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/mwcore/mw_types.h"
#include "src/mw/formats/audio/auddemux.h"
#include "src/mw/player/plyr.h"

// ---- command codes of the sound kind -------------------------------------------------
enum : uint32_t {
  PLYR_SOUND_POSITION = 0xc0001205,
  PLYR_SOUND_PIPE_STATE = 0xc0001208,
  PLYR_SOUND_STATE = 0xc0001209,
  PLYR_SOUND_THRESHOLD = 0xc000120b,
  PLYR_SOUND_OUT_CFG = 0xc0001211,  // {4 bytes, word, word, byte}
  PLYR_SOUND_BUDGET = 0xc000121c,   // {maximum, reserve}
  PLYR_SOUND_VOUT_CHANGE_A = 0xc000121d,
  PLYR_SOUND_VOUT_CHANGE_B = 0xc000121e,
  PLYR_SOUND_OUT_SETTING = 0xc0001225,
  // Queued commands (the application adds 0x10000 to wait for them).
  PLYR_SOUND_OPEN = 0xc0001425,  // {name, source object, source id, format, media, file object}
  PLYR_SOUND_PLAY = 0xc0001428,
  PLYR_SOUND_FWD = 0xc0001429,  // speed (0x100 = play)
  PLYR_SOUND_PAUSE = 0xc000142a,
  PLYR_SOUND_STOP = 0xc000142b,
  PLYR_SOUND_BWD = 0xc000143b,   // speed
  PLYR_SOUND_SEEK = 0xc000143c,  // ms
  // Demux requests.
  PLYR_SDMX_OPEN = 0xc000180c,  // {name, feed count, format, media}
  PLYR_SDMX_FEED = 0xc000180d,  // count
  PLYR_SDMX_CLOSE = 0xc000180e,
  PLYR_SDMX_SEEK = 0xc0001813,  // ms
  PLYR_NOTE_AUDIO_FEED = 0xa2000010,
  PLYR_NOTE_AUDIO_STOPPED = 0xa2000024,
};

// Sound states.
enum : uint32_t {
  PLYR_S_IDLE = 0,
  PLYR_S_CLOSED = 1,
  PLYR_S_READY = 2,
  PLYR_S_PLAY = 3,
  PLYR_S_PAUSE = 4,
  PLYR_S_FWD_SCAN = 5,
  PLYR_S_BWD_SCAN = 6,
  PLYR_S_HOLD = 7,
  PLYR_S_OUTPUT_CHANGE = 0x90,
};

enum : uint32_t {
  PLYR_SOUND_PIPES = 4,
  PLYR_SOUND_PERIOD = 500,      // ms of the feed and scan timers
  PLYR_SOUND_EDGE = 100,        // ms kept from either end of the file
  PLYR_SOUND_SIGNAL_MS = 3000,  // the longest wait for an audio notice
};

// The open block (six words).
struct plyr_sound_open_blk_t {
  uint32_t name;  // bus address of the UTF-16 name block
  uint32_t src_obj, src_id, format, media, file_obj;
};

struct plyr_sound_t {
  // Pipe fields.
  uint32_t instance;
  uint8_t initialised;
  int16_t mutex;
  const void* ctrl;
  const void* dmx;
  // Controller.
  uint8_t pipe_state;
  uint32_t change_count;
  uint32_t state, saved;
  int16_t timer;
  uint8_t timer_scan;  // the pipe's timer runs the scan handler (else the feed check)
  adec_setup_t setup;  // the audio decoder's set-up record
  uint8_t out_cfg[4];
  uint32_t cfg_word[2];
  uint8_t cfg_byte;
  uint32_t budget_max, budget_reserve;
  int32_t obj;
  uint32_t ring_bytes, desc_bytes;
  uint32_t feed, feed_first, notice_count;
  uint32_t threshold;
  uint32_t out_setting;
  uint32_t out_rate;  // the sample rate the output runs at (after up-sampling)
  uint32_t src_id, format, media;
  uint32_t position;
  uint32_t scan_start, scan_speed;
  char16_t name[64];
  // The audio context of the open file (the demultiplexer's media record).
  auddemux_audio_t audio;
  // Demux state (DeMux Manager).
  uint32_t dmx_ready;
  int16_t dmx_mutex;
  FMT_CONTEXT* fc;
  const FMT_DESC* demuxer;
  uint32_t dmx_arg;
  int32_t dmx_result;  // of the last request that completes
  uint32_t generation, adopted;
  uint32_t src_obj, file_obj;
  plyr_sound_t* self;
};

extern const PLYR_PIPE_OPS plyr_sound_pipe_ops;

int mw_plyr_sound_init(uint32_t instance);
plyr_sound_t* plyr_sound_rec(int handle);

// ---- controller (plyr_sound.cpp) ----
int plyr_sound_pbmgr_init(plyr_sound_t* p);
int plyr_sound_pbmgr_cmd(uint32_t code, uint32_t param, plyr_sound_t* p);
int plyr_sound_func(uint32_t code, mw_arg param, plyr_sound_t* p);
int plyr_sound_open(uint32_t block, plyr_sound_t* p);
int plyr_sound_trickplay(uint32_t sub, uint32_t param, plyr_sound_t* p);
int plyr_sound_vout_changed(plyr_sound_t* p);
uint32_t plyr_sound_get_position(plyr_sound_t* p);
int plyr_sound_start_audio(bool seek, plyr_sound_t* p);
int plyr_sound_stop_audio(plyr_sound_t* p);
int plyr_sound_scan_start(uint32_t sub, uint32_t speed, plyr_sound_t* p);
int plyr_sound_seek(uint32_t ms, plyr_sound_t* p);
int plyr_sound_pause_to(plyr_sound_t* p);
int plyr_sound_close(plyr_sound_t* p);
// The two halves of the sound pipe's transition (target 0 IDLE, 1 PLAY),
// each from its own pipe state: IDLE to PLAY takes the sound player's
// resource, the audio clock and the DSP-use mark; PLAY to IDLE closes what
// plays and gives them back. The same state does nothing (0); another
// target, or a sound-player resource held by another pipe, is logged and
// refused (-1, the pipe stays IDLE).
int plyr_sound_stm_idle_transit_to(uint32_t target, plyr_sound_t* p);
int plyr_sound_stm_play_transit_to(uint32_t target, plyr_sound_t* p);
// The scan timer's handler (cyclic-handler context).
void plyr_sound_scan_timer(VP_INT pipe);
uint32_t plyr_sound_state(plyr_sound_t* p);
void plyr_sound_set_state(plyr_sound_t* p, uint32_t s);
// The scan position: stored position +- (speed x elapsed) >> 8.
int32_t plyr_sound_scan_position(const plyr_sound_t* p, uint32_t now_ms);
// Frames of the audio object for the budget: (min(free, maximum) -
// reserve) / frame size, 0 when the reserve takes it all or the frame size
// is 0.
uint32_t plyr_sound_frames(uint32_t free, uint32_t maximum, uint32_t reserve, uint32_t frame_size);
// The audio notices the audio side sends through the middleware flag.
void plyr_audio_play_signal();
void plyr_audio_dec_signal();

// ---- demux handler (plyr_sdmux.cpp) ----
int plyr_sound_demux_init(plyr_sound_t* p);
int plyr_sound_demux_func(uint32_t code, uint32_t arg, plyr_sound_t* p);
int plyr_sound_demux_new_generation(plyr_sound_t* p);
int plyr_sound_demux_sync(plyr_sound_t* p);
int plyr_sound_demux_request(uint32_t code, uint32_t arg, plyr_sound_t* p);

void plyr_sound_reset();
