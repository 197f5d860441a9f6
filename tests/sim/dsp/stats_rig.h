// The DSP model with its statistics collection on (0x2004 over two rings)
// in video mode, looking at a scene with a set exposure, and the readers of
// its blocks as the firmware's conversion reads them.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "sim/board/scene_model.h"
#include "sim/dsp/stats_unit.h"
#include "tests/sim/dsp/dsp_rig.h"

namespace dsptest {

inline constexpr uint32_t kRgbRing = 0xc3000000u, kCfaRing = 0xc3100000u;

struct Grid {
  uint16_t awb_c = 32, awb_r = 32, awb_w = 60, awb_h = 32;
  uint16_t ae_c = 12, ae_r = 8, ae_w = 160, ae_h = 128;
};

inline std::vector<uint8_t> setup_block(const Grid& g) {
  auto b = dsptest::Rig::block(0x2004);
  auto w16 = [&](unsigned off, uint16_t v) { dsp::put_le16(&b[off], v); };
  b[4] = 1;  // on
  dsp::put_le32(&b[8], kRgbRing & 0x1fffffffu);
  dsp::put_le32(&b[12], (kRgbRing + 0x2000) & 0x1fffffffu);
  dsp::put_le32(&b[16], kCfaRing & 0x1fffffffu);
  dsp::put_le32(&b[20], (kCfaRing + 0xc200) & 0x1fffffffu);
  w16(24, g.awb_c), w16(26, g.awb_r), w16(32, g.awb_w), w16(34, g.awb_h), w16(36, g.awb_w), w16(38, g.awb_h);
  w16(40, 100), w16(42, 16300);
  w16(44, g.ae_c), w16(46, g.ae_r), w16(52, g.ae_w), w16(54, g.ae_h);
  w16(56, 8), w16(58, 5), w16(64, 90), w16(66, 96), w16(68, 90), w16(70, 96);
  return b;
}

struct StatRig {
  dsptest::Rig r;
  board::Scene scene{7};
  dsp::FrameExposure exposure;

  explicit StatRig(const Grid& g = {}) {
    r.d.stats().attach_scene(&scene);
    r.d.stats().attach_exposure([this](dsp::FrameExposure& e) {
      e = exposure;
      return true;
    });
    r.boot(0);
    EXPECT_TRUE(r.run_periods(2));
    auto pre = dsptest::Rig::block(0x3001);
    pre[7] = 1;
    r.commit({pre, setup_block(g)});
    EXPECT_TRUE(r.run_periods(3));
  }
  uint8_t* cfa() { return r.p(0xc0000000u | r.msg(0x10)); }
  uint8_t* rgb() { return r.p(0xc0000000u | r.msg(0x94)); }
  // Mean raw value of AWB tile i, channel k, as the firmware converts it.
  double awb_mean(unsigned i, unsigned k) {
    const uint8_t* c = cfa();
    const unsigned n = dsp::le16(c + 4) * dsp::le16(c + 6) / 4, s = dsp::le16(c + 12);
    const unsigned e = (dsp::le16(c + 128 + 10 * i + 6) + dsp::le16(c + 128 + 10 * i + 8)) >> 2;
    if (n <= e) return 0;
    return double(uint32_t(dsp::le16(c + 128 + 10 * i + 2 * k)) << s) / (n - e);
  }
  unsigned awb_tiles() { return cfa()[0x2e] * cfa()[0x2f]; }
  // Mean luma of AE tile i.
  double ae_mean(unsigned i) {
    const uint8_t* c = cfa();
    const unsigned base = 128 + 10 * awb_tiles();
    const unsigned n = dsp::le16(c + 0x16) * dsp::le16(c + 0x18), s = dsp::le16(c + 0x1c);
    const unsigned e = dsp::le16(c + base + 6 * i + 2) + dsp::le16(c + base + 6 * i + 4);
    if (n <= e) return 0;
    return double(uint32_t(dsp::le16(c + base + 6 * i)) << s) / (n - e);
  }
};

}  // namespace dsptest
