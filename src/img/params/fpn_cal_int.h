// The FPN calibration's state and tables shared by its two sources (the
// buffers, fpn_app.cpp; the pages and commands, fpn_cal.cpp).
#pragma once

#include <stdint.h>

#include "src/img/filter/fpn_ia.h"
#include "src/img/params/calib_af.h"
#include "src/img/params/fpn_cal.h"

struct fpn_buf_rec {
  uint32_t allocated;
  uint8_t* address;
  uint32_t size;
};
struct fpn_buf_cfg {
  int32_t loaded; /* the set the buffer holds (-1 none) */
  uint32_t lock;
};
struct fpn_app_state {
  int mutex = 0;
  uint32_t inited = 0;
  uint32_t map_data = 0; /* more valid pages than modes with a geometry */
  uint8_t* structure = nullptr;
  fpn_buf_rec buf[FPN_BUFFERS] = {};
  fpn_buf_cfg cfg[FPN_BUFFERS] = {};
  int32_t assign[FPN_MODES][FPN_BUFFERS] = {}; /* the set of each buffer per mode (-1 none) */
  uint32_t active[FPN_MODES] = {};
  uint8_t geometry[FPN_MODES][24] = {};
  fpn_mode_entry table[FPN_MODES] = {};
  uint32_t mode = 0; /* the FPN mode of the last map update */
};
extern fpn_app_state fpn_app;

struct fpn_buffer_config {
  uint32_t enabled, mode;
};
inline constexpr fpn_buffer_config kFpnBufferConfig[FPN_BUFFERS] = {{1, 0}, {1, 1}, {1, 2}, {1, 3},
                                                                    {1, 4}, {0, 0}, {0, 0}, {0, 0}};
struct fpn_set_rec {
  uint16_t used;
  int16_t badpixel, badcolumn, complex;
};
inline constexpr fpn_set_rec kFpnSets[FPN_SETS] = {{1, 0, -1, -1},  {1, 1, -1, -1},  {1, 2, -1, -1},  {1, 3, -1, -1},
                                                   {1, 4, -1, -1},  {0, -1, -1, -1}, {0, -1, -1, -1}, {0, -1, -1, -1},
                                                   {0, -1, -1, -1}, {0, -1, -1, -1}};

void fpn_cal_pages_reset();
