// The ISO muxers (MP4, MOV, 3GP and MS-MP4): their module record, instance
// context, format descriptors, box and table writers and the recovery of
// movies cut off by a power loss; and the dummy muxer of elementary files.
//
// Layer: middleware formats. Task context; the instances are driven by one
// task (the Recorder Mux Manager), the module state is guarded by the
// module mutex (set, get, func, open and close hold it, process runs
// unlocked). Every function returns 0 (or a count or size) on success and a
// negative value on failure; a failure prints its message and posts a
// 0xb3003xxx code to the MW Message Manager.
#pragma once

#include <cstdint>

#include "src/mw/formats/fmt_track.h"
#include "src/mwcore/mw_types.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/mw_format.h"

// Instance types passed to fmt_isomux_init / _open / _close.
enum : uint32_t {
  ISOMUX_MSMP4 = 1,
  ISOMUX_MOV = 2,
  ISOMUX_MP4 = 3,
  ISOMUX_3GP = 4,
  ISOMUX_M4A = 26,
  ISOMUX_CTX_SIZE = 544,  // the context's size as the index file's slot and the log give it
  ISOMUX_CTX_SLOT = 1024,
  ISOMUX_INDEX_DATA = 4096,  // first region of the index file
  ISOMUX_PS_MAX = 64,        // SPS and PPS fields, padding included
  ISOMUX_UDTA_ITEMS = 5,
  ISOMUX_VTRAK_BOXES = 23,
  ISOMUX_THUMB_MAX = 16u << 20,  // the largest thumbnail reserve taken
};

// Process results.
enum : int {
  FMT_ERR = -1,
  FMT_NOT_READY = -2,
  FMT_SIZE_LIMIT = -3,
  FMT_MAX_VCFNO = -4,
  FMT_TS_SPAN = -5,
  FMT_ALL_ENDED = -6,
};

// Parameter and command codes of the ISO muxers.
enum : uint32_t {
  MW_FMT_ISOMUX_APERTURE = 0xb3002010,
  MW_FMT_ISOMUX_TSRA_VERSION = 0xb3002011,
  MW_FMT_ISOMUX_UDTA_SIZE = 0xb3002012,
  MW_FMT_ISOMUX_FIELD_SAMPLES = 0xb3002013,
  MW_FMT_ISOMUX_MSMP4_PROFILE = 0xb3002014,
  MW_FMT_ISOMUX_AUDIO_DISCARD = 0xb3002015,
  MW_FMT_ISOMUX_ALIGN = 0xb3002016,
  MW_FMT_ISOMUX_TEXT_TRACK = 0xb3002017,
  MW_FMT_ISOMUX_TIME_SCALE = 0xb3002018,
  MW_FMT_ISOMUX_MSMP4_FLAG = 0xb3002019,
  MW_FMT_ISOMUX_MSMP4_WORD = 0xb300201a,
  MW_FMT_ISOMUX_MTIME_AT_CLOSE = 0xb300201b,
  MW_FMT_ISOMUX_GOP_CUT = 0xb3001211,
  MW_FMT_ISOMUX_CUT_MSEC = 0xb3001212,
  MW_FMT_ISOMUX_ADD_UDTA = 0xb3001213,
  MW_FMT_ISOMUX_DEL_UDTA = 0xb3001214,
  MW_FMT_ISOMUX_THM_SIZE = 0xb3001216,
  MW_FMT_ISOMUX_DISABLE_BOX = 0xb3001217,
  MW_FMT_ISOMUX_DURATION_CB = 0xb3001218,
  MW_FMT_ISOMUX_ENABLE_BOX = 0xb3001219,
};

// Alignment flags.
enum : uint8_t {
  ISOMUX_ALIGN_KEEP_PS_PAD = 1,
  ISOMUX_ALIGN_VIDEO = 2,
  ISOMUX_ALIGN_AUDIO = 4,
};

// Regions of INDEX_BUFFER and of the index file.
enum : uint32_t {
  ISO_R_ASIZE,
  ISO_R_APOS,
  ISO_R_VSIZE,
  ISO_R_VPOS,
  ISO_R_SYNC,
  ISO_R_CTTS,
  ISO_R_M0SIZE,
  ISO_R_M0POS,
  ISO_R_M1SIZE,
  ISO_R_M1POS,
  ISO_REGIONS,
};
// Byte offsets of the regions in INDEX_BUFFER.
inline constexpr uint32_t kIsoBufOffset[ISO_REGIONS] = {0x0000, 0x1000, 0x2000, 0x3000, 0x4000,
                                                        0x5000, 0x7000, 0x7800, 0x8000, 0x8800};

