// The sensor-image component's high-ISO codes: the ten tuning settings kept
// and handed to their converters, the reduced size and debug step
// sub-commands, the preparation and take-over, and the DSP logging switch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_iso.h"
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

int si(uint32_t code, mw_arg p1 = 0, mw_arg p2 = 0) { return QMV_sensor_img_cmd(code, p1, p2); }

// The component registered and started, without any filter ops: every set
// reaches the real converters.
void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  mw_registry_reset();
  img_sensor_reset();
  img_dsp_reset();
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &img_sensor_module, &id), 0);
    (void)is2_init();
    img_sensor_set_filter_ops(nullptr);
    log_take();
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

uint32_t in32(unsigned off) { return load_le32(img_high_iso_input() + off); }

std::vector<uint8_t> rec16(std::initializer_list<uint16_t> v) {
  std::vector<uint8_t> b;
  for (uint16_t x : v) {
    b.push_back(static_cast<uint8_t>(x));
    b.push_back(static_cast<uint8_t>(x >> 8));
  }
  return b;
}

// Each setting: its set code, the record, where the record lands in the
// high-ISO input, and one value its converter derives (input word at
// `derived`, 0 for a setting that is only stored).
TEST(ImgSensorHighIso, TuningSettingsReachTheirConverters) {
  struct Case {
    uint32_t set;
    std::vector<uint8_t> rec;
    unsigned at;
    unsigned derived;
    uint32_t value;
  };
  std::vector<uint8_t> detail = rec16({64, 40, 64});
  detail.resize(8);
  std::vector<uint8_t> first = rec16({10, 7, 300, 9});
  first.push_back(21);
  first.push_back(22);
  first.resize(12);
  std::vector<uint8_t> second = rec16({0, 0, 0, 0, 20, 0, 0, 0});
  second.resize(20);
  const std::vector<uint8_t> bands = {1, 2, 0, 0, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 5, 6, 0, 0, 0, 0, 0, 0};
  const Case kCases[] = {
      {IS2_SET_HIGH_ISO_COLOR_CORRECTION, rec16({1, 2, 3, 0, 4, 5, 6, 0}), 0x00, 0, 0},
      {IS2_SET_CHROMA_LEVEL_BASED_NR, {9, 8, 7, 6}, 0x10, 0, 0},
      // global_strength 300: base and isotropic strength 256, threshold 0
      // 66 (words 0 and 5 of the Normal pass block at 0x60).
      {IS2_SET_LUMA_CONTROL, rec16({300}), 0x14, 0x60 + 4 * 5, 66},
      // strength 32: level radius 32, stretch high 160.
      {IS2_SET_LUMA_LEVEL_BASED_NR, rec16({32}), 0x16, 0xe0, 160},
      // The med band's max change down (byte 1 of its record).
      {IS2_SET_LUMA_FREQ_SEPARATION, bands, 0x18, 0x434 + 0x134, 4},
      // strength 200: the Low_freq block's V-floor width (word 13).
      {IS2_SET_LUMA_VERY_LOW_FREQ_FILTER, rec16({200, 7}), 0x30, 0xe4 + 4 * 13, 200},
      // max_up 64 limits the upper half of the high-noise coring table to 8.
      {IS2_SET_LUMA_DETAIL_PRESERVATION, detail, 0x34, 0x15c + 252, 0x08080808},
      // strength_dark 300 + 32 is clamped to 256.
      {IS2_SET_FIRST_CHROMA_FILTER, first, 0x3c, 0x870, 256},
      // strength_dark 20: chroma strength dark 2 = 52.
      {IS2_SET_SECOND_CHROMA_FILTER, second, 0x48, 0x8d8, 52},
  };
  run([&] {
    for (const Case& c : kCases) {
      std::vector<uint8_t> rec = c.rec;
      ASSERT_EQ(si(c.set, 0, mw_arg_of(rec.data())), 0) << std::hex << c.set;
      EXPECT_EQ(std::memcmp(img_high_iso_input() + c.at, rec.data(), rec.size()), 0) << std::hex << c.set;
      if (c.derived != 0) {
        EXPECT_EQ(in32(c.derived), c.value) << std::hex << c.set;
      }
      // The get answers the kept copy.
      std::vector<uint8_t> got(rec.size(), 0xee);
      EXPECT_EQ(si(c.set + 1, 0, mw_arg_of(got.data())), 0);
      EXPECT_EQ(got, rec) << std::hex << c.set;
      // A mode beyond the last is refused with the operation's line.
      EXPECT_EQ(si(c.set, 5, mw_arg_of(rec.data())), -1);
      EXPECT_NE(log_take().find("mode 5 >= IMG_MODE_NUMBER 5"), std::string::npos) << std::hex << c.set;
    }
    // The lower half of the coring table is limited by max_down 40 to 5.
    EXPECT_EQ(img_high_iso_input()[0x15c], 5);
    // The R2Y fix takes its value from p2 itself.
    ASSERT_EQ(si(IS2_SET_HISO_SPECIAL_R2Y_FIX, 0, 1), 0);
    EXPECT_EQ(img_high_iso_input()[0x5c], 1);
    uint8_t fix = 0;
    EXPECT_EQ(si(IS2_GET_HISO_SPECIAL_R2Y_FIX, 0, mw_arg_of(&fix)), 0);
    EXPECT_EQ(fix, 1);
    EXPECT_EQ(log_take(), "");
  });
}

