// The ISO demuxer (MP4, MOV, 3GP): the box walk that reads a movie's
// tables into the demuxer's side of the movie record and its private
// context, and decides whether the file can be played.
//
// The source is any stream (STREAM_DESC); every read of the walk is bounded
// by the box that holds it and by the file length, so a damaged or crafted
// file is marked invalid and never read outside its boxes. Runs on the
// caller's task; one movie record and context belong to one task at a time.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/formats/iso/fmt_movie.h"

enum : uint32_t {
  ISODEMUX_MISC_MAX = 2,
  ISODEMUX_PSET_MAX = 64,  // bytes of an SPS or PPS kept
  ISODEMUX_UDTA_INFO_MAX = 5,
  ISODEMUX_CLOCK = 180000,  // frame clock of a file without the maker box
  ISODEMUX_GOP_UNKNOWN = 0xff,
  ISODEMUX_NOTE_DEFAULT = 0x66726565,  // 'free'
  ISODEMUX_NAME_UNITS = 64,
};

// An assigned GOP structure for files without the maker box.
struct iso_udta_info_t {
  uint32_t used;
  uint16_t width, height;  // 0xffff both: any size
  uint32_t sample_delta;   // compared with the first stts delta
  uint32_t time_scale;     // compared with the media time scale
  uint16_t M, N, H, idr_interval;
};

// The demuxer's fields live in the movie record (fmt_movie_t) shared with
// the recorder, the player and the editor; the old name stays for callers.
using isodemux_movie_t = fmt_movie_t;

// The private context of a parsed file.
struct isodemux_ctx_t {
  uint32_t slot;
  char16_t name[ISODEMUX_NAME_UNITS];  // the file of the slot
  uint32_t fsize;
  uint8_t parsed, video_present, audio_present, sdtp_present;
  uint8_t tsra_major, tsra_minor;
  uint8_t uuid_byte;
  uint8_t closed_gop;  // another maker's file whose GOPs are closed (I P B B ...)
  uint8_t sps[ISODEMUX_PSET_MAX], pps[ISODEMUX_PSET_MAX];
  uint16_t sps_len, pps_len;
  uint16_t spc;  // samples per chunk (video stsc)
  uint32_t ctime, mtime;
  uint32_t stsz_v, stco_v, stss_v, ctts_v, stsc_v;
  uint32_t stsz_a, stco_a, stsc_a;
  uint32_t stsz_m[ISODEMUX_MISC_MAX], stco_m[ISODEMUX_MISC_MAX];
  uint32_t stco_v_cnt, stsc_v_cnt, stss_cnt, ctts_cnt, stco_a_cnt, stsc_a_cnt;
  uint32_t first_size, first_pos, last_sync;
  int64_t base_cto;  // media time-scale units
  uint32_t frame_tick, M, N;
  uint32_t vcount;
  uint32_t misc_first_pos[ISODEMUX_MISC_MAX], misc_first_size[ISODEMUX_MISC_MAX];
  uint32_t audio_chunk_bytes;
  uint32_t ftyp_minor;
  uint32_t inf_pos, inf_size;
  uint32_t sdtp_v;     // the video sdtp box (0: none)
  uint32_t tsra_size;  // the maker box (0: none)
  uint32_t uuid_word;
  uint64_t vframe_dur_q24;
  // Index windows and navigation.
  uint32_t off_v, off_a, off_m[ISODEMUX_MISC_MAX];
  uint32_t vno;                // current video sample (0-based)
  uint32_t k;                  // current GOP
  uint32_t gop_c;              // frame counter inside the GOP
  uint32_t n_v, n_a;           // entries loaded
  uint32_t ctts_resume[2][2];  // {ctts entry, sample number}
  uint32_t anchor_c;           // frames of nonzero level since the last level-0 frame
};

enum : uint32_t {
  ISODEMUX_WIN = 16384,  // video entries of a window
  ISODEMUX_IDR = 1,
  ISODEMUX_I = 2,
  ISODEMUX_P = 3,
  ISODEMUX_B = 4,
};

// Entry counts of a window and its size in bytes.
uint32_t fmt_isodemux_a_entries(const isodemux_ctx_t* ctx, const fmt_movie_t* m);
uint32_t fmt_isodemux_k_entries(const isodemux_ctx_t* ctx);
uint32_t fmt_isodemux_m_entries(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t i);
uint32_t fmt_isodemux_win_size(const isodemux_ctx_t* ctx, const fmt_movie_t* m);

// A loaded window's video entry j: size, frame type, reference level, file
// offset, presentation time (90 kHz); audio entry j: size and offset.
uint32_t fmt_isodemux_v_size(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t j);
uint32_t fmt_isodemux_v_type(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t j);
uint32_t fmt_isodemux_v_level(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t j);
uint32_t fmt_isodemux_v_pos(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t j);
uint64_t fmt_isodemux_v_pts(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t j);
uint32_t fmt_isodemux_a_size(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t j);
uint32_t fmt_isodemux_a_pos(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t j);

