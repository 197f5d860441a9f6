// The Image Algo Task's mode steps: the first frame of image mode 2 sends
// every video DSP setting again, from the video block where one is pending
// and from the sensor-image manager's values otherwise; the pre-flash's
// first frame keeps the exposure within one frame, the excess in the AGC
// while the gain limit allows it.
#include "src/img/manager/img_task.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/ae_cmd.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }

// The sensor-image manager: what it was sent, and a current value for
// every setting it is asked for (the code's low byte).
struct Sent {
  uint32_t code;
  mw_arg mode, p2;
  uint8_t first;
};
std::vector<Sent> g_sent;
int fake_init() { return 0; }
int fake_cmd(uint32_t code, mw_arg mode, mw_arg p2) {
  const bool get = (code & 1) != 0;
  if (get) {
    if (p2 != 0) mw_ptr<uint8_t>(p2)[0] = static_cast<uint8_t>(code - 1);
    return 0;
  }
  const bool record = p2 > 0xffff;
  g_sent.push_back({code, mode, p2, record ? mw_ptr<const uint8_t>(p2)[0] : static_cast<uint8_t>(p2)});
  return 0;
}
const MW_MODULE kFakeSensorImg = {fake_init, nullptr, nullptr, nullptr, nullptr, fake_cmd, nullptr};

template <typename F>
void in_rig(F body) {
  harness::KernelRig r;
  const sim::RunResult res = r.run_task([&] { body(); });
  EXPECT_EQ(res, sim::RunResult::Condition) << r.report();
}

void setup() {
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  g_sent.clear();
  mw_registry_reset();
  img_algo_reset();
  int sid = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kFakeSensorImg, &sid), 0);
}

TEST(ImgTask, FirstStillPreviewFrameSendsEveryVideoSettingAgainInOrder) {
  in_rig([] {
    for (uint8_t camera_mode : {0, 18}) {
      SCOPED_TRACE(camera_mode);
      setup();
      img_algo_ctx.vin_status.mode = camera_mode;
      uint8_t* block = reinterpret_cast<uint8_t*>(&img_store.video);
      // Pending in the block: anti-aliasing 9 and a black level of 100 with
      // an offset of 3.
      block[VB_ANTI_ALIASING] = 1;
      block[VB_ANTI_ALIASING_DATA] = 9;
      block[VB_BLACK_LEVEL] = 1;
      store_le16(block + VB_BLACK_LEVEL_DATA, 100);
      img_store.aaa.black_offset[0] = 3;
      block[VB_CORING] = 2;  // not pending
      ASSERT_EQ(img_reapply_video_params(), 0);
      printk_flush();
      const std::vector<uint32_t> want = {0xb60010ac,
                                          IS2_SET_CFA_LEAKAGE_FILTER,
                                          IS2_SET_ANTI_ALIASING,
                                          IS2_SET_CFA_NOISE_FILTER,
                                          IS2_SET_STATIC_BLACK_LEVEL,
                                          IS2_SET_CHROMA_MEDIAN_FILTER,
                                          IS2_SET_SPATIAL_FILTER,
                                          IS2_SET_SHARPENING_FIR,
                                          IS2_SET_SHARPENING_CORING,
                                          IS2_SET_SHARPENING_LEVEL_MINIMUM,
                                          IS2_SET_SHARPENING_LEVEL_OVERALL,
                                          IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL};
      ASSERT_GE(g_sent.size(), want.size() + IMG_FILTER_COUNT + 1);
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(g_sent[i].code, want[i]) << i;
      for (const Sent& s : g_sent) EXPECT_EQ(s.mode, 0u) << std::hex << s.code;
      EXPECT_EQ(g_sent.size(), want.size() + IMG_FILTER_COUNT + 1);
      EXPECT_EQ(g_sent.back().code, IS2_SET_SHARPENING_MAX_CHANGE);
      // The MCTF level: off in the 240 fps mode, with its line.
      EXPECT_EQ(g_sent[0].p2, camera_mode == 18 ? 0u : 2u);
      EXPECT_EQ(g_log.find("HFR240 mode, disable MCTF") != std::string::npos, camera_mode == 18) << g_log;
      // From the block (its mark cleared), else the manager's own value.
      EXPECT_EQ(g_sent[2].p2, 9u);
      EXPECT_EQ(block[VB_ANTI_ALIASING], 0);
      EXPECT_EQ(g_sent[4].first, 103);
      EXPECT_EQ(block[VB_BLACK_LEVEL], 0);
      EXPECT_EQ(g_sent[1].first, static_cast<uint8_t>(IS2_SET_CFA_LEAKAGE_FILTER));
      EXPECT_EQ(g_sent[8].first, static_cast<uint8_t>(IS2_SET_SHARPENING_CORING));
      EXPECT_EQ(block[VB_CORING], 2);
      EXPECT_EQ(g_sent[11].p2, static_cast<uint8_t>(IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL));
    }
    printk_set_output(nullptr);
  });
}

