// The colour-adjustment records, their setters and appliers (see
// img_color.h).
#include "src/img/aaa/img_color.h"

#include <cstring>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"
#include "src/img/sensor/img_sensor.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"

// Turns a stored colour matrix and tone curve per pipe (slot 0 video, slot 1 still) into the
// records sent to the sensor-image manager. The user settings, effect, tone gains and image-adjust
// tweaks sit beside them in one shared state, and each application computes from the stored tables
// again, so adjustments never pile up. Commands that change a user setting or the effect reapply
// at once, while overrides and tone gains wait for the next application. img_color_reset has to
// come first: in a zeroed state the tone gains of 0 would flatten every curve to 0.
img_color_state img_color;

namespace {

// Row 0 makes luma, rows 1 and 2 chroma. The chroma rows sum to 0 (one video row to 1), so equal
// red, green and blue give practically no colour; keep that when changing a coefficient. The luma
// rows sum to 879 with offset 16 for video and to 1024 with offset 0 for stills.
constexpr img_color_matrix kVideoMatrix = {{187, 629, 63, -103, -346, 450, 450, -409, -41}, {16, 128, 128}, {0, 0}};
constexpr img_color_matrix kStillMatrix = {{306, 601, 117, -173, -339, 512, 512, -429, -83}, {0, 128, 128}, {0, 0}};

int16_t clamp16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }
int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// round(2048 cos(2h degrees)) and round(2048 sin(2h degrees)) for h = -15..15.
constexpr int16_t kHueCos[31] = {1774, 1808, 1841, 1871, 1899, 1924, 1948, 1969, 1987, 2003, 2017,
                                 2028, 2037, 2043, 2047, 2048, 2047, 2043, 2037, 2028, 2017, 2003,
                                 1987, 1969, 1948, 1924, 1899, 1871, 1841, 1808, 1774};
constexpr int16_t kHueSin[31] = {-1024, -961, -898, -833, -767, -700, -633, -565, -495, -426, -356,
                                 -285,  -214, -143, -71,  0,    71,   143,  214,  285,  356,  426,
                                 495,   565,  633,  700,  767,  833,  898,  961,  1024};

// Offsets of the image parameters' tone-curve and matrix defaults.
enum : uint32_t {
  // put_tone writes 1540 bytes for 256 points, exactly the distance from the first curve to the
  // second, so a longer record would run into the still curve.
  kParamToneCurve = 1308,
  kParamStillToneCurve = 2848,
  kParamStillRgbToYuv = 4416,
};

// A failed read of the control record counts as switched off.
bool image_adjust_enabled() {
  img_aaa_ctrl ctrl{};
  return img_get_aaa_ctrl(&ctrl) == 0 && ctrl.adj != 0;
}

// A row of the matrix times n / 64, truncating toward zero.
void scale_row(img_color_matrix& m, unsigned row, int32_t n) {
  // 64 keeps the row and 0 clears it; 80 turns 450 into 562 and -103 into -128.
  for (unsigned j = 0; j < 3; ++j) m.coef[3 * row + j] = clamp16(m.coef[3 * row + j] * n / 64);
}

// Writes 28 bytes, little-endian whatever the struct's layout: coefficients from 0, offsets from
// 18, reserved words from 24.
void put_matrix(uint8_t* rec, const img_color_matrix& m) {
  for (unsigned i = 0; i < 9; ++i) store_le16(rec + 2 * i, static_cast<uint16_t>(m.coef[i]));
  for (unsigned i = 0; i < 3; ++i) store_le16(rec + 18 + 2 * i, static_cast<uint16_t>(m.offset[i]));
  for (unsigned i = 0; i < 2; ++i) store_le16(rec + 24 + 2 * i, static_cast<uint16_t>(m.reserved[i]));
}

