// The TS demuxer (format module `TSDEMUX`): plays the transport streams of
// 188-byte packets the camcorder's TS muxer writes: the PMT on PID 0x0100
// with the video's registration descriptor (video format, frame rate,
// aspect and GOP values), H.264 on PID 0x1011 with an access unit
// delimiter heading every picture, one audio track (AC-3, AAC or LPCM) on
// PID 0x1100 and up to three misc tracks (GPS) that the PMT lists.
//
// Coded pictures go into the video decode object's bits ring (the
// delimiter's 6 bytes left out, a 22-byte control NAL unit in front of
// every IDR picture), audio frames and misc samples into their objects
// with one descriptor each, through the decode-side record the player
// hands over. The play position lives in resume packet numbers: a call
// that finds a ring full returns early and the next one reads the
// interrupted picture again from its first packet. The I pictures met are
// kept in a table (packet and time) for time search and backward play.
//
// Process runs in the player's demux task on the instance's own record;
// the module mutex guards only the module state and the slot search.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_frame.h"
#include "src/mwcore/mw_types.h"

struct FMT_MOVIE_CTX;
struct fmt_movie_t;

enum : uint32_t {
  TSDEMUX_PACKET = 188,
  TSDEMUX_ITABLE = 25600,  // I pictures the table keeps
  TSDEMUX_MISC_MAX = 3,
  TSDEMUX_DELIMITER = 6,
  TSDEMUX_RESUME_FRAMES = 64,  // audio frames a resume feeds ahead
  TSDEMUX_PID_PAT = 0x0000,
  TSDEMUX_PID_PMT = 0x0100,
  TSDEMUX_PID_VIDEO = 0x1011,
  TSDEMUX_PID_AUDIO = 0x1100,
  TSDEMUX_TAG_AC3 = 0x2000,
  TSDEMUX_TAG_AAC = 0x00ff,
  TSDEMUX_TAG_LPCM = 0x0001,
  TSDEMUX_RATE = 180000,  // the frame clock of the registration codes (the muxer's)
  // Process modes of this module beside the frame's.
  TSDEMUX_OP_FIRST_PICTURE = 3,
  TSDEMUX_OP_RESUME = 0xb,
  TSDEMUX_OP_LEAVE_TRICK = 0xc,
  TSDEMUX_OP_BW_SYNC = 0xd,  // the backward table's re-alignment: nothing here
  TSDEMUX_OP_STEP_SEARCH = 0xf,
};
inline constexpr uint64_t TSDEMUX_ENDED = ~0ull;

// One misc track (or the audio track) as the feeder fills it.
struct tsdemux_track_t {
  uint32_t pid;
  uint32_t format_id;  // "gps " read big-endian
  uint32_t interval;   // sample interval, 90 kHz
  uint32_t obj;        // decode object (0: none)
  uint32_t counter;    // samples fed
  uint64_t next_pts, base;
  int32_t payload;  // payload bytes of the current PES
  uint32_t copied;  // bytes of it in the ring
  uint32_t resume;  // packet from which reading goes on
  uint32_t start;   // bus address of the sample's first byte
  uint32_t slot;    // bus address of the last descriptor put (0: none)
  uint32_t last;    // the last packet copied (continuations up to it are not copied again)
  uint8_t active;   // a sample is being collected
  uint8_t ended;    // the last descriptor carries the end mark
};

