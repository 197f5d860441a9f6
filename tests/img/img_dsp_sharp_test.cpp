// Sharpening of the image-DSP filter layer: the FIR input checks, the fit
// and the convolution against a plain full 2-D convolution, the spatial
// filter, retain level, art effect and mode checks as the DSP model takes
// the commands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/img_dsp_link.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_sharp.h"
#include "tests/iav/iav_rig.h"

namespace {

void start_layer() {
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
  ASSERT_EQ(iav_wait_event_c(2, 200), 0);
  ASSERT_EQ(iav_buf_pool_init(0x100000), 0);
  img_dsp_reset();
  iav_img_dsp_link();
  img_dsp_init();
}
// The log's length once every command queued so far has been taken.
size_t mark() {
  EXPECT_EQ(iav_wait_event_c(3, 200), 0);
  return iavrig::model().command_log().size();
}
std::vector<std::vector<uint8_t>> bodies_of(uint16_t code, size_t from) {
  EXPECT_EQ(iav_wait_event_c(3, 200), 0);
  std::vector<std::vector<uint8_t>> out;
  const auto& log = iavrig::model().command_log();
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].code == code) out.emplace_back(log[i].block.begin() + 4, log[i].block.end());
  return out;
}

img_fir_input fir(int32_t s, std::initializer_list<int16_t> c = {}) {
  img_fir_input f{};
  f.fir_strength = s;
  unsigned i = 0;
  for (int16_t v : c) f.coeff[i++] = v;
  return f;
}

TEST(ImgDspSharpen, FirInputChecks) {
  iavrig::run({}, [] {
    start_layer();
    struct Case {
      bool seven;
      img_fir_input in;
      int result;
      const char* log;
    };
    const Case cases[] = {
        {false, fir(193), -1, "fir_strength 193 is out of bound"},
        {false, fir(192), 0, nullptr},
        {false, fir(256), -1, "fir_strength 256 is out of bound"},
        {true, fir(256), 0, nullptr},
        {false, fir(-1, {0, 0, 0, -8, -16, 192}), -1, "fir coefficients not sum to 0!"},
        {false, fir(-1, {0, 0, 0, -8, -16, 96}), 0, nullptr},
        {false, fir(-1, {0, 0, 0, -8, -16, 96, 1}), -1, "coeff[6]-coeff[9] is reserved"},
        {false, fir(-1, {32, 0, 0, 0, 0, -128}), -1, "fir_coeff[0] out of legal range!"},
        {true, fir(-1, {0, 0, 0, 0, 0, 0, 0, 64, 0, 0}), -1, "fir_coeff[7] out of legal range!"},
        {true, fir(-1, {0, 0, 0, 0, 0, 0, 0, 63, 0, -252}), 0, nullptr},
    };
    for (const Case& c : cases) {
      ASSERT_EQ(img_dsp_set_sharpening_fir_mode(c.seven), 0);
      iavrig::take();
      const size_t from = mark();
      EXPECT_EQ(img_dsp_set_sharpening_fir(0, &c.in), c.result) << c.in.fir_strength;
      if (c.log) {
        EXPECT_TRUE(iavrig::has(c.log)) << c.log;
      }
      EXPECT_EQ(bodies_of(0x2121, from).size(), c.result == 0 ? 1u : 0u) << c.in.fir_strength;
    }
    ASSERT_EQ(img_dsp_set_sharpening_fir_mode(0), 0);
    const img_fir_input f = fir(10);
    EXPECT_EQ(img_dsp_set_sharpening_fir(3, &f), -1);
    EXPECT_TRUE(iavrig::has("Warning! img_dsp_set_sharpening_fir not allow set in highISO mode"));
    EXPECT_EQ(img_dsp_set_sharpening_fir(4, &f), -1);
    EXPECT_TRUE(iavrig::has("Error: Unknown mode 4 in img_dsp_set_sharpening_fir"));
  });
}

