// The image-DSP filter layer: its command bodies as the DSP model takes
// them (the block logged by the model, byte for byte), the command gate,
// the range checks and the 3A statistics fetch and still merge on blocks
// placed in the statistics objects' rings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/drivers/video/vin.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/img_dsp_color.h"
#include "src/iav/img_dsp_link.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_vin.h"
#include "src/img/sensor/img_sensor.h"
#include "tests/iav/iav_rig.h"

namespace {

// ---- model rig -----------------------------------------------------------------

// The DSP booted in encode mode, the layer linked to the IAV layer and
// started.
void start_layer() {
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
  ASSERT_EQ(iav_wait_event_c(2, 200), 0);
  ASSERT_EQ(iav_buf_pool_init(0x100000), 0);
  img_dsp_reset();
  iav_img_dsp_link();
  img_dsp_init();
}

// The newest block of a code the model took since `from`, its bytes 4-127.
std::vector<uint8_t> body_of(uint16_t code, size_t from) {
  EXPECT_EQ(iav_wait_event_c(3, 200), 0);
  const auto& log = iavrig::model().command_log();
  for (size_t i = log.size(); i > from; --i)
    if (log[i - 1].code == code) return std::vector<uint8_t>(log[i - 1].block.begin() + 4, log[i - 1].block.end());
  ADD_FAILURE() << "no block 0x" << std::hex << code;
  return std::vector<uint8_t>(124, 0);
}
size_t count_of(uint16_t code, size_t from) {
  const auto& log = iavrig::model().command_log();
  size_t n = 0;
  for (size_t i = from; i < log.size(); ++i) n += log[i].code == code;
  return n;
}
// A golden command body as the model logs it: its 124 bytes zero but for
// the fields given (offset, width in bytes, value).
struct Field {
  unsigned off, width;
  uint32_t value;
};
std::vector<uint8_t> golden(std::initializer_list<Field> fields) {
  std::vector<uint8_t> b(124, 0);
  for (const Field& f : fields) {
    if (f.width == 4) {
      store_le32(b.data() + f.off, f.value);
    } else if (f.width == 2) {
      store_le16(b.data() + f.off, static_cast<uint16_t>(f.value));
    } else {
      b[f.off] = static_cast<uint8_t>(f.value);
    }
  }
  return b;
}
// The address of a table of the layer as the DSP gets it in a body.
uint32_t dsp_addr(const void* p) { return dram_bus(p) & 0x1fffffffu; }
uint32_t w32(const std::vector<uint8_t>& b, unsigned off) { return load_le32(b.data() + off); }
uint16_t w16(const std::vector<uint8_t>& b, unsigned off) { return load_le16(b.data() + off); }
// The log's length once every command queued so far has been taken.
size_t mark() {
  EXPECT_EQ(iav_wait_event_c(3, 200), 0);
  return iavrig::model().command_log().size();
}

TEST(ImgDspBodies, BlackLevelPattern2NearBlackOn) {
  iavrig::run({}, [] {
    start_layer();
    const uint8_t sensor[16] = {0, 0, 0, 2};
    ASSERT_GE(img_dsp_set_sensor_input_cfg(sensor), 0);
    const size_t from = mark();
    const int16_t levels[4] = {100, 110, 120, 130};
    ASSERT_GE(img_dsp_set_static_black_level(levels), 0);
    // ee, eo, oe, oo, then the red, green and blue offsets; nothing else.
    EXPECT_EQ(
        body_of(0x211d, from),
        golden(
            {{0, 4, 622}, {4, 4, 612}, {8, 4, 642}, {12, 4, 632}, {16, 2, 0xfe00}, {18, 2, 0xfe00}, {20, 2, 0xfe00}}));
    // A pattern outside 0-3 zeroes the offsets and sends nothing.
    const uint8_t bad[16] = {0, 0, 0, 4};
    img_dsp_set_sensor_input_cfg(bad);
    const size_t from2 = mark();
    EXPECT_EQ(img_dsp_set_static_black_level(levels), -1);
    EXPECT_EQ(iav_wait_event_c(3, 200), 0);
    EXPECT_EQ(count_of(0x211d, from2), 0u);
  });
}

// Bad-pixel correction: the rows of the near-black table behind the two map
// addresses of the block, read from DRAM at the addresses the DSP gets.
TEST(ImgDspBodies, BadPixelRowsAndModes) {
  struct Case {
    uint8_t in[3];
    uint32_t enable, mode;
    unsigned hot_row, dark_row;
  };
  const Case cases[] = {
      {{1, 10, 10}, 1, 3, 9, 9},
      {{0, 5, 5}, 0, 1, 0, 4},
      // A zero strength beside a non-zero one takes the first row instead
      // of the one before the table.
      {{1, 0, 3}, 1, 3, 0, 2},
      {{1, 4, 0}, 1, 3, 3, 0},
      {{0, 0, 0}, 0, 1, 0, 0},
  };
  iavrig::run({}, [&] {
    start_layer();
    for (const Case& c : cases) {
      const size_t from = mark();
      ASSERT_GE(img_dsp_set_dynamic_bad_pixel_correction(c.in), 0);
      const auto b = body_of(0x200a, from);
      EXPECT_EQ(b, golden({{0, 4, c.enable},
                           {4, 4, c.mode},
                           {8, 4, dsp_addr(img_dsp_shared.hot_map)},
                           {12, 4, dsp_addr(img_dsp_shared.dark_map)},
                           {16, 2, 0x3489},
                           {18, 2, 4}}))
          << int(c.in[0]) << " " << int(c.in[1]) << " " << int(c.in[2]);
      const uint8_t* hot = iavrig::at(w32(b, 8) | 0xc0000000u);
      const uint8_t* dark = iavrig::at(w32(b, 12) | 0xc0000000u);
      ASSERT_NE(hot, nullptr);
      ASSERT_NE(dark, nullptr);
      EXPECT_EQ(memcmp(hot, img_dsp_bad_pixel_row(1, c.hot_row), IMG_DSP_BAD_PIXEL_MAP), 0) << int(c.in[1]);
      EXPECT_EQ(memcmp(dark, img_dsp_bad_pixel_row(1, c.dark_row) + IMG_DSP_BAD_PIXEL_MAP, IMG_DSP_BAD_PIXEL_MAP), 0)
          << int(c.in[2]);
    }
    // Strength 11 is refused with the layer's line, nothing sent.
    const size_t from = mark();
    const uint8_t over[3] = {1, 11, 0};
    EXPECT_EQ(img_dsp_set_dynamic_bad_pixel_correction(over), -1);
    EXPECT_TRUE(iavrig::has("Error: invalid hot/dark pixel strength in img_dsp_set_dynamic_bad_pixel_correction"));
    EXPECT_EQ(iav_wait_event_c(3, 200), 0);
    EXPECT_EQ(count_of(0x200a, from), 0u);
  });
}

// The tables the layer hands the DSP by address in a body reach it as DSP
// addresses (bits 29-31 clear), whether the command's builder converts the
// field (FPN) or passes it on as given (bad pixels, MCTF, chroma median).
TEST(ImgDspBodies, TableAddressesAreTheDsps) {
  struct Case {
    const char* name;
    uint16_t code;
    int (*op)();
    unsigned off;
    const uint8_t* const* table;
  };
  const Case cases[] = {
      {"hot map", 0x200a,
       [] {
         const uint8_t in[3] = {1, 10, 10};
         return img_dsp_set_dynamic_bad_pixel_correction(in);
       },
       8, &img_dsp_shared.hot_map},
      {"dark map", 0x200a,
       [] {
         const uint8_t in[3] = {1, 10, 10};
         return img_dsp_set_dynamic_bad_pixel_correction(in);
       },
       12, &img_dsp_shared.dark_map},
      {"mctf configuration", 0x200d,
       [] {
         const uint8_t in[7] = {1, 10, 2, 20, 1, 1, 1};
         return img_dsp_set_video_mctf_simple(in);
       },
       4, &img_dsp_shared.mctf_cfg},
      {"chroma median kernels", 0x210d,
       [] {
         uint8_t in[8] = {1, 0, 0, 0};
         store_le16(in + 4, 256);
         return img_dsp_set_chroma_median_filter(in);
       },
       8, &img_dsp_shared.chroma_median_kernels},
      {"fpn intercepts", 0x2106,
       [] {
         const uint8_t cmd[16] = {3};
         return img_dsp_set_fpn(cmd);
       },
       32, &img_dsp_shared.fpn_intercepts},
  };
  iavrig::run({}, [&] {
    start_layer();
    for (const Case& c : cases) {
      ASSERT_NE(*c.table, nullptr) << c.name;
      const size_t from = mark();
      ASSERT_GE(c.op(), 0) << c.name;
      const uint32_t a = w32(body_of(c.code, from), c.off);
      EXPECT_EQ(a & 0xe0000000u, 0u) << c.name << std::hex << " 0x" << a;
      EXPECT_EQ(iavrig::at(a | 0xc0000000u), *c.table) << c.name;
    }
  });
}

TEST(ImgDspBodies, FpnEnable3InterceptEntryOne) {
  iavrig::run({}, [] {
    start_layer();
    uint8_t cmd[16] = {3, 0};
    store_le16(cmd + 2, 64);
    store_le16(cmd + 4, 32);
    store_le16(cmd + 6, 8);
    store_le32(cmd + 8, 0xc0300000u);
    store_le32(cmd + 12, 256);
    const size_t from = mark();
    ASSERT_GE(img_dsp_set_fpn(cmd), 0);
    const auto b = body_of(0x2106, from);
    // Pixel mode 3, no row or column gains, 32 rows of 64 at pitch 8, the
    // map, intercept shift 3 and the intercept table.
    EXPECT_EQ(b, golden({{0, 4, 3},
                         {12, 4, 32},
                         {16, 2, 64},
                         {18, 2, 8},
                         {20, 4, 0x00300000},
                         {24, 4, 256},
                         {28, 4, 3},
                         {32, 4, dsp_addr(img_dsp_shared.fpn_intercepts)}}));
    const uint8_t* t = iavrig::at(w32(b, 32) | 0xc0000000u);
    ASSERT_NE(t, nullptr);
    for (unsigned i = 0; i < IMG_DSP_FPN_INTERCEPTS; ++i) EXPECT_EQ(t[i], (i == 4 || i == 5) ? 0x80 : 0) << i;
    // Enable 5: pixel mode 0, the table as it was.
    cmd[0] = 5;
    const size_t from2 = mark();
    ASSERT_GE(img_dsp_set_fpn(cmd), 0);
    EXPECT_EQ(w32(body_of(0x2106, from2), 0), 0u);
    EXPECT_EQ(t[4], 0x80);
  });
}

TEST(ImgDspBodies, RgbToYuvEncodingAndRange) {
  iavrig::run({}, [] {
    start_layer();
    uint8_t in[28] = {};
    const int16_t m[9] = {-1, 516, 100, -152, -298, 450, 450, -377, -73};
    for (unsigned i = 0; i < 9; ++i) store_le16(in + 2 * i, static_cast<uint16_t>(m[i]));
    store_le16(in + 18, static_cast<uint16_t>(-1));
    store_le16(in + 20, static_cast<uint16_t>(-255));
    store_le16(in + 22, 128);
    const size_t from = mark();
    ASSERT_GE(img_dsp_set_rgb2yuv_art(in), 0);
    // Negative matrix values as 13-bit, y as 12-bit and u as 10-bit two's
    // complement; group 0.
    EXPECT_EQ(body_of(0x2007, from), golden({{0, 2, 0x1fff},
                                             {2, 2, 516},
                                             {4, 2, 100},
                                             {6, 2, 0x2000 - 152},
                                             {8, 2, 0x2000 - 298},
                                             {10, 2, 450},
                                             {12, 2, 450},
                                             {14, 2, 0x2000 - 377},
                                             {16, 2, 0x2000 - 73},
                                             {18, 2, 0x7ff},
                                             {20, 2, 0x101},
                                             {22, 2, 128}}));
    EXPECT_EQ(memcmp(img_dsp_get_rgb2yuv_input(), in, 28), 0);
    for (int16_t v : {int16_t(4096), int16_t(-4096)}) {
      store_le16(in + 8, static_cast<uint16_t>(v));
      const size_t f = mark();
      EXPECT_EQ(img_dsp_set_rgb2yuv_art(in), -1) << v;
      EXPECT_EQ(iav_wait_event_c(3, 200), 0);
      EXPECT_EQ(count_of(0x2007, f), 0u);
    }
    EXPECT_TRUE(iavrig::has("Exceed rgb to yuv matrix_value range, please check it's value"));
  });
}

TEST(ImgDspBodies, RgbGain) {
  iavrig::run({}, [] {
    start_layer();
    uint8_t in[7] = {};
    for (unsigned i = 0; i < 3; ++i) store_le16(in + 1 + 2 * i, 256);  // odd alignment
    const size_t from = mark();
    ASSERT_GE(img_dsp_set_rgb_gain(in + 1), 0);
    EXPECT_EQ(body_of(0x2002, from), golden({{0, 4, 0x4000}, {4, 4, 0x4000}, {8, 4, 0x4000}, {12, 4, 0x4000}}));
    // A zero red or green gain is refused, nothing sent.
    for (unsigned zero : {0u, 1u}) {
      for (unsigned i = 0; i < 3; ++i) store_le16(in + 1 + 2 * i, i == zero ? 0 : 256);
      const size_t f = mark();
      EXPECT_EQ(img_dsp_set_rgb_gain(in + 1), -1) << zero;
      EXPECT_EQ(iav_wait_event_c(3, 200), 0);
      EXPECT_EQ(count_of(0x2002, f), 0u) << zero;
    }
  });
}

// Low-ISO chroma noise at adaptation 35: half T3, half T4 (f = 5), 255 from
// the first entry where both tables are 255; strength 100 without the flag
// gives 100 / 4 = 25.
TEST(ImgDspBodies, ChromaNoiseBlendsT3AndT4) {
  iavrig::run({}, [] {
    start_layer();
    uint8_t in[6];
    store_le16(in, 100);
    store_le16(in + 2, 64);
    in[4] = 35;
    in[5] = 0;
    ASSERT_EQ(img_low_iso_set_chroma_noise_reduction(in), 0);
    const uint8_t* c = img_dsp_shared.idsp_config;
    const uint8_t* sec = iavrig::at(load_le32(c + 0x40));
    ASSERT_EQ(sec, img_dsp_shared.chroma_noise);
    std::vector<unsigned> want(64, 255);
    for (unsigned i = 0; i < 10; ++i) want[i] = 0;
    const unsigned ramp[] = {10, 20, 45, 70, 105, 130, 170, 200, 228, 248};
    for (unsigned i = 0; i < 10; ++i) want[10 + i] = ramp[i];
    for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(load_le16(sec + 2 * i), want[i]) << i;
    for (unsigned i = 0x208; i <= 0x20a; ++i) EXPECT_EQ(sec[i], 25) << i;
    EXPECT_EQ(sec[0x20b] & 0x11, 0x01);
    // Bounds.
    in[4] = 101;
    EXPECT_EQ(img_low_iso_set_chroma_noise_reduction(in), -1);
    EXPECT_TRUE(iavrig::has("Warning! img_low_iso_set_chroma_noise_reduction: chroma_adaptation 101 is out of bound"));
    in[4] = 100;
    store_le16(in + 2, 31);
    EXPECT_EQ(img_low_iso_set_chroma_noise_reduction(in), -1);
  });
}

// The video-input capture window: the 60 bytes as the model takes them;
// the extra words stay behind them.
TEST(ImgDspBodies, VinCaptureWindow) {
  iavrig::run({}, [] {
    start_layer();
    img_vin_set_ctrl_reg(0x1234);
    img_vin_set_width(1088, 1928);
    img_vin_set_capture_window(8, 4, 1927, 1083);
    img_vin_set_trigger(1, 5, 6);
    img_vin_set_trigger(2, 7, 8);  // no such trigger
    ASSERT_EQ(img_vin_set_vsync_timeout(0x11223344), 0);
    img_vin_set_mipi_sdphyctl(0xbeef);
    const uint32_t extra[4] = {1, 2, 3, 4};
    ASSERT_EQ(img_vin_set_extra_words(extra), 0);
    uint16_t sh, sv, eh, ev;
    img_vin_get_capture_window(&sh, &sv, &eh, &ev);
    EXPECT_EQ(sh, 8);
    EXPECT_EQ(ev, 1083);
    const size_t from = mark();
    ASSERT_GE(img_vin_send_capture_window(), 0);
    const auto b = body_of(0x2100, from);
    EXPECT_EQ(w16(b, 0), 0x1234u);
    EXPECT_EQ(w16(b, 6), 1088u);
    EXPECT_EQ(w16(b, 8), 1928u);
    EXPECT_EQ(w16(b, 26), 5u);
    EXPECT_EQ(w16(b, 28), 6u);
    EXPECT_EQ(w16(b, 34), 4u);     // start v
    EXPECT_EQ(w16(b, 36), 8u);     // start h
    EXPECT_EQ(w16(b, 38), 1083u);  // end v
    EXPECT_EQ(w16(b, 40), 1927u);  // end h
    EXPECT_EQ(w32(b, 44), 0x11223344u);
    EXPECT_EQ(w16(b, 58), 0xbeefu);
    for (unsigned i = 60; i < 124; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(load_le32(img_vin_get_extra_words() + 12), 4u);
  });
}

// The layer's start-up registers the video-input interface's operations:
// the sensor driver's programming of a readout (here the 1:1 calibration
// window, 2336 x 1756 at 128, 96 of the sensor's output) lands in the
// record, 0x2100 carries it, and the interface reads it back.
TEST(ImgDspBodies, VinOpsRegisteredAtStartUpFillTheCaptureWindow) {
  iavrig::run({}, [] {
    start_layer();
    vin_reset();
    ASSERT_EQ(vin_set_sync_width(0, 0xffff), 0);
    ASSERT_EQ(vin_set_sync_total(0xffff, 0xffff), 0);
    ASSERT_EQ(vin_set_capture_window(128, 96, 128 + 2336 - 1, 96 + 1756 - 1), 0);
    ASSERT_EQ(vin_set_frame_length(1962), 0);
    ASSERT_EQ(vin_set_min_active(2336 - 21, 1756 - 21), 0);
    const vin_trigger t{1, 1, 10, 20};
    ASSERT_EQ(vin_set_trigger0(&t), 0);
    const vin_trigger t1{0, 1, 0x4005, 30};  // start masked to 14 bits
    ASSERT_EQ(vin_set_trigger(1, &t1), 0);
    EXPECT_EQ(vin_set_trigger(2, &t1), -1);
    ASSERT_EQ(vin_set_blank(0x55), 0);
    ASSERT_EQ(vin_set_vsync_timeout(0xffff0000u), 0);
    const uint32_t phy[4] = {0xa, 0xb, 0xc, 0xd};
    ASSERT_EQ(vin_set_phy_words(phy), 0);
    ASSERT_EQ(vin_enable(), 0);
    const size_t from = mark();
    ASSERT_GE(img_vin_send_capture_window(), 0);
    const auto b = body_of(0x2100, from);
    EXPECT_EQ(w16(b, 0), 0x0007u);  // reset, then enabled
    EXPECT_EQ(w16(b, 6), 0xfffeu);  // vertical sync width - 1
    EXPECT_EQ(w16(b, 8), 0u);
    EXPECT_EQ(w16(b, 14), 0xfffeu);  // sync totals - 1
    EXPECT_EQ(w16(b, 16), 0xfffeu);
    EXPECT_EQ(w16(b, 18), 1756u - 22u);  // minimum active - 1
    EXPECT_EQ(w16(b, 20), 2336u - 22u);
    EXPECT_EQ(w16(b, 22), 0xc00au);  // trigger 0: enable, polarity, start
    EXPECT_EQ(w16(b, 24), 20u);
    EXPECT_EQ(w16(b, 26), 0x4005u);  // trigger 1: polarity, start
    EXPECT_EQ(w16(b, 28), 30u);
    EXPECT_EQ(w16(b, 34), 96u);    // start v
    EXPECT_EQ(w16(b, 36), 128u);   // start h
    EXPECT_EQ(w16(b, 38), 1851u);  // end v
    EXPECT_EQ(w16(b, 40), 2463u);  // end h
    EXPECT_EQ(w16(b, 42), 0x55u);
    EXPECT_EQ(w32(b, 44), 0xffff0000u);
    // Read back through the interface.
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(vin_get_capture_window(&x0, &y0, &x1, &y1), 0);
    EXPECT_EQ(x0, 128u);
    EXPECT_EQ(y0, 96u);
    EXPECT_EQ(x1, 2463u);
    EXPECT_EQ(y1, 1851u);
    EXPECT_EQ(vin_get_frame_length(), 1962u);
    uint32_t back[4] = {};
    ASSERT_EQ(vin_get_phy_words(back), 0);
    EXPECT_EQ(back[3], 0xdu);
    vin_status st{};
    ASSERT_EQ(vin_get_status(&st), 0);
    EXPECT_EQ(st.enabled, 1u);
    EXPECT_EQ(st.cap_x1, 2463u);
    ASSERT_EQ(vin_disable(), 0);
    EXPECT_EQ(img_vin_get_ctrl_reg(), 0x0001u);
  });
}

// Colour correction: refused without a register file and on a version
// mismatch; a normal 3D table waits for the tone curve, then the command
// carries the near-black input table, the 3D table and the tone curve's
// output table; a high-ISO table is only stored.
TEST(ImgDspBodies, ColourCorrectionRegisterThreeDAndToneCurve) {
  iavrig::run({}, [] {
    start_layer();
    img_dsp_cc_reset();
    void *areas[3], *raw[3];
    for (unsigned i = 0; i < 3; ++i)
      ASSERT_EQ(get_align_buf(&areas[i], &raw[i], 0x5000, 32, ALIGN_BUF_POOL_GENERAL), 0);
    uint8_t* reg = static_cast<uint8_t*>(areas[0]);
    uint8_t* file = static_cast<uint8_t*>(areas[1]);
    uint8_t* hiso = static_cast<uint8_t*>(areas[2]);
    const uint32_t kReg = dram_bus(reg), kFile = dram_bus(file), kHiso = dram_bus(hiso);
    ASSERT_TRUE(kReg && kFile && kHiso);
    for (uint32_t i = 0; i < IMG_DSP_CC_REG_SIZE; ++i) reg[i] = static_cast<uint8_t>(i * 13 + 1);
    store_le32(reg, 1), store_le32(reg + 4, 1), store_le32(reg + 8, IMG_DSP_CC_REG_SIZE);
    for (uint32_t i = 0; i < IMG_DSP_CC3D_SIZE; ++i) file[i] = hiso[i] = static_cast<uint8_t>(i * 5 + 3);
    store_le32(file, 1), store_le32(file + 4, 1), store_le32(file + 8, 0);
    store_le32(hiso, 1), store_le32(hiso + 4, 1), store_le32(hiso + 8, 1);
    uint32_t word = kFile;
    EXPECT_EQ(img_dsp_set_color_correction(&word), -1);
    EXPECT_TRUE(iavrig::has("Error! Please input color correction reg file first!"));
    uint32_t rw = kReg;
    ASSERT_EQ(img_dsp_set_color_correction_reg(&rw), 0);
    store_le32(file + 4, 2);
    EXPECT_EQ(img_dsp_set_color_correction(&word), -1);
    EXPECT_TRUE(
        iavrig::has("Error: Color correction reg file/3D file version mismatch! CC_reg ver 1.1 and CC_3D ver 1.2"));
    store_le32(file + 4, 1);
    size_t from = mark();
    EXPECT_EQ(img_dsp_set_color_correction(&word), 0);
    EXPECT_EQ(iav_wait_event_c(3, 200), 0);
    EXPECT_EQ(count_of(0x210c, from), 0u);  // no tone curve yet
    uint8_t tone[IMG_DSP_TONE_CURVE_SIZE] = {};
    for (unsigned i = 0; i < 256; ++i) {
      store_le16(tone + 2 * i, static_cast<uint16_t>(4 * i));
      store_le16(tone + 512 + 2 * i, static_cast<uint16_t>(1023 - 4 * i));
      store_le16(tone + 1024 + 2 * i, static_cast<uint16_t>(i));
    }
    from = mark();
    ASSERT_GE(img_dsp_set_tone_curve(tone), 0);
    const auto b = body_of(0x210c, from);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(w32(b, 4), 0x10000u);
    EXPECT_EQ(w32(b, 12), 0x10000u);
    EXPECT_EQ(w32(b, 24), 0u);  // output lookup in use
    const uint8_t* in = iavrig::at(w32(b, 16) | 0xc0000000u);
    const uint8_t* m = iavrig::at(w32(b, 20) | 0xc0000000u);
    const uint8_t* out = iavrig::at(w32(b, 28) | 0xc0000000u);
    ASSERT_TRUE(in && m && out);
    EXPECT_EQ(memcmp(in, reg + 0x3f80, 0x900), 0);
    EXPECT_EQ(memcmp(m, file + 0x80, 0x4000), 0);
    for (unsigned i : {0u, 1u, 100u, 255u})
      EXPECT_EQ(load_le32(out + 4 * i), 4 * i + ((1023 - 4 * i) << 10) + (i << 20)) << i;
    // The high-ISO table is stored, nothing sent.
    word = kHiso;
    from = mark();
    EXPECT_EQ(img_dsp_set_color_correction(&word), 0);
    EXPECT_EQ(iav_wait_event_c(3, 200), 0);
    EXPECT_EQ(count_of(0x210c, from), 0u);
    ASSERT_NE(img_dsp_high_iso_cc3d(), nullptr);
    EXPECT_EQ(memcmp(img_dsp_high_iso_cc3d(), hiso, IMG_DSP_CC3D_SIZE), 0);
    // A register file 1.2 after both: the two warnings, and it is taken.
    store_le32(reg + 4, 2);
    iavrig::take();
    EXPECT_EQ(img_dsp_set_color_correction_reg(&rw), 0);
    EXPECT_TRUE(iavrig::has("Current CC_3D version is 1.1"));
    EXPECT_TRUE(iavrig::has("Current HISO CC_3D version is 1.1"));
  });
}

TEST(ImgDspBodies, ThreeDTableFromACurveKeepsTheTopBits) {
  std::vector<uint16_t> curve(257);
  for (unsigned i = 0; i < 257; ++i) curve[i] = static_cast<uint16_t>(i * 4 > 1023 ? 1023 : i * 4);
  uint16_t node[16];
  for (unsigned i = 0; i < 16; ++i) node[i] = static_cast<uint16_t>(i * 1000 + 32);
  std::vector<uint32_t> t(4096, 0xc0000000u);
  t[1] = 0x40000000u;
  img_dsp_cc3d_from_curve(t.data(), curve.data(), node);
  // node 0 = 32: entry 0 + (4 * 32 + 32) >> 6 = 2; node 1 = 1032: entry 16
  // (64) + (4 * 8 + 32) >> 6 = 65.
  EXPECT_EQ(t[0], 0xc0000000u | 2u | (2u << 10) | (2u << 20));
  EXPECT_EQ(t[1], 0x40000000u | 2u | (2u << 10) | (65u << 20));
  EXPECT_EQ(t[256 + 16], 0xc0000000u | 65u | (65u << 10) | (2u << 20));
}

// idsp_config as the start-up lays it out: refused before, then its table
// pointers, start values and its own address.
TEST(ImgDspBodies, IdspConfigLayout) {
  iavrig::run({}, [] {
    img_dsp_reset();
    uint32_t addr = 0x1234;
    EXPECT_EQ(img_low_iso_get_config(&addr), -1);
    EXPECT_EQ(addr, 0x1234u);
    EXPECT_TRUE(iavrig::has("Error: Start low ISO before init IMGDSP library!"));
    start_layer();
    ASSERT_EQ(img_low_iso_get_config(&addr), 0);
    const uint8_t* c = iavrig::at(addr);
    ASSERT_EQ(c, img_dsp_shared.idsp_config);
    EXPECT_EQ(c[6], 0xff);
    EXPECT_EQ(c[7], 0xff);
    EXPECT_EQ(load_le32(c + 184), addr);
    EXPECT_EQ(load_le32(c + 72), 0x2132u);
    EXPECT_EQ(load_le32(c + 80), 8u);
    EXPECT_EQ(c[72 + 15], 0);
    EXPECT_EQ(load_le32(c + 104 + 8), 10u);
    EXPECT_EQ(c[104 + 15], 16);
    EXPECT_EQ(load_le16(c + 72 + 22), 0xf000u);
    // Every table address is in DRAM; alpha_A entries are 32, the median
    // table of pass A all ones.
    for (unsigned slot = 0; slot < 12; ++slot) EXPECT_NE(iavrig::at(load_le32(c + 24 + 4 * slot)), nullptr) << slot;
    const uint8_t* alpha = iavrig::at(load_le32(c + 24 + 4 * 9));
    EXPECT_EQ(alpha[0], 32);
    EXPECT_EQ(alpha[4 * 127], 32);
    EXPECT_EQ(iavrig::at(load_le32(c + 24 + 4 * 4))[47], 0xff);
    img_low_iso_set_debug_mode(3);
    EXPECT_EQ(c[5], 3);
  });
}

// ---- command gate ---------------------------------------------------------------

struct FakeDsp {
  uint8_t mode = 0;
  uint32_t collecting = 0;
  std::vector<uint16_t> sent;
} g_fake;

int fake_send(uint16_t code, const void*, const void*) {
  g_fake.sent.push_back(code);
  return 0;
}
uint8_t fake_mode() { return g_fake.mode; }
uint32_t fake_collecting() { return g_fake.collecting; }
void fake_chip(uint8_t out[2]) { out[0] = 3, out[1] = 1; }
uint16_t fake_enc_state() { return 0; }
uint32_t fake_create(uint32_t, uint32_t) { return 0; }
int fake_purpose(uint8_t, uint32_t) { return 0; }
uint32_t fake_zero(uint32_t) { return 0; }
int fake_rgb2yuv(const void*) { return 0; }
int fake_stat(uint32_t*, uint32_t*) { return -1; }
const img_dsp_port kFake = {fake_send, fake_mode, fake_collecting, fake_chip, fake_enc_state, fake_create, fake_purpose,
                            fake_zero, fake_zero, fake_rgb2yuv,    nullptr,   nullptr,        fake_stat};

TEST(ImgDspGate, SentOrRefusedByModeAndCollection) {
  iavrig::run({}, [] {
    img_dsp_reset();
    img_dsp_set_port(&kFake);
    img_dsp_init();
    alignas(4) static const uint8_t body[128] = {};
    // G, 1 (G11), D (GD), E, 0 (E0), N (none), V (G and mode 4).
    struct Plain {
      uint16_t code;
      int (*op)(const void*);
      char gate;
    };
    const Plain plains[] = {
        {0x2101, img_dsp_set_amplifier_linearization, 'G'},
        {0x2102, img_dsp_set_pixel_shuffle, 'G'},
        {0x2103, img_dsp_set_black_level_correction, 'G'},
        {0x2104, img_dsp_set_black_level_state_table, 'G'},
        {0x2105, img_dsp_set_black_level_detection_window, 'G'},
        {0x2106, img_dsp_set_fpn_correction, 'G'},
        {0x2109, img_dsp_set_local_exposure_cmd, 'G'},
        {0x210a, img_dsp_set_demosaic_filter, 'G'},
        {0x210b, img_dsp_set_rgb_noise_filter, 'G'},
        {0x210c, img_dsp_set_color_correction_cmd, 'G'},
        {0x210e, img_dsp_set_chroma_scale_cmd, 'G'},
        {0x210f, img_dsp_set_luma_sharpening, 'G'},
        {0x2112, img_dsp_set_aaa_pseudo_y, 'G'},
        {0x2113, img_dsp_set_aaa_histogram, 'G'},
        {0x2114, img_dsp_set_raw_compression, 'G'},
        {0x2115, img_dsp_set_raw_decompression, 'G'},
        {0x2116, img_dsp_set_rolling_shutter_compensation, 'G'},
        {0x2117, img_dsp_set_zoom_factor, 'G'},
        {0x211b, img_dsp_set_anti_aliasing_cmd, 'G'},
        {0x211c, img_dsp_set_fpn_calibration, 'G'},
        {0x211d, img_dsp_set_black_level_global_offset_cmd, 'G'},
        {0x211e, img_dsp_set_rgb_directional_noise_filter, 'G'},
        {0x211f, img_dsp_set_hdr_mixer, 'G'},
        {0x2120, img_dsp_set_luma_sharpening_linearization, 'G'},
        {0x2121, img_dsp_set_luma_sharpening_fir, 'G'},
        {0x2122, img_dsp_set_luma_sharpening_low_noise_luma, 'G'},
        {0x2123, img_dsp_set_luma_sharpening_tone_control, 'G'},
        {0x200a, img_dsp_set_bad_pixel_correction_cmd, 'G'},
        {0xff06, img_dsp_set_bad_pixel_mask_cropping, 'G'},
        {0x2003, img_dsp_set_vignette_compensation, 'G'},
        {0x2002, img_dsp_set_rgb_gain_cmd, 'G'},
        {0x2006, img_dsp_set_rgb_to_rgb, 'G'},
        {0x200c, img_dsp_set_cfa_leakage_filter_cmd, 'G'},
        {0x2107, img_dsp_set_cfa_noise_filter_cmd, 'G'},
        {0x2108, img_dsp_set_digital_gain_saturation_cmd, 'G'},
        {0x210d, img_dsp_set_chroma_median_filter_cmd, 'G'},
        {0xf004, img_dsp_set_luma_direction_filter, 'G'},
        {0xf005, img_dsp_set_luma_sharpness, 'G'},
        {0x200d, img_dsp_set_mctf_mv_stabilizer, '1'},
        {0x2010, img_dsp_set_mctf_gmv, 'G'},
        {0x2011, img_dsp_set_dis, 'G'},
        {0x2118, img_dsp_set_aaa_statistics_debug3, 'G'},
        {0x200e, img_dsp_set_slow_shutter_upsampling, 'D'},
        {0xff09, img_dsp_update_idsp_config, 'E'},
        {0x2126, img_dsp_set_alpha_channel, 'E'},
        {0x2127, img_dsp_modify_frame_buffer, '0'},
        {0x2128, img_dsp_set_act_win_center, '0'},
        {0x2129, img_dsp_set_warp_control, 'G'},
        {0x2130, img_dsp_set_sharpen_edge_ctrl, '0'},
        {0x2131, img_dsp_set_sharpen_blend_ctrl, '0'},
        {0x2132, img_dsp_set_sharpen_level_ctrl, '0'},
        {0x2133, img_dsp_set_sharpen_misc_ctrl, '0'},
        {0x2134, img_dsp_set_aaa_early_wb_gain, '0'},
        {0x2001, img_dsp_set_sensor_input, 'N'},
        {0xff00, img_dsp_debug_0, 'N'},
        {0xff01, img_dsp_debug_1, 'N'},
        {0xff07, img_dsp_debug_1_dump, 'N'},
        {0xff08, img_dsp_debug_1_param, 'N'},
        {0xff03, img_dsp_special, 'N'},
    };
    // The setters with logic of their own in front of the gate.
    struct Setter {
      const char* name;
      uint16_t code;
      int (*op)();
      char gate;
    };
    const Setter setters[] = {
        {"noise filter", 0x2009, [] { return img_dsp_set_noise_filter(0x1ffff); }, 'G'},
        {"luma sharpen strength", 0x2005, [] { return img_dsp_set_luma_sharpen_strength(5); }, 'G'},
        {"main resampler", 0xf006, [] { return img_dsp_set_main_resampler_bandwidth(20, 0); }, 'G'},
        {"cfa resampler", 0xf007, [] { return img_dsp_set_cfa_resampler_bandwidth(20); }, 'G'},
        {"fast aaa capture", 0x3002, [] { return img_dsp_set_fast_aaa_capture(64, 48); }, 'G'},
        {"vout switch in eis", 0x100c, [] { return img_dsp_vout_switch_in_eis(1); }, 'D'},
        {"vin capture window", 0x2100, [] { return img_vin_send_capture_window(); }, 'V'},
        {"static black level", 0x211d,
         [] {
           const int16_t l[4] = {};
           return img_dsp_set_static_black_level(l);
         },
         'G'},
        {"video mctf simple", 0x200d,
         [] {
           const uint8_t in[7] = {1, 10, 2, 20, 1, 1, 1};
           return img_dsp_set_video_mctf_simple(in);
         },
         '1'},
    };
    auto open = [](char gate, uint8_t mode, uint32_t coll) {
      const bool m058 = mode == 0 || mode == 5 || mode == 8;
      switch (gate) {
        case 'G': return m058 || coll;
        case '1': return m058 || coll || mode == 11;
        case 'D': return m058;
        case 'E': return mode == 0 || coll;
        case '0': return mode == 0;
        case 'V': return m058 || coll || mode == 4;
        default: return true;
      }
    };
    auto check = [&](const char* name, uint16_t code, char gate, const std::function<int()>& op) {
      for (uint8_t mode : {0, 1, 4, 5, 8, 11})
        for (uint32_t coll : {0u, 1u}) {
          g_fake.mode = mode;
          g_fake.collecting = coll;
          g_fake.sent.clear();
          const int r = op();
          const bool want = open(gate, mode, coll);
          EXPECT_EQ(r >= 0, want) << name << std::hex << " 0x" << code << std::dec << " mode " << int(mode)
                                  << " collecting " << coll;
          EXPECT_EQ(g_fake.sent, want ? std::vector<uint16_t>{code} : std::vector<uint16_t>{})
              << name << std::hex << " 0x" << code << std::dec << " mode " << int(mode) << " collecting " << coll;
        }
    };
    for (const Plain& p : plains) check("plain", p.code, p.gate, [&] { return p.op(body); });
    for (const Setter& s : setters) check(s.name, s.code, s.gate, s.op);
    img_dsp_set_port(nullptr);
  });
}

TEST(ImgDspGate, RangeChecks) {
  iavrig::run({}, [] {
    img_dsp_reset();
    img_dsp_set_port(&kFake);
    g_fake.mode = 0;
    g_fake.collecting = 0;
    img_dsp_init();
    g_fake.sent.clear();
    EXPECT_EQ(img_dsp_set_main_resampler_bandwidth(21, 0), -1);
    EXPECT_TRUE(iavrig::has("Legal value is 0 - 20"));
    EXPECT_EQ(img_dsp_set_main_resampler_bandwidth(20, 20), 0);
    EXPECT_EQ(img_dsp_set_cfa_resampler_bandwidth(21), -1);
    EXPECT_EQ(img_dsp_set_noise_filter(0x20000), -1);
    EXPECT_EQ(img_dsp_set_luma_sharpen_strength(6), -1);
    EXPECT_EQ(img_dsp_set_luma_sharpen_strength(5), 0);
    uint8_t alpha[20] = {};
    store_le16(alpha + 8, 48);  // luma pitch 48
    EXPECT_EQ(img_dsp_set_alpha_channel(alpha), -1);
    store_le16(alpha + 8, 64);
    EXPECT_EQ(img_dsp_set_alpha_channel(alpha), 0);
    EXPECT_EQ(img_dsp_set_3d_noise_reduction(nullptr), -1);
    EXPECT_TRUE(iavrig::has("Error: VIREO not support API img_dsp_set_3d_noise_reduction"));
    const std::vector<uint16_t> want = {0xf006, 0x2005, 0x2126};
    EXPECT_EQ(g_fake.sent, want);
    img_dsp_set_port(nullptr);
  });
}

// The gate on the DSP model itself: booted in encode mode the plain
// commands reach its log; booted in decode mode every one is refused and
// the log takes none of them.
TEST(ImgDspGate, DecodeModeRefusesEveryPlainCommandOnTheModel) {
  struct Setter {
    const char* name;
    uint16_t code;
    int (*op)();
  };
  alignas(4) static const uint8_t body[128] = {};
  const Setter setters[] = {
      {"black level correction", 0x2103, [] { return img_dsp_set_black_level_correction(body); }},
      {"rgb gain cmd", 0x2002, [] { return img_dsp_set_rgb_gain_cmd(body); }},
      {"cfa leakage filter cmd", 0x200c, [] { return img_dsp_set_cfa_leakage_filter_cmd(body); }},
      {"mctf mv stabilizer", 0x200d, [] { return img_dsp_set_mctf_mv_stabilizer(body); }},
      {"slow shutter", 0x200e, [] { return img_dsp_set_slow_shutter_upsampling(body); }},
      {"act win center", 0x2128, [] { return img_dsp_set_act_win_center(body); }},
      {"chroma median filter cmd", 0x210d, [] { return img_dsp_set_chroma_median_filter_cmd(body); }},
  };
  for (uint32_t mode : {ENCODE_MODE, DECODE_MODE}) {
    iavrig::run({}, [&] {
      ASSERT_EQ(dsp_boot(mode), 0);
      ASSERT_EQ(iav_wait_event_c(2, 200), 0);
      ASSERT_EQ(iav_buf_pool_init(0x100000), 0);
      img_dsp_reset();
      iav_img_dsp_link();
      img_dsp_init();
      ASSERT_EQ(iav_get_dsp_mode(), mode);
      for (const Setter& st : setters) {
        const size_t from = mark();
        const int r = st.op();
        EXPECT_EQ(iav_wait_event_c(3, 200), 0);
        EXPECT_EQ(r >= 0, mode == ENCODE_MODE) << st.name << " mode " << mode;
        EXPECT_EQ(count_of(st.code, from), mode == ENCODE_MODE ? 1u : 0u) << st.name << " mode " << mode;
      }
    });
  }
}

// ---- statistics --------------------------------------------------------------------

uint32_t g_rgb_at, g_cfa_at;
int test_stat(uint32_t* rgb, uint32_t* cfa) {
  *rgb = g_rgb_at;
  *cfa = g_cfa_at;
  return 0;
}
img_dsp_port g_stat_port;

// The layer on the model with the newest statistics addresses given by the
// test (blocks it places in the objects' rings).
void start_stat_layer() {
  start_layer();
  g_stat_port = *iav_img_dsp_port();
  g_stat_port.stat_addr = test_stat;
  img_dsp_set_port(&g_stat_port);
}

TEST(ImgDspStat, TileSetUpsEnableAndLimits) {
  iavrig::run({}, [] {
    start_stat_layer();
    // The start-up AE grid is 12 x 8, the most the fetch takes.
    EXPECT_EQ(load_le16(img_dsp_state.aaa_setup_body + 40), 12u);
    EXPECT_EQ(load_le16(img_dsp_state.aaa_setup_body + 42), 8u);
    EXPECT_EQ(img_dsp_state.ae_tile_count, 96u);
    EXPECT_EQ(img_dsp_enable_aaa_sc(1), -1);  // no tile set-up yet
    uint8_t ae[16] = {};
    store_le16(ae, 12);
    store_le16(ae + 2, 9);
    store_le16(ae + 14, 15000);
    EXPECT_EQ(img_dsp_set_ae_tile_config(ae), -1);
    store_le16(ae + 2, 8);
    EXPECT_EQ(img_dsp_set_ae_tile_config(ae), 0);
    EXPECT_EQ(img_dsp_state.ae_tile_count, 96u);
    const size_t from = mark();
    ASSERT_GE(img_dsp_enable_aaa_sc(1), 0);
    auto b = body_of(0x2004, from);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(w16(b, 40), 12u);
    EXPECT_EQ(w16(b, 42), 8u);
    EXPECT_EQ(w16(b, 70), 15000u + 512u);  // near-black raises the limit
    EXPECT_EQ(w32(b, 4), get_bitbuffer_base(img_dsp_state.rgb_stat_obj) & 0x1fffffffu);
    EXPECT_EQ(w32(b, 12), get_bitbuffer_base(img_dsp_state.cfa_stat_obj) & 0x1fffffffu);
    EXPECT_EQ(img_dsp_enable_aaa_sc(1), 0);
    EXPECT_TRUE(iavrig::has("WARNING!! The aaa sc is already enabled"));
    // A CFA object of 0x2000 bytes is refused by every set-up.
    uint8_t s[32] = {};
    store_le16(s, 4);
    store_le16(s + 2, 4);
    const uint32_t rgb = img_dsp_state.rgb_stat_obj;
    store_le32(s + 24, rgb), store_le32(s + 28, rgb);
    EXPECT_EQ(img_dsp_set_awb_tiles(s), -1);
    store_le32(s + 16, rgb), store_le32(s + 20, rgb);
    EXPECT_EQ(img_dsp_set_ae_tiles(s), -1);
    EXPECT_EQ(img_dsp_set_af_tiles(s), -1);
  });
}

// Fills n bytes from p with a pattern of seed.
void fill(uint8_t* p, unsigned n, unsigned seed) {
  for (unsigned i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + seed);
}

// The counts in the RGB header are the DSP's: each part is copied as far
// as its room in the copy, the source read packed, never past the block;
// the copies are not written past their ends.
TEST(ImgDspStat, FetchClampsTheDspsCountsAndStaysInTheRing) {
  struct Case {
    uint8_t counts[6];  // AWB, AE, AF columns and rows
    unsigned awb, ae, af;
    const char* log;
  };
  const Case cases[] = {
      {{40, 40, 12, 8, 8, 5}, 1024, 96, 40, "ERROR:incorrect awb tile number:1600"},
      {{32, 32, 255, 255, 8, 5}, 1024, 96, 40, "ERROR:incorrect ae tile number:65025"},
      {{32, 32, 12, 8, 255, 255}, 1024, 96, 40, "ERROR:incorrect af tile number:65025"},
      {{255, 255, 255, 255, 255, 255}, 1024, 96, 40, "ERROR:incorrect af tile number:65025"},
      {{4, 2, 3, 1, 2, 2}, 8, 3, 4, nullptr},
      {{0, 0, 0, 0, 0, 0}, 0, 0, 0, nullptr},
  };
  iavrig::run({}, [&] {
    start_stat_layer();
    const uint32_t rbase = get_bitbuffer_base(img_dsp_state.rgb_stat_obj);
    const uint32_t cbase = get_bitbuffer_base(img_dsp_state.cfa_stat_obj);
    uint8_t* rgb = iavrig::at(rbase + IMG_DSP_RGB_STAT_SIZE);
    uint8_t* cfa = iavrig::at(cbase + IMG_DSP_CFA_STAT_SIZE);
    fill(rgb, IMG_DSP_RGB_STAT_SIZE, 1);
    fill(cfa, IMG_DSP_CFA_STAT_SIZE, 2);
    g_rgb_at = rbase + IMG_DSP_RGB_STAT_SIZE;
    g_cfa_at = cbase + IMG_DSP_CFA_STAT_SIZE;
    img_dsp_misc_state.near_black_enable = 0;
    const unsigned kGuard = 64;
    for (const Case& c : cases) {
      memcpy(rgb + 0x2e, c.counts, 6);
      clean_d_cache(rbase, IMG_DSP_RGB_STAT_BITS);
      clean_d_cache(cbase, IMG_DSP_CFA_STAT_BITS);
      std::vector<uint8_t> ro(IMG_STAT_RGB_COPY + kGuard, 0xa5), co(IMG_STAT_CFA_COPY + kGuard, 0xa5);
      iavrig::take();
      ASSERT_EQ(img_aaa_stat_setup(ro.data(), co.data()), 0);
      if (c.log) {
        EXPECT_TRUE(iavrig::has(c.log)) << c.log;
      }
      const std::string id = std::to_string(c.counts[0]) + "x" + std::to_string(c.counts[1]);
      EXPECT_EQ(memcmp(ro.data(), rgb, 128), 0) << id;
      EXPECT_EQ(memcmp(ro.data() + IMG_STAT_RGB_AF, rgb + 128, 6 * c.af), 0) << id;
      EXPECT_EQ(memcmp(ro.data() + IMG_STAT_RGB_AE, rgb + 128 + 6 * c.af, 2 * c.ae), 0) << id;
      EXPECT_EQ(memcmp(ro.data() + IMG_STAT_RGB_HIST, rgb + 128 + 6 * c.af + 2 * c.ae, 1024), 0) << id;
      const unsigned awb_end = 128 + 10 * c.awb, ae_end = awb_end + 6 * c.ae, af_end = ae_end + 6 * c.af;
      EXPECT_EQ(memcmp(co.data(), cfa, 128), 0) << id;
      EXPECT_EQ(memcmp(co.data() + IMG_STAT_CFA_AWB, cfa + 128, 10 * c.awb), 0) << id;
      EXPECT_EQ(memcmp(co.data() + IMG_STAT_CFA_AE, cfa + awb_end, 6 * c.ae), 0) << id;
      EXPECT_EQ(memcmp(co.data() + IMG_STAT_CFA_AF, cfa + ae_end, 6 * c.af), 0) << id;
      EXPECT_EQ(memcmp(co.data() + IMG_STAT_CFA_HIST, cfa + af_end, 1024), 0) << id;
      // Past each part's own count the copy is as it was; past the copy's
      // end nothing is written.
      if (c.af < 40) {
        EXPECT_EQ(ro[IMG_STAT_RGB_AF + 6 * c.af], 0xa5) << id;
      }
      if (c.ae < 96) {
        EXPECT_EQ(co[IMG_STAT_CFA_AE + 6 * c.ae], 0xa5) << id;
      }
      for (unsigned i = 0; i < kGuard; ++i) {
        ASSERT_EQ(ro[IMG_STAT_RGB_COPY + i], 0xa5) << id << " " << i;
        ASSERT_EQ(co[IMG_STAT_CFA_COPY + i], 0xa5) << id << " " << i;
      }
      EXPECT_EQ(img_dsp_newest_cfa_stat(), co.data());
    }
    // A block that would run past the object's end is not read.
    std::vector<uint8_t> ro(IMG_STAT_RGB_COPY, 0), co(IMG_STAT_CFA_COPY, 0);
    g_cfa_at = cbase + IMG_DSP_CFA_STAT_BITS - 100;
    EXPECT_EQ(img_dsp_get_aaa_statistics(ro.data(), co.data()), -1);
    g_cfa_at = cbase + IMG_DSP_CFA_STAT_SIZE;
    g_rgb_at = rbase + IMG_DSP_RGB_STAT_BITS - 100;
    EXPECT_EQ(img_dsp_get_aaa_statistics(ro.data(), co.data()), -1);
    g_rgb_at = rbase + IMG_DSP_RGB_STAT_SIZE;
    g_cfa_at = 0xc0000000u;
    EXPECT_EQ(img_dsp_get_aaa_statistics(ro.data(), co.data()), -1);
  });
}

TEST(ImgDspStat, PedestalCorrectionRemoves512AndFloorsAtZero) {
  img_dsp_reset();
  img_dsp_misc_state.near_black_enable = 1;
  for (int16_t& o : img_dsp_misc_state.near_black_offset) o = -512;
  std::vector<uint8_t> c(IMG_STAT_CFA_COPY, 0);
  const uint8_t counts[6] = {2, 1, 2, 1, 1, 1};
  memcpy(c.data() + 0x2e, counts, 6);
  // A 4 x 4 pixel tile summed with shift 2 (WB, whose sums are of the four
  // pixels of a Bayer cell: one more shift of 2), shift 4 for exposure and
  // focus: 512 a pixel in each.
  const uint16_t hdr[][2] = {{8, 4},    {10, 4},   {12, 2},   {0x16, 4}, {0x18, 4},
                             {0x1c, 4}, {0x26, 4}, {0x28, 4}, {0x2c, 4}};
  for (auto& h : hdr) store_le16(c.data() + h[0], h[1]);
  store_le16(c.data() + IMG_STAT_CFA_AWB, 1000);
  store_le16(c.data() + IMG_STAT_CFA_AWB + 2, 512);
  store_le16(c.data() + IMG_STAT_CFA_AWB + 4, 300);
  store_le16(c.data() + IMG_STAT_CFA_AWB + 6, 999);  // not a sum
  store_le16(c.data() + IMG_STAT_CFA_AWB + 10, 513);
  store_le16(c.data() + IMG_STAT_CFA_AE, 2000);
  store_le16(c.data() + IMG_STAT_CFA_AE + 6, 100);
  store_le16(c.data() + IMG_STAT_CFA_AF, 600);
  for (unsigned i = 0; i < 64; ++i) store_le32(c.data() + IMG_STAT_CFA_HIST + 4 * i, i + 1);
  img_dsp_stat_pedestal_correction(c.data());
  EXPECT_EQ(load_le16(c.data() + IMG_STAT_CFA_AWB), 488u);
  EXPECT_EQ(load_le16(c.data() + IMG_STAT_CFA_AWB + 2), 0u);
  EXPECT_EQ(load_le16(c.data() + IMG_STAT_CFA_AWB + 4), 0u);
  EXPECT_EQ(load_le16(c.data() + IMG_STAT_CFA_AWB + 6), 999u);
  EXPECT_EQ(load_le16(c.data() + IMG_STAT_CFA_AWB + 10), 1u);
  EXPECT_EQ(load_le16(c.data() + IMG_STAT_CFA_AE), 1488u);
  EXPECT_EQ(load_le16(c.data() + IMG_STAT_CFA_AE + 6), 0u);
  EXPECT_EQ(load_le16(c.data() + IMG_STAT_CFA_AF), 88u);
  EXPECT_EQ(load_le32(c.data() + IMG_STAT_CFA_HIST), 3u);
  EXPECT_EQ(load_le32(c.data() + IMG_STAT_CFA_HIST + 4 * 61), 63u + 1u);
  EXPECT_EQ(load_le32(c.data() + IMG_STAT_CFA_HIST + 4 * 62), 0u);
}

// The still merge with the current block the last of the ring: slices 1-3
// come from the ring's start.
TEST(ImgDspStat, StillMergeWrapsToTheRingStart) {
  iavrig::run({}, [] {
    start_stat_layer();
    const uint32_t cbase = get_bitbuffer_base(img_dsp_state.cfa_stat_obj);
    for (unsigned b = 0; b < 4; ++b) {
      uint8_t* blk = iavrig::at(cbase + b * IMG_DSP_CFA_STAT_SIZE);
      memset(blk, 0, IMG_DSP_CFA_STAT_SIZE);
      blk[0x2e] = 8, blk[0x2f] = 32, blk[0x30] = 3, blk[0x31] = 8;
      for (unsigned t = 0; t < 256; ++t) store_le16(blk + 0x80 + 10 * t, static_cast<uint16_t>(b * 1000 + t));
      for (unsigned t = 0; t < 24; ++t) store_le16(blk + 0xa80 + 6 * t, static_cast<uint16_t>(b * 100 + t));
    }
    clean_d_cache(cbase, IMG_DSP_CFA_STAT_BITS);
    g_cfa_at = cbase + 3 * IMG_DSP_CFA_STAT_SIZE;
    g_rgb_at = get_bitbuffer_base(img_dsp_state.rgb_stat_obj);
    img_dsp_misc_state.near_black_enable = 0;
    std::vector<uint8_t> out(IMG_DSP_CFA_STAT_SIZE, 0xee);
    ASSERT_EQ(img_dsp_get_still_cfa_stat(out.data()), 0);
    EXPECT_EQ(out[0x2e], 32);
    EXPECT_EQ(out[0x30], 12);
    for (unsigned slice = 0; slice < 4; ++slice) {
      const unsigned blk = (3 + slice) % 4;
      for (unsigned r : {0u, 17u, 31u})
        for (unsigned c : {0u, 7u})
          EXPECT_EQ(load_le16(out.data() + 0x80 + 10 * (r * 32 + 8 * slice + c)), blk * 1000 + r * 8 + c)
              << slice << " " << r << " " << c;
      for (unsigned r : {0u, 7u})
        for (unsigned c : {0u, 2u})
          EXPECT_EQ(load_le16(out.data() + 0x2880 + 6 * (r * 12 + 3 * slice + c)), blk * 100 + r * 3 + c);
    }
    EXPECT_EQ(out[IMG_DSP_CFA_STAT_SIZE - 1], 0);
    EXPECT_EQ(img_dsp_merge_still_cfa_stat(nullptr), -1);
    EXPECT_TRUE(iavrig::has("Input still CFA memory address == NULL"));
  });
}

// The statistics set up through the sensor-image component: the
// information record (0x1084) gives the three tile set-ups and the default
// AF filters; a focus configuration (0x108a) changes the AF grid and the
// filter mode; the enables (0x1080) switch collection on with all of it.
TEST(ImgDspStat, SetUpThroughTheSensorImageComponent) {
  iavrig::run({}, [] {
    start_stat_layer();
    img_sensor_reset();
    ASSERT_EQ(img_sensor_init(), 0);
    uint8_t info[IS2_STAT_INFO_SIZE];
    ASSERT_EQ(img_sensor_cmd(IS2_GET_AAA_STAT_INFO, 0, mw_arg_of(info)), 0);
    size_t from = mark();
    ASSERT_EQ(img_sensor_cmd(IS2_SET_AAA_STAT_INFO, 0, mw_arg_of(info)), 0);
    const auto f1 = body_of(0x2110, from), f2 = body_of(0x2111, from);
    EXPECT_EQ(w16(f1, 4), 200u);
    EXPECT_EQ(static_cast<int16_t>(w16(f1, 12)), -55);
    EXPECT_EQ(w16(f1, 18), 6u);
    EXPECT_EQ(w16(f1, 36), 168u);
    EXPECT_EQ(f2[1], 1);
    EXPECT_EQ(static_cast<int16_t>(w16(f2, 8)), -235);
    EXPECT_EQ(w16(f2, 38), 132u);
    EXPECT_EQ(img_dsp_state.awb_tile_count, 1024u);
    EXPECT_EQ(img_dsp_state.ae_tile_count, 96u);
    EXPECT_EQ(img_dsp_state.af_tile_count, 40u);
    uint8_t af[IS2_AF_TILE_SIZE];
    ASSERT_EQ(img_sensor_cmd(IS2_GET_AF_TILE_CONFIG, 0, mw_arg_of(af)), 0);
    store_le16(af + 8, 4);   // columns
    store_le16(af + 10, 2);  // rows
    af[18] = 1;
    from = mark();
    ASSERT_EQ(img_sensor_cmd(IS2_SET_AF_TILE_CONFIG, 0, mw_arg_of(af)), 0);
    EXPECT_EQ(body_of(0x2110, from)[0], 1);
    EXPECT_EQ(img_dsp_state.af_tile_count, 8u);
    // AE 12 x 9 through 0x1086 is refused by the layer.
    uint8_t ae[16];
    ASSERT_EQ(img_sensor_cmd(IS2_GET_AE_TILE_CONFIG, 0, mw_arg_of(ae)), 0);
    store_le16(ae + 2, 9);
    EXPECT_EQ(img_sensor_cmd(IS2_SET_AE_TILE_CONFIG, 0, mw_arg_of(ae)), -1);
    // AWB 16 x 8 through 0x1088; 33 columns are refused.
    uint8_t awb[24];
    ASSERT_EQ(img_sensor_cmd(IS2_GET_AWB_TILE_CONFIG, 0, mw_arg_of(awb)), 0);
    store_le16(awb, 33);
    EXPECT_EQ(img_sensor_cmd(IS2_SET_AWB_TILE_CONFIG, 0, mw_arg_of(awb)), -1);
    store_le16(awb, 16);
    store_le16(awb + 2, 8);
    ASSERT_EQ(img_sensor_cmd(IS2_SET_AWB_TILE_CONFIG, 0, mw_arg_of(awb)), 0);
    EXPECT_EQ(img_dsp_state.awb_tile_count, 128u);
    const uint32_t on[3] = {1, 1, 1};
    from = mark();
    ASSERT_GE(img_sensor_cmd(IS2_SET_AAA_ENABLE, 0, mw_arg_of(on)), 0);
    const auto b = body_of(0x2004, from);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(w16(b, 20), 16u);   // AWB columns
    EXPECT_EQ(w16(b, 22), 8u);    // AWB rows
    EXPECT_EQ(w16(b, 28), 128u);  // AWB tile width
    EXPECT_EQ(w16(b, 36), 612u);  // AWB minimum 100 raised by near-black
    EXPECT_EQ(w16(b, 42), 8u);    // AE rows
    EXPECT_EQ(w16(b, 52), 4u);    // AF columns
    EXPECT_EQ(w16(b, 54), 2u);    // AF rows
    // A frame's blocks of that grid, placed in the rings, fetched through
    // 0x1082: each part where the copy keeps it, the white-balance sums
    // less the near-black pedestal (512 a pixel of a 4 x 4 tile).
    const uint32_t rbase = get_bitbuffer_base(img_dsp_state.rgb_stat_obj);
    const uint32_t cbase = get_bitbuffer_base(img_dsp_state.cfa_stat_obj);
    uint8_t* rgb = iavrig::at(rbase);
    uint8_t* cfa = iavrig::at(cbase);
    fill(rgb, IMG_DSP_RGB_STAT_SIZE, 3);
    fill(cfa, IMG_DSP_CFA_STAT_SIZE, 4);
    const uint8_t counts[6] = {16, 8, 12, 8, 4, 2};
    memcpy(rgb + 0x2e, counts, 6);
    memcpy(cfa + 0x2e, counts, 6);
    const uint16_t hdr[][2] = {{8, 4},    {10, 4},   {12, 2},   {0x16, 4}, {0x18, 4},
                               {0x1c, 4}, {0x26, 4}, {0x28, 4}, {0x2c, 4}};
    for (auto& h : hdr) store_le16(cfa + h[0], h[1]);
    store_le16(cfa + 128, 1000);                // tile 0 red
    store_le16(cfa + 128 + 10 * 127 + 4, 600);  // tile 127 blue
    clean_d_cache(rbase, IMG_DSP_RGB_STAT_BITS);
    clean_d_cache(cbase, IMG_DSP_CFA_STAT_BITS);
    g_rgb_at = rbase;
    g_cfa_at = cbase;
    std::vector<uint8_t> ro(IMG_STAT_RGB_COPY, 0), co(IMG_STAT_CFA_COPY, 0);
    ASSERT_EQ(img_sensor_cmd(IS2_AAA_STAT_SETUP, mw_arg_of(ro.data()), mw_arg_of(co.data())), 0);
    EXPECT_EQ(memcmp(ro.data() + IMG_STAT_RGB_AF, rgb + 128, 6 * 8), 0);
    EXPECT_EQ(memcmp(ro.data() + IMG_STAT_RGB_AE, rgb + 128 + 48, 2 * 96), 0);
    EXPECT_EQ(load_le16(co.data() + IMG_STAT_CFA_AWB), 1000u - 512u);
    EXPECT_EQ(load_le16(co.data() + IMG_STAT_CFA_AWB + 10 * 127 + 4), 600u - 512u);
    EXPECT_EQ(load_le16(co.data() + IMG_STAT_CFA_AWB + 10 * 128), 0u);  // past the grid: untouched
    EXPECT_EQ(img_dsp_newest_cfa_stat(), co.data());
  });
}

}  // namespace
