// The video player (log tag PLYR_VIDEO): the video pipe record with its
// controller, demux state and display state; the controller's entries
// (flow entry, playback commands, queries), the pipe transitions and DSP
// waits, the playback algorithms (start, pause, scans, seeks, end of
// stream), the display windows, zoom and output changes, and the video
// demux manager.
//
// Everything but plyr_video_func and plyr_video_pbmgr_vout_change_invalid
// runs in the "Player FLOW CTRL Manager" task under the player lock, the
// demux handler in the "Player DeMux Manager" task. Times are 90 kHz
// presentation times ("vpts").
#pragma once

#include <cstdint>

#include "src/iav/dsp/dsp_cmd.h"
#include "src/mwcore/mw_types.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/system/display.h"

struct fmt_movie_t;
using fmt_movie_t = fmt_movie_t;  // the ISO demuxer's name of the movie record

// Video states.
enum : uint32_t {
  PLYR_V_IDLE = 0,
  PLYR_V_CLOSED = 1,
  PLYR_V_READY = 2,
  PLYR_V_PLAY = 3,
  PLYR_V_PAUSE = 4,
  PLYR_V_FWD_SCAN = 5,
  PLYR_V_BWD_SCAN = 6,
  PLYR_V_FILE_CLOSED = 7,
  PLYR_V_END_WAIT = 0x80,
  PLYR_V_STOPPED = 0x81,
  PLYR_V_OUTPUT_CHANGE = 0x90,
};

// Sub-commands of plyr_video_trickplay.
enum : uint32_t {
  PLYR_SUB_TRICK = 0x12d,
  PLYR_SUB_STEP = 0x12f,
  PLYR_SUB_STOP = 0x130,
  PLYR_SUB_FWD = 0x136,
  PLYR_SUB_BWD = 0x137,
  PLYR_SUB_PAUSE = 0x138,
  PLYR_SUB_SEEK = 0x140,
  PLYR_SUB_SEEK_SEG = 0x142,
};

inline constexpr uint64_t PLYR_NO_TIME = 0xffffffffull;  // low word all ones, high word 0
inline constexpr uint64_t MAX_TIMESTAMP_PLYR = ~0ull;

enum : uint32_t {
  PLYR_SPEED_NORMAL = 0x100,
  PLYR_WAIT_POLLS = 5000,
  PLYR_VIDEO_PIPES = 4,
  PLYR_MB_ERROR_LIMIT = 100,
  PLYR_ERROR_EVENT_LIMIT = 10,
  PLYR_MAX_SEGMENTS = 64,
};

struct plyr_play_block_t {
  uint32_t state;
  uint32_t speed;
  uint64_t target;
  uint32_t frame_dur;
  uint32_t direction;  // 0 forward, 1 backward
};

// The per-channel display record.
struct plyr_disp_t {
  uint16_t aspect, out_aspect;
  uint32_t src_w, src_h;
  uint32_t out_w, out_h;
  uint32_t win_w, win_h, win_x, win_y;
};

struct plyr_rescale_ch_t {
  uint16_t x_off, y_off, width, height;
  uint32_t sx, sy;  // 16.16
};

// The open request's block (seven words).
struct plyr_open_params_t {
  uint32_t name;   // bus address of the UTF-16 name block
  uint32_t value;  // kept with the name
  uint32_t stream_a, stream_b;
  uint32_t stream;  // the stream the file is read through
  uint32_t format;  // the demultiplexer's id
  uint32_t word;
};

// The video demux state (the DeMux Manager's side).
struct plyr_vdmux_t {
  uint32_t ready;
  int16_t mutex;
  const FMT_DESC* demuxer;
  FMT_CONTEXT* fmt;
  uint32_t seg_count;
  uint32_t cur_seg;  // from 1
  uint32_t item_count;
  uint32_t write_mark;
  uint32_t mode;
  mw_arg read_ahead;  // the stream's read-ahead handle (0 none)
  uint32_t binding[4];
  uint32_t capacity;
  FMT_MOVIE_CTX* cur;
  // The segment table: capacity entries of four parallel arrays.
  FMT_MOVIE_CTX** seg_ctx;
  uint32_t* seg_kind;
  uint64_t* seg_start;
  uint64_t* seg_astart;
  void* seg_block;
  // Resume A.
  uint32_t resume_set;
  uint64_t resume_off;
  uint32_t resume_vno, resume_w1, resume_w2;
  uint32_t stream_state;  // 0 running, 1 ended, 2 closed
  uint32_t mb_error_limit;
  uint8_t error_event_limit;
  uint8_t error_events;
  uint8_t error_reported;
  uint8_t feed_count;
  uint32_t generation, adopted;
  uint32_t format_id;
};