// The movie record of one instance: what the parse found, the play
// position and the decode objects.
struct tsdemux_movie_t {
  char16_t name[64];
  const STREAM_DESC* src;
  STREAM_CONTEXT* src_h;
  const MW_FEED_OPS* feed;  // the player's decode side
  uint32_t video_obj, audio_obj;
  uint32_t fsize, pktcnt;
  uint8_t parsed, valid, error;
  // Video.
  uint32_t width, height;
  uint8_t mode;  // 1 progressive, 2 interlaced
  uint8_t aspect;
  uint8_t M, N, gop_struct, idr_interval;
  uint32_t rate, scale;
  double vdelta;
  uint32_t vcfno, duration_ms;
  uint32_t vno;
  uint64_t vnext, vpts, pts_off, vdts_off;
  uint32_t gop_order;
  uint8_t entropy;
  uint32_t nidr;  // pictures per IDR period
  uint8_t catch_up;
  uint32_t first_size;  // bytes of the first picture (first-picture mode)
  uint32_t first_pts;   // the first video PTS (32 bits)
  uint32_t first_apts;  // the first audio PTS (32 bits)
  uint8_t apts_seen;
  // Audio.
  uint32_t audio_tag, channels, srate;
  double adelta;
  uint32_t ascale, ano, acfno;
  uint64_t apts, abase;
  uint32_t audio_end_mode;  // 0 or 3: the last audio frame gets the end mark
  tsdemux_track_t audio;
  // Misc tracks.
  uint8_t misc_count;
  tsdemux_track_t misc[TSDEMUX_MISC_MAX];
  uint32_t extra_off, extra_len;  // the extra registration bytes in the file
  // Navigation.
  uint32_t skip;  // 0 normal play; 1 after fast forward; N + 1.. after backward play
  uint64_t resume_pts;
  uint8_t pmt_seen, src_open;
  uint8_t unit;  // bytes of a packet in the file: 188, or 192 for source packets
  // When the recording began (an AVCHD clip's: its file's modification
  // time less its length): "yyyy-mm-dd " and "hh:mm:ss " (empty: unknown).
  char date[24], time[24];
};

// Bytes of a packet in the file, and where packet n's transport packet begins.
inline uint32_t tsdemux_unit(const tsdemux_movie_t* m) {
  return m->unit != 0 ? uint32_t{m->unit} : uint32_t{TSDEMUX_PACKET};
}
inline int64_t tsdemux_pos(const tsdemux_movie_t* m, uint32_t n) {
  return int64_t(n) * tsdemux_unit(m) + (tsdemux_unit(m) - TSDEMUX_PACKET);
}

// The instance record.
struct tsdemux_ctx {
  uint16_t slot, used;
  uint32_t idx;     // I pictures recorded (the table position is idx modulo TSDEMUX_ITABLE)
  uint32_t itotal;  // entries known beforehand (an AVCHD clip's entry points), 0 for a plain stream
  uint32_t ipkt[TSDEMUX_ITABLE];
  uint32_t ipts[TSDEMUX_ITABLE];
  uint32_t ivno[TSDEMUX_ITABLE];  // the picture's frame number
  uint32_t a_resume, v_resume;
  uint32_t vstart;   // bus address of the pending picture's first byte
  uintptr_t vwp;     // where the next video byte goes
  uint32_t free;     // free bytes of the video ring at the last query
  uint32_t pending;  // bytes of the picture in the ring, not committed
  uint32_t requery;
  uint8_t vstate;  // 0 between pictures, 1 a picture being copied, 2 a picture passed over
  uint32_t saved_idx, win_start;
  uint32_t win_first, win_last;
  uint32_t icount;  // I pictures met since open or the last search
  uint32_t gop_check;
  uint8_t delim_len;
  uint8_t ctrl_each;  // every I picture gets a control NAL unit (I pictures fed alone)
  uint8_t ctrl_next;  // the next I picture gets one (the first behind a search)
  uint8_t entry_known;
  uint8_t last_idr;    // the last I picture started was an IDR picture
  uint8_t step_found;  // a stepping search left the index one below the I picture it found
  uint32_t entry_pts;  // PTS (low 32 bits) of the window's first picture
  tsdemux_movie_t* movie;
};

// The module (its frame, shared with the AVCHD demuxer, is
// tsdemux_module.cpp): the operation table, the probe and kind questions,
// and its power-on state (tests: a fresh boot).
extern const FMT_DESC fmt_tsdemux_desc;
int fmt_tsdemux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg);
void fmt_tsdemux_reset();
// The movie record the player reads and writes for a format-cache movie
// context this demuxer has opened (nullptr when it has none).
fmt_movie_t* fmt_tsdemux_movie(const FMT_MOVIE_CTX* mc);

