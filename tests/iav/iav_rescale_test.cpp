// DRAM-to-DRAM rescale through the IAV API: the DSP reads an area of a
// semi-planar picture (4:2:0 or 4:2:2) seen through its rotation and
// writes it scaled into a rectangle of another picture, touching nothing
// outside that rectangle; exact pixel maps for copies, turns and mirror,
// block averages for halving, and the chroma rows for a format change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/dsp/dsp.h"
#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "tests/iav/iav_rig.h"
#include "tests/support/param_name.h"

namespace {

uint8_t* at(uint32_t a) { return static_cast<uint8_t*>(dram_ptr(a)); }

constexpr uint32_t kInW = 64, kInH = 32, kInPitch = 96;  // source picture
constexpr uint32_t kOutW = 160, kOutH = 96, kOutPitch = 192;
constexpr uint8_t kFill = 0x5a;

// Source values: luma and chroma differ at every position (for exact maps).
uint8_t src_y(uint32_t x, uint32_t y) { return uint8_t(16 + (x * 3 + y * 7) % 220); }
uint8_t src_c(uint32_t x, uint32_t row, unsigned k) { return uint8_t(20 + (x / 2 * 5 + row * 11 + k * 90) % 200); }

struct RescaleCase {
  const char* name;
  uint16_t ix, iy, iw, ih;  // input area
  uint8_t in_fmt;           // 0 4:2:0, 1 4:2:2
  uint8_t rot;              // 0 none, 1 quarter turn clockwise, 2 counter-clockwise, 3 half turn, 4 mirror
  uint16_t ox, oy, ow, oh;  // output rectangle
  uint8_t out_fmt;
};
std::string case_name(const RescaleCase& c) { return c.name; }
VIREO_PARAM_PRINTER(RescaleCase)

class IavRescale : public ::testing::TestWithParam<RescaleCase> {};

TEST_P(IavRescale, AreaLandsInTheRectangle) {
  const RescaleCase c = GetParam();
  std::vector<uint8_t> oy, ouv;
  iavrig::run({}, [&] {
    for (uint32_t id = 1; id <= 9; ++id)
      if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x200000), 0);
    }
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0);
    const uint32_t in = iavobj_create(0x4000, 1024), out = iavobj_create(0x10000, 1024);
    ASSERT_NE(in, 0u);
    ASSERT_NE(out, 0u);
    const uint32_t iy = get_bitbuffer_base(in), iuv = iy + kInPitch * kInH;
    const uint32_t oyb = get_bitbuffer_base(out), ouvb = oyb + kOutPitch * kOutH;
    for (uint32_t y = 0; y < kInH; ++y)
      for (uint32_t x = 0; x < kInW; ++x) at(iy + y * kInPitch)[x] = src_y(x, y);
    const uint32_t crows = c.in_fmt ? kInH : kInH / 2;
    for (uint32_t r = 0; r < crows; ++r)
      for (uint32_t x = 0; x < kInW; ++x) at(iuv + r * kInPitch)[x] = src_c(x, r, x & 1u);
    std::memset(at(oyb), kFill, kOutPitch * kOutH * 2);
    dsp_rescale_dram_to_dram_rec r{};
    r.input_y_daddr = iy;
    r.input_uv_daddr = iuv;
    r.input_offset_x = c.ix;
    r.input_offset_y = c.iy;
    r.input_pic_width = c.iw;
    r.input_pic_height = c.ih;
    r.input_pic_dpitch = kInPitch;
    r.input_ch_fmt = c.in_fmt;
    r.input_rotate_direction = c.rot;
    r.output_y_daddr = oyb;
    r.output_uv_daddr = ouvb;
    r.output_offset_x = c.ox;
    r.output_offset_y = c.oy;
    r.output_pic_width = c.ow;
    r.output_pic_height = c.oh;
    r.output_pic_dpitch = kOutPitch;
    r.output_ch_fmt = c.out_fmt;
    ASSERT_GE(iav_rescale_dram_to_dram(&r), 0);
    iavrig::settle(60);
    oy.assign(at(oyb), at(oyb) + kOutPitch * kOutH);
    ouv.assign(at(ouvb), at(ouvb) + kOutPitch * kOutH);
    EXPECT_EQ(iavobj_delete(in), 0);
    EXPECT_EQ(iavobj_delete(out), 0);
  });
  ASSERT_FALSE(HasFatalFailure());
  // The source pixel an output pixel of the rectangle shows (rotated
  // coordinates -> the area's own), for same-size and half-size cases.
  const uint32_t rw = c.rot == 1 || c.rot == 2 ? c.ih : c.iw;
  const uint32_t sx = rw / c.ow;  // 1 or 2
  auto src_of = [&](uint32_t u, uint32_t v, uint32_t& x, uint32_t& y) {
    switch (c.rot) {
      case 1: x = v, y = c.ih - 1 - u; break;
      case 2: x = c.iw - 1 - v, y = u; break;
      case 3: x = c.iw - 1 - u, y = c.ih - 1 - v; break;
      case 4: x = c.iw - 1 - u, y = v; break;
      default: x = u, y = v; break;
    }
    x += c.ix;
    y += c.iy;
  };
  unsigned bad = 0;
  for (uint32_t y = 0; y < kOutH; ++y)
    for (uint32_t x = 0; x < kOutW; ++x) {
      const bool inside = x >= c.ox && x < c.ox + c.ow && y >= c.oy && y < c.oy + c.oh;
      const uint32_t got = oy[y * kOutPitch + x];
      if (!inside) {
        bad += got != kFill;
        continue;
      }
      const uint32_t u = (x - c.ox) * sx, v = (y - c.oy) * sx;
      uint32_t want;
      if (sx == 1) {
        uint32_t px, py;
        src_of(u, v, px, py);
        want = src_y(px, py);
      } else {
        // Halving: the mean of the 2x2 block, rounded.
        uint32_t sum = 0;
        for (uint32_t k = 0; k < 4; ++k) {
          uint32_t px, py;
          src_of(u + (k & 1u), v + (k >> 1), px, py);
          sum += src_y(px, py);
        }
        want = (sum + 2) / 4;
      }
      if (got + 1 < want || got > want + 1 || (sx == 1 && got != want)) {
        if (++bad < 5) ADD_FAILURE() << "luma at " << x << "," << y << ": " << int(got) << " want " << want;
      }
    }
  EXPECT_EQ(bad, 0u);
  // Chroma of same-size maps without a turn: rows by the formats, the pair
  // of the source column, nothing outside the rectangle.
  bad = 0;
  const uint32_t orows = c.out_fmt ? kOutH : kOutH / 2;
  for (uint32_t r = 0; r < orows; ++r)
    for (uint32_t x = 0; x < kOutW; ++x) {
      const uint32_t y = c.out_fmt ? r : 2 * r;
      const bool inside = x >= c.ox && x < c.ox + c.ow && y >= c.oy && y < c.oy + c.oh;
      const uint8_t got = ouv[r * kOutPitch + x];
      if (!inside) {
        bad += got != kFill;
        continue;
      }
      if (sx != 1 || c.rot != 0) continue;
      const uint32_t sxp = (x - c.ox) + c.ix, syp = (y - c.oy) + c.iy;
      const uint32_t want = src_c(sxp & ~1u, c.in_fmt ? syp : syp / 2, x & 1u);
      if (got != want && ++bad < 5)
        ADD_FAILURE() << "chroma at " << x << "," << r << ": " << int(got) << " want " << want;
    }
  EXPECT_EQ(bad, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, IavRescale,
                         ::testing::Values(RescaleCase{"CopyArea", 8, 4, 32, 16, 0, 0, 20, 10, 32, 16, 0},
                                           RescaleCase{"Copy422", 0, 0, 64, 32, 1, 0, 2, 2, 64, 32, 1},
                                           RescaleCase{"From420To422", 0, 0, 64, 32, 0, 0, 0, 0, 64, 32, 1},
                                           RescaleCase{"QuarterTurnClockwise", 0, 0, 64, 32, 0, 1, 10, 4, 32, 64, 0},
                                           RescaleCase{"QuarterTurnCounterClockwise", 16, 0, 32, 32, 0, 2, 40, 20, 32,
                                                       32, 0},
                                           RescaleCase{"HalfTurn", 0, 0, 64, 32, 0, 3, 0, 0, 64, 32, 0},
                                           RescaleCase{"Mirror", 0, 0, 64, 32, 0, 4, 96, 64, 64, 32, 0},
                                           RescaleCase{"Halved", 0, 0, 64, 32, 0, 0, 30, 30, 32, 16, 0}),
                         vtest::CaseName());

}  // namespace
