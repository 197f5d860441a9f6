// JPEG bit-rate control and quantisation tables: the quality that brings a
// still picture near a target size (predicted from the focus statistics of
// the current frame and the sensor's active size), the quantisation table
// pair of a quality (the two base tables of ITU-T T.81 Annex K, luminance
// then chrominance, zig-zag order, scaled by the quality), and the video
// bit-rate calibration of a movie configuration.
//
// Task context. The calibration of a configuration without a fitting
// table entry is 0 (no calibration), never a value from the clock.
#pragma once

#include <stdint.h>

#define JPGBRC_ENTRIES 12u

// The table record handed back: qualities, then sizes relative to quality
// 85 (x 1024).
typedef struct jpgbrc_tables {
  uint8_t quality[JPGBRC_ENTRIES];
  uint16_t size[JPGBRC_ENTRIES];
} JPGBRC_TABLES;

// 0: the quality for target bytes into *out_quality, 12 into *out_count and
// the table record's address into *out_tables.
int jpgbrc_get_quality(uint32_t target, uint32_t still_proc_mode, uint8_t* out_quality, uint32_t* out_count,
                       const JPGBRC_TABLES** out_tables);
// The same for the recorder's mux manager (its own table record, no
// curve-fitting message).
int jpgbrc_get_quality_2(uint32_t target, uint32_t still_proc_mode, uint8_t* out_quality, uint32_t* out_count,
                         const JPGBRC_TABLES** out_tables);

// The 128-byte table pair of a quality into out: -1 the base tables; 50
// the base tables; 100 all ones; 0 and below as 1.
void jpeg_make_qtables(uint8_t* out, int quality);

typedef struct vbr_calib_req {
  uint16_t width, height;
  uint16_t frame_rate;
  uint32_t rate;
  uint8_t m, n, idr_interval;
} VBR_CALIB_REQ;

int32_t rec_calc_vbr_calibration(const VBR_CALIB_REQ* req);