struct plyr_video_t {
  // Pipe fields.
  uint32_t instance;
  uint8_t initialised;
  int16_t mutex;
  const void* ctrl;
  const void* dmx;
  // Controller.
  uint8_t pipe_state;
  uint32_t change_count;
  uint32_t open_during_change;
  uint32_t budget;
  uint8_t reserve[4];
  uint8_t pip_streams;
  uint32_t extra_reserve;
  int32_t vobj, aobj;
  uint32_t vring_size, fill_thresh;
  int (*demux_speed)(uint32_t rate, uint32_t speed);
  uint32_t audio_active;
  uint16_t ch1_active, ch0_active;
  uint32_t pip_enable, pip_layout;
  uint32_t win_rec[2][8];
  int32_t result;
  FMT_MOVIE_CTX* media;
  uint32_t vdec_setup[16];
  struct {
    uint32_t type, obj, rate, rate2, chmode, bitrate, bits;
    uint32_t block_samples;  // IMA ADPCM: samples of one block (the media's audio parameter)
    uint8_t cfg_b[4];
    uint32_t cfg_w[3];
    uint8_t cfg_last;
    uint32_t routing, out_mode;
    uint32_t routing_set;
  } aset;
  uint32_t disp_limit[2];
  uint32_t dec_desc[5];
  struct {
    uint16_t speed;
    uint8_t scan;
    uint8_t direction;
  } speed_rec;
  plyr_open_params_t open;
  uint32_t restart, slowed, same_speed;
  int32_t src_w, src_h;
  int32_t zoom_cx, zoom_cy, zoom;
  uint16_t arm_dec, arm_dec_stopped;
  uint32_t audio_out;
  plyr_play_block_t play, saved;
  uint32_t end_window[2];
  uint32_t hdmi_rate;
  uint8_t align[2];
  int32_t pip_obj[2], pip_buf[2];
  uint8_t capture[2];
  uint32_t clock_mode[3];
  uint8_t side_by_side;
  uint8_t dmx_counter[3];
  uint32_t player_state;
  uint32_t audio_rate;  // the file's sample rate
  uint64_t resume_time;
  uint32_t ext_chan[2];  // EXT channel of each stream (video, audio)
  plyr_disp_t disp[2];
  dsp_rescale_postproc_rec rescale;
  plyr_rescale_ch_t rs[2];
  uint32_t alloc_delay;
  // Demux state.
  plyr_vdmux_t dm;
  plyr_video_t* self;
};

// The wrap record of the shown time.
struct plyr_wrap_t {
  uint32_t count;
  uint64_t base;
};
extern plyr_wrap_t plyr_vpts_wrap;

plyr_video_t* plyr_video_rec(int handle);

// ---- controller (plyr_video.cpp) ----
void plyr_video_pbmgr_init(plyr_video_t* p);
int plyr_video_flow(uint32_t code, uint32_t param, plyr_video_t* p);
int plyr_video_pbmgr_cmd(uint32_t code, uint32_t param, plyr_video_t* p);
int plyr_video_open(plyr_video_t* p);
int plyr_video_close(plyr_video_t* p);
int plyr_video_trickplay(uint32_t sub, uint32_t param, plyr_video_t* p);
int plyr_video_func(uint32_t code, mw_arg param, plyr_video_t* p);
uint32_t plyr_video_state(plyr_video_t* p);
void plyr_video_set_state(plyr_video_t* p, uint32_t s);
uint32_t plyr_video_direction(plyr_video_t* p);
void plyr_video_set_direction(plyr_video_t* p, uint32_t d);
// The movie record of the open file (the demuxer's fields).
fmt_movie_t* plyr_video_movie(plyr_video_t* p);
// The movie record of a format-cache movie context, from the demuxer that
// opened it (ISO or AVI); nullptr when none holds one for its file.
fmt_movie_t* plyr_movie_of(const FMT_MOVIE_CTX* mc);

// ---- pipe control and DSP waits (plyr_video_ctl.cpp) ----
int plyr_video_pipe_control(uint32_t code, uint32_t param, plyr_video_t* p);
int plyr_wait_dsp_idle();
int plyr_wait_dsp_idle_once();
int plyr_release_dsp_mark();
int plyr_wait_dec_idle();
int plyr_stop_dec_wait_idle();
uint32_t plyr_audio_type_to_mode(uint32_t n);
// The DSP-use mark (tests).
uint32_t plyr_dsp_mark();