// The fit: out of range at shift 4, one step down; the odd position rounds
// its half down, the even one up.
TEST(ImgDspSharpen, FitDropsTheShiftUntilEveryCoefficientFits) {
  int32_t c[IMG_FIR_TAPS] = {};
  c[17] = 201;
  c[16] = 3;
  const img_fir_kernel k = img_fir_fit(c, 0);
  EXPECT_EQ(k.shift, 3);
  EXPECT_EQ(k.c[17], 100);
  EXPECT_EQ(k.c[16], 2);
  EXPECT_EQ(k.c[24], -204);
  // In range at shift 4: only the centre changes, to the DC target.
  int32_t d[IMG_FIR_TAPS] = {};
  d[0] = -2;
  d[23] = 5;
  const img_fir_kernel l = img_fir_fit(d, 256);
  EXPECT_EQ(l.shift, 4);
  EXPECT_EQ(l.c[0], -2);
  EXPECT_EQ(l.c[24], 256 - 2 * 3);
}

// The convolution against a full 2-D convolution of the two 7 x 7 kernels
// cropped to its middle 7 x 7, as numpy's convolve of two kernels in
// "same" mode gives it.
TEST(ImgDspSharpen, ConvolutionMatchesAFullTwoDimensionalConvolution) {
  const img_fir_kernel a = img_fir_preset(0, 150), b = img_fir_preset(4, 100);
  auto full = [](const int32_t* c, int32_t(&k)[7][7]) {
    for (int i = 0; i < 49; ++i) k[i / 7][i % 7] = i <= 24 ? c[i] : c[48 - i];
  };
  int32_t ka[7][7], kb[7][7], conv[13][13] = {};
  full(a.c, ka);
  full(b.c, kb);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j)
      for (int p = 0; p < 7; ++p)
        for (int q = 0; q < 7; ++q) conv[i + p][j + q] += ka[i][j] * kb[p][q];
  int32_t same[IMG_FIR_TAPS];
  for (int k = 0; k < IMG_FIR_TAPS; ++k) same[k] = (conv[k / 7 + 3][k % 7 + 3] + 128) >> 8;
  const img_fir_kernel want = img_fir_fit(same, 0);
  const img_fir_kernel got = img_fir_convolve(a.c, b.c, 0);
  EXPECT_EQ(got.shift, want.shift);
  for (int k = 0; k < IMG_FIR_TAPS; ++k) EXPECT_EQ(got.c[k], want.c[k]) << k;
  // The preset at strength 0 of the low-pass group is the identity.
  const img_fir_kernel id = img_fir_fit(img_fir_preset(1, 0).c, 256);
  for (int k = 0; k < 24; ++k) EXPECT_EQ(id.c[k], 0);
  EXPECT_EQ(id.c[24], 256 >> (4 - id.shift));
}

TEST(ImgDspSharpen, SpatialFilterZeroStrengthsAndRetainLevel) {
  iavrig::run({}, [] {
    start_layer();
    uint8_t sp[4] = {0, 0};
    store_le16(sp + 2, 100);
    size_t from = mark();
    ASSERT_GE(img_dsp_set_spatial_filter(0, sp), 0);
    auto edge = bodies_of(0x2130, from), misc = bodies_of(0x2133, from);
    ASSERT_EQ(edge.size(), 1u);
    ASSERT_EQ(misc.size(), 1u);
    EXPECT_EQ(load_le16(edge[0].data() + 4), 0x7ffu);
    EXPECT_EQ(misc[0][5], 1);
    EXPECT_EQ(load_le32(img_dsp_sharp_cfg.luma[0] + 20), 0x7ffu);
    sp[0] = 50;
    from = mark();
    ASSERT_GE(img_dsp_set_spatial_filter(0, sp), 0);
    edge = bodies_of(0x2130, from), misc = bodies_of(0x2133, from);
    EXPECT_EQ(load_le16(edge.at(0).data() + 4), 100u);
    EXPECT_EQ(misc.at(0)[5], 0);
    const auto firs = bodies_of(0x2121, from);
    ASSERT_EQ(firs.size(), 1u);
    EXPECT_EQ(firs[0][1], 1);  // FIR2 on with a spatial strength
    // Retain level 2 over a zero coring table: 8 at the centre and d = 1,
    // 4 at d = 2, 1 at d = 8, 0 from d = 17.
    uint8_t zero[256] = {};
    ASSERT_GE(img_dsp_set_sharpening_coring(0, zero), 0);
    from = mark();
    ASSERT_GE(img_dsp_set_sharpening_signal_retain_level(0, 2), 0);
    const auto f = bodies_of(0x2121, from);
    ASSERT_EQ(f.size(), 1u);
    const uint8_t* packed = iavrig::at(load_le32(f[0].data() + 40) | 0xc0000000u);
    ASSERT_NE(packed, nullptr);
    auto entry = [packed](unsigned i) { return (load_le32(packed + 4 * (i / 4)) >> (5 * (i % 4))) & 31u; };
    EXPECT_EQ(entry(128), 8u);
    EXPECT_EQ(entry(129), 8u);
    EXPECT_EQ(entry(127), 8u);
    EXPECT_EQ(entry(130), 4u);
    EXPECT_EQ(entry(126), 4u);
    EXPECT_EQ(entry(136), 1u);
    EXPECT_EQ(entry(145), 0u);
    EXPECT_EQ(entry(111), 0u);
  });
}

