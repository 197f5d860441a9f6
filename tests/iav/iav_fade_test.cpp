// The video fade's levels: a fade in reaches the picture's own matrix on
// its last period, one-frame fades and fade outs left without length by a
// stop during a fade in take their level in one step (no division by
// zero), and a fade out ends at the start colour.
#include <gtest/gtest.h>

#include <string>

#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_fade.h"
#include "src/iav/img_rgb2yuv.h"
#include "tests/iav/iav_rig.h"
#include "tests/support/param_name.h"

namespace {

IMG_RGB2YUV current() {
  IMG_RGB2YUV* m = nullptr;
  img_get_rgb2yuv(&m);
  return *m;
}

bool same(const IMG_RGB2YUV& a, const IMG_RGB2YUV& b) {
  for (unsigned i = 0; i < 9; ++i)
    if (a.matrix_values[i] != b.matrix_values[i]) return false;
  return a.y_offset == b.y_offset && a.u_offset == b.u_offset && a.v_offset == b.v_offset;
}

bool is_black(const IMG_RGB2YUV& m) {
  for (int16_t v : m.matrix_values)
    if (v != 0) return false;
  return m.y_offset == 0 && m.u_offset == 0x80 && m.v_offset == 0x80;
}

struct FadeCase {
  const char* name;
  uint16_t in, out;
  unsigned in_steps;  // fade-in periods before the stop (phase 2)
};

std::string case_name(const FadeCase& c) { return c.name; }
VIREO_PARAM_PRINTER(FadeCase)

class IavFade : public ::testing::TestWithParam<FadeCase> {};

// The fade run by hand, step by step (no encode: the message side leaves
// it alone). The fade in's steps, then the fade out to black.
TEST_P(IavFade, StepsEndAtTheOwnMatrixThenAtBlack) {
  const FadeCase c = GetParam();
  iavrig::Options o;
  iavrig::run(o, [&] {
    iav_enc_api_reset();
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    const IMG_RGB2YUV own = current();
    IAV_VIDEO_FADE f{c.in, c.out, 0};
    ASSERT_EQ(iav_set_video_fade(&f), 0);
    ASSERT_EQ(iav_video_fade_ctrl(4), 0);
    EXPECT_TRUE(is_black(current())) << "the fade in starts from black";
    for (unsigned k = 1; k <= c.in_steps; ++k) {
      iav_fade_step();
      const IMG_RGB2YUV m = current();
      if (k < c.in) {
        // Level (k - 1) / (n - 1) of the own matrix (truncated after the
        // steps added up: one off at most).
        EXPECT_NEAR(m.matrix_values[1], own.matrix_values[1] * int32_t(k - 1) / int32_t(c.in - 1), 1) << "period " << k;
        EXPECT_EQ(iav_fade_state(), 1u);
      } else {
        EXPECT_TRUE(same(m, own)) << "period " << k << " of " << c.in;
        EXPECT_EQ(iav_fade_state(), 0u);
      }
    }
    if (iav_fade_state() == 0) return;
    // Stop during the fade in: a fade out as long as the part done.
    ASSERT_EQ(iav_video_fade_ctrl(2), 0);
    EXPECT_EQ(iav_fade_state(), 2u);
    int16_t prev = current().matrix_values[1];
    for (unsigned k = 0; k < 100 && iav_fade_state() != 0; ++k) {
      iav_fade_step();
      EXPECT_LE(current().matrix_values[1], prev) << "the fade out never brightens";
      prev = current().matrix_values[1];
    }
    EXPECT_EQ(iav_fade_state(), 0u);
    EXPECT_TRUE(is_black(current()));
  });
}

const FadeCase kFades[] = {
    {"In30", 30, 0, 30},
    {"InOneFrame", 1, 0, 1},
    {"StopAfterOneOfTen", 10, 10, 1},  // fade out of one frame
    {"StopAtOnce", 10, 10, 0},         // fade out of no frame
    {"StopHalfWay", 10, 20, 5},        // fade out of ten frames
    {"StopWithoutFadeOutLength", 8, 0, 3},
};
INSTANTIATE_TEST_SUITE_P(Cases, IavFade, ::testing::ValuesIn(kFades), vtest::CaseName());

}  // namespace