// The sensor: 128 shutter steps and 16 AGC steps a doubling, unity gain at
// AGC 96; 1/30 s at 1012, 1/25 s at 978, 1/15 s at 884, 1/12.5 s at 850.
sensor_status g_status{};
int st_status(sensor_status* out) {
  *out = g_status;
  return 0;
}
int st_agc(sensor_agc_info* out) {
  *out = sensor_agc_info{};
  out->steps = 97;
  out->per_double = 16;
  out->index_0db = 96;
  return 0;
}
int st_shutter(sensor_shutter_info* out) {
  *out = sensor_shutter_info{};
  out->w[0] = 2000;
  out->w[1] = 128;
  out->w[7] = 1012;
  out->w[8] = 978;
  out->w[9] = 884;
  out->w[12] = 850;
  return 0;
}

TEST(ImgTask, PreflashExposureIsKeptWithinOneFrame) {
  in_rig([] {
    SENSOR_OPS ops{};
    ops.get_status = st_status;
    ops.get_agc_info = st_agc;
    ops.get_shutter_info = st_shutter;
    ASSERT_EQ(sensor_register(&ops), 0);
    printk_reset();
    printk_set_output(log_output);
    struct Case {
      uint16_t fps_code;  // 0: 30 fps, 5: 12 fps (the sensor's rate codes)
      uint8_t mains;      // 1 60 Hz, 2 50 Hz
      int16_t shutter, agc;
      uint16_t gain_db;  // the anti-flicker gain limit
      int result;
      int16_t shutter_out, agc_out;
    } cases[] = {
        {0, 1, 1012, 90, 36, 0, 1012, 90},  // one frame: left alone
        {0, 1, 1100, 90, 36, 0, 1100, 90},  // shorter: left alone
        {0, 1, 884, 90, 36, 1, 1012, 74},   // one EV too long: 16 AGC steps
        {0, 2, 884, 90, 36, 1, 978, 79},    // 50 Hz: the limit is 1/25 s (94 steps: 11)
        {0, 1, 884, 40, 36, 1, 1012, 24},   // within the 36 dB range (down to 0)
        {0, 1, 884, 40, 24, 0, 884, 40},    // 24 dB: AGC 32 at the most; refused
        {0, 1, 948, 40, 36, 1, 1012, 32},   // half an EV: 8 steps, within 36 dB
        {5, 1, 700, 90, 36, 1, 850, 72},    // 12 fps: 1/12.5 s
        {3, 1, 300, 90, 36, 0, 300, 90},    // another rate: no limit
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.shutter);
      img_algo_ctx.vin_status.mode = 0;
      ae_state.flicker_mode = c.mains;
      g_status = sensor_status{};
      g_status.fps_code = c.fps_code;
      for (auto& r : ae_param.rec60) r[1] = r[2] = c.gain_db;
      for (auto& r : ae_param.rec50) r[1] = r[2] = c.gain_db;
      ae_info ae{};
      ae.shutter_index = c.shutter;
      ae.agc_index = c.agc;
      EXPECT_EQ(img_preflash_clamp(&ae), c.result);
      EXPECT_EQ(ae.shutter_index, c.shutter_out);
      EXPECT_EQ(ae.agc_index, c.agc_out);
    }
    // An unknown binning state: its line, the first state's limits.
    g_log.clear();
    g_status.fps_code = 0;
    g_status.downsample_code = 5;
    ae_info ae{};
    ae.shutter_index = 884;
    ae.agc_index = 90;
    EXPECT_EQ(img_preflash_clamp(&ae), 1);
    printk_flush();
    EXPECT_NE(g_log.find("------------------- sensor status binning info is error!! -------------------"),
              std::string::npos);
    EXPECT_EQ(img_preflash_clamp(nullptr), -1);
    sensor_clear();
    ae_param = ae_param_t{};
    printk_set_output(nullptr);
  });
}

// The automatic anti-flicker mode asks AE to find the mains (the flicker
// request it takes at its next frame) and stays automatic though the rest
// of the record is zero; a mode of its own is no request.
TEST(ImgTask, AutomaticAntiFlickerRequestsTheDetection) {
  in_rig([] {
    setup();
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &img_algo_module, &id), 0);
    struct Case {
      uint8_t mode, request, param;
    } cases[] = {{0, 1, 0}, {2, 0, 2}, {1, 0, 1}, {0, 1, 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(int(c.mode));
      img_store.aaa.mode = 0;
      uint8_t rec[IMG_FLICKER_SIZE] = {};
      rec[0] = c.mode;
      ASSERT_EQ(QMV_img_algo_cmd(MW_IA_SET_FLICKER, mw_arg_of(rec), 0), 0);
      EXPECT_EQ(img_store.aaa.mode, c.request);
      ae_param_refresh();
      EXPECT_EQ(ae_param.flicker_param, c.param);
    }
    // The console's word: the mode it sets and shows; a bad one is refused.
    char w0[] = "-ae", w1[] = "flicker", fifty[] = "50", bad[] = "55";
    char* set50[] = {w0, w1, fifty};
    char* set_bad[] = {w0, w1, bad};
    EXPECT_EQ(ae_test_cmd(3, set50), 0);
    EXPECT_EQ(img_store.aaa_param[AAA_OFF_FLICKER], 2);
    EXPECT_EQ(ae_test_cmd(3, set_bad), -1);
    EXPECT_EQ(img_store.aaa_param[AAA_OFF_FLICKER], 2);
    ae_param = ae_param_t{};
  });
}

}  // namespace
