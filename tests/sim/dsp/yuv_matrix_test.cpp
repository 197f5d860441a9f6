// The DSP model's RGB-to-YUV matrix over I420 pictures: the forward BT.601
// limited-range matrix gives the picture back, a block's chroma is its top
// left pixel's, and a picture converted whole is its columns converted one
// by one (the wide rows go through vector lanes, narrow ones not).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/dsp/yuv_matrix.h"

namespace {

// RGB to Y'CbCr, BT.601 limited range, Q10.
constexpr int32_t kBt601[9] = {263, 516, 100, -152, -298, 450, 450, -377, -73};
constexpr int32_t kBt601Offset[3] = {16, 128, 128};

struct Pic {
  uint32_t w, h;
  std::vector<uint8_t> b;
  Pic(uint32_t ww, uint32_t hh) : w(ww), h(hh), b(size_t(ww) * hh + 2 * size_t(ww / 2) * (hh / 2)) {}
  uint8_t& y(uint32_t x, uint32_t r) { return b[size_t(r) * w + x]; }
  uint8_t& u(uint32_t x, uint32_t r) { return b[size_t(w) * h + size_t(r) * (w / 2) + x]; }
  uint8_t& v(uint32_t x, uint32_t r) { return b[size_t(w) * h + size_t(w / 2) * (h / 2) + size_t(r) * (w / 2) + x]; }
};

// A picture of in-gamut colours: smooth luma, chroma near grey.
Pic smooth(uint32_t w, uint32_t h) {
  Pic p(w, h);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t x = 0; x < w; ++x) p.y(x, r) = uint8_t(60 + (x * 7 + r * 3) % 120);
  for (uint32_t r = 0; r < h / 2; ++r)
    for (uint32_t x = 0; x < w / 2; ++x) {
      p.u(x, r) = uint8_t(128 - 12 + (x * 5 + r) % 25);
      p.v(x, r) = uint8_t(128 - 12 + (x + r * 3) % 25);
    }
  return p;
}

TEST(YuvMatrix, TheModelsOwnForwardMatrixGivesThePictureBack) {
  for (uint32_t w : {2u, 30u, 64u, 1920u}) {
    SCOPED_TRACE(w);
    const Pic in = smooth(w, 8);
    Pic out = in;
    dsp::yuv_matrix_i420(out.b.data(), w, 8, kBt601, kBt601Offset);
    Pic ref = in;
    for (uint32_t r = 0; r < 8; ++r)
      for (uint32_t x = 0; x < w; ++x) EXPECT_LE(std::abs(out.y(x, r) - ref.y(x, r)), 2) << x << "," << r;
    // A block's chroma from its top left pixel, whose luma differs from
    // its neighbours' by a few values only.
    for (uint32_t r = 0; r < 4; ++r)
      for (uint32_t x = 0; x < w / 2; ++x) {
        EXPECT_LE(std::abs(out.u(x, r) - ref.u(x, r)), 3) << x << "," << r;
        EXPECT_LE(std::abs(out.v(x, r) - ref.v(x, r)), 3) << x << "," << r;
      }
  }
}

TEST(YuvMatrix, APictureIsItsColumnsConvertedOneByOne) {
  // A matrix far from the identity, with colours that clip, over a
  // picture of every value.
  const int32_t m[9] = {187, 629, 63, -103, -346, 450, 450, -409, -41}, off[3] = {16, 128, 128};
  const int32_t hot[9] = {1900, -300, 200, 900, -1200, 700, -800, 1500, -600}, hot_off[3] = {-40, 200, 60};
  for (const int32_t* k : {m, hot}) {
    const int32_t* o = k == m ? off : hot_off;
    for (uint32_t w : {2u, 34u, 70u, 158u}) {
      SCOPED_TRACE(w);
      const uint32_t h = 6;
      Pic whole(w, h);
      for (size_t i = 0; i < whole.b.size(); ++i) whole.b[i] = uint8_t(i * 37 + (i >> 8) * 11);
      const Pic in = whole;
      dsp::yuv_matrix_i420(whole.b.data(), w, h, k, o);
      for (uint32_t c = 0; c < w / 2; ++c) {
        Pic col(2, h);
        Pic src = in;
        for (uint32_t r = 0; r < h; ++r)
          for (uint32_t x = 0; x < 2; ++x) col.y(x, r) = src.y(2 * c + x, r);
        for (uint32_t r = 0; r < h / 2; ++r) {
          col.u(0, r) = src.u(c, r);
          col.v(0, r) = src.v(c, r);
        }
        dsp::yuv_matrix_i420(col.b.data(), 2, h, k, o);
        for (uint32_t r = 0; r < h; ++r)
          for (uint32_t x = 0; x < 2; ++x) ASSERT_EQ(col.y(x, r), whole.y(2 * c + x, r)) << c << "," << r;
        for (uint32_t r = 0; r < h / 2; ++r) {
          ASSERT_EQ(col.u(0, r), whole.u(c, r)) << c << "," << r;
          ASSERT_EQ(col.v(0, r), whole.v(c, r)) << c << "," << r;
        }
      }
    }
  }
}

}  // namespace