// GOP k's bounds (lo, hi]: 1-based sample numbers, from the loaded sync table.
void fmt_isodemux_gop_bounds(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t k, uint32_t* lo, uint32_t* hi);
// The GOP of vno (reading the sync table first with load_stss). 0 / -1.
int fmt_isodemux_match_k_v(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx,
                           int load_stss);
// Loads the windows from the IDR frame in front of vno. 0 / -1 (invalid
// flag set for a table that fails its checks).
int fmt_isodemux_fw_load_v(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx,
                           int load_stss);
// Loads the windows so that they end near vno.
int bw_load_v(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx, int load_stss);
// Loads misc track i's window from off_m[i]. 0 / -1 (invalid flag set).
int fmt_isodemux_load_misc(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx,
                           uint32_t i);
// Misc track i's window entry j: size and offset; whether its mno is loaded.
uint32_t fmt_isodemux_m_size(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t i, uint32_t j);
uint32_t fmt_isodemux_m_pos(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t i, uint32_t j);
int fmt_isodemux_m_in_window(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t i);
// Reloads only the audio window, from 256 frames in front of ano. 0 / -1.
int fmt_isodemux_load_a(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx);
int fmt_isodemux_v_in_window(const isodemux_ctx_t* ctx);
int fmt_isodemux_a_in_window(const isodemux_ctx_t* ctx, const fmt_movie_t* m);
// Tags the 16,384 window entries with their frame types and levels (from
// the GOP of the window's first entry on).
void fmt_isodemux_tag_frames(isodemux_ctx_t* ctx, fmt_movie_t* m);
// Turns the window's composition offsets into 90 kHz presentation times.
void fmt_isodemux_fill_pts(isodemux_ctx_t* ctx, fmt_movie_t* m);
// Frame type and level of the c-th frame after an IDR (irregular GOP or not;
// the GOPs of a file with closed GOPs are typed as irregular ones).
void fmt_isodemux_frame_type(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t c, int irregular, uint32_t* type,
                             uint32_t* level);

// The module settings the parser reads (the module record owns them).
struct isodemux_parse_cfg_t {
  uint8_t wide_1440;                 // a track-header width of 1440 reads as 1920
  uint32_t note_box;                 // four characters of the maker-note box
  const iso_udta_info_t* udta_info;  // ISODEMUX_UDTA_INFO_MAX entries
};

// Reads the box tree. 0 when the file is valid, -1 when not (parsed flag set,
// valid flag clear); a failed top-level seek gives 0 with the valid flag
// clear and the invalid flag set.
int fmt_isodemux_parse(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                       const isodemux_parse_cfg_t* cfg);
// Display aspect from the VUI aspect_ratio_idc and the coded size: 0 (255
// leaves it unchanged), -1 for an unlisted size or idc.
int fmt_isodemux_get_aspect_ratio(fmt_movie_t* m, uint32_t aspect_ratio_idc);

// Frame feeding (normal play and fast forward). Results: frames fed, or -1.
inline constexpr uint64_t ISODEMUX_ENDED = ~0ull;
enum : uint32_t { ISODEMUX_FW_AV = 1, ISODEMUX_FW_V = 2 };
// How far (90 kHz) the sound of normal play is fed ahead of the next picture.
inline constexpr uint64_t ISODEMUX_AUDIO_LEAD = 90000;
// Whether the P/B frame of level l is fed at speed S.
int fmt_isodemux_feed_allowed(const isodemux_ctx_t* ctx, const fmt_movie_t* m, uint32_t level, uint32_t speed);
int fmt_isodemux_forward(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                         const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t budget, uint32_t mode,
                         uint32_t speed);
// IDR frames only, one in every S / (N x IDR interval) (speeds from N x
// IDR interval on), each closed by an end-of-sequence NAL.
int fmt_isodemux_forward_idr(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                             const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t budget, uint32_t speed);
// Dry run of forward play from vno: 1 when no frame is left to feed (the
// video ended; segment modes 0 and 3), 0 otherwise (state as it was), -1
// on a failed reload.
int fw_chk_eos(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
               const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t speed, uint32_t mode);

// The frame feeders (source positioned at the sample). 0 / -1.
// An IDR frame behind the control NAL and the parameter sets.
int feed_idr(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source, uint32_t size,
             uint64_t pts, uint32_t mode, uint32_t speed);
// An I frame, behind the header when decoding starts with it.
int feed_i(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source, uint32_t size,
           uint64_t pts, uint32_t mode, uint32_t speed);
