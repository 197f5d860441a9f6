/*
 * EXIF image information: the image-side EXIF values of a photograph
 * (exposure, lens, zoom, flash, white balance, ISO and a few constants) in
 * six 132-byte records, computed by one of three functions (0 still, 1
 * picture taken during video, 2 playback) and read by the recorder's EXIF
 * writer through the image-algorithm manager (0x10c0-0x10c3).
 *
 * Record layout (little-endian; rationals are u32 numerator, denominator):
 * 0 exposure time, 8 F-number, 16 u32 exposure program, 20 focal length,
 * 28 subject distance, 36 u16 custom rendered, 38 u16 exposure mode, 40 u16
 * white balance, 42 u16 focal length in 35 mm film, 44-55 u16 scene
 * capture, contrast, saturation, sharpness, distance range, spare, 56 s32
 * shutter speed value, 64 aperture value, 72 s16 exposure bias numerator
 * and denominator, 76 maximum aperture, 84 digital zoom ratio, 92 u16
 * metering mode, 94 u16 light source, 96 FlashPix version "0100", 100 u16
 * colour space, 102 u16 sensing method, 104 exposure index (the ISO of
 * the exposure), 112 u16 file
 * source, 114 u16 scene type, 116 u16 flash, 118 u16 ISO, 120 two u32 (set
 * by MW_IA_SET_EXIF_PAIR), 128 u8.
 *
 * The exposure fields of a still come from its still exposure record once
 * the still AE has given it an exposure (a shutter or an ISO), otherwise
 * from the video exposure record the 3A loop keeps for the current frame;
 * those of a picture taken during video from the video record.
 *
 * Contexts: task context (the recorder's capture path).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum : uint32_t {
  MW_IA_REG_EXIF_FUNC = 0xc50010c0,
  MW_IA_COMPUTE_EXIF = 0xc50010c1,
  MW_IA_GET_EXIF_INFO = 0xc50010c2,
  MW_IA_SET_EXIF_PAIR = 0xc50010c3,
};

enum {
  IMG_EXIF_RECORD_SIZE = 132,
  IMG_EXIF_RECORDS = 6,
  IMG_EXIF_KINDS = 3, /* 0 still, 1 picture in video, 2 playback */
};

/* Record offsets. */
enum {
  EXIF_OFF_EXPOSURE = 0,
  EXIF_OFF_FNUMBER = 8,
  EXIF_OFF_PROGRAM = 16,
  EXIF_OFF_FOCAL = 20,
  EXIF_OFF_DISTANCE = 28,
  EXIF_OFF_WHITE_BALANCE = 40,
  EXIF_OFF_FOCAL_35MM = 42,
  EXIF_OFF_SHUTTER = 56,
  EXIF_OFF_APERTURE = 64,
  EXIF_OFF_BIAS = 72,
  EXIF_OFF_MAX_APERTURE = 76,
  EXIF_OFF_ZOOM = 84,
  EXIF_OFF_METERING = 92,
  EXIF_OFF_LIGHT_SOURCE = 94,
  EXIF_OFF_FLASHPIX = 96,
  EXIF_OFF_COLOR_SPACE = 100,
  EXIF_OFF_SENSING = 102,
  EXIF_OFF_EXPOSURE_INDEX = 104,
  EXIF_OFF_FILE_SOURCE = 112,
  EXIF_OFF_SCENE_TYPE = 114,
  EXIF_OFF_FLASH = 116,
  EXIF_OFF_ISO = 118,
  EXIF_OFF_PAIR = 120,
};

typedef int (*img_exif_compute_fn)(uint32_t index, uint8_t* record);

/* The default compute functions. */
int img_exif_compute_still(uint32_t index, uint8_t* record);
int img_exif_compute_piv(uint32_t index, uint8_t* record);
int img_exif_compute_pb(uint32_t index, uint8_t* record);
/* Sample functions for tests of the registration: log their name, set the
 * ISO to 101, 111 or 121 and fill the playback defaults. */
int img_exif_my_compute_func_still(uint32_t index, uint8_t* record);
int img_exif_my_compute_func_piv(uint32_t index, uint8_t* record);
int img_exif_my_compute_func_pb(uint32_t index, uint8_t* record);

/* The manager's commands. REG: a function replaces the kind's (0); NULL
 * puts the default back and gives -1; a kind above 2: -1. COMPUTE: the
 * kind's function on record index (0, or -1 for a kind above 2, an index
 * above 5 or no function). GET: copies the record (-1 for an index above 5
 * or NULL). SET_PAIR: the two words at 120 (-1 likewise). */
int img_exif_reg_func(uint32_t kind, img_exif_compute_fn fn);
int img_exif_compute(uint32_t kind, uint32_t index);
int img_exif_get_info(uint32_t index, void* out);
int img_exif_set_pair(uint32_t index, const uint32_t* pair);

/* The 35 mm focal length of the last still or picture-in-video record. */
extern uint16_t img_exif_focal_35mm;

/* The table back to its start (default functions, records zeroed). */
void img_exif_reset(void);

#ifdef __cplusplus
}
#endif
