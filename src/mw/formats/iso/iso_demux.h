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

#include "src/mw/core/mw_types.h"

enum : uint32_t {
  ISODEMUX_MISC_MAX = 2,
  ISODEMUX_PSET_MAX = 64,  // bytes of an SPS or PPS kept
  ISODEMUX_UDTA_INFO_MAX = 5,
  ISODEMUX_CLOCK = 180000,  // frame clock of a file without the maker box
  ISODEMUX_GOP_UNKNOWN = 0xff,
  ISODEMUX_NOTE_DEFAULT = 0x66726565,  // 'free'
};

// An assigned GOP structure for files without the maker box.
struct iso_udta_info_t {
  uint32_t used;
  uint16_t width, height;  // 0xffff both: any size
  uint32_t sample_delta;   // compared with the first stts delta
  uint32_t time_scale;     // compared with the media time scale
  uint16_t M, N, H, idr_interval;
};

struct isodemux_misc_t {
  uint32_t stsd_word, count, delta;
};

// The demuxer's fields of the movie record.
struct isodemux_movie_t {
  char16_t name[64];
  uint32_t fsize;
  uint8_t parsed, valid, invalid;
  // Video.
  uint32_t sample_entry;
  uint32_t width, height;
  uint16_t tkhd_w, tkhd_h;
  uint16_t sps_len, pps_len;
  uint16_t aspect_x, aspect_y;  // 0xff: unknown
  uint16_t mode;                // 1 frame-coded, 2 field-coded, 0xff unknown
  uint16_t M, N, H;
  uint32_t idr_interval;
  uint32_t clock, frame_tick;
  uint32_t time_scale;  // video media time scale
  uint32_t vdur_ms;
  uint32_t vcount;
  uint32_t idr_size;  // first sample + SPS + PPS + 8
  uint32_t last_sync;
  uint8_t itlc;        // 1: one field per sample
  uint8_t no_fifo;     // from the picture parameters: no decode-FIFO entries
  uint8_t gop_irregular;
  uint8_t relax, profile;
  uint32_t word_a, bitrate, extra, extra2, extra3;
  // Audio.
  uint32_t audio_type;  // 0 none, 1 PCM, 0x11 IMA ADPCM, 0xff AAC
  uint32_t audio_channels;
  uint8_t audio_bits;
  uint32_t audio_rate, audio_bitrate;
  uint16_t frmsz_a;
  uint32_t acount;
  // Misc (text) tracks.
  uint8_t misc_count;
  isodemux_misc_t misc[ISODEMUX_MISC_MAX];
  // mvhd modification time as text.
  char date[12], time[10];
  uint8_t date_len, time_len;
  // udta children.
  uint32_t thm_pos, thm_size, thm_word;
  uint8_t thm_head[8];
  uint32_t note_pos, note_size;
  // 90 kHz durations.
  double vframe_dur, frame_dur, aframe_dur;
  // Set by the player before play.
  int64_t vdts_off;  // decode time of the first video sample, 90 kHz
  uint32_t ano;      // current audio frame
  int64_t adts_off;  // audio decode-time offset, 90 kHz
  uint32_t video_obj, audio_obj;  // decode IAV objects
  uint64_t next_vts, next_ats;    // next presentation times; all ones: ended
  uint32_t feed_state;
  uint32_t seg_mode;  // 0-3
  // The index window (fmt_isodemux_win_size bytes) and its release handle.
  uint8_t* win;
  void* win_raw;
};

