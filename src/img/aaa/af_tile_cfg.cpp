// The focus tile configuration as the DSP filter layer has it in effect
// (see af_core.h).
#include <string.h>

#include "src/img/aaa/af_core.h"
#include "src/img/filter/img_dsp.h"

extern "C" int img_get_af_tile_cfg_in_effect(uint8_t out[28]) {
  memset(out, 0, 28);
  // The DSP's tile configuration lists columns and rows first; the record
  // the tile geometry first.
  const uint8_t* t = img_dsp_filter_shadow.af_tile_config;
  static constexpr unsigned kOrder[8] = {4, 5, 0, 1, 2, 3, 6, 7};
  for (unsigned i = 0; i < 8; ++i) memcpy(out + 2 * kOrder[i], t + 2 * i, 2);
  const uint8_t* f = img_dsp_filter_shadow.af_filter;
  out[18] = f[0];
  memcpy(out + 20, f + 0x3c, 4);
  memcpy(out + 24, f + 0x44, 4);
  return 0;
}
