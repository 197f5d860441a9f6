// What the parts of the sensor-image component share: its store (the
// copies of every setting, the statistics set-up, the video source fields,
// the buffers taken at start-up) and the source and dump handlers.
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "src/img/sensor/img_sensor.h"
#include "src/img/sensor/sensor_mode_info.h"

enum { IS2_SLOT_MAX = 1540 }; /* the largest setting the store keeps */

// The settings kept per image mode.
struct is2_mode_copy {
  uint8_t black_level[8];
  uint8_t fpn[16];
  uint8_t bad_pixel[3];
  uint8_t cfa_leakage[8];
  uint8_t cfa_noise[56];
  uint8_t anti_aliasing[1];
  uint8_t wb_gain[6];
  uint8_t local_exposure[518];
  uint8_t tone_curve[1540];
  uint8_t rgb_to_yuv[28];
  uint8_t chroma_scale[258];
  uint8_t chroma_median[8];
  uint8_t luma_hf_strength[1];
  uint8_t sharpening_fir[24];
  uint8_t coring[256];
  uint8_t retain_level[1];
  uint8_t level_minimum[7];
  uint8_t level_overall[7];
  uint8_t spatial[4];
  uint8_t max_change[2];
};

// The settings kept once.
struct is2_single_copy {
  uint8_t dgain_saturation[20];
  uint8_t sensor_input[16];
  uint8_t chroma_noise[6];
  uint8_t mctf_enable[1];
  uint8_t mctf_simple[8];
  uint8_t mctf_gmv[6];
  uint8_t mctf_bytes[2];        // 0x1091, 0x1092
  uint8_t sharpening_alpha[8];  // mode 3 only
  // The ten high-ISO tuning settings.
  uint8_t high_iso_color_correction[16];
  uint8_t luma_control[2];
  uint8_t luma_level_based_noise_reduction[2];
  uint8_t luma_freq_separation[24];
  uint8_t luma_detail_preservation[8];
  uint8_t chroma_level_based_noise_reduction[4];
  uint8_t luma_very_low_freq_filter[4];
  uint8_t first_chroma_filter[12];
  uint8_t second_chroma_filter[20];
  uint8_t hiso_special_r2y_fix[1];
};

// The statistics set-up: the three AAA enable bytes, the statistics
// information (AWB 24, AE 16, AF 16 bytes), the separate tile inputs and
// the AF statistics filter record.
struct is2_stat_copy {
  uint8_t aaa_on[3];
  uint8_t info[56];
  uint8_t awb[24], ae[16], af[16];
  uint8_t af_filter[76];
};

// A vignette copy: the 20-byte record and its four gain tables.
struct is2_vignette_copy {
  uint8_t record[20];
  uint8_t* table[4];
  void* table_raw[4];
};

struct is2_store_t {
  ID mutex;
  uint16_t initialised, enabled;
  uint8_t* work;  // the 45,504-byte work buffer (dumps)
  void* work_raw;
  ID lock_a, lock_b;
  uint32_t timeout;
  is2_mode_copy mode[IMG_MODE_NUMBER];
  is2_single_copy single;
  is2_stat_copy stat;
  is2_vignette_copy vignette[2];  // video, still (modes 1-3)
  uint8_t* cc3d[4];               // the 3D table buffers of modes 0-3
  void* cc3d_raw[4];
  void* cc_buf;  // register buffer (DRAM)
  void* cc_raw;
  uint32_t cc_file;  // kept by IS2_SET_CC_REG
  uint32_t word;     // 0x1046 / 0x1047
  uint8_t raw_capture[16];
  // The video source and its rate value (under the mutex), the VIN status
  // the recorder reads, the encode size and preview flag for the video
  // input.
  uint8_t video_source;
  uint32_t rate_value;
  img_sensor_mode_info_t vin;
  uint16_t enc_w, enc_h;
  uint8_t preview_flag;
  const is2_hooks* hooks;
  const is2_filter_ops* ops;
};
extern is2_store_t is2_store;

// The VIN status, the video source selection, the source's sensor mode,
// the encode size, preview flag and video-input programming.
int is2_source_cmd(uint32_t code, mw_arg p1, mw_arg p2);
// The IDSP debug dump (0x1037) with p2 = {UTF-16 file name, u32 id}.
int is2_idsp_dump(mw_arg p2);
// Hands the pipeline's operations to `t is2` and registers it as "is2":
// the registration's result.
int is2_test_register(void);

// The warp core's codes 0xb60010e0-0xb60010ef under the window resource
// bit; and the encode-size, preview-flag and video-input codes, which also
// reach the warp core (img_sensor_warp.cpp).
int is2_warp_cmd(uint32_t code, mw_arg p1, mw_arg p2);
int is2_warp_source_cmd(uint32_t code, mw_arg p1, mw_arg p2);
