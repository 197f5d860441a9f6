// The transport-stream muxers: the AVCHD muxer (format module `AVCHDMUX`,
// 192-byte source packets in .MTS/.M2TS files with a clip information
// file and its entry-point map) and the TS muxer (`TSMUX`, 188-byte
// transport packets in .TS/.M2TS files). Both share one core: the PSI,
// PCR and PES packet writers, the packet scheduler with its 27 MHz mux
// clock and its model of the receiver's buffers, and one module state, so
// only one of the two is initialised in a run.
//
// The media context is the movie record `fmt_movie_t`. Process and close
// run in the mux manager's task; set, get and func in the application's,
// under the module mutex.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

struct fmt_movie_t;

enum : uint32_t {
  TSMUX_MAX_DEFAULT = 2,
  TSMUX_AUDIO_AC3 = 0x2000,  // the movie's audio type for AC-3
  // Parameters (set and get).
  TSMUX_SET_PARAMS = 0xb3002030,  // nine words (module defaults or an open record)
  TSMUX_SET_NULL = 0xb3002031,    // open record: null packets on (low byte)
  TSMUX_SET_START = 0xb3002032,   // start time (90 kHz)
  MW_FMT_TS_GPS_TAGID = 0xb3002033,
  TSMUX_SET_GPS_TYPE = 0xb3002034,
  TSMUX_SET_CAPTION = 0xb3002035,     // module: the caption flag of the next files
  TSMUX_SET_START_MODE = 0xb3002036,  // module: 1 a new recording (default), else a continued one
  TSMUX_SET_INSERT_AUD = 0xb3002037,  // module: an access unit delimiter before every picture
};

// The nine parameters of a record, in their order.
struct tsmux_params_t {
  uint32_t mux_rate;      // bit/s
  uint32_t start_delay;   // video frames
  uint32_t max_lead;      // 27 MHz ticks
  uint32_t vleak, aleak;  // bit/s
  uint32_t vbuf, abuf;    // bytes
  uint32_t spare[2];
};

extern const FMT_DESC fmt_avchdmux_desc;
extern const FMT_DESC fmt_tsmux_desc;

// The code tables of the PMT's video registration descriptor and of the
// clip information's video entry: the video format from the scan and the
// picture height (progressive 480 3, 720 5, 576 7, 1080/1088 6;
// interlaced 480 1, 576 2, 1080/1088 4; else 0) and the frame rate from
// the frame tick at a 180 kHz clock (3000/3003 7, 3600 6, 6000/6006 4,
// 7200 3, else 0).
uint32_t tsmux_video_format(uint32_t height, bool interlaced);
uint32_t tsmux_frame_rate_code(uint32_t tick_180k);
// The same tables read back: the picture size and scan of a video-format
// code (false for a code without one), and the frame tick at 180 kHz of
// a frame-rate code (0 for a code without one).
bool tsmux_video_size(uint32_t code, uint32_t* width, uint32_t* height, bool* interlaced);
uint32_t tsmux_frame_tick(uint32_t code);
enum : uint32_t { TSMUX_FRAME_CLOCK = 180000 };  // the clock of those frame ticks
// The movie's frame tick brought to a 180 kHz clock (its time base
// clock / frame_tick).
uint32_t tsmux_tick_180k(const fmt_movie_t* m);
// The byte (video format << 4) | frame rate of a movie, AVCHD form.
uint32_t avchd_video_format_code(const fmt_movie_t* m);
uint32_t avchd_frame_rate_code(const fmt_movie_t* m);
// The A/52 bit-rate code of the movie's audio bit rate (0..18); 0 with
// "bitrate out of spec" for any other rate.
uint32_t ac3_bit_rate_code(const fmt_movie_t* m);

// Power-on state of the module (tests: a fresh boot).
void fmt_tsmux_reset();
