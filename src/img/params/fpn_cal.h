/*
 * Fixed-pattern-noise calibration: the pages of the FPN calibration site
 * (bad-pixel maps and bad-column lists), their factory commands, the bad-
 * pixel and bad-column detection, the 1-bit BMP exchange files, and the
 * FPN buffers that hold the unpacked maps for the image pipeline (one per
 * FPN mode "1x", "2x", "4x", "custom 1", "custom 2"), loaded for the current
 * sensor mode and registered with the FPN buffer module.
 *
 * FPN structure (the site buffer, little-endian words): a page table of 16
 * records {valid, size, offset, type} at 0; page data from 256 (the page's
 * offset counts from there).
 *
 * Contexts: task context (start-up, the calibration task, and the image-
 * algorithm task through the module's reload callback); the FPN mutex
 * serialises the map updates.
 */
#pragma once

#include <stdint.h>

#include "src/img/params/calib_site.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FPN_SITE_BYTES = 133120,
  FPN_PAGES = 16,
  FPN_PAGE_DATA = 256,                             /* the data area's start */
  FPN_DATA_BYTES = FPN_SITE_BYTES - FPN_PAGE_DATA, /* 132,864 */
  FPN_RECORD_HEAD = 64,
  FPN_PACK_SLACK = 68, /* a page holds its packed mask and 68 bytes more */
  FPN_BUFFERS = 8,
  FPN_SETS = 10,
  FPN_MAX_COLUMNS = 255,
};
/* Page types. */
enum { FPN_PAGE_FREE = 0, FPN_PAGE_BADPIXEL = 1, FPN_PAGE_BADCOLUMN = 2, FPN_PAGE_COMPLEXCOLUMN = 3 };

/* Detection parameters of fpn_detect_badpixel. */
typedef struct fpn_detect_param {
  uint32_t type; /* 0 bright, 1 dark */
  uint32_t upper, lower;
  uint32_t mode; /* 0: relative, in 1/200 of the block mean; else absolute */
  uint32_t block_w, block_h;
  uint32_t pitch; /* samples a line */
  uint32_t width, height;
} fpn_detect_param;

/* ---- buffers and maps ---- */
/* The FPN site's load hook: fpn_init on the site's buffer. */
int calib_fpn_load(CAL_SITE* site);
int fpn_init(uint8_t* structure);
int fpn_map_update(void);
int fpn_reload(void);
int fpn_map_rotation(void);
int fpn_set_active_buffer(int32_t mode, uint32_t buffer);
int fpn_set_buffer_set(int32_t mode, uint32_t buffer, int32_t set);
int fpn_buffers_alloc(void);
int fpn_buffer_clear(uint32_t buffer);
int fpn_buffer_address(uint32_t buffer, uint8_t** out);
int fpn_buffer_lock(uint32_t buffer);
int fpn_buffer_unlock(uint32_t buffer);
int fpn_predict_packed(uint32_t buffer);
/* Kind 0 logs the bad pixels, 1 writes them to the file, 2 the map rows, 3
 * a BMP: the bad-pixel count, or -1. */
int fpn_buffer_dump(uint32_t buffer, uint32_t kind, const char* file);
/* The FPN mode the current sensor mode's binning selects (0 when none). */
uint32_t fpn_current_mode(void);
/* Size of buffer n (0 when not allocated). */
uint32_t fpn_buffer_size(uint32_t buffer);

/* ---- pages and calibration ---- */
/* The FPN site's calibrate hook: words[0] is "FPN", words[1] the sub-
 * command. */
int fpn_cal_command(int argc, char** argv, char* text, void* status, CAL_SITE* site);
/* Bad-pixel detection of an FPN mode into its buffer and its page: the
 * count, or -1. */
int fpn_save(uint32_t page, uint32_t buffer, uint32_t mode, uint32_t type, uint32_t pictures, uint32_t threshold,
             uint32_t agc_step, uint32_t shutter, uint32_t block_w, uint32_t block_h, uint32_t no_reload, uint32_t dump,
             const char* dump_name);
uint32_t fpn_detect_badpixel(uint8_t* map, const uint16_t* raw, const fpn_detect_param* p);
int fpn_cluster_check(uint32_t page, uint32_t buffer, uint32_t phase, uint32_t reload, uint32_t verbose,
                      uint32_t verbose_score);
/* Bad columns of raw samples (w x h, `pitch` samples a line) into the
 * page's record: the count, or -1. */
int fpn_detect_badcolumn_raw(uint8_t* record, uint32_t record_size, const uint16_t* raw, uint32_t pitch, uint32_t w,
                             uint32_t h, uint32_t mode, uint32_t clip, uint32_t threshold);
int fpn_detect_badcolumn(uint32_t page, uint32_t mode, uint32_t capture, uint32_t clip, uint32_t threshold,
                         uint32_t agc_step, uint32_t shutter, uint32_t clear);
int fpn_page_create(uint32_t page, uint32_t size, uint32_t offset, uint32_t type);
int fpn_page_reset(uint32_t page, uint32_t clear_record, uint32_t clear_data);
void fpn_page_info(void);
int fpn_bmp_read(uint32_t buffer, const char* file);
int fpn_bmp_write(uint32_t buffer, const char* file);
/* The FPN structure in use (NULL before fpn_init). */
uint8_t* fpn_structure(void);

/* The raw picture of a calibration capture: 16-bit samples, `pitch` bytes
 * a line. */
typedef struct fpn_raw_picture {
  const uint16_t* samples;
  uint32_t pitch, width, height;
} fpn_raw_picture;
/* The calibration's raw capture: takes a raw still of the selected
 * calibration configuration (0 and the picture, or -1), and the return to
 * preview. */
typedef struct fpn_capture_ops {
  int (*capture)(uint32_t width, uint32_t height, fpn_raw_picture* out);
  void (*release)(void);
} fpn_capture_ops;
void fpn_set_capture_ops(const fpn_capture_ops* ops);

/* Back to power-on (tests). */
void fpn_cal_reset(void);

#ifdef __cplusplus
}
#endif