// A user-data item of udta.
struct isomux_udta_t {
  uint32_t used;
  uint32_t type;
  uint32_t length;
  uint8_t* data;
};
// The parameter of MW_FMT_ISOMUX_ADD_UDTA.
struct isomux_udta_item_t {
  uint32_t type;
  uint32_t length;
  const void* data;
};
// The parameter of the box switches.
struct isomux_box_switch_t {
  uint32_t track;  // 'v'
  uint32_t entry;  // below 23
};
// The parameter record of MW_FMT_EST_RESERVE.
struct isomux_reserve_par_t {
  uint32_t bitrate, tick, clock, mode, unused[3], audio_rate, audio_present, size_limit;
};

typedef int (*isomux_duration_cb)(int rate, int split_size, int index_capacity, int index_bps, int index_used,
                                  int* duration, int* reserved, int* working);

struct ctx_fmt_isomux_t;

struct isomux_module_t {
  uint8_t inited;
  uint8_t max_ctx;
  uint32_t bits;
  int16_t mutex;
  ctx_fmt_isomux_t* ctx;
  uint16_t audio_discard_ms;
  uint8_t gop_cut;
  uint8_t align;
  uint8_t field_samples;
  uint8_t tsra_major, tsra_minor;
  uint16_t udta_size;
  uint8_t msmp4_profile_a, msmp4_profile_b;  // panorama flag and value
  uint16_t cut_msec;
  uint8_t text_track;
  uint8_t msmp4_flag;  // vertical recording
  uint8_t mtime_at_close;
  uint32_t msmp4_word;  // the MS-MP4 minor version
  uint32_t thumb_reserve;
  uint32_t time_scale;
  isomux_duration_cb duration_cb;
  uint32_t udta_total;
  isomux_udta_t udta[ISOMUX_UDTA_ITEMS];
};

// One entry of a video box table.
struct iso_vtrak_box_t {
  uint8_t enabled;
  uint8_t mandatory;  // bit 0
  uint8_t parent;     // 0xff: a child of trak
  uint8_t container;
  uint32_t base;
  uint32_t size;  // computed at close
};

// The GOP snapshot of the tail cut.
struct iso_gop_snap_t {
  uint32_t vcount, acount, kcount, vbuf, abuf, kbuf;
  uint32_t cur[ISO_REGIONS];
  uint32_t misc_buf[FMT_MOVIE_MISC_MAX], misc_total[FMT_MOVIE_MISC_MAX];
};

// The MS-MP4 tables in INDEX_BUFFER and the index file.
enum : uint32_t {
  MS_T_ASIZE,
  MS_T_APOS,
  MS_T_VSIZE,
  MS_T_VPOS,
  MS_T_CTTS,
  MS_T_ASTSC,
  MS_T_VSTSC,
  MS_TABLES,
};
struct msmp4_snap_t {
  uint32_t vcount, acount, vchunks, achunks, astsc_entries, sync, ctts_runs;
  uint32_t fill[MS_TABLES];
  uint32_t cur[MS_TABLES];
};