void put_tone(uint8_t* rec, const img_tone_curve& t) {
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned i = 0; i < IMG_TONE_POINTS; ++i) store_le16(rec + 2 * (c * IMG_TONE_POINTS + i), t.curve[c][i]);
  store_le32(rec + 2 * 3 * IMG_TONE_POINTS, t.word);
}

// The sensor-image mode of a pipe: 0 for video, the still block's mode (1-3)
// for the still pipe.
uint32_t is2_mode(uint32_t pipe) {
  if (pipe == 0) return 0;
  const uint8_t m = img_store.still.is2_mode;
  // A still mode outside 1 to 3 falls back to 1.
  return m >= 1 && m <= 3 ? m : 1;
}

void ramp(img_tone_curve* t) {
  for (unsigned c = 0; c < 3; ++c) {
    // The last point is set by hand because 255 * 4 is 1020 and would miss the full scale of 1023.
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
  // 1024 is a factor of one, since img_tone_curve_apply shifts the product right by 10.
  for (uint16_t& g : img_color.tone_gain) g = 1024;
  img_color.user = {0, 64, 64, 0};
  // The ratios count in 64ths. They and the offsets stay without effect until
  // img_color_set_override raises the tweak flag of their pipe.
  img_color.video_ratio = 64;
  img_color.video_luma_offset = 16;
  img_color.still_ratio = 64;
}

int img_color_set_base(uint32_t index) {
  img_color.color_base = static_cast<uint8_t>(index > 1 ? 1 : index);
  img_color.color_index = img_color.color_base;
  return 0;
}

uint8_t img_color_index_with_binning(uint8_t index) {
  sensor_status st{};
  // A failed status read counts as code 0 and keeps the index. Codes 1, 3 and 7 each move the base
  // pair 0 and 1 to a pair of its own, so index 1 with code 3 gives 5; other codes give 0.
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
  *out = img_color.color_index;
  return 0;
}

// Applies the tweak, then the user settings, then the effect, each on the result of the one
// before. The work is done on a copy, so base stays as it is and out may point to the same matrix.
void img_color_build_matrix(uint32_t pipe, const img_color_matrix* base, img_color_matrix* out) {
  img_color_matrix m = *base;
  int32_t brightness = img_color.user.brightness, contrast = img_color.user.contrast;
  int32_t saturation = img_color.user.saturation, hue = img_color.user.hue;
  // The image-adjust tweak: the saturation factor and the Y offset.
  if (image_adjust_enabled()) {
    // The offset replaces the matrix's own, and brightness is added to it later. The video tweak
    // holds until img_color_defaults clears it.
    if (pipe == 0 && img_color.video_tweak) {
      saturation = saturation * img_color.video_ratio / 64;
      m.offset[0] = img_color.video_luma_offset;
    } else if (pipe != 0 && img_color.still_tweak) {
      saturation = saturation * img_color.still_ratio / 64;
      m.offset[0] = img_color.still_y_offset;
    }
  }
  if (brightness != 0 || contrast != 64 || saturation != 64 || hue != 0) {
    brightness = clamp(brightness, -255, 255);
    contrast = contrast > 255 ? 255 : contrast;
    saturation = saturation > 255 ? 255 : saturation;
    hue = clamp(hue, -15, 15);
    // Hue turns the two chroma rows against each other and saturation scales them, both combined
    // in 64ths. Hue 15 is 30 degrees: with saturation 64, a is 1774 * 64 >> 11 = 55 and b is 32.
    const int32_t a = (kHueCos[hue + 15] * saturation) >> 11, b = (kHueSin[hue + 15] * saturation) >> 11;
    // Both chroma rows need the old values of each other, and row 1 is overwritten before row 2 is
    // computed.
    const img_color_matrix in = m;
    for (unsigned j = 0; j < 3; ++j) {
      m.coef[j] = clamp16((contrast * in.coef[j]) >> 6);
      m.coef[3 + j] = clamp16((a * in.coef[3 + j] + b * in.coef[6 + j]) >> 6);
      m.coef[6 + j] = clamp16((-b * in.coef[3 + j] + a * in.coef[6 + j]) >> 6);
    }
    // Added after the contrast, which scales only the coefficients, so brightness is not
    // multiplied by it.
    m.offset[0] = clamp16(m.offset[0] + brightness);
  }
  switch (img_color.color_effect) {
    case IMG_EFFECT_VIVID:
      scale_row(m, 1, 80);
      scale_row(m, 2, 80);
      break;
    case IMG_EFFECT_SEPIA:
      // With both chroma rows at zero the offsets alone set the colour, one tint for the whole
      // picture: 128 becomes 103 and 153.
      scale_row(m, 1, 0);
      scale_row(m, 2, 0);
      m.offset[1] = clamp16(m.offset[1] - 25);
      m.offset[2] = clamp16(m.offset[2] + 25);
      break;
    case IMG_EFFECT_NEGATIVE: {
      // The sum has to be taken before the signs are flipped. For the unadjusted video matrix it
      // is 879, which raises the luma offset by 124, from 16 to 140.
      const int32_t y = m.coef[0] + m.coef[1] + m.coef[2];
      for (int16_t& c : m.coef) c = clamp16(-c);
      m.offset[0] = clamp16(m.offset[0] + ((y * 145) >> 10));
      break;
    }
    case IMG_EFFECT_MONO:
      scale_row(m, 1, 0);
      scale_row(m, 2, 0);
      break;
    case IMG_EFFECT_RICH:
      scale_row(m, 1, 96);
      scale_row(m, 2, 96);
      break;
    default: break;
  }
  *out = m;
}

int img_matrix_apply(uint32_t pipe, const img_color_matrix* matrix) {
  img_color_matrix& stored = img_color.matrix[pipe == 0 ? 0 : 1];
  // A given matrix becomes the new stored base; NULL applies the stored one again. The adjusted
  // result m is never stored.
  if (matrix != nullptr) stored = *matrix;
  img_color_matrix m{};
  // Has to run before the still flag is cleared below, because it reads that flag. While image
  // adjust is off the flag stays set and waits for a later application.
  img_color_build_matrix(pipe, &stored, &m);
  // The still tweak serves one application.
  if (pipe != 0 && img_color.still_tweak && image_adjust_enabled()) img_color.still_tweak = 0;
  uint8_t rec[IMG_COLOR_MATRIX_SIZE];
  put_matrix(rec, m);
  QMV_sensor_img_cmd(IS2_SET_RGB_TO_YUV_MATRIX, is2_mode(pipe), mw_arg_of(rec));
  img_color.color_debug = adj_get_still_print();
  if (pipe != 0 && img_color.color_debug) {
    const int32_t sat = img_color.user.saturation * (img_color.still_ratio ? img_color.still_ratio : 64) / 64;
    printk(" uv_saturation_ratio : %5d,  y_offset : %5d", static_cast<int>(sat), static_cast<int>(m.offset[0]));
    printk(" rgb_to_yuv : %5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d", m.coef[0], m.coef[1], m.coef[2], m.coef[3],
           m.coef[4], m.coef[5], m.coef[6], m.coef[7], m.coef[8], m.offset[0], m.offset[1], m.offset[2]);
  }
  return 0;
}

// The stored curve keeps neither the gains nor the effect. The vivid shift works in place with i
// rising, so entry i + 32 is read before it is overwritten; on the plain ramp entry 1 goes from 4
// to 132.
int img_tone_curve_apply(uint32_t pipe, const img_tone_curve* curve) {
  img_tone_curve& t = img_color.tone[pipe == 0 ? 0 : 1];
  if (curve != nullptr) t = *curve;
  // This buffer and rec below are shared by all calls, so two tasks must not be in here at once.
  static img_tone_curve work;
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned i = 0; i < IMG_TONE_POINTS; ++i) {
      // One factor per point serves all three channels. A value of 800 with factor 1536 gives
      // 1200, which is limited to 1023.
      const uint32_t v = (static_cast<uint32_t>(t.curve[c][i]) * img_color.tone_gain[i]) >> 10;
      work.curve[c][i] = static_cast<uint16_t>(v > 1023 ? 1023 : v);
    }
  // The vivid effect lifts the curve: entry i takes entry i + 32 (entry 0
  // and the top 32 entries keep theirs).
  if (img_color.color_effect == IMG_EFFECT_VIVID)
    for (unsigned c = 0; c < 3; ++c)
      for (unsigned i = 1; i < IMG_TONE_POINTS - 32; ++i) work.curve[c][i] = work.curve[c][i + 32];
  work.word = t.word;
  static uint8_t rec[IMG_TONE_CURVE_SIZE];
  put_tone(rec, work);
  QMV_sensor_img_cmd(IS2_SET_TONE_CURVE, is2_mode(pipe), mw_arg_of(rec));
  return 0;
}

