// The warp control's crop of the video pictures: the window's share of the
// input window, and the crop scaled up to the picture (bilinear), checked
// against the picture a ramp gives when it is stretched by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/dsp/warp_crop.h"

namespace {

using dsp::CropShare;

constexpr uint32_t kQ = 0x10000;

TEST(WarpCrop, TheWindowsShareOfTheInput) {
  struct Case {
    uint32_t l, t, r, b;  // 16.16 pixels of a 1920 x 1088 input
    CropShare want;
  };
  const Case kCases[] = {
      // The whole input, and a warp control that names no window.
      {0, 0, 1920 * kQ, 1088 * kQ, {0, 0, kQ, kQ}},
      {0, 0, 0, 0, {0, 0, kQ, kQ}},
      // The centre half: a zoom of 2.
      {480 * kQ, 272 * kQ, 1440 * kQ, 816 * kQ, {kQ / 4, kQ / 4, 3 * kQ / 4, 3 * kQ / 4}},
      // Moved right and up by the stabiliser; past the input it is cut.
      {600 * kQ, 0, 2400 * kQ, 544 * kQ, {kQ * 600 / 1920, 0, kQ, kQ / 2}},
  };
  for (const Case& c : kCases) {
    const CropShare s = dsp::crop_share(c.l, c.t, c.r, c.b, 1920, 1088);
    EXPECT_EQ(s.x0, c.want.x0) << c.l;
    EXPECT_EQ(s.y0, c.want.y0) << c.l;
    EXPECT_EQ(s.x1, c.want.x1) << c.l;
    EXPECT_EQ(s.y1, c.want.y1) << c.l;
  }
  EXPECT_TRUE(dsp::crop_share(0, 0, 0, 0, 1920, 1088).whole());
  // A 4:3 picture of a 16:9 input is its middle: there without a zoom (a
  // 1450.67 x 1088 window at 234.67), the middle half of that at a zoom of
  // 2.
  const uint32_t side = uint32_t((1920.0 - 1088.0 * 4 / 3) / 2 * kQ);
  EXPECT_TRUE(dsp::crop_share(side, 0, 1920 * kQ - side, 1088 * kQ, 1920, 1088, 640, 480).whole());
  const uint32_t qx = uint32_t((960.0 - 1088.0 * 4 / 3 / 4) * kQ), qy = 272 * kQ;
  const CropShare z = dsp::crop_share(qx, qy, 1920 * kQ - qx, 1088 * kQ - qy, 1920, 1088, 640, 480);
  EXPECT_NEAR(z.x0, kQ / 4, 2);
  EXPECT_NEAR(z.x1, 3 * kQ / 4, 2);
  EXPECT_EQ(z.y0, kQ / 4);
  EXPECT_EQ(z.y1, 3 * kQ / 4);
  EXPECT_TRUE(dsp::crop_share(5 * kQ, 0, 4 * kQ, 100 * kQ, 1920, 1088).whole()) << "an inverted window";
}

// A picture whose luma rises by one a column (and by two a row in its
// chroma), cropped: each sample is the ramp at the centre of the output
// sample mapped into the crop.
// The picture's pixels of a sensor pixel: the picture spans its own window
// of the input, each input pixel the binning's sensor pixels wide.
TEST(WarpCrop, ThePicturesPixelsOfASensorPixel) {
  struct Case {
    uint32_t in_w, in_h;
    unsigned bin_exp;
    uint32_t pic_w, pic_h;
    double want;
  };
  const Case kCases[] = {
      {1920, 1080, 0, 1920, 1080, 1.0},
      {1920, 1088, 0, 1920, 1080, 1.0},             // the input's width, a few rows more
      {1920, 1080, 0, 480, 270, 0.25},              // a smaller picture of the same view
      {1296, 972, 1, 1920, 1080, 1920.0 / 2592.0},  // binned 2: each input pixel two sensor pixels
      {1920, 1080, 0, 640, 480, 640.0 / 1440.0},    // a 4:3 picture: the middle 1440 of 1920
      {1920, 1080, 7, 1920, 1080, 1.0},             // no power of two: as 1
      {0, 0, 0, 1920, 1080, 1.0},                   // no input yet
  };
  for (const Case& c : kCases)
    EXPECT_NEAR(dsp::picture_px_per_sensor_px(c.in_w, c.in_h, c.bin_exp, c.pic_w, c.pic_h), c.want, 1e-9)
        << c.in_w << "x" << c.in_h << " bin " << c.bin_exp << " -> " << c.pic_w << "x" << c.pic_h;
}

TEST(WarpCrop, TheCropFillsThePicture) {
  struct Case {
    CropShare c;
  };
  const Case kCases[] = {
      {{kQ / 4, kQ / 4, 3 * kQ / 4, 3 * kQ / 4}},
      {{kQ / 8, 0, kQ / 8 + kQ / 3, kQ / 3}},
      {{kQ / 2, kQ / 2, kQ, kQ}},
  };
  const uint32_t w = 240, h = 136, cw = w / 2, ch = h / 2;
  for (const Case& k : kCases) {
    std::vector<uint8_t> pic(w * h + 2 * cw * ch);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) pic[y * w + x] = uint8_t(x);
    for (uint32_t y = 0; y < ch; ++y)
      for (uint32_t x = 0; x < cw; ++x) {
        pic[w * h + y * cw + x] = uint8_t(2 * y);
        pic[w * h + cw * ch + y * cw + x] = uint8_t(x);
      }
    dsp::crop_i420(pic, w, h, k.c);
    // Where output sample i of n lands in a crop from share a to b.
    auto at = [](double a, double b, uint32_t n, uint32_t i) {
      return std::fmin(std::fmax(a * n + (b - a) * n * (i + 0.5) / n - 0.5, 0.0), n - 1.0);
    };
    const double x0 = k.c.x0 / 65536.0, x1 = k.c.x1 / 65536.0, y0 = k.c.y0 / 65536.0, y1 = k.c.y1 / 65536.0;
    for (uint32_t y = 0; y < h; y += 7)
      for (uint32_t x = 0; x < w; x += 5) ASSERT_NEAR(pic[y * w + x], at(x0, x1, w, x), 1.0) << x << "," << y;
    for (uint32_t y = 0; y < ch; y += 3)
      for (uint32_t x = 0; x < cw; x += 3) {
        ASSERT_NEAR(pic[w * h + y * cw + x], 2 * at(y0, y1, ch, y), 1.0) << x << "," << y;
        ASSERT_NEAR(pic[w * h + cw * ch + y * cw + x], at(x0, x1, cw, x), 1.0) << x << "," << y;
      }
  }
}

