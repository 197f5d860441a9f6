// The image algorithms' part of a still for the recorder tests: the image
// manager module that answers the EXIF information of a capture (1/60 s at
// f/2.8, ISO 100, 5 mm, no flash) and takes every other command.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "src/mwcore/mw_types.h"
#include "src/img/manager/img_store.h"
#include "src/mw/formats/exif/exif_image.h"

namespace stillfake {

inline int ok() { return 0; }

// The flash the 3A asks for (0 none) with its flash index.
inline uint32_t g_flash_index = 0;

// The still exposure records of the shots (0xc500105b answers record i
// with the flash index above).
inline ae_info g_still_ae[5] = {};

// The still post-processing flag the 3A answers (0xc5001e13).
inline uint32_t g_still_pp_flag = 0;

// The EXIF computations asked for ({kind, record index}, 0xc50010c1) and
// the records read (0xc50010c2), in order.
inline std::vector<std::pair<uint32_t, uint32_t>> g_exif_computed;
inline std::vector<uint32_t> g_exif_read;

inline int algo_cmd(uint32_t code, mw_arg a, mw_arg b) {
  if (code == 0xc50010c1) {
    g_exif_computed.emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
    return 0;
  }
  if (code == 0xc50010c2) g_exif_read.push_back(static_cast<uint32_t>(a));
  if (code == 0xc5001e13 && a != 0) {
    *mw_ptr<uint32_t>(a) = g_still_pp_flag;
    return 0;
  }
  if (code == 0xc5001043 && a != 0) {
    *mw_ptr<int>(a) = g_flash_index != 0 ? 1 : 0;
    return 0;
  }
  if (code == 0xc500105b && b != 0) {
    // The still exposure record of the shot: still-processing mode 0, the
    // flash index.
    ae_info& ae = *mw_ptr<ae_info>(b);
    ae = a < 5 ? g_still_ae[a] : ae_info{};
    ae.kind = 0;
    ae.flash = static_cast<uint16_t>(g_flash_index);
    return 0;
  }
  if (code != 0xc50010c2 || b == 0) return 0;
  exif_image_info_t& x = *mw_ptr<exif_image_info_t>(b);
  x = exif_image_info_t{};
  x.exposure_num = 1;
  x.exposure_den = 60;
  x.fnumber_num = 28;
  x.fnumber_den = 10;
  x.exposure_program = 2;
  x.focal_num = 50;
  x.focal_den = 10;
  x.distance_num = 3;
  x.distance_den = 1;
  x.shutter_num = 6;
  x.shutter_den = 1;
  x.aperture_num = 3;
  x.aperture_den = 1;
  x.bias_den = 3;
  x.max_aperture_num = 3;
  x.max_aperture_den = 1;
  x.zoom_num = 1;
  x.zoom_den = 1;
  x.metering_mode = 5;
  std::memcpy(x.flashpix, "0100", 4);
  x.color_space = 1;
  x.sensing_method = 2;
  x.exposure_index_num = 100;
  x.exposure_index_den = 1;
  x.file_source = 3;
  x.scene_type = 1;
  x.iso = 100;
  return 0;
}

inline const MW_MODULE kAlgo = {ok, nullptr, nullptr, nullptr, nullptr, algo_cmd, nullptr};

}  // namespace stillfake