// Copies the stored tables, without user settings, gains or effect, into the parameter backup and
// sends nothing to the hardware. A nonzero flag leaves the backup's video curve alone.
void img_color_defaults(uint32_t flag) {
  uint8_t* backup = img_store.img_param_backup;
  if (flag == 0) put_tone(backup + kParamToneCurve, img_color.tone[0]);
  put_tone(backup + kParamStillToneCurve, img_color.tone[1]);
  put_matrix(backup + kParamStillRgbToYuv, img_color.matrix[1]);
  img_color.video_tweak = 0;
}

int img_color_reapply(int with_tone) {
  const uint32_t pipe = img_get_curr_mode() == IMG_MODE_STILL_PREVIEW ? 0 : 1;
  int r = img_matrix_apply(pipe, nullptr);
  if (with_tone) r = img_tone_curve_apply(pipe, nullptr);
  return r;
}

// Only stores the values; they count from the next matrix application, and only while image adjust
// is on.
void img_color_set_override(uint32_t pipe, uint8_t ratio, uint8_t offset) {
  if (pipe == 0) {
    img_color.video_ratio = ratio;
    img_color.video_luma_offset = offset;
    img_color.video_tweak = 1;
  } else {
    img_color.still_ratio = ratio;
    img_color.still_y_offset = offset;
    img_color.still_tweak = 1;
  }
}

