// The CFA noise-filter upload (see img_pipeline.h).
#include <cstring>

#include "src/base/byteorder.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/img_pipeline.h"

img_cfa_noise_rec img_cfa_kept;
uint8_t img_still_processing;

void img_cfa_noise_filter_layout(const img_cfa_noise_rec* rec, uint8_t out[IMG_CFA_WORDS * 4]) {
  uint32_t v[IMG_CFA_WORDS];
  unsigned n = 0;
  for (uint8_t x : rec->a) v[n++] = x;
  for (uint16_t x : rec->b) v[n++] = x;
  for (uint8_t x : rec->c) v[n++] = x;
  for (uint32_t x : rec->d) v[n++] = x;
  for (unsigned i = 0; i < IMG_CFA_WORDS; ++i) store_le32(out + 4 * i, v[i]);
}

int img_cfa_noise_filter_upload(const img_cfa_noise_rec* rec) {
  if (rec == nullptr) return -1;
  uint8_t layout[IMG_CFA_WORDS * 4];
  img_cfa_noise_filter_layout(rec, layout);
  img_cfa_kept = *rec;
  const uint8_t mode = iav_get_dsp_mode();
  if (mode != ENCODE_MODE && mode != 5 && mode != 8 && img_still_processing != 1) return -1;
  auto w = [&](unsigned i) { return load_le32(layout + 4 * i); };
  dsp_cfa_noise_filter_setup_rec d{};
  d.enable = w(0);
  d.center_weight_red = w(1);
  d.center_weight_green = w(2);
  d.center_weight_blue = w(3);
  d.thresh_k0_red = w(4);
  d.thresh_k0_green = w(5);
  d.thresh_k0_blue = w(6);
  d.thresh_k0_close = w(7);
  d.thresh_k1_red = w(8);
  d.thresh_k1_green = w(9);
  d.thresh_k1_blue = w(10);
  d.direct_center_weight_red = w(11);
  d.direct_center_weight_green = w(12);
  d.direct_center_weight_blue = w(13);
  d.direct_thresh_k0_red = w(14);
  d.direct_thresh_k0_green = w(15);
  d.direct_thresh_k0_blue = w(16);
  d.direct_thresh_k1_red = w(17);
  d.direct_thresh_k1_green = w(18);
  d.direct_thresh_k1_blue = w(19);
  d.direct_grad_thresh = w(20);
  return dsp_cfa_noise_filter_setup(&d);
}