// A P or B frame, or a second field, alone.
int feed_p_b(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source, uint32_t size);
// Audio frame ano into the next descriptor of the audio object (the end
// flag with eos or at the last frame in segment modes 0, 2, 3).
int feed_audio(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source, uint32_t size,
               int eos);
// An empty audio frame with the end flag, once a descriptor is free (at
// most 5 s of waiting).
int feed_audio_eos(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source);
// Misc (text) track i: 1 while it has an object and samples left.
int fmt_isodemux_misc_live(const fmt_movie_t* m, uint32_t i);
// mno one on (or back with down) and the track's next time; 1 when the
// track ended.
int fmt_isodemux_misc_step(fmt_movie_t* m, uint32_t i, int down);
// Feeds track i's sample mno (its window reloaded when needed): 0, 1 when
// its object has no free descriptor, -1 on failure.
int fmt_isodemux_feed_misc(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                           const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t i, uint64_t* cpos,
                           const char* who);
// The misc samples that belong before the current video frame in
// backward play (from mno down to it, decimated for the speed). 0 / -1.
int fmt_isodemux_backward_misc(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                               uint32_t speed);
// The end-of-sequence NAL into the decode ring (and the decode FIFO).
int fmt_isodemux_put_eos(fmt_movie_t* m);
// 1 when the audio object has a free descriptor and room for size bytes.
int fmt_isodemux_audio_room(const fmt_movie_t* m, uint32_t size);
// The time (90 kHz) on the movie's time line at which audio frame 0 is
// presented. The pictures' time line starts one frame in (sample n is
// decoded at vdts_off + (n + 1) frames) and, for a copy cut from inside
// another movie, show_from before its presentation; the sound's lies on
// it by its own edit list: audio decode-time offset + one video frame +
// show_from - the edit's start. Negative when the first frames are the
// coder's delay: their descriptors carry the time in 31 bits, wrapped
// below zero, and the decoder's start search passes over them.
inline int64_t fmt_isodemux_a_origin(const fmt_movie_t* m) {
  return m->adts_off + int64_t(m->vframe_dur) + int64_t(m->show_from) - int64_t(m->a_edit);
}
// A next audio time on the movie's time line: a time before its start
// is due at once.
inline uint64_t fmt_isodemux_a_due(int64_t t) { return t > 0 ? uint64_t(t) : 0; }
// Writes the frame (behind the header when head is set) and registers it.
int fmt_isodemux_feed_frame(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                            uint32_t size, int head, uint32_t flag, uint64_t pts, const char* what);
// The sample's NAL units at ring pointer p with start codes in place of
// their lengths: the pointer behind them, 0 on a bad length or a short
// read (the invalid flag set).
uintptr_t read_frame(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source, uint32_t size,
                     uintptr_t p, uintptr_t start, uintptr_t end);
// Start code, SPS, start code, PPS at a ring pointer: the pointer behind.
uintptr_t fmt_isodemux_put_sps_pps(const isodemux_ctx_t* ctx, uintptr_t p, uintptr_t start, uintptr_t end);
// The video has ended (the audio too in video-only mode).
void fmt_isodemux_video_end(isodemux_ctx_t* ctx, fmt_movie_t* m, uint32_t mode);
// One field per sample: size and offset of the second field of vno (1),
// or 0 without one.
int fmt_isodemux_second_field(isodemux_ctx_t* ctx, fmt_movie_t* m, uint32_t* size2, uint32_t* pos2);
// Feeds that second field (seeking when it does not follow at *cpos). 0 / -1.
int fmt_isodemux_feed_second(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                             uint64_t* cpos, const char* who);

// ---- the module (format framework operations) ----
enum : uint32_t {
  MW_FMT_ISO_WIDE_1440 = 0xb3002020,
  MW_FMT_ISO_THM_SEARCH_TYPE = 0xb3002021,
  MW_FMT_ISO_SET_NOTE_BOX = 0xb3001215,
  MW_FMT_SET_ISO_UDTA_INFO_PARAM = 0xb300121b,
  ISODEMUX_CTX_SIZE = 512,
  ISODEMUX_MAX_CTX = 64,
};

struct isodemux_module_t {
  uint32_t guard;
  uint32_t max_ctx;
  uint32_t cursor;
  uint8_t* ctx_table;  // max_ctx x ISODEMUX_CTX_SIZE bytes
  uint32_t note_box;
  int16_t mutex;
  iso_udta_info_t* udta_info;  // ISODEMUX_UDTA_INFO_MAX entries
  uint8_t wide_1440;
  uint8_t thm_type;
};