struct ctx_fmt_isomux_t {
  uint16_t slot, in_use;
  uint32_t type;
  uint8_t gop_cut, align, tsra_major, tsra_minor, tsra_size, text_track;
  uint16_t udta_size, cut_msec;
  // GOP snapshot.
  uint32_t snap_point;
  iso_gop_snap_t snap;
  int32_t sps_len, pps_len;
  uint8_t sps[ISOMUX_PS_MAX], pps[ISOMUX_PS_MAX];
  int16_t sps_pad, pps_pad;
  uint32_t ctime, mtime;
  uint32_t kcount, kbuf;
  uint32_t audio_stsd_size, audio_stsz_size;
  uint8_t idx_in_file, idx_written;
  uint32_t recover_vcount;  // video samples at the last recovery snapshot (not saved)
  uint32_t start[ISO_REGIONS], cur[ISO_REGIONS];
  uint8_t in_file[ISO_REGIONS];  // the GOP cut found the region already written
  uint8_t alt_stts;
  uint32_t moov_size;
  uint32_t inserted;
  uint32_t index_size;  // bytes the index open made available
  uint64_t vdelta_fx;   // frame duration, 90 kHz with 24 fraction bits
  iso_vtrak_box_t* vtab;
  FMT_GOP_CTX gop;
  // MS-MP4 state.
  uint32_t cap[MS_TABLES];
  uint32_t fill[MS_TABLES];
  uint32_t ms_start[MS_TABLES], ms_cur[MS_TABLES];
  uint32_t vchunk_samples, achunk_samples;
  uint32_t vchunks, achunks, astsc_entries, last_achunk;
  uint32_t last_ctts, ctts_runs, ctts_run_count;
  uint8_t ctts_run_flushed;
  uint32_t sync;
  uint8_t recovery_header;
  uint8_t cut_state;
  msmp4_snap_t ms_snap;
  uint8_t silent_on, silent_writing;
  uint32_t silent_addr, silent_size;
  uint8_t panorama, panorama_value, vertical;
  uint32_t minor_version;
  uint32_t head_len, head_reserve;
  uint32_t T;          // MS-MP4 movie time scale
  uint32_t first_cts;  // MS-MP4: the first picture's composition offset (T units)
  // MS-MP4 pieces of the editor: the video chunk table (vstsc entries of
  // MS_T_VSTSC) and the sync samples (sync entries of the ISO_R_SYNC region,
  // big-endian) are the index file's, not computed from the GOP structure.
  uint8_t ms_listed;
  uint32_t vstsc_entries;
};

// The module record and the two video box tables (MP4/3GP, MOV).
extern isomux_module_t isomux_module;
extern iso_vtrak_box_t iso_mp4_vtrak[ISOMUX_VTRAK_BOXES];
extern iso_vtrak_box_t iso_mov_vtrak[ISOMUX_VTRAK_BOXES];

// Power-on state of the module (tests: a fresh boot).
void isomux_reset();

// ---- instances and the sample path ---------------------------------------------
int fmt_isomux_init(uint32_t type);
int fmt_isomux_open(FMT_CONTEXT* h, uint32_t type);
int fmt_isomux_process(FMT_CONTEXT* h, uint32_t mode, uint32_t count);
int fmt_isomux_close(FMT_CONTEXT* h, uint32_t type);
int fmt_isomux_set_param(FMT_CONTEXT* h, uint32_t code, mw_arg value);
int fmt_isomux_get_param(FMT_CONTEXT* h, uint32_t code, void* out);
int fmt_movmux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param);
int fmt_mp4mux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param);
int fmt_3gpmux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param);
int fmt_isomux_est_reserve(const isomux_reserve_par_t* p);

// The per-container operations of the descriptors: they pass their type on.
int fmt_mp4mux_init();
int fmt_movmux_init();
int fmt_3gpmux_init();
int fmt_mp4mux_open(FMT_CONTEXT* h);
int fmt_movmux_open(FMT_CONTEXT* h);
int fmt_3gpmux_open(FMT_CONTEXT* h);
int fmt_mp4mux_close(FMT_CONTEXT* h);
int fmt_movmux_close(FMT_CONTEXT* h);
int fmt_3gpmux_close(FMT_CONTEXT* h);

// The descriptors the application registers (0xb3001001).
const FMT_DESC* fmt_mp4mux_desc();
const FMT_DESC* fmt_movmux_desc();
const FMT_DESC* fmt_3gpmux_desc();
const FMT_DESC* fmt_msmp4mux_desc();
const FMT_DESC* fmt_dummymux_desc();

// The movie record and context of an instance handle.
fmt_movie_t* isomux_movie(FMT_CONTEXT* h);
ctx_fmt_isomux_t* isomux_ctx(FMT_CONTEXT* h);
// Posts a format error code. -1.
int isomux_fail(uint32_t code);

// ---- file layout and box writers -------------------------------------------------
typedef const STREAM_DESC* iso_ops;
typedef STREAM_CONTEXT* iso_stream;

