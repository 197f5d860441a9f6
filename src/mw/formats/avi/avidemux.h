// The AVI demuxer (format module `AVIDEMUX`): plays the AVI files of the
// muxer's layout. A per-file cache of what the header walk found (local
// contexts, 64 by default, reused round robin) outlives open and close;
// the play position, the index window and the feed state live in the
// instance's movie record, so two instances on one file never share them.
// The index is held as a window of 16384 video frames (and the audio and
// data entries of the same time) loaded through a second stream on the
// file, with every frame's type, B level, position, size and presentation
// time precomputed.
//
// Process runs in the player's demux task; the module mutex guards the
// module state, the local-context search of open and close.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_frame.h"
#include "src/mwcore/mw_types.h"

struct fmt_movie_t;
struct FMT_MOVIE_CTX;

enum : uint32_t {
  AVIDEMUX_LOCAL_DEFAULT = 64,
  AVIDEMUX_WIN = 16384,  // video frames of a window
  AVIDEMUX_MISC_MAX = 2,
  AVIDEMUX_DATE_MAX = 40,
  AVIDEMUX_IDR = 1,
  AVIDEMUX_I = 2,
  AVIDEMUX_P = 3,
  AVIDEMUX_B = 4,
  AVIDEMUX_FW_AV = 1,
  AVIDEMUX_FW_V = 2,  // stream modes of forward play
  AVIDEMUX_FUNC_UDTA_TAG = 0xb3001215,
};
inline constexpr uint64_t AVIDEMUX_ENDED = ~0ull;

// The per-file cache.
struct avidemux_local_ctx_t {
  uint8_t slot, parsed, priv_in_junk;
  char16_t name[64];
  uint32_t fsize;
  int32_t K;
  uint32_t a_idx_pos, v_idx_pos, key_pos, cts_pos, m_idx_pos[AVIDEMUX_MISC_MAX];
  uint32_t first_size, first_pos, last_key;
  int32_t cts_base;
  uint32_t riff_size, total_frames, info_size, v_bufsize, a_bufsize;
  uint32_t start_offset;
  // A file of another maker with only the legacy index (idx1, no super
  // index, no private record): the index's place, its entry count and the
  // base its offsets count from, the stream numbers of the video and the
  // audio, and the counts of its video frames and audio chunks. The index
  // memory then holds tables built from it in the layout of the standard
  // index chunks, whose positions above are places in that memory.
  uint8_t legacy, v_stream, a_stream;
  uint32_t idx1_pos, idx1_count, idx1_base;
  uint32_t legacy_v, legacy_a;
};

// The movie record of one instance: what the walk fills, the play
// position and the index memory.
struct avidemux_movie_t {
  char16_t name[64];
  uint32_t start_offset;
  const STREAM_DESC* src;  // source stream (media)
  STREAM_CONTEXT* src_h;
  const STREAM_DESC* idx;  // index stream (a second stream on the file)
  STREAM_CONTEXT* idx_h;
  uint32_t video_obj, audio_obj, misc_obj[AVIDEMUX_MISC_MAX];  // decode IAV objects (0: none)
  const MW_FEED_OPS* feed;                                     // their decode side, the player's
  // From the headers.
  uint32_t fourcc;  // read big-endian: "H264", "MJPG"
  uint16_t strh_w, strh_h, strf_w, strf_h;
  uint32_t rate, scale, vcount, duration_ms;
  uint32_t audio_tag, audio_ch, audio_rate, audio_bits, audio_bitrate;
  uint16_t spc;  // audio samples per chunk
  uint32_t acount;
  uint8_t misc_count;
  uint32_t misc_fourcc[AVIDEMUX_MISC_MAX], misc_scale[AVIDEMUX_MISC_MAX], misc_samples[AVIDEMUX_MISC_MAX];
  char date[AVIDEMUX_DATE_MAX];
  uint8_t date_len;
  uint32_t udta_size, udta_pos;
  uint32_t thm_pos, thm_size, thm_word;
  uint8_t thm_head[8];
  uint32_t movi_pos, index_bytes, fsize;
  // From the private record.
  uint16_t aspect_x, aspect_y;
  uint8_t mode;  // 1 frames, 2 field pairs
  uint16_t gop_struct;
  uint8_t M, N;
  uint32_t idr_interval, vbitrate, tbitrate;
  uint8_t colour;
  uint32_t last_key;
  uint8_t gop_align;  // 1: the key-frame distance is not a multiple of M
  // Timing.
  uint32_t time_scale;
  double vdelta, adelta;
  uint64_t vdts_off, audio_start, misc_start[AVIDEMUX_MISC_MAX];
  uint64_t next_vts, next_ats, next_mts[AVIDEMUX_MISC_MAX];
  // Position and play state.
  uint32_t vno, ano, mno[AVIDEMUX_MISC_MAX];
  uint8_t* index;
  void* index_raw;
  uint8_t* legacy_tab;  // the tables built from the legacy index (inside the index memory)
  uint32_t legacy_size;
  int32_t trick;
  uint8_t entropy;
  uint32_t seg_type;
  int32_t k, since_key, level_run;
  int32_t off_a, off_v, off_m[AVIDEMUX_MISC_MAX];
  uint8_t audio_done;
  uint32_t thumb_size;
  uint8_t parsed, valid, error;
  uint8_t src_open, idx_open;  // the source and index streams are open on the file
  avidemux_local_ctx_t* lc;
};

