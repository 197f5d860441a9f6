// Colour gains, chroma scale, chroma median and the RGB-to-YUV input of the
// image-DSP filter layer (see img_dsp.h).
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"

namespace {

img_dsp_filter_cfg_t& cfg = img_dsp_filter_cfg;
img_dsp_filter_shadow_t& shadow = img_dsp_filter_shadow;

// Chroma median strengths: four rows (strength index 0-3) of four kernels of
// nine 5-bit taps.
constexpr uint8_t kMedian[4][4][9] = {
    {{0}, {0}, {0}, {0}},
    {{26, 29, 31, 5, 26, 30, 0, 5, 29},
     {22, 31, 31, 8, 29, 30, 0, 8, 31},
     {31, 31, 31, 10, 31, 31, 0, 10, 31},
     {19, 22, 24, 12, 19, 23, 0, 12, 22}},
    {{26, 29, 31, 22, 26, 30, 20, 26, 29},
     {22, 31, 31, 22, 29, 30, 15, 22, 31},
     {31, 31, 31, 29, 31, 31, 28, 31, 31},
     {19, 22, 24, 18, 19, 23, 16, 19, 22}},
    {{31, 31, 31, 31, 31, 31, 31, 31, 31},
     {31, 31, 31, 31, 31, 31, 31, 31, 31},
     {31, 31, 31, 31, 31, 31, 31, 31, 31},
     {31, 31, 31, 31, 31, 31, 31, 31, 31}},
};

void clean(const void* p, uint32_t size) {
  if (p != nullptr) clean_d_cache(dram_bus(p), size);
}

}  // namespace

int img_dsp_set_rgb_gain(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[6];
  memcpy(v, in, sizeof v);
  const uint32_t r = load_le16(v), g = load_le16(v + 2), b = load_le16(v + 4);
  if (r == 0 || g == 0) return -1;
  uint8_t* body = cfg.rgb_gain;
  store_le32(body, r << 6);
  store_le32(body + 4, g << 6);
  store_le32(body + 8, g << 6);
  store_le32(body + 12, b << 6);
  store_le32(body + 16, 0);
  cfg.rgb_gain_set = 1;
  memcpy(shadow.rgb_gain, v, sizeof v);
  return img_dsp_send(0x2002, IMG_GATE_G, body, nullptr);
}

int img_dsp_set_digital_gain_saturation(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[20];
  memcpy(v, in, sizeof v);
  memcpy(cfg.digital_gain_saturation, v, 16);
  store_le32(cfg.digital_gain_saturation + 16, 0);
  memcpy(shadow.digital_gain_saturation, v, sizeof v);
  return img_dsp_send(0x2108, IMG_GATE_G, cfg.digital_gain_saturation, nullptr);
}

int img_dsp_set_chroma_scale(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[258];
  memcpy(v, in, sizeof v);
  uint8_t* body = cfg.chroma_scale;
  store_le32(body, v[0] != 0 ? 1 : 0);
  store_le32(body + 4, 1);
  const int16_t w[6] = {0, -44, 228, 180, -92, 0};
  for (unsigned i = 0; i < 6; ++i) store_le16(body + 8 + 2 * i, static_cast<uint16_t>(w[i]));
  store_le32(body + 24, 0);
  memcpy(cfg.chroma_scale_curve, v + 2, sizeof cfg.chroma_scale_curve);
  memcpy(shadow.chroma_scale, v, sizeof v);
  return img_dsp_send(0x210e, IMG_GATE_G, body, cfg.chroma_scale_curve);
}

int img_dsp_set_chroma_median_filter(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[8];
  memcpy(v, in, sizeof v);
  const uint32_t enable = load_le32(v);
  const uint32_t strength[2] = {load_le16(v + 4), load_le16(v + 6)};
  if (strength[0] > 256 || strength[1] > 256) {
    printk_color(1, "Error: Chroma median filter strength must <= 256");
    return -1;
  }
  uint8_t* body = cfg.chroma_median;
  const bool on = enable != 0 && (strength[0] != 0 || strength[1] != 0);
  store_le32(body, on ? 2 : 0);
  store_le32(body + 4, 0);
  uint8_t* kernels = img_dsp_shared.chroma_median_kernels;
  store_le32(body + 8, kernels ? dram_bus(kernels) : 0);
  const uint16_t thresh[8] = {33, 81, 33, 81, 40, 130, 40, 130};
  for (unsigned i = 0; i < 8; ++i) store_le16(body + 12 + 2 * i, thresh[i]);
  // Four kernels, each nine U taps then nine V taps.
  uint8_t work[4][2][9] = {};
  if (on) {
    for (unsigned ch = 0; ch < 2; ++ch) {
      const uint32_t x = 3u * strength[ch];
      const unsigned row = x >> 8, f = x & 0xffu, next = row < 3 ? row + 1 : row;
      for (unsigned k = 0; k < 4; ++k)
        for (unsigned t = 0; t < 9; ++t)
          work[k][ch][t] =
              static_cast<uint8_t>((kMedian[row][k][t] * (256u - f) + kMedian[next][k][t] * f + 128u) >> 8);
    }
  }
  uint8_t packed[48];
  const uint8_t* taps = &work[0][0][0];
  for (unsigned i = 0; i < 24; ++i) {
    const uint32_t w = (taps[3 * i] & 31u) | ((taps[3 * i + 1] & 31u) << 5) | ((taps[3 * i + 2] & 31u) << 10);
    store_le16(packed + 2 * i, static_cast<uint16_t>(w));
  }
  if (kernels != nullptr) {
    memcpy(kernels, packed, sizeof packed);
    clean(kernels, sizeof packed);
  }
  if (img_dsp_shared.chroma_median_copy != nullptr) {
    memcpy(img_dsp_shared.chroma_median_copy, packed, sizeof packed);
    clean(img_dsp_shared.chroma_median_copy, sizeof packed);
  }
  memcpy(shadow.chroma_median, v, sizeof v);
  return img_dsp_send(0x210d, IMG_GATE_G, body, nullptr);
}

int img_dsp_set_rgb2yuv_art(const void* in) {
  if (in == nullptr) return -1;
  uint8_t rec[28];
  memcpy(rec, in, sizeof rec);
  store_le32(rec + 24, 0);
  const uint8_t a = img_dsp_misc_state.art_strength;
  if (a != 0) {
    for (unsigned i = 0; i < 3; ++i)
      store_le16(rec + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(load_le16(rec + 2 * i)) / a));
    int32_t y = (static_cast<int16_t>(load_le16(rec + 18)) + a / 2) / a;
    store_le16(rec + 18, static_cast<uint16_t>(y < 0 ? 0 : (y > 255 ? 255 : y)));
  }
  memmove(img_dsp_state.rgb2yuv_input, in, sizeof img_dsp_state.rgb2yuv_input);
  const img_dsp_port* port = img_dsp_get_port();
  return port != nullptr && port->rgb2yuv != nullptr ? port->rgb2yuv(rec) : -1;
}

const void* img_dsp_get_rgb2yuv_input(void) { return img_dsp_state.rgb2yuv_input; }

int img_dsp_send_rgb2yuv(const void* body) {
  if (body == nullptr) return -1;
  return img_dsp_send(0x2007, IMG_GATE_NONE, body, nullptr);
}