int fmt_mp4mux_put_header(iso_ops s, iso_stream h, int flag);
int fmt_3gpmux_put_header(iso_ops s, iso_stream h, int flag);
int fmt_movmux_put_header(iso_ops s, iso_stream h, int flag);
// Head size (ftyp) of an instance type: 32 MP4/3GP, 24 MOV.
uint32_t isomux_ftyp_size(uint32_t type);
int isomux_put_header(uint32_t type, iso_ops s, iso_stream h, int flag);
uint32_t fmt_mp4mux_calc_moov_size(ctx_fmt_isomux_t* ctx, fmt_movie_t* m);
uint32_t fmt_movmux_calc_moov_size(ctx_fmt_isomux_t* ctx, fmt_movie_t* m);
int fmt_mp4mux_put_moov(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t moov_size);
int fmt_movmux_put_moov(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t moov_size);
int fmt_isomux_put_mvhd(iso_ops s, iso_stream h, uint32_t ts, uint32_t ctime, uint32_t mtime, uint32_t duration,
                        uint32_t next_track);
int fmt_isomux_put_matrix(iso_ops s, iso_stream h);
int fmt_isomux_put_udta(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h);
// Whether entry `entry` of the instance's video box table is written for
// the movie (the table's switch, and pasp for non-square pixels).
bool isomux_vbox_on(const ctx_fmt_isomux_t* c, const fmt_movie_t* m, uint32_t entry);
int fmt_isomux_put_tkhd(iso_ops s, iso_stream h, uint32_t id, uint32_t ctime, uint32_t mtime, uint32_t duration,
                        uint32_t volume, uint32_t width, uint32_t height, uint32_t layer);
int fmt_isomux_put_video_edts(fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t duration, uint32_t frame_dur);
int fmt_isomux_put_tapt(fmt_movie_t* m, iso_ops s, iso_stream h);
int fmt_isomux_put_mdhd(iso_ops s, iso_stream h, uint32_t ctime, uint32_t mtime, uint32_t ts, uint32_t duration);
int fmt_isomux_put_hdlr(iso_ops s, iso_stream h, uint32_t type, uint32_t name_len, const char* name,
                        uint32_t component);
int fmt_isomux_put_dinf(iso_ops s, iso_stream h, uint32_t ref_type);
int fmt_isomux_put_video_minf(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t samples,
                              uint32_t chunks, uint32_t sync, uint32_t ref_type);
// The decoding delay of the movie in time-scale units (elst media time).
uint32_t isomux_decode_delay(const fmt_movie_t* m, uint32_t ts);
// The frame duration with fields as samples taken into account (double, 90 kHz).
double isomux_frame_dur(const fmt_movie_t* m);
uint32_t isomux_video_duration(const fmt_movie_t* m);
uint32_t isomux_audio_duration(const fmt_movie_t* m);
// The camcorder's AAC encoder gives each sound sample out this many samples
// after it took it in (its delay line): an AAC track's first samples are
// the encoder's start-up, not sound. Its edit list starts the presentation
// there, so that the first sample heard is the first one the microphone
// took, at the time of the first picture.
#define ISOMUX_AAC_DELAY 1600u
// Whether the audio track has that edit (an AAC track longer than the
// delay; PCM and IMA ADPCM tracks have none), its media start (audio
// time-scale units) and its length in time-scale units `ts`.
bool isomux_audio_edit(const fmt_movie_t* m);
uint32_t isomux_audio_edit_start(const fmt_movie_t* m);
uint32_t isomux_audio_edit_duration(const fmt_movie_t* m, uint32_t ts);
int fmt_isomux_put_audio_edts(fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t duration);

// ---- sample descriptions and tables ------------------------------------------------
// The source of a track's table writers.
struct iso_track_src_t {
  uint32_t audio_type, channels, rate, bitrate;
  uint16_t spf;
  uint8_t bits;
  uint8_t big_endian;  // PCM samples in big-endian order
  uint8_t* index_buffer;
  uint8_t* readback;
  uint32_t readback_size;
  const MW_INDEX_OPS* idx;
  INDEX_CONTEXT* idx_h;
  uint32_t* error;
};
enum : uint32_t { ISO_KIND_VIDEO = 0, ISO_KIND_AUDIO = 1, ISO_KIND_MISC = 2 };

void iso_track_src_of(const fmt_movie_t* m, iso_track_src_t* src);
int fmt_isomux_put_video_stbl(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t samples,
                              uint32_t chunks, uint32_t sync);
int fmt_isomux_put_video_stsd(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h);
int fmt_isomux_put_ctts(ctx_fmt_isomux_t* ctx, iso_track_src_t* src, iso_ops s, iso_stream h, uint32_t count);
// sync: the stss entries (their samples are never marked disposable).
int fmt_isomux_put_sdtp(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t count, uint32_t sync);
int fmt_isomux_put_audio_stbl(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t frames,
                              uint32_t chunks);
