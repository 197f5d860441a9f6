// The sensor-image manager through QMV_sensor_img_cmd: code checks, the
// per-mode filter store and its hand-over to the filter layer, the tile
// configurations and the colour-correction register buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "kernel.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}

struct Applied {
  uint32_t code, mode;
  std::vector<uint8_t> bytes;
};
std::vector<Applied> g_applied;
int g_cc_reg_calls = 0;
int filter_apply(uint32_t code, uint32_t mode, const void* setting, uint32_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(setting);
  g_applied.push_back({code, mode, std::vector<uint8_t>(p, p + size)});
  return 0;
}
int filter_cc_reg(const void*, uint32_t size) {
  ++g_cc_reg_calls;
  return size == IS2_CC_REG_SIZE ? 0 : -1;
}
const is2_filter_ops kOps = {filter_apply, filter_cc_reg};

int si(uint32_t code, mw_arg p1 = 0, mw_arg p2 = 0) { return QMV_sensor_img_cmd(code, p1, p2); }

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  g_applied.clear();
  g_cc_reg_calls = 0;
  mw_registry_reset();
  img_sensor_reset();
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &img_sensor_module, &id), 0);
    ASSERT_GE(id, 0);
    img_sensor_set_filter_ops(&kOps);
    log_take();
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

TEST(ImgSensorCmd, CodeChecks) {
  struct Case {
    uint32_t code;
    mw_arg p1;
    int result;
    const char* log;
  };
  const uint16_t gains[3] = {0x400, 0x400, 0x400};
  const Case kCases[] = {
      {0xc5001010, 0, -1, "\033[0;33mTSRA_IMG_SENSOR2: command ID wrong\033[0m\r\n"},
      {IS2_SET_WB_GAIN, 5, -1, "\033[0;31mIS2 set_wb_gain(): mode 5 >= IMG_MODE_NUMBER 5\033[0m\r\n"},
      {IS2_GET_WB_GAIN, 7, -1, "\033[0;31mIS2 get_wb_gain(): mode 7 >= IMG_MODE_NUMBER 5\033[0m\r\n"},
      {IS2_SET_STATIC_BLACK_LEVEL, 5, -1,
       "\033[0;31mIS2 set_static_black_level(): mode 5 >= IMG_MODE_NUMBER 5\033[0m\r\n"},
      // An unknown code logs its line and is answered 0.
      {0xb60010ac, 0, 0, "TSRA_IMG_SENSOR2 cannot handle cmd -1241509716\r\n"},
      // A known code whose part of the pipeline is not here is refused.
      {0xb6001040, 0, -1, "TSRA_IMG_SENSOR2 cannot handle cmd -1241509824\r\n"},
      {IS2_HIGH_ISO_SET_SHARPENING_FIR, 0, 0, "img_high_iso_set_sharpening_fir has not been implemented yet!\r\n"},
      {IS2_CMD_1120, 0, 0, ""},
      {0xb6001122, 0, 0, ""},
  };
  run([&] {
    for (const Case& c : kCases) {
      EXPECT_EQ(si(c.code, c.p1, mw_arg_of(gains)), c.result) << std::hex << c.code;
      EXPECT_EQ(log_take(), c.log) << std::hex << c.code;
    }
    EXPECT_TRUE(g_applied.empty());
  });
}