isodemux_module_t* fmt_isodemux_module();
// The module back at its power-on state (the pools of an old machine are
// forgotten, not released).
void fmt_isodemux_reset();
// The parser's view of the module settings.
isodemux_parse_cfg_t fmt_isodemux_parse_cfg();
int fmt_isodemux_init();
// h NULL (the module) only.
int fmt_isodemux_set(FMT_CONTEXT* h, uint32_t id, mw_arg value);
int fmt_isodemux_get(FMT_CONTEXT* h, uint32_t id, void* out);
int fmt_isodemux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param);
// The frame type a speed starts from: 2 (IDR or I) at S = 1 or S <= N, 1
// (IDR) from N x IDR interval on, else 0.
uint32_t fmt_isodemux_speed_frame_type(const fmt_movie_t* m, uint32_t speed);

// Puts video and audio at the target presentation time (90 kHz):
// direction 1 reloads windows forward, 2 backward. 0 / -1.
int time_search(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint64_t target,
                uint32_t direction);

// Frames older than vno by one at a time until one of the wanted type:
// 1 an IDR, 2 an IDR or I frame, 0 leaves the position (at least M steps
// unless the GOP or the file starts sooner). 0.
int point_to_prev_frm_typ(isodemux_ctx_t* ctx, fmt_movie_t* m, uint32_t type);
// Audio back in step with the video at time t (90 kHz), at least 50 frames
// pre-fed (fewer at the end of the file). 0 / -1.
int fmt_isodemux_resume_a(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                          const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint64_t t);

// ---- backward play ----
// vno back to the n-th IDR or I frame (bw_jump_idr: IDR frames only)
// behind it, reloading the window backward: 1 when it was reloaded, 0
// otherwise, -1 on failure.
int bw_jump(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t n);
int bw_jump_idr(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t n);
// Speed N: every I and IDR frame, newest first. Frames fed, or -1.
int bw_i_idr(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
             const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t budget, uint32_t speed);
// Above N: one IDR frame in every jump gap, newest first.
int fmt_isodemux_backward_idr(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                              const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t budget, uint32_t speed);
// Below N: forward runs inside a GOP, stepping back between them.
int fmt_isodemux_backward(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                          const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t budget, uint32_t speed);
// Dry run of the backward rules: 1 when the video has ended, 0 otherwise.
int bw_chk_eos(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
               const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t speed);

// ---- instances (the format framework's operations) ----
// Process commands (the low word of the parameter is the frame budget of
// the play commands; times are the 64-bit parameter, a the low word and b
// the high word). Any other command is trick play: direction (1 forward,
// 2 backward) in bits 16-31, speed in bits 0-15.
enum : uint32_t {
  ISODEMUX_CMD_PARSE = 1,
  ISODEMUX_CMD_THUMB = 3,
  ISODEMUX_CMD_PLAY = 5,
  ISODEMUX_CMD_RESUME_A = 11,
  ISODEMUX_CMD_REPOS = 12,
  ISODEMUX_CMD_REPOS2 = 13,
  ISODEMUX_CMD_FW_SEARCH = 14,
  ISODEMUX_CMD_BW_SEARCH = 15,
  ISODEMUX_CMD_EOS = 16,
  ISODEMUX_CMD_INFO = 17,
  ISODEMUX_DIR_FORWARD = 1,
  ISODEMUX_DIR_BACKWARD = 2,
};
// The window block from the heap pool, p_idx opened on the file and the
// first window loaded forward (direction 1) or backward. 0 / -1.
int init_mem(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx,
             uint32_t direction);
// The format handle's media word is the movie record (file name, the
// source and index streams, decode objects and offsets set by the player).
int fmt_isodemux_open(FMT_CONTEXT* h);
int fmt_isodemux_close(FMT_CONTEXT* h);
int fmt_isodemux_process(FMT_CONTEXT* h, uint32_t cmd, mw_arg a, mw_arg b);
// The thumbnail frame at time t (90 kHz) of frame type f, 32-byte aligned
// at the video ring's write pointer behind SPS and PPS (published only
// when the movie record makes no decode-FIFO entries); its size in the
// movie record's thumb_size. 0 / -1.
int fmt_isodemux_idr_thumb(isodemux_ctx_t* ctx, fmt_movie_t* m, uint64_t t, uint32_t type);

// ---- the format descriptor the application registers (0xb3001001) ----
// Its operations take a format context whose media is a movie context of
// the format cache; each such context is given a movie record (above,
// opened with fmt_isodemux_open) and the stream contexts of its source and
// index streams, and its parse results are copied into the context.
struct FMT_MOVIE_CTX;
extern const FMT_DESC fmt_isodemux_desc;
// The demuxer's movie record of a movie context opened through the
// descriptor (the player sets its objects and start offsets and reads its
// end times and flags), nullptr before its first open.
fmt_movie_t* fmt_isodemux_movie(const FMT_MOVIE_CTX* mc);
// Power-on state of the descriptor's table.
void fmt_isodemux_ops_reset();