// What open sets up on a record whose stream is open (the tests and the
// fuzz target start here).
void tsdemux_start(tsdemux_ctx* c, tsdemux_movie_t* m);
// The first-use parse: the stream's properties from its packets.
void tsdemux_first_use(tsdemux_ctx* c, tsdemux_movie_t* m);
// One process call on an open record: the first-use parse, then the mode.
int tsdemux_process(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t mode, uint32_t a, uint32_t b);

// The parse pieces (tsdemux_parse.cpp).
int tsdemux_header_scan(tsdemux_movie_t* m);
int tsdemux_parse(tsdemux_ctx* c, tsdemux_movie_t* m);
// The PES header at the stream position: bytes consumed; kind 0 audio, 1 video.
uint32_t tsdemux_read_pes_header(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t kind);
uint32_t tsdemux_read_misc_pes_header(tsdemux_movie_t* m, tsdemux_track_t* t);
// The GOP order flag from the current packet on: 1 when the I picture is
// followed in the file by its anchor and then a B picture (the GOP's
// pictures come in decode order behind it: nothing to drop after a jump,
// the picture behind it is an anchor), 0 otherwise (B pictures right
// behind it, shown before it, or no B pictures).
uint32_t tsdemux_gop_check(tsdemux_movie_t* m);
// Packet of the latest I picture recorded whose time is at most pts.
uint32_t tsdemux_find_iframe(tsdemux_ctx* c, uint32_t pts);
// The descriptor of the audio frame or misc sample just collected: its
// frame number, PTS (low 31 bits), start in the ring and size.
void tsdemux_fill_audio_desc(const tsdemux_movie_t* m, bits_info_t* d);
void tsdemux_fill_misc_desc(const tsdemux_track_t* t, bits_info_t* d);
// One audio frame from packet *start on into the audio object (the audio
// resume packet then stands behind it): its payload bytes; 0 at the end of
// the file (*end set), on a wrong sync byte (error flag 1) or when the
// object has no descriptor or room left (*start at the packet to read
// again).
uint32_t tsdemux_read_audio_frame(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t* start, bool* end);
// The integer frame durations (90 kHz) of the video and of the audio.
uint32_t tsdemux_frame_ticks(const tsdemux_movie_t* m);
uint32_t tsdemux_audio_ticks(const tsdemux_movie_t* m);
// The 4 header bytes of a packet: PID, payload unit start, adaptation field control.
struct tsdemux_hdr_t {
  uint32_t pid;
  uint8_t pusi, afc, sync_ok;
};
tsdemux_hdr_t tsdemux_header(const uint8_t* b);
// Reads packet n's 188 bytes; false at the end of the file or on a short read.
bool tsdemux_read_packet(tsdemux_movie_t* m, uint32_t n, uint8_t* out);
// Offset of the payload in a packet (4, or behind the adaptation field);
// 188 when it has none.
uint32_t tsdemux_payload_at(const uint8_t* p);

// Feeding (tsdemux_feed.cpp).
int tsdemux_forward(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t count);
int tsdemux_fast_forward(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t count, uint32_t step);
int tsdemux_backward(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t count, uint32_t step);
int tsdemux_first_picture(tsdemux_ctx* c, tsdemux_movie_t* m);
int tsdemux_time_search(tsdemux_ctx* c, tsdemux_movie_t* m, uint64_t T);
int tsdemux_step_search(tsdemux_ctx* c, tsdemux_movie_t* m, uint64_t T);
int tsdemux_resume(tsdemux_ctx* c, tsdemux_movie_t* m, uint64_t T);
int tsdemux_eos(tsdemux_ctx* c, tsdemux_movie_t* m);
// One I picture alone from its PES start at `packet`, as frame `vno`, with
// its control NAL unit: 1 fed, 0 when the ring is full or on a read error
// (last_idr tells whether it was an IDR picture). keep_going: the end of
// the file behind it does not end the stream (backward play).
int tsdemux_feed_iframe(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t packet, uint32_t vno, bool keep_going);
// The video ring's end: whether it ends with the end-of-sequence NAL unit,
// the unit written, and the wait (asking again) for n free bytes.
bool tsdemux_ring_ends_with_eos(const tsdemux_movie_t* m);
void tsdemux_put_eos(tsdemux_movie_t* m);
bool tsdemux_wait_space(tsdemux_movie_t* m, uint32_t n);