// 0x103a's first two sub-commands: the reduced size (taken by the next
// geometry, rounded to 16) and the debug step ids; the preparation without
// a high-ISO colour file and the take-over.
TEST(ImgSensorHighIso, SubCommandsPreparationAndTakeOver) {
  run([] {
    uint32_t size[2] = {1500, 900};
    ASSERT_EQ(si(IS2_SUB_COMMAND, 1, mw_arg_of(size)), 0);
    uint32_t step[2] = {3, 5};
    ASSERT_EQ(si(IS2_SUB_COMMAND, 2, mw_arg_of(step)), 0);
    uint32_t zero[2] = {0, 900};
    EXPECT_EQ(si(IS2_SUB_COMMAND, 1, mw_arg_of(zero)), -1);
    EXPECT_EQ(log_take(), "Error: Reduced size = 0\r\n");
    EXPECT_EQ(si(IS2_SUB_COMMAND, 1, 0), -1);
    // The picture size comes from the raw input.
    const uint8_t raw[5] = {0x80, 0x07, 0x38, 0x04, 0};
    ASSERT_EQ(img_set_raw_input_size(raw), 0);
    uint32_t addr = 0;
    ASSERT_EQ(img_high_iso_get_params(&addr), 0);
    const uint8_t* p = img_high_iso_params();
    EXPECT_EQ(load_le16(p + 4), 1504u);
    EXPECT_EQ(load_le16(p + 6), 896u);
    EXPECT_EQ(p[25], 3u | 5u << 5);

    EXPECT_EQ(si(IS2_HIGH_ISO_PREPARE), -1);
    EXPECT_NE(log_take().find("Please input VIREO highISO color correction 3D data before running highISO!!!"),
              std::string::npos);
    EXPECT_EQ(si(IS2_HIGH_ISO_TAKE_OVER), 0);
  });
}

struct LogCall {
  uint8_t module, level, mask;
};
std::vector<LogCall> g_log_calls;
int dsp_log(uint8_t module, uint8_t level, uint8_t mask) {
  g_log_calls.push_back({module, level, mask});
  return 0;
}

// 0x1039 hands the low bytes of p1's three words to the DSP layer's
// logging switch; without the IAV layer's hook it is refused.
TEST(ImgSensorHighIso, DspLoggingSwitch) {
  run([] {
    uint32_t words[3] = {0x103, 0x202, 0x3ff};
    EXPECT_EQ(si(IS2_DSP_LOG, mw_arg_of(words)), -1);
    const is2_hooks hooks = {nullptr, nullptr, nullptr, nullptr, nullptr, dsp_log};
    img_sensor_set_hooks(&hooks);
    g_log_calls.clear();
    EXPECT_EQ(si(IS2_DSP_LOG, mw_arg_of(words)), 0);
    ASSERT_EQ(g_log_calls.size(), 1u);
    EXPECT_EQ(g_log_calls[0].module, 3);
    EXPECT_EQ(g_log_calls[0].level, 2);
    EXPECT_EQ(g_log_calls[0].mask, 0xff);
    EXPECT_EQ(log_take(), "");
    img_sensor_set_hooks(nullptr);
  });
}

}  // namespace
