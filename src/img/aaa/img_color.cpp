// The colour-adjustment records, their setters and appliers (see
// img_color.h).
#include "src/img/aaa/img_color.h"

#include <cstring>

#include "src/base/byteorder.h"
#include "src/devices/sensor.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"
#include "src/img/sensor/img_sensor.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"

img_color_state img_color;

namespace {

constexpr img_color_matrix kVideoMatrix = {{187, 629, 63, -103, -346, 450, 450, -409, -41}, {16, 128, 128}, {0, 0}};
constexpr img_color_matrix kStillMatrix = {{306, 601, 117, -173, -339, 512, 512, -429, -83}, {0, 128, 128}, {0, 0}};

int16_t clamp16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

// The sensor-image mode of a pipe: 0 for video, the still block's mode (1-3)
// for the still pipe.
uint32_t is2_mode(uint32_t pipe) {
  if (pipe == 0) return 0;
  const uint8_t m = img_store.still.is2_mode;
  return m >= 1 && m <= 3 ? m : 1;
}

void ramp(img_tone_curve* t) {
  for (unsigned c = 0; c < 3; ++c) {
    for (unsigned i = 0; i < IMG_TONE_POINTS; ++i) t->curve[c][i] = static_cast<uint16_t>(i == 255 ? 1023 : i * 4);
  }
  t->word = 0;
}

}  // namespace

void img_color_reset(void) {
  std::memset(&img_color, 0, sizeof img_color);
  img_color.matrix[0] = kVideoMatrix;
  img_color.matrix[1] = kStillMatrix;
  ramp(&img_color.tone[0]);
  ramp(&img_color.tone[1]);
  for (uint16_t& g : img_color.tone_gain) g = 1024;
  img_color.user = {0, 64, 64, 0};
  img_color.video_ratio = 64;
  img_color.video_luma_offset = 16;
  img_color.still_ratio = 64;
}

int img_color_set_base(uint32_t index) {
  img_color.base = static_cast<uint8_t>(index > 1 ? 1 : index);
  img_color.effective_base = img_color.base;
  return 0;
}

uint8_t img_color_index_with_binning(uint8_t index) {
  sensor_status st{};
  switch (sensor_get_status(&st) == 0 ? st.downsample_code : 0) {
    case 0: return index;
    case 1: return static_cast<uint8_t>(index + 2);
    case 3: return static_cast<uint8_t>(index + 4);
    case 7: return static_cast<uint8_t>(index + 6);
    default: return 0;
  }
}

int img_color_get_effective_base(uint8_t* out) {
  if (out == nullptr) return -1;
  *out = img_color.effective_base;
  return 0;
}

int img_color_apply_matrix(uint32_t pipe) {
  const bool video = pipe == 0;
  img_color_matrix m = img_color.matrix[video ? 0 : 1];
  const img_user_adjust& u = img_color.user;
  int32_t ratio = 64;
  bool pending = false;
  uint8_t luma = 0;
  if (video && img_color.video_pending) {
    pending = true;
    ratio = img_color.video_ratio;
    luma = img_color.video_luma_offset;
  } else if (!video && img_color.still_pending) {
    pending = true;
    ratio = img_color.still_ratio;
    luma = img_color.still_luma_offset;
    img_color.still_pending = 0;  // the still override serves one application
  }
  for (unsigned i = 0; i < 3; ++i) m.coef[i] = clamp16(m.coef[i] * static_cast<int32_t>(u.contrast) / 64);
  for (unsigned i = 3; i < 9; ++i)
    m.coef[i] = clamp16(m.coef[i] * static_cast<int32_t>(u.saturation) * ratio / (64 * 64));
  m.offset[0] = clamp16((pending ? luma : m.offset[0]) + u.brightness);
  uint8_t rec[IMG_COLOR_MATRIX_SIZE];
  for (unsigned i = 0; i < 9; ++i) store_le16(rec + 2 * i, static_cast<uint16_t>(m.coef[i]));
  for (unsigned i = 0; i < 3; ++i) store_le16(rec + 18 + 2 * i, static_cast<uint16_t>(m.offset[i]));
  store_le16(rec + 24, 0);
  store_le16(rec + 26, 0);
  return QMV_sensor_img_cmd(IS2_SET_RGB_TO_YUV_MATRIX, is2_mode(pipe), mw_arg_of(rec));
}

