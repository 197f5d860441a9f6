// The sensor's defects in the DSP model's dark frame and their correction
// by the bad-pixel map of the last 0x2106: one and four bits a pixel, a
// map marking some of them, a window of another size than the picture, and
// FPN off.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/dsp/fpn_defects.h"
#include "tests/sim/dsp/dsp_rig.h"

namespace {

using dsptest::Rig;

constexpr uint32_t kMap = 0xc3000000u;  // the map in DRAM

uint8_t luma(const std::vector<uint8_t>& pic, uint32_t w, double u, double v, uint32_t h) {
  return pic[size_t(dsp::SensorDefects::at(v, h)) * w + dsp::SensorDefects::at(u, w)];
}

// An FPN command: mode 3 (one bit) or 2 (four bits), the window, the
// pitch and the map's address.
void send_fpn(Rig& r, uint32_t mode, uint32_t cols, uint32_t rows, uint32_t pitch) {
  std::vector<uint8_t> b = Rig::block(0x2106);
  dsp::put_le32(&b[4], mode);
  dsp::put_le32(&b[16], rows);
  b[20] = uint8_t(cols);
  b[21] = uint8_t(cols >> 8);
  b[22] = uint8_t(pitch);
  b[23] = uint8_t(pitch >> 8);
  dsp::put_le32(&b[24], kMap & 0x1fffffffu);
  dsp::put_le32(&b[28], pitch * rows);
  r.commit({b});
  ASSERT_TRUE(r.run_periods(2));
}

void mark(Rig& r, uint32_t bits, uint32_t pitch, uint32_t x, uint32_t y) {
  uint8_t* m = r.p(kMap) + size_t(y) * pitch;
  if (bits == 1)
    m[x / 8] = uint8_t(m[x / 8] | (1u << (x % 8)));
  else
    m[x / 2] = uint8_t(m[x / 2] | ((x & 1) ? 0xf0 : 0x0f));
}

TEST(FpnDefects, DarkFrameShowsTheDefectsAtTheirPlacesInAnySize) {
  Rig r;
  r.boot(0);
  ASSERT_TRUE(r.run_periods(1));
  const dsp::SensorDefects& s = dsp::sensor_defects();
  ASSERT_EQ(s.hot.size(), 6u);
  for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{640, 480}, {2336, 1756}, {320, 180}}) {
    std::vector<uint8_t> pic;
    dsp::render_dark(r.d, w, h, 3, pic);
    ASSERT_EQ(pic.size(), size_t(w) * h * 3 / 2);
    for (const auto& hp : s.hot) EXPECT_EQ(luma(pic, w, hp.u, hp.v, h), 235) << w;
    // Elsewhere black with the dark noise (15..17), but for the column.
    const uint32_t col = dsp::SensorDefects::at(s.column_u, w);
    unsigned bright = 0, others = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t v = pic[size_t(y) * w + x];
        if (x == col) {
          bright += v > 30;
        } else if (v > 17 || v < 15) {
          ++others;
        }
      }
    EXPECT_EQ(others, s.hot.size()) << w;
    EXPECT_GT(bright, h / 2) << "the bad column jumps in most rows";
  }
}

TEST(FpnDefects, TheMapOfTheLastFpnCommandCorrectsWhatItMarks) {
  struct Case {
    const char* what;
    uint32_t mode, bits;
    uint32_t cols, rows;  // the map's window
    bool mark_column;
  };
  const Case kCases[] = {
      {"one bit, the picture's size", 3, 1, 640, 480, true},
      {"four bits", 2, 4, 640, 480, false},
      {"one bit, a larger window", 3, 1, 2336, 1756, true},
  };
  for (const Case& c : kCases) {
    Rig r;
    r.boot(0);
    ASSERT_TRUE(r.run_periods(1));
    const uint32_t pitch = ((c.cols * c.bits + 255) & ~255u) / 8;
    std::memset(r.p(kMap), 0, size_t(pitch) * c.rows);
    const dsp::SensorDefects& s = dsp::sensor_defects();
    // The first four hot pixels are marked, the other two not.
    for (size_t i = 0; i < 4; ++i)
      mark(r, c.bits, pitch, dsp::SensorDefects::at(s.hot[i].u, c.cols), dsp::SensorDefects::at(s.hot[i].v, c.rows));
    if (c.mark_column)
      for (uint32_t y = 0; y < c.rows; ++y) mark(r, c.bits, pitch, dsp::SensorDefects::at(s.column_u, c.cols), y);
    send_fpn(r, c.mode, c.cols, c.rows, pitch);
    std::vector<uint8_t> pic;
    dsp::render_dark(r.d, 640, 480, 5, pic);
    for (size_t i = 0; i < s.hot.size(); ++i) {
      const uint8_t v = luma(pic, 640, s.hot[i].u, s.hot[i].v, 480);
      if (i < 4)
        EXPECT_LE(v, 17) << c.what << " " << i;
      else
        EXPECT_EQ(v, 235) << c.what << " " << i;
    }
    const uint32_t col = dsp::SensorDefects::at(s.column_u, 640);
    unsigned bright = 0;
    for (uint32_t y = 0; y < 480; ++y) bright += pic[size_t(y) * 640 + col] > 30;
    if (c.mark_column)
      EXPECT_EQ(bright, 0u) << c.what;
    else
      EXPECT_GT(bright, 240u) << c.what;
    // FPN off: every defect back.
    send_fpn(r, 0, c.cols, c.rows, pitch);
    dsp::render_dark(r.d, 640, 480, 5, pic);
    for (const auto& hp : s.hot) EXPECT_EQ(luma(pic, 640, hp.u, hp.v, 480), 235) << c.what;
  }
}

}  // namespace