// NV12: the interleaved chroma keeps its two components apart; the whole
// window leaves the picture as it is.
TEST(WarpCrop, InterleavedChromaAndTheWholeWindow) {
  const uint32_t w = 64, h = 32, pitch = 96;
  std::vector<uint8_t> y(pitch * h), uv(pitch * h / 2);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t x = 0; x < w; ++x) y[r * pitch + x] = uint8_t(3 * x);
  for (uint32_t r = 0; r < h / 2; ++r)
    for (uint32_t x = 0; x < w / 2; ++x) {
      uv[r * pitch + 2 * x] = uint8_t(4 * x);
      uv[r * pitch + 2 * x + 1] = uint8_t(200 - 4 * x);
    }
  const std::vector<uint8_t> y0 = y, uv0 = uv;
  dsp::crop_nv12(y.data(), uv.data(), pitch, w, h, CropShare{});
  EXPECT_EQ(y, y0);
  EXPECT_EQ(uv, uv0);
  const CropShare half{0, 0, kQ / 2, kQ};
  dsp::crop_nv12(y.data(), uv.data(), pitch, w, h, half);
  for (uint32_t x = 0; x + 1 < w; ++x) EXPECT_NEAR(y[x], 3 * std::fmax(0.0, (x + 0.5) / 2 - 0.5), 1.0) << x;
  for (uint32_t x = 0; x + 1 < w / 2; ++x) {
    const double s = std::fmax(0.0, (x + 0.5) / 2 - 0.5);
    EXPECT_NEAR(uv[2 * x], 4 * s, 1.0) << x;
    EXPECT_NEAR(uv[2 * x + 1], 200 - 4 * s, 1.0) << x;
  }
  // The padding past the width is not touched.
  for (uint32_t x = w; x < pitch; ++x) EXPECT_EQ(y[x], 0) << x;
}

}  // namespace