int fmt_isomux_put_audio_stsd(iso_track_src_t* src, iso_ops s, iso_stream h);
int fmt_isomux_put_stts(ctx_fmt_isomux_t* ctx, iso_track_src_t* src, iso_ops s, iso_stream h, uint32_t count,
                        uint32_t delta, uint32_t kind);
int fmt_isomux_put_stsc(ctx_fmt_isomux_t* ctx, iso_track_src_t* src, iso_ops s, iso_stream h, uint32_t chunks,
                        uint32_t kind);
int fmt_isomux_put_stsz(ctx_fmt_isomux_t* ctx, iso_track_src_t* src, iso_ops s, iso_stream h, uint32_t count,
                        uint32_t kind, uint32_t misc);
int fmt_isomux_put_stco(ctx_fmt_isomux_t* ctx, iso_track_src_t* src, iso_ops s, iso_stream h, uint32_t count,
                        uint32_t kind, uint32_t misc);
int fmt_isomux_put_stss(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t sync);
int fmt_isomux_put_sidx(ctx_fmt_isomux_t* ctx, iso_track_src_t* src, iso_ops s, iso_stream h, uint32_t count,
                        const uint8_t* table, uint32_t file_offset, uint32_t in_file);
int fmt_isomux_put_text_stsd(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h);
int fmt_isomux_put_misc_stsd(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t track);
int fmt_isomux_put_misc_stbl(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t samples,
                             uint32_t chunks, uint32_t track);
int isomux_put_misc_trak(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t track, bool mov);
uint32_t isomux_text_stbl_size();
// Writes the head of a closed ISO file (ftyp, moov, free filler, mdat size).
int isomux_write_head(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, uint32_t cs, uint32_t moov_size, const char* who);
// Sizes of the audio stsd / stsz (0 for a type the instance cannot write).
uint32_t isomux_audio_stsd_size(const fmt_movie_t* m);
uint32_t isomux_audio_stsz_size(const fmt_movie_t* m);
// The PCM/IMA ADPCM chunk: one audio frame (samples per chunk).
bool isomux_audio_framed(const fmt_movie_t* m);
// The alternating stts form (the half-tick 59.94 Hz rate at time scale 90000).
bool isomux_alt_stts(const fmt_movie_t* m);

// ---- index file snapshots ----------------------------------------------------------
// The context's values into an ISOMUX_CTX_SLOT-byte slot (little-endian),
// and back (its pointers stay those of the live context).
void isomux_ctx_save(const ctx_fmt_isomux_t* c, uint8_t* slot);
void isomux_ctx_load(ctx_fmt_isomux_t* c, const uint8_t* slot);

// ---- MS-MP4 ---------------------------------------------------------------------------
int fmt_msmp4mux_init();
int fmt_msmp4mux_open(FMT_CONTEXT* h);
int fmt_msmp4mux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg extra);
int fmt_msmp4mux_close(FMT_CONTEXT* h);
int fmt_msmp4mux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param);
// The head: ftyp, PROF, the free space up to the head reserve (one cluster
// of the root drive), the mdat header. The reserve in bytes, or negative.
int fmt_msmp4mux_put_header(fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t minor_version);
uint32_t fmt_msmp4mux_head_len(const fmt_movie_t* m);
uint32_t fmt_msmp4mux_head_reserve(const fmt_movie_t* m);
uint32_t fmt_msmp4mux_moov_size(ctx_fmt_isomux_t* ctx, fmt_movie_t* m);
int fmt_msmp4mux_put_moov(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t moov_size);
uint32_t fmt_msmp4mux_stsc_v_size(const fmt_movie_t* m);
int fmt_msmp4mux_put_stsc_v(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h);
int fmt_msmp4mux_put_stss(ctx_fmt_isomux_t* ctx, fmt_movie_t* m, iso_ops s, iso_stream h);
int fmt_msmp4mux_put_mdhd(iso_ops s, iso_stream h, uint32_t ctime, uint32_t mtime, uint32_t ts, uint32_t duration);

// ---- recovery -------------------------------------------------------------------------
// Repairs the movie of the record in place from its open index file,
// writing through the stream implementation s. 0, or -1 / a negative
// write result.
int fmt_isomux_recover(fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h);
int fmt_msmp4mux_recover(fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h);
