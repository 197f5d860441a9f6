// The EXIF muxer: JPEG/EXIF files of the camcorder's still pictures, from
// the DSP's coded frames (thumbnail, screennail, primary picture) in an IAV
// object. Its tag tables (IFD0, IFD1, EXIF, GPS, IPTC, MP index and the
// second image's rows) are static and shared by every instance: a tag set
// by the application stays set for every later picture. Every file is in
// Motorola order ("MM"); values longer than four bytes lie word-aligned in
// the value block behind the IFDs.
//
// Task context; the tag and parameter commands take the module mutex, a
// picture is assembled by one caller at a time.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/formats/exif/exif_image.h"

enum : uint32_t {
  MW_FMT_EXIF_SAVE_YUV = 0xb3002050,
  MW_FMT_EXIF_SAVE_RAW = 0xb3002051,
  MW_FMT_EXIF_ISO_ROUND = 0xb3002052,
  MW_FMT_EXIF_FLASH_MASK = 0xb3002053,
  MW_FMT_EXIF_SET_TAG = 0xb3001221,
  MW_FMT_EXIF_SET_IFD1_TAG = 0xb3001222,
  MW_FMT_EXIF_DISABLE_TAG = 0xb3001223,
  MW_FMT_EXIF_DISABLE_IFD1_TAG = 0xb3001224,
  MW_FMT_EXIF_SET_GPS_TAG = 0xb3001225,
  MW_FMT_EXIF_SET_IPTC_TAG = 0xb3001226,
  MW_FMT_EXIF_SET_MPF_MODE = 0xb3001227,
};

// Process modes.
enum : uint32_t {
  EXIFMUX_MODE_FULL = 2,
  EXIFMUX_MODE_THM_FILE = 3,
  EXIFMUX_MODE_THM_FULL = 9,
  EXIFMUX_MODE_TRIPLE = 10,
};

// Tag types and their unit sizes.
enum : uint8_t {
  EXIF_BYTE = 1,
  EXIF_ASCII = 2,
  EXIF_SHORT = 3,
  EXIF_LONG = 4,
  EXIF_RATIONAL = 5,
  EXIF_UNDEFINED = 7,
  EXIF_SLONG = 9,
  EXIF_SRATIONAL = 10,
};

// Row flags.
enum : uint8_t {
  EXIF_TAG_MANDATORY = 1,
  EXIF_TAG_SYSTEM = 2,
  EXIF_TAG_FIXED_COUNT = 4,
};

// One row of a tag table. state 0 off, 1 on with the muxer's own value, 2
// on with the application's value (data owns count x unit bytes from pool 1
// when they do not fit the value word).
struct exifmux_tag_t {
  uint8_t state;
  uint8_t flags;
  uint8_t type;
  uint16_t code;
  uint32_t count;
  uint32_t value;
  uint8_t* data;
};

// A tag command's request. Multi-byte values behind data are copied as
// they are, so they must already be big-endian.
struct exifmux_tag_req_t {
  uint32_t code;
  uint32_t count;
  uint32_t value;
  const void* data;
};

// The largest value block: the APP1 segment must hold the IFDs, this block
// and the thumbnail within its 16-bit length.
enum : uint32_t { EXIFMUX_MAX_VALUE_BYTES = 64512 };

int fmt_exifmux_init();
int fmt_exifmux_set_param(FMT_CONTEXT* h, uint32_t id, mw_arg value);
int fmt_exifmux_get_param(FMT_CONTEXT* h, uint32_t id, void* out);
int fmt_exifmux_func(FMT_CONTEXT* h, uint32_t cmd, mw_arg param);
int fmt_exifmux_open(FMT_CONTEXT* h);
int fmt_exifmux_close(FMT_CONTEXT* h);
// 0 written, 1 the first frame ends the capture, -1 failure, -2 no
// picture-in-video frame among the first n + 1.
int fmt_exifmux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg n, mw_arg extra);
const FMT_DESC* fmt_exifmux_desc();

// ISO rounding to the nearest of the doubling steps from 50 (ties up).
uint32_t exifmux_round_iso(uint32_t iso);
// Power-on state: tables at their defaults, no module (tests: a fresh boot).
void exifmux_reset();
