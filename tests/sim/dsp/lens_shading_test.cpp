// The flat field's lens fall-off and the vignette compensation the model
// takes from 0x2003: the gain tables lift the corners the lens darkened.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/dsp/enc_unit.h"
#include "tests/sim/dsp/dsp_rig.h"

namespace {

constexpr uint32_t kW = 320, kH = 240;
constexpr uint32_t kTables = 0xc3000000u;

double level(const std::vector<uint8_t>& pic, uint32_t x, uint32_t y) { return pic[size_t(y) * kW + x] - 16.0; }

// The fall-off's inverse at grid point (i, j) of 33 x 33 spanning the
// picture, in 1/2^(7 + shift).
uint16_t inverse_gain(unsigned i, unsigned j, double corner, unsigned shift) {
  const double dx = (i / 32.0 - 0.5) * (kW - 1), dy = (j / 32.0 - 0.5) * (kH - 1);
  const double r2 = (dx * dx + dy * dy) / (0.25 * ((kW - 1.0) * (kW - 1.0) + (kH - 1.0) * (kH - 1.0)));
  return uint16_t(std::lround((1u << (7 + shift)) / (1 - (1 - corner) * r2)));
}

TEST(DspLensShading, CornersFallAndTheTablesTheDspTakesLiftThem) {
  dsptest::Rig r;
  dsp::EncUnit& enc = r.d.encoder();
  r.boot();
  ASSERT_TRUE(r.run_periods(2));
  std::vector<uint8_t> pic;
  enc.flat_picture(kW, kH, true, pic);
  EXPECT_NEAR(level(pic, 0, 0) / level(pic, kW / 2, kH / 2), 0.4, 0.02);
  EXPECT_NEAR(level(pic, kW - 1, kH - 1) / level(pic, kW / 2, kH / 2), 0.4, 0.02);
  enc.set_shading(1.0);
  enc.flat_picture(kW, kH, true, pic);
  EXPECT_EQ(level(pic, 0, 0), level(pic, kW / 2, kH / 2));
  enc.set_shading(0.4);

  // Four tables that undo the fall-off, at gain shift 1.
  for (unsigned ch = 0; ch < 4; ++ch)
    for (unsigned j = 0; j < 33; ++j)
      for (unsigned i = 0; i < 33; ++i) {
        const uint32_t a = kTables + 0x1000 * ch + 2 * (j * 33 + i);
        const uint16_t g = inverse_gain(i, j, 0.4, 1);
        r.p(a)[0] = uint8_t(g);
        r.p(a)[1] = uint8_t(g >> 8);
      }
  auto on = dsptest::Rig::block(0x2003, {1u | 1u << 8, kTables, kTables + 0x1000, kTables + 0x2000, kTables + 0x3000});
  r.commit({on});
  ASSERT_TRUE(r.run_periods(1));
  ASSERT_TRUE(enc.vignette().enable);
  EXPECT_EQ(enc.vignette().shift, 1);
  EXPECT_EQ(enc.vignette().table[3][0], inverse_gain(0, 0, 0.4, 1));
  enc.flat_picture(kW, kH, true, pic);
  const double centre = level(pic, kW / 2, kH / 2);
  for (auto [x, y] :
       {std::pair<uint32_t, uint32_t>{0, 0}, {kW - 1, 0}, {0, kH - 1}, {kW - 1, kH - 1}, {kW / 4, kH / 3}})
    EXPECT_NEAR(level(pic, x, y) / centre, 1.0, 0.03) << x << "," << y;
  // The raw readout is the lens's light, before the compensation.
  enc.flat_picture(kW, kH, false, pic);
  EXPECT_NEAR(level(pic, 0, 0) / level(pic, kW / 2, kH / 2), 0.4, 0.02);

  // Switched off again, and a table outside DSP memory is refused.
  r.commit({dsptest::Rig::block(0x2003, {0})});
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_FALSE(enc.vignette().enable);
  const uint64_t bad = r.d.counters().bad_fields;
  r.commit({dsptest::Rig::block(0x2003, {1, kTables, 0, kTables, kTables})});
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_FALSE(enc.vignette().enable);
  EXPECT_EQ(r.d.counters().bad_fields, bad + 1);
}

}  // namespace