// ---- playback (plyr_vplay.cpp) ----
uint64_t plyr_video_get_vpts(uint32_t update, plyr_video_t* p);
// The HDMI audio rate: on an HDMI channel 1 a rate other than the one last
// announced is announced (notice 11 for routing 7, else 0) and kept;
// without HDMI 48000 is kept.
void plyr_video_hdmi_rate(uint32_t rate, plyr_video_t* p);
void plyr_video_set_wrap(uint64_t target);
int plyr_video_start(uint64_t time, uint32_t restart, plyr_video_t* p);
int plyr_video_pause_at(uint64_t time, plyr_video_t* p);
int plyr_video_fwd_scan(uint64_t time, uint32_t speed, uint32_t restart, plyr_video_t* p);
int plyr_video_bwd_scan(uint64_t time, uint32_t speed, uint32_t restart, plyr_video_t* p);
int plyr_video_stop_dec(uint32_t mode, plyr_video_t* p);
uint64_t plyr_video_wait_target_vpts(uint32_t start_word, uint64_t target, plyr_video_t* p);
// The audio resume picture: the window [target - 100, target + 32 frames +
// 100], 200 readings 1 ms apart; a miss asks for 24 more pictures and waits
// as for a target at speed 0x1000.
uint64_t plyr_video_wait_resume_vpts(uint32_t start_word, uint64_t target, plyr_video_t* p);
int plyr_video_eos(uint64_t time, uint32_t kind, plyr_video_t* p);
int plyr_video_iav_plist_eos(uint64_t time, uint32_t kind, plyr_video_t* p);
int plyr_video_resume_audio(plyr_video_t* p);
int plyr_video_error_force_stop(plyr_video_t* p);
// The audio decoder set up with the pipe's audio set-up record and audio object.
int plyr_audio_setup(plyr_video_t* p);
int plyr_audio_start(uint64_t time, plyr_video_t* p);
int plyr_audio_stop(plyr_video_t* p);
// The seek target of ms in a playing state (whole frames, clamped).
uint64_t plyr_video_seek_target(uint64_t ms, plyr_video_t* p);
// The display period in ticks (90000 / the active channels' rate + 1).
uint32_t plyr_video_disp_period(plyr_video_t* p);
// State handlers of trickplay.
int plyr_video_ready_hdlr(uint32_t sub, uint32_t param, plyr_video_t* p);
int plyr_video_play_hdlr(uint32_t sub, uint32_t param, plyr_video_t* p);
int plyr_video_pause_hdlr(uint32_t sub, uint32_t param, plyr_video_t* p);
int plyr_video_scan_hdlr(uint32_t sub, uint32_t param, plyr_video_t* p);

// ---- display (plyr_vdisp.cpp) ----
int plyr_video_setup_channel(uint32_t ch, uint32_t unused, uint32_t no_stop, plyr_video_t* p);
int plyr_video_calc_zoom_window(uint32_t ch, plyr_video_t* p);
int plyr_video_calc_pip_window(uint32_t ch, plyr_video_t* p);
int plyr_video_zoom(uint32_t ch, int32_t dx, int32_t dy, int32_t factor, plyr_video_t* p);
int plyr_video_pan_zoom(uint32_t pan, uint32_t factor, plyr_video_t* p);
int plyr_video_max_zoom(uint32_t out_w, uint32_t out_h, plyr_video_t* p);
void plyr_video_set_align(uint32_t flags, plyr_video_t* p);
int plyr_video_pbmgr_vout_change_invalid(uint32_t param, plyr_video_t* p);
int plyr_video_vout_step(uint32_t code, uint32_t param, plyr_video_t* p);
int plyr_video_vout_changed(plyr_video_t* p);
int plyr_video_alloc_bufs(plyr_video_t* p);
// The active channels (display command 0xb7001008 (channel, 1)).
void plyr_video_read_channels(plyr_video_t* p);
void plyr_video_setup_channels(uint32_t no_stop, plyr_video_t* p);

// ---- demux manager (plyr_vdmux.cpp) ----
int plyr_video_demux_init(plyr_video_t* p);
int plyr_video_demux_func(uint32_t code, uint32_t arg, plyr_video_t* p);
int plyr_video_demux_query(uint32_t code, mw_arg param, plyr_video_t* p);
int plyr_video_demux_open(const char16_t* name, uint32_t format, plyr_video_t* p);
int plyr_video_demux_open_segment(plyr_video_t* p);
int plyr_video_demux_select_segment(uint64_t time, plyr_video_t* p);
int plyr_video_demux_check_eos(uint32_t mode, uint32_t sub, plyr_video_t* p);
int plyr_video_demux_check_error(plyr_video_t* p);
uint32_t plyr_video_demux_update_bits_fifo(uint32_t mode, uint32_t n, plyr_video_t* p);
uint32_t plyr_video_demux_state(plyr_video_t* p);
int32_t plyr_video_demux_last_result();
uint64_t plyr_video_demux_item_start(uint32_t n, plyr_video_t* p);
uint64_t plyr_video_demux_item_end(uint64_t time, plyr_video_t* p);
int plyr_video_demux_item_name(uint32_t n, char16_t* name, plyr_video_t* p);
uint64_t plyr_video_demux_last_video_end(plyr_video_t* p);
uint64_t plyr_video_demux_first_video_end(plyr_video_t* p);
uint64_t plyr_video_demux_last_audio_end(plyr_video_t* p);
int plyr_video_demux_new_generation(plyr_video_t* p);
int plyr_video_demux_sync(plyr_video_t* p);
// Posts a request to the DeMux Manager and waits for its completion.
int plyr_video_demux_request(uint32_t code, uint32_t arg, plyr_video_t* p);
// A two-word time block {high, low} from the message pool (bus address).
uint32_t plyr_time_block(uint64_t time);
// The item holding a time (its index) and whether its movie has audio.
uint32_t plyr_video_demux_item_of(uint64_t time, plyr_video_t* p);
int plyr_video_demux_item_has_audio(uint64_t time, plyr_video_t* p);

// ---- stream reset ----
// Stops each stream's EXT channel and flushes its IAV object. 0.
int plyr_demux_reset_bufs(plyr_video_t* p);
