// Inside the AVI muxer: the module state, the instance record `avimux_ctx`,
// the INDEX_BUFFER areas and the header and index writers of the file
// layout (avimux_hdr.cpp), shared by the muxer's open, process and close.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/base/byteorder.h"

// Areas of INDEX_BUFFER (entries little-endian, lists big-endian).
enum : uint32_t {
  AVI_IB_VIDEO = 0,     // 1024 x {offset, size | not-key}
  AVI_IB_AUDIO = 8192,  // 1024 x {offset, size}
  AVI_IB_KEY = 16384,   // 1024 x BE frame number
  AVI_IB_CTS = 20480,   // 1024 x BE composition offset
  AVI_IB_MISC = 24576,  // 3 x 512 x {offset, size}, 4 KB each
  AVI_IB_ENTRIES = 1024,
  AVI_IB_MISC_ENTRIES = 512,
  AVI_IDX_VIDEO_START = 2048,  // first region of the temporary index file
  AVI_IDX_MOVIE_SLOT = 1536,   // bytes 0-1535 the movie record
  AVI_IDX_CTX_SLOT = 512,      // bytes 1536-2047 the instance record
  AVI_PRIV_HEAD = 48,          // private record without its lists
  AVI_NOT_KEY = 0x80000000u,
};

// Write positions and region starts of the temporary index file.
enum : uint32_t { AVI_R_AUDIO, AVI_R_VIDEO, AVI_R_KEY, AVI_R_CTS, AVI_R_MISC0, AVI_R_MISC1, AVI_REGIONS };

struct avimux_ctx {
  uint8_t slot, used;
  uint8_t spilled;       // entries went to the temporary index file
  uint8_t snap_written;  // a recovery snapshot is in it
  uint16_t head_front, priv;
  uint32_t kcfno;  // key frames so far
  uint32_t kwait;  // key-list entries waiting in memory
  uint32_t misc_id[AVIMUX_MISC_MAX];
  uint32_t junk;                 // J
  uint32_t region[AVI_REGIONS];  // starts
  uint32_t wp[AVI_REGIONS];      // write positions
  uint32_t priv_size;
  uint32_t movi_start;      // where chunk offsets count from
  uint32_t ext_movi_start;  // 0: no extension RIFF
  uint32_t ext_riff_size, ext_movi_payload, ext_acfno, ext_vcfno;
  uint32_t ix_pos[4];   // video, audio, data 0, data 1 standard indexes
  uint32_t largest[4];  // largest chunk per stream
  uint32_t info_size;   // the INFO list chunk, fixed at open
  uint32_t highest_end;
  uint64_t vdelta_fx;  // ticks per frame x 2^24
  // Beside the record of the layout: the recording time text and the
  // waiting composition entries (one per waiting video entry).
  char time[12];
  uint32_t cwait;
  uint32_t cut_ms;  // copy of the module's cut length at open
  uint16_t misc_count;
  uint32_t snap_vcount;  // frame count at the last recovery snapshot
};

struct avimux_udta_slot_t {
  uint32_t used, tag, size;
  uint8_t* data;
};

// Layout A module state with the muxer's parameters.
struct avimux_module_t {
  uint8_t initialised;
  uint8_t max;
  int16_t mutex;
  avimux_ctx* table;
  uint32_t split_mb;
  uint8_t head_front, priv;
  uint16_t udta_limit;
  uint32_t thumb_reserve;
  uint32_t udta_total;
  int16_t cut_ms;
  avimux_duration_fn duration;
  avimux_udta_slot_t udta[AVIMUX_UDTA_SLOTS];
};
extern avimux_module_t avimux_module;

// The video four-character code of a movie ("H264", or "MJPG" for a
// movie of JPEG pictures).
uint32_t avimux_video_fourcc(const fmt_movie_t* m);
uint32_t avimux_fields(const fmt_movie_t* m);
// Streams of the movie and the number of video and audio streams.
uint32_t avimux_nva(const fmt_movie_t* m);
// INFO list chunk size (header included): 50 + the maker-data entries,
// each padded to an even size.
uint32_t avimux_info_size();

// The layout writers. A write failure gives the negative write result.
uint32_t fmt_avimux_init_header(const fmt_movie_t* m, const STREAM_DESC* s, uint32_t misc, uint32_t info_size);
int fmt_avimux_write_header(fmt_movie_t* m, avimux_ctx* c, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t riff_size,
                            uint32_t total_frames, uint32_t movi_payload);
int fmt_avimux_update_header(fmt_movie_t* m, avimux_ctx* c, const STREAM_DESC* s, STREAM_CONTEXT* h);
int fmt_avimux_update_ext(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t P, uint32_t L);
int fmt_avimux_put_video_ix_a(fmt_movie_t* m, avimux_ctx* c, const STREAM_DESC* s, STREAM_CONTEXT* h);
int fmt_avimux_put_audio_ix(fmt_movie_t* m, avimux_ctx* c, const STREAM_DESC* s, STREAM_CONTEXT* h);
int fmt_avimux_put_misc_ix(fmt_movie_t* m, avimux_ctx* c, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t i);
int fmt_avimux_write_indx(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t chunk_id, uint32_t entries,
                          uint32_t position);
// Serialises the instance record into its 512-byte index-file slot.
void avimux_ctx_save(const avimux_ctx* c, uint8_t* slot);
// The instance record of a slot (the recovery's): the layout values and
// the recording time text; `used` and the cadence stay 0. The values are
// taken as written; the recovery checks them.
void avimux_ctx_load(avimux_ctx* c, const uint8_t* slot);

constexpr uint32_t avi_fourcc(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}