// Gives the stored base, which is the last matrix handed to img_matrix_apply or the reset value,
// without any adjustment.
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
  // Copies the whole table, so factors needs an entry for each tone point.
  std::memcpy(img_color.tone_gain, factors, sizeof img_color.tone_gain);
  return 0;
}

// A result of -1 with handled at 0 means the command belongs elsewhere; with handled at 1 it means
// a missing pointer. Cases that break go on to the matrix update at the end, the others return by
// themselves.
int img_color_cmd(uint32_t cmd, uintptr_t p1, uintptr_t p2, int* handled) {
  (void)p2;
  *handled = 1;
  img_user_adjust& u = img_color.user;
  switch (cmd) {
    case MW_IA_SET_COLOR_BASE: return img_color_set_base(static_cast<uint32_t>(p1));
    case MW_IA_GET_COLOR_BASE:
      if (p1 == 0) return -1;
      *mw_ptr<uint8_t>(p1) = img_color.color_base;
      return 0;
    case MW_IA_SET_IMAGE_ADJUST: {
      if (p1 == 0) return -1;
      // Four little-endian 16-bit values. They are kept as given and limited only while the matrix
      // is built, so reading them back returns what was set.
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
      // The range is checked before narrowing, so 257 becomes 0 and not effect 1. The tone curve
      // is applied too, because vivid alters it and leaving vivid has to restore it.
      img_color.color_effect = static_cast<uint8_t>(p1 <= mw_arg{IMG_EFFECT_RICH} ? p1 : mw_arg{0});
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
  // The user settings act on the matrix alone, so the tone curve is not sent again.
  img_color_reapply(0);
  return 0;
}
