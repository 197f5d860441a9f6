// The format cache: three pools of media contexts (movie, image, audio)
// that keep the parsed header information of recently used files, found
// again by file name and checked against the file's current size. Entries
// are replaced in rotation. Lookups take the cache's mutex; an entry handed
// out is used by one caller at a time. Task context.
//
// The media contexts: the fields the middleware itself reads sit at fixed
// places at the front (the kind tag first; the file name at byte 40 of a
// movie context and at byte 28 of an image or audio context, so the first
// unit of a context names its file); the demuxers fill the information
// blocks behind them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/mwcore/mw_types.h"

enum : uint32_t {
  FMT_CACHE_DEFAULT = 64,
  FMT_MOVIE_CTX_SIZE = 1160,
  FMT_IMAGE_CTX_SIZE = 1168,
  FMT_AUDIO_CTX_SIZE = 496,
  FMT_NAME_UNITS = 64,
  FMT_MAX_TRACKS = 4,
};

// A stream a demuxer reads through for one parse: the table and the cell
// that receives the stream handle it opens.
struct FMT_STREAM_BIND {
  const STREAM_DESC* ops;
  mw_arg* handle;
};

// What a movie demuxer reports beside the time base (copied into the file
// information record without interpretation).
struct FMT_MOVIE_INFO {
  uint32_t width, height, duration;  // duration in ms
  uint32_t value1;
  uint16_t value2;
  uint16_t audio_a, audio_b;  // the audio word: a << 24 | b << 16 | c
  uint32_t audio_c;
  uint32_t words1[3];
  char16_t text1[16], text2[16];
  uint32_t words2[2];
  uint8_t bytes[2];
  uint8_t track_count;
  uint32_t tracks[FMT_MAX_TRACKS];
  uint8_t byte1, byte2, last;
};

struct FMT_MOVIE_CTX {
  uint32_t kind;  // FMT_KIND_MOVIE; 0 in an empty entry
  uint32_t parsed, valid, file_size;
  uint32_t time_scale, ticks_per_frame;
  uint32_t thumb_flag, thumb_desc;
  uint32_t ref;  // non-zero while the entry must not be found by name
  uint16_t frame_ticks;
  uint16_t spare;
  char16_t name[FMT_NAME_UNITS];  // byte 40
  FMT_STREAM_BIND src, index;
  char16_t thumb_format[16];  // name given to the format probe for the thumbnail
  FMT_MOVIE_CTX* thumb;       // linked thumbnail context (a movie-pool entry)
  FMT_MOVIE_INFO info;
  uint32_t frame_count;  // frames of the video track (set by the demuxer's parse)
  // The maker-note box's bytes: file position and size (0, 0 without one;
  // set by the demuxer's parse).
  uint32_t note_pos, note_size;
};

struct FMT_IMAGE_INFO {
  uint32_t width, height;
  uint32_t size_a, size_b;  // two size fields; the record's flag says whether they agree
  uint32_t word;            // the record's second flag says whether it is 0
  uint8_t byte1, byte2;
  uint8_t exif[24];
  uint32_t value;
  uint8_t data[16];  // the record points here and at the context
};

struct FMT_IMAGE_CTX {
  uint32_t kind;  // FMT_KIND_IMAGE
  uint32_t parsed, valid, file_size;
  uint32_t spare[3];
  char16_t name[FMT_NAME_UNITS];  // byte 28
  FMT_STREAM_BIND src;
  FMT_IMAGE_INFO info;
  // The EXIF DeviceSettingDescription tag: its byte count and the file
  // position of its bytes (0, 0 when the file has none).
  uint32_t dvcset_len, dvcset_pos;
};

struct FMT_AUDIO_INFO {
  uint32_t type;  // an audio decoder type
  uint32_t words[4];
  uint8_t bytes[2];
};

struct FMT_AUDIO_CTX {
  uint32_t kind;  // FMT_KIND_AUDIO
  uint32_t parsed, valid, file_size;
  uint32_t spare[3];
  char16_t name[FMT_NAME_UNITS];  // byte 28
  FMT_STREAM_BIND src;
  FMT_AUDIO_INFO info;
  // Of a sound file of stored frames (an M4A file; set by the demuxer's
  // parse, 0 when it does not tell): samples per frame and frame count.
  uint32_t samples_per_frame, frame_count;
};

static_assert(offsetof(FMT_MOVIE_CTX, name) == 40, "movie name at byte 40");
static_assert(offsetof(FMT_IMAGE_CTX, name) == 28, "image name at byte 28");
static_assert(offsetof(FMT_AUDIO_CTX, name) == 28, "audio name at byte 28");
static_assert(sizeof(FMT_MOVIE_CTX) <= FMT_MOVIE_CTX_SIZE, "movie context fits its entry");
static_assert(sizeof(FMT_IMAGE_CTX) <= FMT_IMAGE_CTX_SIZE, "image context fits its entry");
static_assert(sizeof(FMT_AUDIO_CTX) <= FMT_AUDIO_CTX_SIZE, "audio context fits its entry");

struct FMT_CACHE_COUNTS {
  uint32_t movie, image, audio;
};

// Creates the pools (a count of 0 takes 64): 0, or -1 when it exists or
// pool 1 cannot hold it.
int fmt_create_cache(const FMT_CACHE_COUNTS* counts);
// The entry of a name (found, or the next one in rotation, cleared and
// named); NULL before the cache exists or for a NULL name.
FMT_MOVIE_CTX* fmt_get_movie_context(const char16_t* name);
FMT_IMAGE_CTX* fmt_get_image_context(const char16_t* name);
FMT_AUDIO_CTX* fmt_get_audio_context(const char16_t* name);
// True when p is an entry of the cache's pool of that kind (0x20001,
// 0x20003, 0x20002): a demultiplexer whose own record differs from the
// cache's context recognises the entries the media-information path hands
// it.
bool fmt_cache_is_entry(const void* p, uint32_t kind);
// Clears every entry of a kind (0x20001, 0x20003, 0x20002) and its rotation: 0, -1.
int fmt_cache_clear(uint32_t kind);
// The three counts: 0, or -1 before the cache exists.
int fmt_cache_info(FMT_CACHE_COUNTS* out);
// Power-on state (the pools of the old machine are forgotten).
void fmt_cache_reset();