TEST(ImgDspSharpen, ArtStrengthOneAndBack) {
  iavrig::run({}, [] {
    start_layer();
    size_t from = mark();
    ASSERT_EQ(img_dsp_set_art_strength(1), 0);
    EXPECT_EQ(img_dsp_sharp_shadow.art_fir_shift, 4);
    EXPECT_EQ(img_dsp_sharp_shadow.art_coring, 8);
    EXPECT_EQ(img_dsp_sharp_shadow.art_alpha, 32);
    const auto luma = bodies_of(0x210f, from);
    ASSERT_EQ(luma.size(), 1u);
    EXPECT_EQ(luma[0][58], 255);
    EXPECT_EQ(luma[0][59], 255);
    const auto firs = bodies_of(0x2121, from);
    ASSERT_EQ(firs.size(), 1u);
    EXPECT_EQ(firs[0][0], 3);
    EXPECT_EQ(firs[0][1], 0);
    const uint8_t* t = iavrig::at(load_le32(firs[0].data() + 32) | 0xc0000000u);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(load_le32(t) & 0x1ffu, 255u);
    EXPECT_EQ(load_le32(t + 0xfc) & 7u, 4u);
    EXPECT_EQ(bodies_of(0x2132, from).size(), 2u);
    EXPECT_EQ(img_dsp_set_art_strength(129), -1);
    EXPECT_TRUE(iavrig::has("Error: undefined art strength!"));
    // Off again: the video sharpening from its stored inputs.
    from = mark();
    ASSERT_EQ(img_dsp_set_art_strength(0), 0);
    const auto back = bodies_of(0x2121, from);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(img_dsp_sharp_cfg.alpha[0][0], 32);
  });
}

TEST(ImgDspSharpen, AlphaSetterWarnsOutsideHighIsoAndStillApplies) {
  iavrig::run({}, [] {
    start_layer();
    const uint8_t a[6] = {64, 32, 0, 0, 3, 4};
    const size_t from = mark();
    ASSERT_GE(img_high_iso_set_sharpening_alpha(0, a), 0);
    EXPECT_TRUE(iavrig::has("Warning! img_high_iso_set_sharpening_alpha only allow set in highISO mode"));
    const auto luma = bodies_of(0x210f, from);
    ASSERT_EQ(luma.size(), 1u);
    EXPECT_EQ(load_le32(luma[0].data() + 4), 3u);
    const uint8_t* alpha = iavrig::at(load_le32(luma[0].data() + 24) | 0xc0000000u);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha[0], 64);
    EXPECT_EQ(alpha[256], 32);
    // p4 = 5: the WB weights, p3 = 3: the WC weights (entry 1: 90 % of 64,
    // then 50 %).
    const uint8_t b[6] = {100, 100, 3, 5, 0, 0};
    img_high_iso_set_sharpening_alpha(3, b);
    EXPECT_EQ(img_dsp_sharp_cfg.alpha[3][0], 0);        // WC[0] = 0
    EXPECT_EQ(img_dsp_sharp_cfg.alpha[3][4], 45);       // 90 x 50 %
    EXPECT_EQ(img_dsp_sharp_cfg.alpha[3][4 * 10], 90);  // 90 x 100 %
  });
}

}  // namespace
