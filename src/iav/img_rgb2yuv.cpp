#include "src/iav/img_rgb2yuv.h"

#include "kernel.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"

namespace {

constexpr IMG_RGB2YUV kBt601 = {{263, 516, 100, -152, -298, 450, 450, -377, -73}, 16, 128, 128, 0};

IMG_RGB2YUV g_cur = kBt601;
uint32_t g_frame_factor = 1;

// Negative values in the DSP's two's complement of the given width.
uint16_t twos(int16_t v, unsigned bits) {
  return v < 0 ? static_cast<uint16_t>(v + (1 << bits)) : static_cast<uint16_t>(v);
}

}  // namespace

void img_get_rgb2yuv(IMG_RGB2YUV** ptr) {
  if (ptr) *ptr = &g_cur;
}

int img_dsp_set_rgb2yuv(const IMG_RGB2YUV* m) {
  if (!m) return -1;
  if (m != &g_cur) g_cur = *m;
  const uint8_t mode = iav_get_dsp_mode();
  if (mode != 0 && mode != 5 && mode != 8 && dsp_default_cmd_mode != 1) return -1;
  for (int16_t v : g_cur.matrix_values)
    if (v <= -0x1000 || v >= 0x1000) {
      printk("Exceed rgb to yuv matrix_value range, please check it's value");
      return -1;
    }
  if (g_cur.y_offset <= -0x400 || g_cur.y_offset >= 0x400) {
    printk("Exceed rgb to yuv y_offset value, please check it's value");
    return -1;
  }
  if (g_cur.u_offset <= -0x100 || g_cur.u_offset >= 0x100) {
    printk("Exceed rgb to yuv u_offset value, please check it's value");
    return -1;
  }
  if (g_cur.v_offset <= -0x100 || g_cur.v_offset >= 0x100) {
    printk("Exceed rgb to yuv v_offset value, please check it's value");
    return -1;
  }
  dsp_rgb_to_yuv_setup_rec r{};
  for (unsigned i = 0; i < 9; ++i) r.matrix_values[i] = twos(g_cur.matrix_values[i], 13);
  r.y_offset = static_cast<int16_t>(twos(g_cur.y_offset, 11));
  r.u_offset = static_cast<int16_t>(twos(g_cur.u_offset, 9));
  r.v_offset = static_cast<int16_t>(twos(g_cur.v_offset, 9));
  r.group_index = g_cur.group_index;
  return dsp_rgb_to_yuv_setup(&r);
}

uint32_t img_get_frame_factor(void) { return g_frame_factor; }

void img_rgb2yuv_reset(void) {
  g_cur = kBt601;
  g_frame_factor = 1;
}

namespace {
uint8_t g_art_strength = 0;
}  // namespace

int img_set_art_strength(uint32_t strength) {
  if (strength > 128) return -1;
  g_art_strength = static_cast<uint8_t>(strength);
  return 0;
}
uint8_t img_get_art_strength(void) { return g_art_strength; }

void img_rgb2yuv_art(const IMG_RGB2YUV* in, uint8_t s, IMG_RGB2YUV* out) {
  *out = *in;
  out->group_index = 0;
  if (s == 0) return;
  for (unsigned i = 0; i < 3; ++i) out->matrix_values[i] = static_cast<int16_t>(in->matrix_values[i] / s);
  int32_t y = (static_cast<int32_t>(in->y_offset) + s / 2) / s;
  out->y_offset = static_cast<int16_t>(y < 0 ? 0 : (y > 255 ? 255 : y));
}

int img_rgb2yuv_apply(const IMG_RGB2YUV* m) {
  if (m == nullptr) return -1;
  const IMG_RGB2YUV input = *m;  // m may be the current record itself
  IMG_RGB2YUV work{};
  img_rgb2yuv_art(&input, g_art_strength, &work);
  const int r = img_dsp_set_rgb2yuv(&work);
  g_cur = input;
  return r;
}
