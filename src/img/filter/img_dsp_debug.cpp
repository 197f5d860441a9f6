// The image pipeline's debug entries of the image test command: filter
// switches over the commands the layer made, the IDSP section update and
// evaluation, and the low- and high-ISO verification (img_dsp_debug.h).
#include "src/img/filter/img_dsp_debug.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_iso.h"

namespace {

// A filter of the mask: its bit, the command body the layer keeps, its
// size, the width of the enable field at the body's start (1, 2 or 4
// bytes; 0 is off in each) and the layer's sender.
struct MaskedFilter {
  uint32_t bit;
  uint8_t* body;
  uint8_t size, enable_bytes;
  int (*send)(const void* body);
};

bool made(const uint8_t* body, unsigned size) {
  for (unsigned i = 0; i < size; ++i)
    if (body[i] != 0) return true;
  return false;
}

}  // namespace

int img_dsp_set_filter_mask(uint32_t mask) {
  if ((mask & ~static_cast<uint32_t>(IMG_FILTER_MASK_ALL)) != 0) return -1;
  if (!img_dsp_gate_open(IMG_GATE_G)) return -1;
  img_dsp_filter_cfg_t& c = img_dsp_filter_cfg;
  const MaskedFilter filters[] = {
      {IMG_FILTER_BAD_PIXEL, c.bad_pixel, sizeof c.bad_pixel, 4, img_dsp_set_bad_pixel_correction_cmd},
      {IMG_FILTER_LEAKAGE, c.cfa_leakage, sizeof c.cfa_leakage, 4, img_dsp_set_cfa_leakage_filter_cmd},
      {IMG_FILTER_CFA_NOISE, c.cfa_noise, sizeof c.cfa_noise, 4, img_dsp_set_cfa_noise_filter_cmd},
      {IMG_FILTER_LOCAL_EXPOSURE, c.local_exposure, sizeof c.local_exposure, 2, img_dsp_set_local_exposure_cmd},
      {IMG_FILTER_DEMOSAIC, c.demosaic[IMG_MODE_VIDEO], sizeof c.demosaic[0], 2, img_dsp_set_demosaic_filter},
      {IMG_FILTER_CHROMA_SCALE, c.chroma_scale, sizeof c.chroma_scale, 4, img_dsp_set_chroma_scale_cmd},
      {IMG_FILTER_CHROMA_MEDIAN, c.chroma_median, sizeof c.chroma_median, 4, img_dsp_set_chroma_median_filter_cmd},
      {IMG_FILTER_FPN, c.fpn, sizeof c.fpn, 4, img_dsp_set_fpn_correction},
      {IMG_FILTER_COLOR_CORRECTION, c.color_correction, sizeof c.color_correction, 1, img_dsp_set_color_correction_cmd},
  };
  int result = 0;
  for (const MaskedFilter& f : filters) {
    if (!made(f.body, f.size)) continue;
    uint8_t body[128];
    memcpy(body, f.body, f.size);
    if ((mask & f.bit) == 0) memset(body, 0, f.enable_bytes);
    const int r = f.send(body);
    if (r < 0 && result == 0) result = r;
  }
  return result;
}

int img_idsp_update_section(const void* rec) {
  if (rec == nullptr) return -1;
  const uint8_t* r = static_cast<const uint8_t*>(rec);
  const uint32_t addr = load_le32(r + 4), size = load_le32(r + 8);
  if (addr == 0 || size == 0) return -1;
  if (!img_dsp_gate_open(IMG_GATE_E)) return -1;
  clean_d_cache(addr, size);
  return img_dsp_update_idsp_config(rec);
}

int img_idsp_evaluate(const int32_t rec[9]) {
  if (rec == nullptr) return -1;
  uint8_t body[36];
  for (unsigned i = 0; i < 9; ++i) store_le32(body + 4 * i, static_cast<uint32_t>(rec[i]));
  return img_dsp_debug_1_param(body);
}

void img_lowiso_dump(void) { img_low_iso_dump(); }
int img_lowiso_exec(void) { return img_low_iso_prepare(); }
void img_lowiso_set_debug(uint8_t mode) { img_low_iso_set_debug_mode(mode); }

void img_highiso_dump(void) { img_high_iso_dump(); }
int img_highiso_exec_prepare(void) { return img_high_iso_run_prepare(); }
int img_highiso_exec(void) { return img_high_iso_take_over(); }
int img_highiso_set_debug(uint32_t major, uint32_t minor) { return img_high_iso_set_debug_step(major, minor); }