TEST(ImgSensorCmd, SettingsAreKeptPerModeAndHandedToTheFilterLayer) {
  run([] {
    uint8_t cfa[56];
    for (unsigned i = 0; i < sizeof cfa; ++i) cfa[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(si(IS2_SET_CFA_NOISE_FILTER, 2, mw_arg_of(cfa)), 0);
    ASSERT_EQ(g_applied.size(), 1u);
    EXPECT_EQ(g_applied[0].code, IS2_SET_CFA_NOISE_FILTER);
    EXPECT_EQ(g_applied[0].mode, 2u);
    EXPECT_EQ(g_applied[0].bytes, std::vector<uint8_t>(cfa, cfa + sizeof cfa));

    uint8_t got[56];
    std::memset(got, 0xee, sizeof got);
    EXPECT_EQ(si(IS2_GET_CFA_NOISE_FILTER, 2, mw_arg_of(got)), 0);
    EXPECT_EQ(std::memcmp(got, cfa, sizeof cfa), 0);
    // Another mode's slot and a neighbouring setting are untouched.
    EXPECT_EQ(si(IS2_GET_CFA_NOISE_FILTER, 1, mw_arg_of(got)), 0);
    EXPECT_EQ(got[0], 0);
    uint16_t wb[3] = {1, 2, 3};
    EXPECT_EQ(si(IS2_GET_WB_GAIN, 2, mw_arg_of(wb)), 0);
    EXPECT_EQ(wb[0] | wb[1] | wb[2], 0);
    // A null setting is refused before the store is touched.
    EXPECT_EQ(si(IS2_SET_WB_GAIN, 0, 0), -1);
    EXPECT_EQ(g_applied.size(), 1u);
  });
}

// The statistics set-up the component keeps: the start-up defaults, the
// focus configuration in and out, and the parameter of the module table.
TEST(ImgSensorCmd, StatisticsSetUpIsKept) {
  run([] {
    uint8_t info[IS2_STAT_INFO_SIZE] = {};
    ASSERT_EQ(si(IS2_GET_AAA_STAT_INFO, 0, mw_arg_of(info)), 0);
    // AWB 32 x 32 tiles of 128 x 128, limits 100 and 16300; AE 12 x 8 of
    // 340 x 512, limits 0 and 16100; AF 8 x 5 of 512 x 819.
    EXPECT_EQ(load_le16(info + 0), 32);
    EXPECT_EQ(load_le16(info + 8), 128);
    EXPECT_EQ(load_le32(info + 20), 16300u);
    EXPECT_EQ(load_le16(info + 24 + 2), 8);
    EXPECT_EQ(load_le16(info + 24 + 8), 340);
    EXPECT_EQ(load_le16(info + 24 + 14), 16100);
    EXPECT_EQ(load_le16(info + 40 + 10), 819);
    EXPECT_EQ(si(IS2_GET_AAA_STAT_INFO, 5, mw_arg_of(info)), -1);
    EXPECT_EQ(log_take(), "\033[0;31mIS2 get_aaa_statistics_info(): mode 5 >= IMG_MODE_NUMBER 5\033[0m\r\n");
    uint8_t af[IS2_AF_TILE_SIZE] = {};
    store_le16(af + 0, 256);  // col_start
    store_le16(af + 4, 448);  // width
    store_le16(af + 8, 4);    // columns
    store_le16(af + 10, 3);   // rows
    af[18] = 2;               // filter mode
    store_le16(af + 20, 5);   // fv1 horizontal shift
    store_le16(af + 26, 7);   // fv2 vertical shift
    EXPECT_EQ(si(IS2_SET_AF_TILE_CONFIG, 0, mw_arg_of(af)), 0);
    uint8_t got[IS2_AF_TILE_SIZE] = {};
    EXPECT_EQ(si(IS2_GET_AF_TILE_CONFIG, 1, mw_arg_of(got)), 0);
    EXPECT_EQ(std::memcmp(got, af, sizeof af), 0);
    uint8_t rec[76] = {};
    EXPECT_EQ(is2_get_param(IS2_PARAM_AF_FILTER, rec), 0);
    EXPECT_EQ(rec[0], 2);
    EXPECT_EQ(rec[0x1e], 2);
    EXPECT_EQ(load_le16(rec + 0x3c), 5);
    EXPECT_EQ(load_le16(rec + 0x4a), 132);  // the fv2 vertical weight stays
    EXPECT_EQ(static_cast<int16_t>(load_le16(rec + 0x22 + 4)), -235);
    EXPECT_TRUE(g_applied.empty());
    EXPECT_EQ(is2_set_param(0xb6002002, rec), -1);
    EXPECT_EQ(log_take(), "TSRA_IMG_SENSOR2 didn't have parameter -1241505790\r\n");
  });
}

// A resource bit held past the 10,000 ms wait: the set answers the
// kernel's time-out after 10 s, and goes on once the bit is back.
TEST(ImgSensorCmd, HeldLockAnswersATimeOut) {
  run([] {
    ASSERT_EQ(is2_wait_flags(0x80020000u), 0);
    uint8_t ae[16] = {};
    auto ms = [] {
      SYSTIM t{};
      get_tim(&t);
      return (static_cast<uint64_t>(t.utime) << 32) | t.ltime;
    };
    const uint64_t t0 = ms();
    EXPECT_EQ(si(IS2_SET_AE_TILE_CONFIG, 0, mw_arg_of(ae)), E_TMOUT);
    const uint64_t t1 = ms();
    EXPECT_GE(t1 - t0, 10000u);
    EXPECT_LT(t1 - t0, 10100u);
    EXPECT_EQ(log_take(), "is2_wait_flags wait flag failed ErrorCode: -50 20000\r\n");
    is2_release_flags(0x80020000u);
    EXPECT_EQ(si(IS2_GET_AE_TILE_CONFIG, 0, mw_arg_of(ae)), 0);
    EXPECT_EQ(load_le16(ae), 12);
  });
}

TEST(ImgSensorCmd, ColourCorrectionRegisterBufferAndFileCheck) {
  run([] {
    uint32_t bus = 0;
    ASSERT_EQ(si(IS2_GET_CC_REG_BUF, 0, mw_arg_of(&bus)), 0);
    uint8_t* buf = static_cast<uint8_t*>(dram_ptr(bus));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(bus % 32, 0u);
    std::memset(buf, 0, IS2_CC_REG_SIZE);
    store_le32(buf, 1);
    store_le32(buf + 4, 2);  // minor version 2
    store_le32(buf + 8, IS2_CC_REG_SIZE);
    EXPECT_EQ(si(IS2_SET_CC_REG, 0, mw_arg_of(&bus)), -1);
    EXPECT_EQ(g_cc_reg_calls, 0);
    store_le32(buf + 4, 1);
    EXPECT_EQ(si(IS2_SET_CC_REG, 0, mw_arg_of(&bus)), 0);
    EXPECT_EQ(g_cc_reg_calls, 1);
    EXPECT_EQ(img_sensor_cc_reg_file(), bus);
    // An address outside DRAM is refused.
    uint32_t outside = 0x1000;
    EXPECT_EQ(si(IS2_SET_CC_REG, 0, mw_arg_of(&outside)), -1);
  });
}

// A 3D table file for mode 2 is copied whole into that mode's own buffer,
// whose address the get answers; the picture-in-video mode has none.
TEST(ImgSensorCmd, ColourCorrectionTableIsCopiedIntoTheModesBuffer) {
  run([] {
    void* raw = nullptr;
    void* file = nullptr;
    ASSERT_EQ(get_align_buf(&file, &raw, IS2_CC3D_SIZE, 32, ALIGN_BUF_POOL_GENERAL), 0);
    uint8_t* f = static_cast<uint8_t*>(file);
    for (unsigned i = 0; i < IS2_CC3D_SIZE; ++i) f[i] = static_cast<uint8_t>(i * 7 + 3);
    uint8_t* own1 = static_cast<uint8_t*>(img_sensor_cc3d_buf(1));
    ASSERT_NE(own1, nullptr);
    std::memset(own1, 0, IS2_CC3D_SIZE);
    uint32_t word = dram_bus(file);
    EXPECT_EQ(si(IS2_SET_COLOR_CORRECTION, 4, mw_arg_of(&word)), -1);
    EXPECT_EQ(log_take(), "\033[0;31mIS2 set_color_correction(): NOT support PIV mode\033[0m\r\n");
    // Kept for the still mode: the preview's table stays the DSP's.
    EXPECT_EQ(si(IS2_SET_COLOR_CORRECTION, 2, mw_arg_of(&word)), 0);
    EXPECT_EQ(log_take(), "");
    uint32_t got = 0;
    ASSERT_EQ(si(IS2_GET_COLOR_CORRECTION, 2, mw_arg_of(&got)), 0);
    uint8_t* own2 = static_cast<uint8_t*>(dram_ptr(got));
    ASSERT_EQ(own2, img_sensor_cc3d_buf(2));
    EXPECT_NE(own2, f);
    EXPECT_EQ(std::memcmp(own2, f, IS2_CC3D_SIZE), 0);
    // Another mode's buffer is untouched.
    EXPECT_EQ(own1[IS2_CC3D_SIZE - 1], 0);
    EXPECT_EQ(si(IS2_GET_COLOR_CORRECTION, 4, mw_arg_of(&got)), -1);
    EXPECT_EQ(log_take(), "\033[0;31mIS2 get_color_correction(): NOT support PIV mode\033[0m\r\n");
    // The video table reaches the filter layer at once, which wants the
    // register file first.
    EXPECT_EQ(si(IS2_SET_COLOR_CORRECTION, 0, mw_arg_of(&word)), -1);
    EXPECT_EQ(log_take(), "Error! Please input color correction reg file first!\r\n");
  });
}

// A still mode's copy of a setting the DSP holds once is kept for that
// mode; the video mode's goes to the filter layer at once.
TEST(ImgSensorCmd, StillSettingsDoNotReplaceThePreviews) {
  run([] {
    img_sensor_set_filter_ops(nullptr);
    uint8_t video[28] = {}, still[28] = {};
    const int16_t v[9] = {263, 516, 100, -152, -298, 450, 450, -377, -73};
    const int16_t st[9] = {306, 601, 117, -173, -339, 512, 512, -429, -83};
    for (unsigned i = 0; i < 9; ++i) {
      store_le16(video + 2 * i, static_cast<uint16_t>(v[i]));
      store_le16(still + 2 * i, static_cast<uint16_t>(st[i]));
    }
    store_le16(video + 18, 16);
    (void)si(IS2_SET_RGB_TO_YUV_MATRIX, 0, mw_arg_of(video));
    EXPECT_EQ(std::memcmp(img_dsp_get_rgb2yuv_input(), video, 28), 0);
    EXPECT_EQ(si(IS2_SET_RGB_TO_YUV_MATRIX, 1, mw_arg_of(still)), 0);
    EXPECT_EQ(std::memcmp(img_dsp_get_rgb2yuv_input(), video, 28), 0);
    uint8_t got[28] = {};
    EXPECT_EQ(si(IS2_GET_RGB_TO_YUV_MATRIX, 1, mw_arg_of(got)), 0);
    EXPECT_EQ(std::memcmp(got, still, 28), 0);
  });
}

// Settings a mode cannot take are refused with the operation's message
// before anything is kept or handed on.
TEST(ImgSensorCmd, ModeAndRangeRefusals) {
  struct Case {
    uint32_t code;
    mw_arg mode;
    std::vector<uint8_t> rec;
    const char* log;
  };
  const Case kCases[] = {
      {IS2_SET_SHARPENING_ALPHA,
       0,
       {10, 20, 3, 4, 5, 6, 0, 0},
       "\033[0;31mIS2 set_sharpening_alpha(): Not support mode 0\033[0m\r\n"},
      {IS2_GET_SHARPENING_ALPHA, 1, std::vector<uint8_t>(8),
       "\033[0;31mIS2 get_sharpening_alpha(): Not support mode 1\033[0m\r\n"},
      {IS2_SET_SHARPENING_FIR, 3, std::vector<uint8_t>(24),
       "\033[0;31mIS2 set_sharpening_fir(): Not support IMG_MODE_HIGH_ISO_STILL mode\033[0m\r\n"},
      {IS2_SET_SPATIAL_FILTER, 3, std::vector<uint8_t>(4),
       "\033[0;31mIS2 set_spatial_filter(): Not support IMG_MODE_HIGH_ISO_STILL mode\033[0m\r\n"},
      {IS2_SET_AUTO_BAD_PIXEL_CORRECTION,
       0,
       {1, 11, 3},
       "\033[0;31mIS2 set_auto_bad_pixel_correction(): invalid hot/dark pixel strength 11, 3\033[0m\r\n"},
      {IS2_SET_VIGNETTE, 4, std::vector<uint8_t>(20), "\033[0;31mIS2 set_vignette(): NOT support PIV mode\033[0m\r\n"},
      {IS2_SET_TONE_CURVE, 5, std::vector<uint8_t>(1540),
       "\033[0;31mIS2 set_tone_curve(): mode 5 >= IMG_MODE_NUMBER 5\033[0m\r\n"},
  };
  run([&] {
    for (const Case& c : kCases) {
      std::vector<uint8_t> rec = c.rec;
      EXPECT_EQ(si(c.code, c.mode, mw_arg_of(rec.data())), -1) << std::hex << c.code;
      EXPECT_EQ(log_take(), c.log) << std::hex << c.code;
    }
    EXPECT_TRUE(g_applied.empty());
    // The high-ISO mode takes its alpha, handed to the filter layer.
    uint8_t alpha[8] = {10, 20, 3, 4, 5, 6, 0, 0};
    EXPECT_EQ(si(IS2_SET_SHARPENING_ALPHA, 3, mw_arg_of(alpha)), 0);
    ASSERT_EQ(g_applied.size(), 1u);
    EXPECT_EQ(g_applied[0].code, IS2_SET_SHARPENING_ALPHA);
    EXPECT_EQ(g_applied[0].mode, 3u);
    EXPECT_EQ(g_applied[0].bytes, std::vector<uint8_t>(alpha, alpha + 8));
  });
}

std::vector<uint32_t> g_inits;
int record_init(uint32_t mode) {
  g_inits.push_back(mode);
  return 0;
}

// The video source table: the sensor mode a source initialises, the rate
// value it keeps, and the sources that are not supported.
TEST(ImgSensorCmd, VideoSourceSelection) {
  struct Case {
    uint32_t source;
    int result;
    int init;  // -1: none
    uint32_t rate;
    const char* log;
  };
  const Case kCases[] = {
      {17, 0, 16, 100, "Select Video Source: 0x11\r\n"},
      {6, 0, 5, 50, "Select Video Source: 0x6\r\n"},
      {20, -1, -1, 50, "Select Video Source: 0x14\r\nUnknown sensor mode\r\nSS_HFR_180 is not supported now\r\n"},
      {21, -1, -1, 50, "Select Video Source: 0x15\r\nUnknown sensor mode\r\nSS_HFR_300 is not supported now\r\n"},
      {22, -1, -1, 50, "Select Video Source: 0x16\r\nUnknown sensor mode\r\nselect video source error\r\n"},
      {0, 0, -1, 1, "Select Video Source: 0x0\r\nUnknown sensor mode\r\n"},
      {19, 0, 18, 200, "Select Video Source: 0x13\r\n"},
  };
  run([&] {
    const is2_hooks hooks = {nullptr, nullptr, nullptr, nullptr, record_init, nullptr};
    img_sensor_set_hooks(&hooks);
    uint8_t kept = 0;
    for (const Case& c : kCases) {
      g_inits.clear();
      const uint32_t req[4] = {c.source, 0, 0, 0};
      EXPECT_EQ(si(IS2_SELECT_VIDEO_SOURCE, 0, mw_arg_of(req)), c.result) << c.source;
      EXPECT_EQ(log_take(), c.log) << c.source;
      EXPECT_EQ(g_inits, c.init < 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{uint32_t(c.init)}) << c.source;
      EXPECT_EQ(is2_rate_value(), c.rate) << c.source;
      if (c.result == 0) kept = static_cast<uint8_t>(c.source);
      EXPECT_EQ(is2_video_source(), kept) << c.source;
    }
    uint32_t mode = 0;
    EXPECT_EQ(si(IS2_GET_SOURCE_SENSOR_MODE, 17, mw_arg_of(&mode)), 0);
    EXPECT_EQ(mode, 16u);
    EXPECT_EQ(si(IS2_GET_SOURCE_SENSOR_MODE, 20, mw_arg_of(&mode)), -1);
    img_sensor_set_hooks(nullptr);
  });
}

}  // namespace
