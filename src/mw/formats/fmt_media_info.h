// Media information: a media context filled by a format implementation
// through its streams (fmt_get_media_info), and the file-information record
// the playback screens show, made from the cached media contexts
// (get_list_file_info). Task context.
#pragma once

#include <cstdint>

#include "src/mw/formats/fmt_cache.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  MEDIA_TYPE_MOVIE = 1,
  MEDIA_TYPE_IMAGE = 2,
  MEDIA_TYPE_AUDIO = 3,
  MEDIA_TYPE_PLAYLIST = 4,
};

// The information record of one file; the caller sets the media type. Frame
// rates are unsigned 32.32 fixed point (frames per second x 2^32).
struct MEDIA_FILE_INFO {
  uint32_t type;
  union {
    struct {
      uint32_t width, height, duration;
      uint64_t frame_rate, second_rate;
      uint32_t value1;
      uint16_t value2;
      uint32_t audio;  // a << 24 | b << 16 | c
      uint32_t words1[3];
      char16_t text1[16], text2[16];
      uint32_t words2[2];
      uint32_t thumb_flag;
      uint8_t ntsc;
      uint8_t bytes[2];
      uint8_t track_count;
      uint32_t tracks[FMT_MAX_TRACKS];
      uint16_t pair;  // byte1 << 8 | byte2
      uint8_t last;
    } movie;
    struct {
      uint32_t width, height;
      const uint8_t* data;
      uint8_t byte1;
      uint8_t sizes_agree;
      uint8_t word_zero;
      uint8_t byte2;
      uint8_t exif[24];
      uint32_t value;
      const FMT_IMAGE_CTX* ctx;
    } image;
    struct {
      uint32_t type;
      uint32_t words[4];
      uint8_t bytes[2];
    } audio;
    struct {
      uint32_t duration;
      uint16_t value2;
      char date[12];  // "%.4d-%.2d-%.2d "
      char time[10];  // "%.2d:%.2d:%.2d "
      uint64_t frame_rate;
      uint32_t width, height;
      uint16_t mismatch;
    } playlist;
  };
};

struct FMT_MEDIA_INFO_REQ {
  const FMT_DESC* fmt;
  void* media;
  mw_arg src_stream, index_stream;
};
struct FMT_MEDIA_INFO_FMT_REQ {
  void* media;
  mw_arg arg;
  mw_arg src_stream;
};
struct FMT_FILE_INFO_REQ {
  const FMT_DESC* fmt;
  const char16_t* name;
  MEDIA_FILE_INFO* info;
  mw_arg stream;
};

// Parses the media context with the format through the given streams: 0, -1.
int fmt_get_media_info(const FMT_DESC* fmt, void* media, mw_arg src_stream, mw_arg index_stream);
// A movie parse with an extra argument for the format (mode 1, then 0x11): 0, -1.
int fmt_get_media_info_fmt(const FMT_DESC* fmt, void* media, mw_arg arg, mw_arg src_stream);
// The information record of a file by its media type: 0, -1.
int get_list_file_info(const FMT_FILE_INFO_REQ* req);
int get_video_file_info(const char16_t* name, const FMT_DESC* fmt, MEDIA_FILE_INFO* info, mw_arg stream,
                        mw_arg index_stream);

// JPEG device settings (the EXIF DeviceSettingDescription tag), the image
// context parsed with the format when needed: the tag's length, or -1
// ("Not a valid JPEG or no devicesettingdescription tag").
int fmt_jpeg_has_dev_settings(const char16_t* name, const FMT_DESC* fmt, mw_arg stream);
// Reads min(tag length, size) bytes of the tag into buf through the source
// stream opened on the name ("rb"): 0, -1.
int fmt_jpeg_read_dev_settings(const char16_t* name, void* buf, uint32_t size, const FMT_DESC* fmt, mw_arg stream);