// The private context of a parsed file.
struct isodemux_ctx_t {
  uint32_t slot;
  uint8_t parsed;
  uint32_t fsize;
  uint8_t video_present, audio_present, sdtp_present;
  uint8_t tsra_major, tsra_minor;
  uint8_t sps[ISODEMUX_PSET_MAX], pps[ISODEMUX_PSET_MAX];
  uint16_t sps_len, pps_len;
  uint32_t ctime, mtime;
  uint32_t stsz_v, stco_v, stss_v, ctts_v, stsc_v;
  uint32_t stsz_a, stco_a, stsc_a;
  uint32_t stsz_m[ISODEMUX_MISC_MAX], stco_m[ISODEMUX_MISC_MAX];
  uint32_t stco_v_cnt, stsc_v_cnt, stss_cnt, ctts_cnt, stco_a_cnt, stsc_a_cnt;
  uint16_t spc;  // samples per chunk (video stsc)
  uint32_t first_size, first_pos, last_sync;
  int64_t base_cto;  // media time-scale units
  uint32_t frame_tick, M, N;
  uint32_t vcount;
  uint32_t misc_first_pos[ISODEMUX_MISC_MAX], misc_first_size[ISODEMUX_MISC_MAX];
  uint32_t audio_chunk_bytes;
  uint32_t ftyp_minor;
  uint32_t inf_pos, inf_size;
  uint8_t uuid_byte;
  uint32_t uuid_word;
  uint64_t vframe_dur_q24;
  // Index windows and navigation.
  uint32_t off_v, off_a, off_m[ISODEMUX_MISC_MAX];
  uint32_t vno;    // current video sample (0-based)
  uint32_t k;      // current GOP
  uint32_t gop_c;  // frame counter inside the GOP
  uint32_t n_v, n_a;  // entries loaded
  uint32_t ctts_resume[2][2];  // {ctts entry, sample number}
  uint32_t anchor_c;  // frames of nonzero level since the last level-0 frame
};

enum : uint32_t {
  ISODEMUX_WIN = 16384,  // video entries of a window
  ISODEMUX_IDR = 1, ISODEMUX_I = 2, ISODEMUX_P = 3, ISODEMUX_B = 4,
};

// Entry counts of a window and its size in bytes.
uint32_t fmt_isodemux_a_entries(const isodemux_ctx_t* ctx, const isodemux_movie_t* m);
uint32_t fmt_isodemux_k_entries(const isodemux_ctx_t* ctx);
uint32_t fmt_isodemux_m_entries(const isodemux_ctx_t* ctx, const isodemux_movie_t* m, uint32_t i);
uint32_t fmt_isodemux_win_size(const isodemux_ctx_t* ctx, const isodemux_movie_t* m);

// A loaded window's video entry j: size, frame type, reference level, file
// offset, presentation time (90 kHz); audio entry j: size and offset.
uint32_t fmt_isodemux_v_size(const isodemux_ctx_t* ctx, const isodemux_movie_t* m, uint32_t j);
uint32_t fmt_isodemux_v_type(const isodemux_ctx_t* ctx, const isodemux_movie_t* m, uint32_t j);
uint32_t fmt_isodemux_v_level(const isodemux_ctx_t* ctx, const isodemux_movie_t* m, uint32_t j);
uint32_t fmt_isodemux_v_pos(const isodemux_ctx_t* ctx, const isodemux_movie_t* m, uint32_t j);
uint64_t fmt_isodemux_v_pts(const isodemux_ctx_t* ctx, const isodemux_movie_t* m, uint32_t j);
uint32_t fmt_isodemux_a_size(const isodemux_ctx_t* ctx, const isodemux_movie_t* m, uint32_t j);
uint32_t fmt_isodemux_a_pos(const isodemux_ctx_t* ctx, const isodemux_movie_t* m, uint32_t j);

// GOP k's bounds (lo, hi]: 1-based sample numbers, from the loaded sync table.
void fmt_isodemux_gop_bounds(const isodemux_ctx_t* ctx, const isodemux_movie_t* m, uint32_t k, uint32_t* lo,
                             uint32_t* hi);
// The GOP of vno (reading the sync table first with load_stss). 0 / -1.
int fmt_isodemux_match_k_v(isodemux_ctx_t* ctx, isodemux_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx,
                           int load_stss);
// Loads the windows from the IDR frame in front of vno. 0 / -1 (invalid
// flag set for a table that fails its checks).
int fmt_isodemux_fw_load_v(isodemux_ctx_t* ctx, isodemux_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx,
                           int load_stss);
