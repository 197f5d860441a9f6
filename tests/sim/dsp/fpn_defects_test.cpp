// The sensor's defects in the DSP model's dark frame and their correction
// by the bad-pixel map of the last 0x2106: the defects sit on the pixel
// array, so a readout placed elsewhere on it or binned, and a VIN capture
// window inside the readout, show them at other pixels (found here by the
// readout's own arithmetic); one and four bits a pixel, a map marking some
// of them, a map of another size than the picture, and FPN off.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/dsp/fpn_defects.h"
#include "tests/sim/dsp/dsp_rig.h"

namespace {

using dsptest::Rig;

constexpr uint32_t kMap = 0xc3000000u;  // the map in DRAM

// A readout of the sensor (array start, output size, binning) and the
// capture window of a 0x2100 in it (none: the whole output).
struct Readout {
  const char* what;
  uint32_t x, y, width, height, bin;
  bool window;
  uint32_t cx, cy, cw, ch;  // capture window in output pixels
};

const Readout kReadouts[] = {
    {"no sensor: the whole array", 0, 0, 0, 0, 1, false, 0, 0, 2608, 1960},
    {"the 1:1 calibration readout", 137, 101, 2336, 1756, 1, false, 0, 0, 2336, 1756},
    {"the 2:1 still preview, window at 0,2", 11, 1, 1296, 978, 2, true, 0, 2, 1280, 960},
    {"the 1080 readout", 345, 433, 1920, 1088, 1, true, 0, 0, 1920, 1088},
    {"the 1:1 centre window of 720", 665, 613, 1280, 724, 1, true, 0, 0, 1280, 720},
};

// Sets the rig's sensor and, when asked, sends the capture window.
void set_readout(Rig& r, const Readout& ro) {
  if (ro.width != 0) {
    const Readout copy = ro;
    r.d.attach_readout([copy](dsp::Dsp::SensorReadout& s) {
      s = {copy.x, copy.y, copy.width, copy.height, copy.bin};
      return true;
    });
  }
  if (!ro.window) return;
  std::vector<uint8_t> b = Rig::block(0x2100);
  auto put16 = [&](unsigned o, uint32_t v) {
    b[o] = uint8_t(v);
    b[o + 1] = uint8_t(v >> 8);
  };
  put16(38, ro.cy);
  put16(40, ro.cx);
  put16(42, ro.cy + ro.ch - 1);
  put16(44, ro.cx + ro.cw - 1);
  r.commit({b});
  ASSERT_TRUE(r.run_periods(1));
}

// The window pixel (the picture is the window's size) of array pixel
// (ax, ay); false outside.
bool pixel_of(const Readout& ro, uint32_t ax, uint32_t ay, uint32_t& px, uint32_t& py) {
  if (ax < ro.x || ay < ro.y) return false;
  const uint32_t c = (ax - ro.x) / ro.bin, l = (ay - ro.y) / ro.bin;
  if (c < ro.cx || l < ro.cy || c >= ro.cx + ro.cw || l >= ro.cy + ro.ch) return false;
  px = c - ro.cx;
  py = l - ro.cy;
  return true;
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

TEST(FpnDefects, DarkFrameShowsTheDefectsAtTheirArrayPlacesInEveryReadout) {
  const dsp::SensorDefects& s = dsp::sensor_defects();
  ASSERT_EQ(s.hot.size(), 6u);
  for (const Readout& ro : kReadouts) {
    Rig r;
    r.boot(0);
    ASSERT_TRUE(r.run_periods(1));
    set_readout(r, ro);
    const uint32_t w = ro.cw, h = ro.ch;
    std::vector<uint8_t> pic;
    dsp::render_dark(r.d, w, h, 3, pic);
    ASSERT_EQ(pic.size(), size_t(w) * h * 3 / 2);
    unsigned inside = 0;
    for (const auto& hp : s.hot) {
      uint32_t px = 0, py = 0;
      if (!pixel_of(ro, hp.x, hp.y, px, py)) continue;
      ++inside;
      EXPECT_EQ(pic[size_t(py) * w + px], 235) << ro.what << ": hot pixel " << hp.x << "," << hp.y;
    }
    // Elsewhere black with the dark noise (15..17), but for the column.
    uint32_t col = 0, row0 = 0;
    const bool column = pixel_of(ro, s.column, ro.y + ro.bin * ro.cy, col, row0);
    unsigned bright = 0, others = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t v = pic[size_t(y) * w + x];
        if (column && x == col) {
          bright += v > 30;
        } else if (v > 17 || v < 15) {
          ++others;
        }
      }
    EXPECT_EQ(others, inside) << ro.what;
    if (column) {
      EXPECT_GT(bright, h / 2) << ro.what << ": the bad column jumps in most rows";
    }
  }
  // Every readout of a photograph, a movie or a calibration sees them all.
  for (size_t i = 0; i < 4; ++i)
    for (const auto& hp : s.hot) {
      uint32_t px = 0, py = 0;
      EXPECT_TRUE(pixel_of(kReadouts[i], hp.x, hp.y, px, py)) << kReadouts[i].what;
    }
}

// A picture of another size than the window: the defect's sample is
// scaled to the picture.
TEST(FpnDefects, APictureOfAnotherSizeShowsTheWindowScaled) {
  Rig r;
  r.boot(0);
  ASSERT_TRUE(r.run_periods(1));
  const Readout& ro = kReadouts[2];  // 1280 x 960, 2:1
  set_readout(r, ro);
  std::vector<uint8_t> pic;
  dsp::render_dark(r.d, 640, 480, 3, pic);
  for (const auto& hp : dsp::sensor_defects().hot) {
    uint32_t px = 0, py = 0;
    ASSERT_TRUE(pixel_of(ro, hp.x, hp.y, px, py));
    EXPECT_EQ(pic[size_t(py / 2) * 640 + px / 2], 235) << hp.x << "," << hp.y;
  }
}

TEST(FpnDefects, TheMapOfTheLastFpnCommandCorrectsWhatItMarksAtTheCurrentReadout) {
  struct Case {
    const char* what;
    uint32_t mode, bits;
    const Readout* ro;
    uint32_t cols, rows;  // the map's window
    bool mark_column;
  };
  const Case kCases[] = {
      {"one bit, the calibration readout", 3, 1, &kReadouts[1], 2336, 1756, true},
      {"four bits, the 2:1 preview", 2, 4, &kReadouts[2], 1280, 960, false},
      {"one bit, the 2:1 preview, a map of twice its size", 3, 1, &kReadouts[2], 2560, 1920, true},
  };
  for (const Case& c : kCases) {
    Rig r;
    r.boot(0);
    ASSERT_TRUE(r.run_periods(1));
    set_readout(r, *c.ro);
    const uint32_t w = c.ro->cw, h = c.ro->ch;
    const uint32_t f = c.cols / w;  // map pixels a window pixel: its sample's centre in the middle one
    const uint32_t pitch = ((c.cols * c.bits + 255) & ~255u) / 8;
    std::memset(r.p(kMap), 0, size_t(pitch) * c.rows);
    const dsp::SensorDefects& s = dsp::sensor_defects();
    std::vector<std::pair<uint32_t, uint32_t>> at;
    for (const auto& hp : s.hot) {
      uint32_t px = 0, py = 0;
      ASSERT_TRUE(pixel_of(*c.ro, hp.x, hp.y, px, py)) << c.what;
      at.push_back({px, py});
    }
    // The first four hot pixels are marked, the other two not.
    for (size_t i = 0; i < 4; ++i) mark(r, c.bits, pitch, at[i].first * f + f / 2, at[i].second * f + f / 2);
    uint32_t col = 0, row0 = 0;
    ASSERT_TRUE(pixel_of(*c.ro, s.column, c.ro->y + c.ro->bin * c.ro->cy, col, row0));
    if (c.mark_column)
      for (uint32_t y = 0; y < c.rows; ++y) mark(r, c.bits, pitch, col * f + f / 2, y);
    send_fpn(r, c.mode, c.cols, c.rows, pitch);
    std::vector<uint8_t> pic;
    dsp::render_dark(r.d, w, h, 5, pic);
    for (size_t i = 0; i < at.size(); ++i) {
      const uint8_t v = pic[size_t(at[i].second) * w + at[i].first];
      if (i < 4)
        EXPECT_LE(v, 17) << c.what << " " << i;
      else
        EXPECT_EQ(v, 235) << c.what << " " << i;
    }
    unsigned bright = 0;
    for (uint32_t y = 0; y < h; ++y) bright += pic[size_t(y) * w + col] > 30;
    if (c.mark_column)
      EXPECT_EQ(bright, 0u) << c.what;
    else
      EXPECT_GT(bright, h / 2) << c.what;
    // FPN off: every defect back.
    send_fpn(r, 0, c.cols, c.rows, pitch);
    dsp::render_dark(r.d, w, h, 5, pic);
    for (const auto& p : at) EXPECT_EQ(pic[size_t(p.second) * w + p.first], 235) << c.what;
  }
}

// A map made at one readout does not fit another: the calibration
// readout's map (its pixels marked at the defects' places there) sent
// unchanged while the 2:1 preview reads leaves the preview's defects.
TEST(FpnDefects, AMapOfAnotherReadoutMissesTheDefects) {
  Rig r;
  r.boot(0);
  ASSERT_TRUE(r.run_periods(1));
  const Readout& cal = kReadouts[1];
  const Readout& pre = kReadouts[2];
  set_readout(r, pre);
  const uint32_t pitch = ((cal.cw + 255) & ~255u) / 8;
  std::memset(r.p(kMap), 0, size_t(pitch) * cal.ch);
  for (const auto& hp : dsp::sensor_defects().hot) {
    uint32_t px = 0, py = 0;
    ASSERT_TRUE(pixel_of(cal, hp.x, hp.y, px, py));
    mark(r, 1, pitch, px, py);
  }
  send_fpn(r, 3, cal.cw, cal.ch, pitch);
  std::vector<uint8_t> pic;
  dsp::render_dark(r.d, pre.cw, pre.ch, 5, pic);
  for (const auto& hp : dsp::sensor_defects().hot) {
    uint32_t px = 0, py = 0;
    ASSERT_TRUE(pixel_of(pre, hp.x, hp.y, px, py));
    EXPECT_EQ(pic[size_t(py) * pre.cw + px], 235) << hp.x << "," << hp.y;
  }
}

}  // namespace