int img_color_apply_tone(uint32_t pipe) {
  const img_tone_curve& t = img_color.tone[pipe == 0 ? 0 : 1];
  static uint8_t rec[IMG_TONE_CURVE_SIZE];
  for (unsigned c = 0; c < 3; ++c) {
    for (unsigned i = 0; i < IMG_TONE_POINTS; ++i) {
      uint32_t v = (static_cast<uint32_t>(t.curve[c][i]) * img_color.tone_gain[i]) >> 10;
      if (v > 1023) v = 1023;
      store_le16(rec + 2 * (c * IMG_TONE_POINTS + i), static_cast<uint16_t>(v));
    }
  }
  store_le32(rec + 1536, t.word);
  return QMV_sensor_img_cmd(IS2_SET_TONE_CURVE, is2_mode(pipe), mw_arg_of(rec));
}

int img_color_reapply(int with_tone) {
  const uint32_t pipe = img_get_curr_mode() == IMG_MODE_VIDEO ? 0 : 1;
  int r = img_color_apply_matrix(pipe);
  if (with_tone) r = img_color_apply_tone(pipe);
  return r;
}

void img_color_set_override(uint32_t pipe, uint8_t ratio, uint8_t offset) {
  if (pipe == 0) {
    img_color.video_ratio = ratio;
    img_color.video_luma_offset = offset;
    img_color.video_pending = 1;
  } else {
    img_color.still_ratio = ratio;
    img_color.still_luma_offset = offset;
    img_color.still_pending = 1;
  }
}

int img_color_get_default_matrix(uint32_t pipe, img_color_matrix* out) {
  if (out == nullptr) return -1;
  *out = img_color.matrix[pipe == 0 ? 0 : 1];
  return 0;
}

int img_color_get_default_tone(uint32_t pipe, img_tone_curve* out) {
  if (out == nullptr) return -1;
  *out = img_color.tone[pipe == 0 ? 0 : 1];
  return 0;
}

int img_color_set_tone_gain(const uint16_t* factors) {
  if (factors == nullptr) return -1;
  std::memcpy(img_color.tone_gain, factors, sizeof img_color.tone_gain);
  return 0;
}

int img_color_cmd(uint32_t cmd, uintptr_t p1, uintptr_t p2, int* handled) {
  (void)p2;
  *handled = 1;
  img_user_adjust& u = img_color.user;
  switch (cmd) {
    case MW_IA_SET_COLOR_BASE: return img_color_set_base(static_cast<uint32_t>(p1));
    case MW_IA_GET_COLOR_BASE:
      if (p1 == 0) return -1;
      *mw_ptr<uint8_t>(p1) = img_color.base;
      return 0;
    case MW_IA_SET_IMAGE_ADJUST: {
      if (p1 == 0) return -1;
      const uint8_t* r = mw_ptr<const uint8_t>(p1);
      u.brightness = static_cast<int16_t>(load_le16(r));
      u.contrast = load_le16(r + 2);
      u.saturation = load_le16(r + 4);
      u.hue = static_cast<int16_t>(load_le16(r + 6));
      break;
    }
    case MW_IA_SET_BRIGHTNESS: u.brightness = static_cast<int16_t>(p1); break;
    case MW_IA_SET_CONTRAST: u.contrast = static_cast<uint16_t>(p1); break;
    case MW_IA_SET_SATURATION: u.saturation = static_cast<uint16_t>(p1); break;
    case MW_IA_SET_HUE: u.hue = static_cast<int16_t>(p1); break;
    case MW_IA_SET_COLOR_EFFECT:
      img_color.effect = static_cast<uint8_t>(p1);
      img_color_reapply(1);
      return 0;
    case MW_IA_GET_IMAGE_ADJUST: {
      if (p1 == 0) return -1;
      uint8_t* r = mw_ptr<uint8_t>(p1);
      store_le16(r, static_cast<uint16_t>(u.brightness));
      store_le16(r + 2, u.contrast);
      store_le16(r + 4, u.saturation);
      store_le16(r + 6, static_cast<uint16_t>(u.hue));
      return 0;
    }
    default: *handled = 0; return -1;
  }
  img_color_reapply(0);
  return 0;
}