// The decode side of an instance's objects (mw_feed_none without one).
inline const MW_FEED_OPS* avidemux_feed(const avidemux_movie_t* m) { return mw_feed_of(m->feed); }

extern const FMT_DESC fmt_avidemux_desc;
int fmt_avidemux_init();
int fmt_avidemux_set(FMT_CONTEXT* h, uint32_t code, mw_arg value);
int fmt_avidemux_get(FMT_CONTEXT* h, uint32_t code, void* out);
int fmt_avidemux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg);
int fmt_avidemux_open(FMT_CONTEXT* h);
int fmt_avidemux_close(FMT_CONTEXT* h);
int fmt_avidemux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg a, mw_arg b);
void fmt_avidemux_reset();
// The movie record the player reads and writes for a format-cache movie
// context this demuxer has opened (nullptr when it has none): the parse's
// findings and the play position come out of it after every process call,
// the decode objects, segment start times and mode go into it before.
fmt_movie_t* fmt_avidemux_movie(const FMT_MOVIE_CTX* mc);

// The header walk: 0 valid, -1 not valid; 0 with m->error after a failed
// read or seek. udta_tag: the maker-data tag to look for in INFO.
int fmt_avidemux_parse(avidemux_local_ctx_t* lc, avidemux_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h,
                       uint32_t udta_tag);
// Sizes of the index memory's parts and the whole.
uint32_t avidemux_a_entries(const avidemux_movie_t* m);
uint32_t avidemux_m_entries(const avidemux_movie_t* m, uint32_t i);
uint32_t avidemux_key_bytes(const avidemux_local_ctx_t* lc);
uint32_t avidemux_index_size(const avidemux_local_ctx_t* lc, const avidemux_movie_t* m);
// Takes the index memory (from the heap, unless m->index is set), opens the
// index stream and loads the first window (direction 1 forward, else
// backward). 0 / -1.
int init_mem(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t direction);
int fmt_avidemux_load_v(avidemux_local_ctx_t* lc, avidemux_movie_t* m, int reload_keys);
int bw_load_v(avidemux_local_ctx_t* lc, avidemux_movie_t* m);
void fmt_avidemux_match_k_v(avidemux_local_ctx_t* lc, avidemux_movie_t* m, int reload_keys);
void avidemux_bracket(const avidemux_local_ctx_t* lc, const avidemux_movie_t* m, int32_t k, uint32_t* s, uint32_t* e);
// Window lookups of frame v (absolute, 0-based; v must lie in the window).
uint32_t avidemux_v_info(const avidemux_movie_t* m, uint32_t v);
uint32_t avidemux_v_pos(const avidemux_movie_t* m, uint32_t v);
uint64_t avidemux_v_pts(const avidemux_movie_t* m, uint32_t v);
bool avidemux_v_in_window(const avidemux_movie_t* m, uint32_t v);

// Feeding (the process modes).
int fmt_avidemux_forward(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t count, uint32_t stream_mode,
                         uint32_t speed);
int fmt_avidemux_forward_idr(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t count, uint32_t speed);
int fmt_avidemux_backward(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t count, uint32_t speed);
int bw_idr(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t count, uint32_t speed);
int bw_i_idr(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t count, uint32_t speed);
int time_search(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint64_t t, uint32_t direction);
void point_to_prev_frm_typ(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t type);
