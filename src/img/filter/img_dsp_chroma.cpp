// Colour gains, chroma scale, chroma median and the RGB-to-YUV input of the
// image-DSP filter layer (see img_dsp.h).
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_int.h"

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
  store_le32(body + 8, img_dsp_dsp_addr(kernels));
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

namespace {
uint8_t g_rgb2yuv_current[28];  // the record last handed to the DSP layer
}  // namespace

const uint8_t* img_dsp_rgb2yuv_current(void) { return g_rgb2yuv_current; }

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
  memcpy(g_rgb2yuv_current, rec, sizeof g_rgb2yuv_current);
  const img_dsp_port* port = img_dsp_get_port();
  return port != nullptr && port->rgb2yuv != nullptr ? port->rgb2yuv(rec) : -1;
}

const void* img_dsp_get_rgb2yuv_input(void) { return img_dsp_state.rgb2yuv_input; }

int img_dsp_send_rgb2yuv(const void* body) {
  if (body == nullptr) return -1;
  return img_dsp_send(0x2007, IMG_GATE_NONE, body, nullptr);
}

// ---- colour correction ---------------------------------------------------------------

namespace {

struct Cc {
  uint8_t applied;  // a normal 3D table is applied
  uint8_t header[128];
  uint8_t out_table[1024];
  uint8_t tone_set;  // a tone curve has been set
  uint8_t tone[IMG_DSP_TONE_CURVE_SIZE];
  uint32_t word;  // the caller's word of the last 3D file
  uint8_t hiso_present;
  uint8_t hiso[IMG_DSP_CC3D_SIZE];
} g_cc;

int cc_send() {
  if (!g_cc.applied || !g_cc.tone_set) return 0;
  return img_dsp_send(0x210c, IMG_GATE_G, cfg.color_correction, nullptr);
}

uint32_t cc_curve(const uint16_t* e, int32_t x) {
  if (x < 0) return 0;
  int32_t i = x >> 6, f = x & 63;
  if (i >= 255) i = 255, f = 0;
  const int32_t a = e[i], b = i < 256 ? e[i + 1] : e[i];
  int32_t v = a + (((b - a) * f + 32) >> 6);
  return static_cast<uint32_t>(v < 0 ? 0 : (v > 1023 ? 1023 : v));
}

}  // namespace

int img_dsp_set_color_correction(const uint32_t* file_word) {
  const img_dsp_port* port = img_dsp_get_port();
  const uint8_t* reg = port && port->cc_reg ? port->cc_reg() : nullptr;
  if (reg == nullptr) {
    printk("Error! Please input color correction reg file first!");
    return -1;
  }
  const uint8_t* file = file_word ? static_cast<const uint8_t*>(dram_ptr(*file_word)) : nullptr;
  if (file == nullptr || dram_ptr(*file_word + IMG_DSP_CC3D_SIZE - 1) == nullptr) return -1;
  const uint32_t rmaj = load_le32(reg), rmin = load_le32(reg + 4);
  const uint32_t maj = load_le32(file), min = load_le32(file + 4);
  if (rmaj != maj || rmin != min) {
    printk("Error: Color correction reg file/3D file version mismatch! CC_reg ver %d.%d and CC_3D ver %d.%d",
           static_cast<int>(rmaj), static_cast<int>(rmin), static_cast<int>(maj), static_cast<int>(min));
    return -1;
  }
  if (load_le32(file + 8) != 0) {
    memcpy(g_cc.hiso, file, sizeof g_cc.hiso);
    g_cc.hiso_present = 1;
    if (port->cc_applied) port->cc_applied(file, 1);
    return 0;
  }
  uint8_t* matrix = img_dsp_shared.cc_matrix;
  uint8_t* in_lut = img_dsp_shared.cc_in_lut;
  if (matrix == nullptr || in_lut == nullptr) return -1;
  if (matrix == file + 0x80) {
    printk_color(1, "Error: Using IMGDSP interal memory as Color correction input is not allowed!");
    return -1;
  }
  memcpy(g_cc.header, file, sizeof g_cc.header);
  memcpy(g_cc.out_table, file + 0x4080, sizeof g_cc.out_table);
  uint8_t* body = cfg.color_correction;
  body[0] = 1, body[1] = 0, body[2] = 0, body[3] = 0;
  for (unsigned i = 0; i < 3; ++i) store_le32(body + 4 + 4 * i, 0x10000);
  memcpy(in_lut, reg + (img_dsp_misc_state.near_black_enable ? 0x3f80 : 0x2480), 0x900);
  memcpy(matrix, file + 0x80, 0x4000);
  clean(in_lut, 0x900);
  clean(matrix, 0x4000);
  store_le32(body + 16, dram_bus(in_lut));
  store_le32(body + 20, dram_bus(matrix));
  if (!g_cc.tone_set) store_le32(body + 24, 1);  // output lookup bypassed until a tone curve
  store_le32(body + 28, img_dsp_shared.cc_out_lut ? dram_bus(img_dsp_shared.cc_out_lut) : 0);
  store_le32(body + 32, 0);
  g_cc.word = *file_word;
  g_cc.applied = 1;
  if (port->cc_applied) port->cc_applied(file, 0);
  return cc_send();
}

int img_dsp_set_tone_curve(const void* curve) {
  if (curve == nullptr) return -1;
  uint8_t t[IMG_DSP_TONE_CURVE_SIZE];
  memcpy(t, curve, sizeof t);
  uint8_t* out = img_dsp_shared.cc_out_lut;
  if (out != nullptr) {
    for (unsigned i = 0; i < 256; ++i) {
      const uint32_t w = load_le16(t + 2 * i) + (static_cast<uint32_t>(load_le16(t + 512 + 2 * i)) << 10) +
                         (static_cast<uint32_t>(load_le16(t + 1024 + 2 * i)) << 20);
      store_le32(out + 4 * i, w);
    }
    clean(out, 1024);
  }
  store_le32(cfg.color_correction + 24, 0);
  g_cc.tone_set = 1;
  memcpy(g_cc.tone, t, sizeof t);
  return img_dsp_resend_color_correction();
}

int img_dsp_resend_color_correction(void) { return cc_send(); }

const uint8_t* img_dsp_high_iso_cc3d(void) { return g_cc.hiso_present ? g_cc.hiso : nullptr; }

void img_dsp_cc3d_from_curve(uint32_t* out, const uint16_t curve[257], const uint16_t node[16]) {
  if (out == nullptr || curve == nullptr || node == nullptr) return;
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned g = 0; g < 16; ++g)
      for (unsigned b = 0; b < 16; ++b) {
        uint32_t& w = out[r * 256 + g * 16 + b];
        const uint32_t v =
            cc_curve(curve, node[r]) | (cc_curve(curve, node[g]) << 10) | (cc_curve(curve, node[b]) << 20);
        w = (w & 0xc0000000u) | v;
      }
}

int img_dsp_reapply_color_correction(void) {
  if (!g_cc.applied) return 0;
  const uint32_t word = g_cc.word;
  return img_dsp_set_color_correction(&word);
}

const uint8_t* img_dsp_cc_tone_curve(void) { return g_cc.tone_set ? g_cc.tone : nullptr; }
const uint8_t* img_dsp_cc_out_table(void) { return g_cc.applied ? g_cc.out_table : nullptr; }
uint32_t img_dsp_cc_output_bypass(void) { return load_le32(cfg.color_correction + 24); }

void img_dsp_cc_reset_state(void) {
  memset(&g_cc, 0, sizeof g_cc);
  memset(g_rgb2yuv_current, 0, sizeof g_rgb2yuv_current);
}