// Loads the windows so that they end near vno.
int bw_load_v(isodemux_ctx_t* ctx, isodemux_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx, int load_stss);
int fmt_isodemux_v_in_window(const isodemux_ctx_t* ctx);
int fmt_isodemux_a_in_window(const isodemux_ctx_t* ctx, const isodemux_movie_t* m);
// Frame type and level of the c-th frame after an IDR (irregular GOP or not).
void fmt_isodemux_frame_type(const isodemux_ctx_t* ctx, const isodemux_movie_t* m, uint32_t c, int irregular,
                             uint32_t* type, uint32_t* level);

// The module settings the parser reads (the module record owns them).
struct isodemux_parse_cfg_t {
  uint8_t wide_1440;  // a track-header width of 1440 reads as 1920
  uint32_t note_box;  // four characters of the maker-note box
  const iso_udta_info_t* udta_info;  // ISODEMUX_UDTA_INFO_MAX entries
};

// Reads the box tree. 0 when the file is valid, -1 when not (parsed flag set,
// valid flag clear); a failed top-level seek gives 0 with the valid flag
// clear and the invalid flag set.
int fmt_isodemux_parse(isodemux_ctx_t* ctx, isodemux_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                       const isodemux_parse_cfg_t* cfg);
// Display aspect from the VUI aspect_ratio_idc and the coded size: 0 (255
// leaves it unchanged), -1 for an unlisted size or idc.
int fmt_isodemux_get_aspect_ratio(isodemux_movie_t* m, uint32_t aspect_ratio_idc);

// Frame feeding (normal play and fast forward). Results: frames fed, or -1.
inline constexpr uint64_t ISODEMUX_ENDED = ~0ull;
enum : uint32_t { ISODEMUX_FW_AV = 1, ISODEMUX_FW_V = 2 };
// Whether the P/B frame of level l is fed at speed S.
int fmt_isodemux_feed_allowed(const isodemux_ctx_t* ctx, const isodemux_movie_t* m, uint32_t level, uint32_t speed);
int fmt_isodemux_forward(isodemux_ctx_t* ctx, isodemux_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                         const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t budget, uint32_t mode,
                         uint32_t speed);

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
// The parser's view of the module settings.
isodemux_parse_cfg_t fmt_isodemux_parse_cfg();
int fmt_isodemux_init();
// h NULL (the module) only.
int fmt_isodemux_set(FMT_CONTEXT* h, uint32_t id, mw_arg value);
int fmt_isodemux_get(FMT_CONTEXT* h, uint32_t id, void* out);
int fmt_isodemux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param);
// The frame type a speed starts from: 2 (IDR or I) at S = 1 or S <= N, 1
// (IDR) from N x IDR interval on, else 0.
uint32_t fmt_isodemux_speed_frame_type(const isodemux_movie_t* m, uint32_t speed);

// Puts video and audio at the target presentation time (90 kHz):
// direction 1 reloads windows forward, 2 backward. 0 / -1.
int time_search(isodemux_ctx_t* ctx, isodemux_movie_t* m, const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx,
                uint64_t target, uint32_t direction);

// ---- the format descriptor (open, close, process; iso_demux_ops.cpp) ----
// The media of a format context is a movie context of the format cache;
// process commands: 1 parse, 5 normal play (a: frame budget), 0x10000 |
// speed forward play without audio, 14 forward time search (a: 90 kHz
// time), 16 end of stream; the rest are not there yet.
struct FMT_MOVIE_CTX;
extern const FMT_DESC fmt_isodemux_desc;
// The demuxer's movie record of a movie context opened through the
// descriptor (the player sets its objects and start offsets and reads its
// end times and flags), nullptr before its first open.
isodemux_movie_t* fmt_isodemux_movie(const FMT_MOVIE_CTX* mc);
// Power-on state of the descriptor's table.
void fmt_isodemux_ops_reset();
