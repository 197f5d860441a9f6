// The image-algorithm manager: code routing through QMV_img_algo_cmd, the
// parameter store and the image modes, with a recording sensor-image
// manager in place of the DSP side.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/img_ae_lv.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_dz.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"
#include "src/img/params/img_param_set.h"
#include "src/img/sensor/img_vin.h"
#include "src/mwcore/mqueue.h"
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

// What the sensor-image manager was sent.
struct Sent {
  uint32_t code;
  mw_arg mode;
  std::vector<uint8_t> bytes;  // the first bytes of the record
};
std::vector<Sent> g_sent;
// The record size of each code the tests look into (0: not copied).
size_t record_size(uint32_t code) {
  switch (code) {
    case 0xb600105e: return 6;   // WB gains
    case 0xb6001058: return 3;   // CFA noise
    case 0xb60010fc: return 2;   // spatial filter
    case 0xb60010f8:             // level minimum
    case 0xb60010fa: return 7;   // level overall
    case 0xb60010f2: return 24;  // sharpening FIR
    case 0xb6001050: return 8;   // static black level
    default: return 0;
  }
}
// Region conversion: doubles {x, y, width, height}; a region at x ==
// g_fail_x fails.
uint32_t g_fail_x = 0xffffffff;
int fake_init() { return 0; }
int fake_cmd(uint32_t code, mw_arg mode, mw_arg rec) {
  if (code == 0xb6001010 && mode != 0) {
    img_sensor_mode_info_t* st = mw_ptr<img_sensor_mode_info_t>(mode);
    st->mode = 5;
    st->rate_code = 3;
  }
  if (code == 0xb600112b) {
    uint32_t* r = mw_ptr<uint32_t>(rec);
    if (r[0] == g_fail_x) return -1;
    for (unsigned i = 0; i < 4; ++i) r[i] *= 2;
    return 0;
  }
  Sent s{code, mode, {}};
  if (code == 0xb600105a || code == 0xb60010f0 || code == 0xb60010f6) {
    s.bytes.push_back(static_cast<uint8_t>(rec));  // these take the value itself
    if (rec > 0xff) s.bytes.push_back(0xee);       // an address: never a strength
  } else if (rec != 0) {
    const uint8_t* p = mw_ptr<const uint8_t>(rec);
    s.bytes.assign(p, p + record_size(code));
  }
  g_sent.push_back(s);
  return 0;
}
const MW_MODULE kFakeSensorImg = {fake_init, nullptr, nullptr, nullptr, nullptr, fake_cmd, nullptr};

std::vector<uint32_t> g_aaa_init;
int record_aaa_init(mw_arg which, mw_arg, mw_arg) {
  g_aaa_init.push_back(static_cast<uint32_t>(which));
  return 0;
}

int cmd(uint32_t code, mw_arg p1 = 0, mw_arg p2 = 0) { return QMV_img_algo_cmd(code, p1, p2); }

// The DSP side of the VIN task: encode mode, a frame counter the tests
// step, no wait.
uint32_t g_frames = 0;
int32_t no_queue() { return 0; }
uint32_t frame_count() { return g_frames; }
uint8_t g_dsp_mode = 0;  // 0 ENCODE_MODE, 1 DECODE_MODE
uint8_t encode_mode() { return g_dsp_mode; }
void no_wait(uint32_t) {}
const img_vin_port kVinPort = {no_queue, frame_count, encode_mode, no_wait};

// The Image Algo Task takes what was posted to it (it runs below the
// tests' task).
void settle() { dly_tsk(2); }
// One statistics frame of the DSP, taken by the task.
void frame() {
  img_algo_ctx.vin_valid = 1;
  ++g_frames;
  img_vin_handle(IMG_VIN_MSG_STAT);
  settle();
}
template <typename T>
mw_arg arg(T* p) {
  return mw_arg_of(p);
}

// Boots a kernel, registers the manager (and, when asked, the recording
// sensor-image manager) and runs the body in a task.
void run(const std::function<void()>& body, bool with_sensor = true, bool with_algo = true) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  g_sent.clear();
  g_aaa_init.clear();
  g_fail_x = 0xffffffff;
  g_dsp_mode = 0;
  mw_registry_reset();
  img_algo_reset();
  mqueue_table_init();  // the queues of the last test's kernel are gone
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    if (with_algo) {
      int id = -1;
      ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &img_algo_module, &id), 0);
      ASSERT_GE(id, 0);
    }
    if (with_sensor) {
      int sid = -1;
      ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kFakeSensorImg, &sid), 0);
    }
    // The Image Algo Task runs (enabled and valid) and the VIN task has
    // a DSP in its encode mode.
    if (with_algo) {
      img_algo_enable();
      QMV_img_algo_cmd(MW_IA_SET_VALID, 0, 0);
    }
    img_vin_set_port(&kVinPort);
    log_take();
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

// ---- Routing --------------------------------------------------------------------------------

TEST(ImgAlgoCmd, CodeTable) {
  struct Case {
    uint32_t code;
    mw_arg p1, p2;
    int result;
    const char* log;  // expected line ("" = nothing logged)
  };
  const Case kCases[] = {
      {0xc5002010, 0, 0, -1, "\033[0;33mIMG_ALGO: command ID wrong\033[0m\r\n"},
      {0xb6001010, 0, 0, -1, "\033[0;33mIMG_ALGO: command ID wrong\033[0m\r\n"},
      {0xc5001013, 0, 0, -1, "IMG_ALGO cannot handle cmd -989851629\r\n"},
      {0xc5001000, 0, 0, -1, "IMG_ALGO cannot handle cmd -989851648\r\n"},
      {0xc50010d8, 0, 0, -1, "IMG_ALGO cannot handle cmd -989851432\r\n"},
      {0xc5001f03, 0, 0, -1, "IMG_ALGO cannot handle cmd -989847805\r\n"},
      {MW_IA_SET_WARP_GRID, 2, 0, -1, "\033[0;31mASSERT! warp mode 2 incorrect.\033[0m\r\n"},
      {MW_IA_SET_WARP_GRID, 1, 3, 0, ""},
      {MW_IA_REGISTER_AAA_ALGORITHM, 0, 0, 0, "MW_IA_REGISTER_AAA_ALGORITHM is not supported now\r\n"},
      {0xc50010a5, 1, 2, 0, ""},  // the exposure module's query answers 0
  };
  run([&] {
    for (const Case& c : kCases) {
      EXPECT_EQ(cmd(c.code, c.p1, c.p2), c.result) << std::hex << c.code;
      EXPECT_EQ(log_take(), c.log) << std::hex << c.code;
    }
  });
}

TEST(ImgAlgoCmd, NoOpCodesAnswerZeroAndChangeNothing) {
  const uint32_t kNoOps[] = {0x1021, 0x1049, 0x106a, 0x106b, 0x1081, 0x1082, 0x1084, 0x1085, 0x1088, 0x1089,
                             0x108a, 0x10a0, 0x10a1, 0x10a8, 0x10a9, 0x10aa, 0x10d1, 0x1f01, 0x1f02};
  run([&] {
    const img_store_t* before = new img_store_t(img_store);
    const img_algo_ctx_t ctx = img_algo_ctx;
    for (uint32_t n : kNoOps) {
      EXPECT_EQ(cmd(0xc5000000u | n, 0x1234, 0x5678), 0) << std::hex << n;
    }
    EXPECT_EQ(log_take(), "");
    EXPECT_EQ(std::memcmp(before, &img_store, sizeof img_store), 0);
    EXPECT_EQ(std::memcmp(&ctx, &img_algo_ctx, sizeof ctx), 0);
    EXPECT_TRUE(g_sent.empty());
    delete before;
  });
}

TEST(ImgAlgoCmd, BeforeRegistrationEveryEntryRefuses) {
  run(
      [] {
        EXPECT_EQ(QMV_img_algo_cmd(MW_IA_SET_VALID, 0, 0), -1);
        EXPECT_EQ(log_take(), "No Image algo manager was registered.\r\n");
        EXPECT_EQ(QMV_sensor_img_cmd(0xb6001010, 0, 0), -1);
        EXPECT_EQ(log_take(), "No Sensor image manager was registered.\r\n");
      },
      false, false);
}

// The still's warp: the sensor-image manager computes it for pipe 1; its
// refusal is logged and answered.
TEST(ImgAlgoCmd, CalcWarpAsksTheSensorImageManagerForPipe1) {
  run([] {
    EXPECT_EQ(cmd(MW_IA_CALC_WARP), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].code, 0xb60010e0u);
    EXPECT_EQ(g_sent[0].mode, 1u);
    EXPECT_EQ(log_take(), "");
  });
  run(
      [] {
        EXPECT_EQ(cmd(MW_IA_CALC_WARP), -1);
        EXPECT_EQ(log_take(), "No Sensor image manager was registered.\r\nCannot set warp. r -1\r\n");
      },
      false);
}

TEST(ImgAlgoCmd, WarpGridSizesAndDefaults) {
  run([] {
    EXPECT_EQ(img_algo_ctx.warp_grid_w[0], 32);
    EXPECT_EQ(img_algo_ctx.warp_grid_w[1], 64);
    EXPECT_EQ(img_algo_ctx.warp_grid_h[0], 48);
    EXPECT_EQ(img_algo_ctx.warp_hscale[1], 0x10000u);
    const uint16_t kHeights[] = {48, 30, 18};
    for (uint32_t size = 0; size < 3; ++size) {
      EXPECT_EQ(cmd(MW_IA_SET_WARP_GRID, 0, size), 0);
      EXPECT_EQ(img_algo_ctx.warp_grid_h[0], kHeights[size]);
    }
    EXPECT_EQ(cmd(MW_IA_SET_WARP_GRID, 0, 3), 0);
    EXPECT_EQ(img_algo_ctx.warp_grid_h[0], 18);  // size 3 leaves the grid
  });
}

TEST(ImgAlgoCmd, SceneNoneIsStoredForThePipeAndZeroInTheAaaState) {
  run([] {
    const img_algo_cb cbs[IMG_CB_COUNT] = {record_aaa_init};
    ASSERT_EQ(cmd(MW_IA_REG_ALGO_CBS, arg(cbs)), 0);
    img_store.aaa.scene[0] = 5;
    EXPECT_EQ(cmd(MW_IA_SET_SCENE, 0, 0xffff), 0);
    uint16_t got = 0;
    EXPECT_EQ(cmd(MW_IA_GET_SCENE, 0, arg(&got)), 0);
    EXPECT_EQ(got, 0xffff);
    EXPECT_EQ(img_store.aaa.scene[0], 0);
    EXPECT_EQ(g_aaa_init, (std::vector<uint32_t>{1, 2, 4}));
    // An index beyond the scene table is limited to its last entry.
    img_store.aaa_param[AAA_OFF_SCENE_COUNT] = 3;
    EXPECT_EQ(cmd(MW_IA_SET_SCENE, 1, 9), 0);
    EXPECT_EQ(cmd(MW_IA_GET_SCENE, 1, arg(&got)), 0);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(img_store.aaa.scene[1], 2);
    EXPECT_EQ(cmd(MW_IA_SET_SCENE, 2, 0), -1);
  });
}

TEST(ImgAlgoCmd, EnableAndValidBitsAndSecondInit) {
  run([] {
    FLGPTN ptn = 0;
    EXPECT_EQ(img_algo_enable(), 0);
    EXPECT_EQ(img_algo_ctx.enabled, 1);
    EXPECT_EQ(cmd(MW_IA_SET_VALID), 0);
    ASSERT_EQ(twai_flg(img_algo_ctx.enable_flag, 0x03, TWF_ANDW, &ptn, 0), E_OK);
    EXPECT_EQ(cmd(MW_IA_CLEAR_VALID), 0);
    EXPECT_EQ(twai_flg(img_algo_ctx.enable_flag, 0x02, TWF_ANDW, &ptn, 0), E_TMOUT);
    EXPECT_EQ(img_algo_disable(), 0);
    EXPECT_EQ(img_algo_ctx.enabled, 0);
    EXPECT_EQ(twai_flg(img_algo_ctx.enable_flag, 0x01, TWF_ANDW, &ptn, 0), E_TMOUT);
    EXPECT_EQ(img_algo_init(), 0);
    EXPECT_EQ(log_take(), "TSRA img algo has been inited.\r\n");
    EXPECT_EQ(img_algo_status(nullptr), -1);
    EXPECT_EQ(log_take(), "IMG_ALGO didn't implement status()\r\n");
  });
}

TEST(ImgAlgoCmd, IsoOverrideParameterAndUnknownIdentifier) {
  run([] {
    int32_t v = 0;
    EXPECT_EQ(img_algo_get(0, IMG_ALGO_PARAM_ISO_OVERRIDE, arg(&v)), 0);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(img_algo_set(0, IMG_ALGO_PARAM_ISO_OVERRIDE, 3), 0);
    EXPECT_EQ(img_algo_get(0, IMG_ALGO_PARAM_ISO_OVERRIDE, arg(&v)), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(img_algo_set(0, 0xc5002009, 0), -1);
    EXPECT_EQ(log_take(), ":IMG_ALGO didn't have parameter -989847543\r\n");
  });
}

TEST(ImgAlgoCmd, SetWarpCopiesTheRecordsAndSendsTheInfo) {
  run([] {
    uint8_t data[64];
    for (unsigned i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i + 1);
    struct Part {
      const uint8_t* data;
      uint32_t word;
    } a{data, 77};
    struct Req {
      uint8_t pipe;
      const Part* a;
      const Part* b;
      uint32_t scale;
    } req{1, &a, nullptr, 0x8000};
    img_algo_ctx.warp_b[1].word = 5;
    EXPECT_EQ(cmd(MW_IA_SET_WARP, arg(&req)), 0);
    EXPECT_EQ(std::memcmp(img_algo_ctx.warp_a[1].data, data, 64), 0);
    EXPECT_EQ(img_algo_ctx.warp_a[1].word, 77u);
    EXPECT_EQ(img_algo_ctx.warp_b[1].word, 0u);  // a null part zeroes its record
    EXPECT_EQ(img_algo_ctx.warp_hscale[1], 0x8000u);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].code, 0xb60010e2u);
    EXPECT_EQ(g_sent[0].mode, 1u);
    req.pipe = 2;
    EXPECT_EQ(cmd(MW_IA_SET_WARP, arg(&req)), -1);
  });
}

// ---- Parameter store -------------------------------------------------------------------------

TEST(ImgStore, ImageParamsOnceVersionMismatchStillCopies) {
  run([] {
    std::vector<uint8_t> rec(IMG_PARAM_SIZE, 0x5a);
    rec[0] = 0x01;
    rec[1] = 0x02;
    rec[2] = 0x03;
    rec[3] = 0x04;
    EXPECT_EQ(cmd(MW_IA_INIT_IMAGE_PARAMS, 0), 0);  // null: nothing done
    EXPECT_EQ(img_store.image_given, 0);
    EXPECT_EQ(cmd(MW_IA_INIT_IMAGE_PARAMS, arg(rec.data())), 0);
    EXPECT_EQ(log_take(),
              "\033[0;31mError: In API QMV_init_image_params struct img_param_t version mismatch!!! Current MW version "
              "09082000 Current App version 04030201\033[0m\r\n"
              "\033[0;31mPlease check and update img_param_t to latest MW implementation\033[0m\r\n");
    EXPECT_EQ(std::memcmp(img_store.img_param, rec.data(), IMG_PARAM_SIZE), 0);
    EXPECT_EQ(std::memcmp(img_store.img_param_backup, rec.data(), IMG_PARAM_SIZE), 0);
    rec[100] = 0;
    EXPECT_EQ(cmd(MW_IA_INIT_IMAGE_PARAMS, arg(rec.data())), -1);
    EXPECT_EQ(img_store.img_param[100], 0x5a);
  });
}

TEST(ImgStore, AaaParamsApplyTheirControlAndConfigurations) {
  run([] {
    const img_algo_cb cbs[IMG_CB_COUNT] = {record_aaa_init};
    ASSERT_EQ(cmd(MW_IA_REG_ALGO_CBS, arg(cbs)), 0);
    std::vector<uint8_t> rec(AAA_PARAM_SIZE, 0);
    const uint32_t v = AAA_PARAM_VERSION;
    std::memcpy(rec.data(), &v, 4);
    rec[AAA_OFF_CTRL + 0] = 1;  // AE on
    rec[AAA_OFF_CTRL + 3] = 1;  // image adjust on
    rec[AAA_OFF_AE_CFG] = 0x11;
    rec[AAA_OFF_ADJ_CFG + 40] = 0x22;  // low byte of its last word
    EXPECT_EQ(cmd(MW_IA_INIT_AAA_PARAMS, 0), 0);
    EXPECT_EQ(img_store.aaa_given, 0);
    EXPECT_EQ(cmd(MW_IA_INIT_AAA_PARAMS, arg(rec.data())), 0);
    EXPECT_EQ(log_take(), "");
    EXPECT_EQ(g_aaa_init, (std::vector<uint32_t>{1, 4}));
    uint8_t cfg[IMG_AE_CFG_SIZE];
    EXPECT_EQ(cmd(MW_IA_GET_AE_CFG, arg(cfg)), 0);
    EXPECT_EQ(cfg[0], 0x11);
    uint32_t ver[4];
    EXPECT_EQ(cmd(MW_IA_GET_ADJ_VERSION, arg(ver)), 0);
    EXPECT_EQ(ver[0], 3u);
    EXPECT_EQ(ver[1], 30u);
    EXPECT_EQ(ver[2], 0x22u);
    EXPECT_EQ(cmd(MW_IA_INIT_AAA_PARAMS, arg(rec.data())), -1);
  });
}

TEST(ImgStore, AdjustParamsRefuseNullAndUnknownType) {
  run([] {
    EXPECT_EQ(cmd(MW_IA_INIT_ADJ_STILL_PARAMS, 1, 0), -1);
    EXPECT_EQ(log_take(), "Unknown param: NULL\r\n");
    std::vector<uint8_t> rec(ADJ_PARAM_SIZE, 7);
    const void* recs[4] = {rec.data(), rec.data(), rec.data(), rec.data()};
    EXPECT_EQ(cmd(MW_IA_INIT_ADJ_STILL_PARAMS, 3, arg(recs)), -1);
    EXPECT_EQ(log_take(), "unknown ADJ type\r\n");
    const uint32_t v = ADJ_PARAM_VERSION;
    std::memcpy(rec.data(), &v, 4);
    EXPECT_EQ(cmd(MW_IA_INIT_ADJ_STILL_PARAMS, 1, arg(recs)), 0);
    EXPECT_EQ(log_take(), "");
    void* adj = nullptr;
    EXPECT_EQ(cmd(MW_IA_GET_ADJ_PARAMS, 5, arg(&adj)), 0);
    EXPECT_EQ(adj, img_store.adj_param[2]);
    EXPECT_EQ(static_cast<uint8_t*>(adj)[100], 7);
    EXPECT_EQ(cmd(MW_IA_GET_ADJ_PARAMS, 9, arg(&adj)), 0);
    EXPECT_EQ(adj, img_store.adj_param[1]);
    EXPECT_EQ(log_take(), "unknown binning status, use 2xbin\r\n");
  });
}

TEST(ImgStore, WbGainZeroChannelIsRefusedAndNothingChanges) {
  run([] {
    const uint16_t good[3] = {0x500, 0x400, 0x600};
    img_store.gain.gain = 2048;
    ASSERT_EQ(cmd(MW_IA_SET_GLOBAL_DGAIN, 0, 1024), 0);
    EXPECT_EQ(cmd(MW_IA_SET_WB_GAIN, 0, arg(good)), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].code, 0xb600105eu);
    uint16_t applied[3];
    std::memcpy(applied, g_sent[0].bytes.data(), sizeof applied);
    EXPECT_EQ(applied[0], 0xa00);  // x2 digital gain
    EXPECT_EQ(applied[2], 0xc00);
    log_take();
    const uint16_t bad[3] = {0x400, 0, 0x400};
    EXPECT_EQ(cmd(MW_IA_SET_WB_GAIN, 0, arg(bad)), -1);
    EXPECT_EQ(log_take(), "incorrect wb gain!\r\n");
    uint16_t got[3];
    EXPECT_EQ(cmd(MW_IA_GET_WB_GAIN, 0, arg(got)), 0);
    EXPECT_EQ(std::memcmp(got, good, sizeof got), 0);
    EXPECT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(cmd(MW_IA_SET_WB_GAIN, 4, arg(good)), -1);
    EXPECT_EQ(log_take(), "PIV mode is not completed yet\r\nSet WB gain @ neither video/still mode\r\n");
    EXPECT_EQ(cmd(MW_IA_SET_WB_GAIN, 2, arg(good)), 0);
    EXPECT_EQ(cmd(MW_IA_GET_WB_GAIN, 1, arg(got)), 0);
    EXPECT_EQ(got[2], 0x600);
  });
}

// The default 3A parameters the start-up loads carry a global digital
// gain of 1x: the white-balance gains go out as they are, with no reset
// of a zero gain; a zero set by a command is still reset once, where it is
// kept.
TEST(ImgStore, DefaultAaaParamsCarryAUnityGlobalGain) {
  run([] {
    const app_param_entry* e = nullptr;
    ASSERT_EQ(app_param_get("aaa_default", APP_PARAM_AAA, &e), 0);
    ASSERT_EQ(cmd(MW_IA_INIT_AAA_PARAMS, arg(e->data)), 0);
    uint32_t global = 0;
    ASSERT_EQ(cmd(MW_IA_GET_GLOBAL_DGAIN, arg(&global)), 0);
    EXPECT_EQ(global, 1024u);
    log_take();
    const uint16_t gains[3] = {0x500, 0x400, 0x600};
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(cmd(MW_IA_SET_WB_GAIN, 0, arg(gains)), 0);
    EXPECT_EQ(log_take(), "");
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(g_sent[2].bytes, (std::vector<uint8_t>{0x00, 0x05, 0x00, 0x04, 0x00, 0x06}));
    ASSERT_EQ(cmd(MW_IA_SET_GLOBAL_DGAIN, 0, 0), 0);
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(cmd(MW_IA_SET_WB_GAIN, 0, arg(gains)), 0);
    EXPECT_EQ(log_take(), "incorrect global_dgain!, reset to 1x\r\n");
    ASSERT_EQ(cmd(MW_IA_GET_GLOBAL_DGAIN, arg(&global)), 0);
    EXPECT_EQ(global, 1024u);
  });
}

TEST(ImgStore, WbGainWithoutSensorImageManagerReportsTheFailure) {
  run(
      [] {
        const uint16_t good[3] = {0x400, 0x400, 0x400};
        EXPECT_EQ(cmd(MW_IA_SET_WB_GAIN, 0, arg(good)), -1);
        EXPECT_EQ(log_take(), "incorrect global_dgain!, reset to 1x\r\nNo Sensor image manager was registered.\r\n");
      },
      false);
}

TEST(ImgStore, FilterAdjustment) {
  struct Case {
    int v, s, limit, out;
  };
  const Case kCases[] = {{100, 40, 255, 4},   {100, 30, 255, 0},    {100, 64, 255, 100},  {100, 80, 255, 120},
                         {100, 71, 255, 100}, {250, 100, 255, 255}, {180, 128, 192, 192}, {100, 57, 255, 100}};
  for (const Case& c : kCases) EXPECT_EQ(img_filter_adjust(c.v, c.s, c.limit), c.out) << c.v << " " << c.s;
}

TEST(ImgStore, FilterLevelReappliesTheSixFiltersOfPipe0) {
  run([] {
    const uint8_t cfa[56] = {100, 100, 100};  // the CFA noise-filter record, strengths first
    const uint8_t level[7] = {0, 0, 100, 100, 0, 0, 100};
    EXPECT_EQ(img_set_filter_shifted(IMG_FILTER_CFA_NOISE, 0, cfa), 0);
    EXPECT_EQ(img_set_filter_shifted(IMG_FILTER_LEVEL_OVERALL, 0, level), 0);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].bytes[0], 100);  // level 3, base 64: unchanged
    g_sent.clear();
    EXPECT_EQ(cmd(MW_IA_SET_FILTER_LEVEL, 1), 0);
    ASSERT_EQ(g_sent.size(), 6u);
    // CFA noise: shift (5 * 64) / 3 = 106 raises 100 by 5 * 10.
    EXPECT_EQ(g_sent[0].code, 0xb6001058u);
    EXPECT_EQ(g_sent[0].bytes[0], 150);
    EXPECT_EQ(g_sent[0].bytes[2], 150);
    // Level overall: shift 64 / 3 = 21 lowers 100 by 5 * 32 to 0; byte 0 untouched.
    EXPECT_EQ(g_sent[4].code, 0xb60010fau);
    EXPECT_EQ(g_sent[4].bytes[2], 0);
    EXPECT_EQ(g_sent[4].bytes[6], 0);
  });
}

TEST(ImgStore, AeAndWbInfoSetTheirChangedBytes) {
  run([] {
    ae_info ae{};
    ae.flash = 1;
    ae.dgain = 1024;
    EXPECT_EQ(cmd(MW_IA_SET_AE_INFO, 0, arg(&ae)), 0);
    EXPECT_EQ(img_store.video.ae_changed, 1);
    ae_info five[5] = {};
    five[4].iso = 400;
    EXPECT_EQ(cmd(MW_IA_SET_AE_INFO, 1, arg(five)), 0);
    EXPECT_EQ(img_store.still.ae_changed, 1);
    ae_info got{};
    EXPECT_EQ(cmd(MW_IA_GET_PREDICTED_AE, 4, arg(&got)), 0);
    EXPECT_EQ(got.iso, 400);
    EXPECT_EQ(cmd(MW_IA_GET_PREDICTED_AE, 5, arg(&got)), -1);
    const uint16_t wb[3] = {1, 2, 3};
    EXPECT_EQ(cmd(MW_IA_SET_WB_INFO, 1, arg(wb)), 0);
    EXPECT_EQ(img_store.still.wb_changed, 1);
    EXPECT_EQ(cmd(MW_IA_CLEAR_STILL_FLAGS), 0);
    EXPECT_EQ(img_store.still.wb_changed, 0);
    EXPECT_EQ(img_store.still.ae_changed, 0);
    EXPECT_EQ(img_store.video.ae_changed, 1);
  });
}

// A region list with `n` regions {x = 10 * (i + 1), y = 5, width 8, height 4}.
std::vector<uint8_t> region_list(unsigned n) {
  std::vector<uint8_t> list(IMG_REGION_LIST_SIZE, 0);
  list[IMG_REGION_OFF_ENABLE] = 1;
  list[IMG_REGION_OFF_COUNT] = static_cast<uint8_t>(n);
  for (unsigned i = 0; i < n; ++i) {
    uint32_t f[6] = {10 * (i + 1), 5, 0, 0, 8, 4};
    std::memcpy(&list[IMG_REGION_OFF_FIRST + i * IMG_REGION_BYTES], f, sizeof f);
  }
  return list;
}
uint32_t region_field(const std::vector<uint8_t>& list, unsigned i, unsigned f) {
  uint32_t v;
  std::memcpy(&v, &list[IMG_REGION_OFF_FIRST + i * IMG_REGION_BYTES + 4 * f], 4);
  return v;
}

TEST(ImgStore, RegionsAreMappedAtOnceAndAFailedRegionIsDroppedOnRemap) {
  run([] {
    const std::vector<uint8_t> list = region_list(3);
    EXPECT_EQ(cmd(MW_IA_SET_REGIONS, arg(list.data())), 0);
    std::vector<uint8_t> got(IMG_REGION_LIST_SIZE);
    EXPECT_EQ(cmd(MW_IA_GET_REGIONS, arg(got.data())), 0);
    EXPECT_EQ(got[IMG_REGION_OFF_COUNT], 3);
    const uint32_t kFirst[6] = {20, 10, 35, 17, 16, 8};
    for (unsigned f = 0; f < 6; ++f) EXPECT_EQ(region_field(got, 0, f), kFirst[f]) << f;
    g_fail_x = 20;  // the second region no longer converts
    img_remap_regions();
    EXPECT_EQ(cmd(MW_IA_GET_REGIONS, arg(got.data())), 0);
    EXPECT_EQ(got[IMG_REGION_OFF_COUNT], 2);
    EXPECT_EQ(region_field(got, 0, 0), 20u);
    EXPECT_EQ(region_field(got, 1, 0), 60u);  // the third moved up
    EXPECT_EQ(region_field(got, 2, 0), 0u);
    // A disabled list is kept as given.
    std::vector<uint8_t> off = region_list(2);
    off[IMG_REGION_OFF_ENABLE] = 0;
    std::vector<uint8_t> got2(IMG_REGION_LIST_SIZE);
    EXPECT_EQ(cmd(MW_IA_SET_REGIONS2, arg(list.data()), arg(off.data())), 0);
    EXPECT_EQ(cmd(MW_IA_GET_REGIONS2, arg(got.data()), arg(got2.data())), 0);
    EXPECT_EQ(got2, off);
  });
}

TEST(ImgStore, EvTableEntryIndexIsLimited) {
  run([] {
    img_store.aaa_param[AAA_OFF_SCENE_COUNT] = 3;
    for (unsigned i = 0; i < 3; ++i)
      img_store.aaa_param[AAA_OFF_SCENE_ENTRIES + i * IMG_SCENE_ENTRY_SIZE] = static_cast<uint8_t>(0xa0 + i);
    struct Case {
      int32_t index;
      uint8_t first;
    };
    const Case kCases[] = {{-5, 0xa0}, {0, 0xa0}, {1, 0xa1}, {2, 0xa2}, {99, 0xa2}};
    std::vector<uint8_t> out(IMG_SCENE_ENTRY_SIZE);
    for (const Case& c : kCases) {
      EXPECT_EQ(img_get_ev_table_entry(c.index, out.data()), 0);
      EXPECT_EQ(out[0], c.first) << c.index;
    }
    EXPECT_EQ(img_get_adj_state(0), static_cast<void*>(&img_store.video));
    EXPECT_EQ(img_get_adj_state(2), nullptr);
  });
}

TEST(ImgStore, FilterTablesStoreAndReadBack) {
  run([] {
    uint8_t rec[80] = {1, 1};
    for (unsigned i = 0; i < 17; ++i) rec[46 + 2 * i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(cmd(MW_IA_FILTER_TABLE_CMD, arg(rec)), 0);
    EXPECT_EQ(img_store.aaa.filter_table[1][16], 17u);
    EXPECT_EQ(img_store.aaa.filter_table[0][0], 0u);
    uint8_t back[80] = {2, 1};
    EXPECT_EQ(cmd(MW_IA_FILTER_TABLE_CMD, arg(back)), 0);
    EXPECT_EQ(std::memcmp(back + 46, rec + 46, 34), 0);
    uint8_t other[80] = {1, 2};
    EXPECT_EQ(cmd(MW_IA_FILTER_TABLE_CMD, arg(other)), -1);
    other[0] = 7;
    EXPECT_EQ(cmd(MW_IA_FILTER_TABLE_CMD, arg(other)), 0);
  });
}

// What the exposure apply asked of the sensor and lens drivers.
struct DriverCalls {
  uint32_t agc = 0xffff, shutter_mode = 0xffff, shutter = 0xffff, iris = 0xffff;
};
DriverCalls g_drv;
int rec_agc(uint32_t i) {
  g_drv.agc = i;
  return 0;
}
int rec_shutter(uint32_t mode, uint32_t i) {
  g_drv.shutter_mode = mode;
  g_drv.shutter = i;
  return 0;
}
int rec_iris(uint32_t i) {
  g_drv.iris = i;
  return -3;  // the iris fails: reported, the rest still applied
}

TEST(ImgStore, ApplyExposureSetsDriversGainAndLastApplied) {
  struct Case {
    uint32_t bits;
    uint16_t mode_field;
    uint32_t shutter_mode;
    int copy;  // -1: none
  };
  const Case kCases[] = {{0x01, 0, 1, 0}, {0x01, 0x10, 2, 0}, {0x03, 0x10, 0, 0}, {0x04, 0, 0, 1}, {0x00, 0, 0, -1}};
  for (const Case& c : kCases) {
    run([&] {
      SENSOR_OPS sops{};
      sops.set_agc = rec_agc;
      sops.set_shutter = rec_shutter;
      ASSERT_EQ(sensor_register(&sops), 0);
      LENS_OPS lops{};
      lops.set_iris = rec_iris;
      ASSERT_EQ(lens_register(&lops), 0);
      g_drv = DriverCalls{};
      img_mode.mode6_param = c.mode_field;
      ae_info ae{};
      ae.agc_index = 12;
      ae.shutter_index = 300;
      ae.iris_index = 2;
      ae.dgain = 1500;
      EXPECT_EQ(img_apply_exposure(c.bits, &ae), -3);
      EXPECT_EQ(g_drv.agc, 12u);
      EXPECT_EQ(g_drv.shutter, 300u);
      EXPECT_EQ(g_drv.shutter_mode, c.shutter_mode) << c.bits;
      EXPECT_EQ(g_drv.iris, 2u);
      EXPECT_EQ(img_store.gain.gain, 1500);
      for (int i = 0; i < 2; ++i)
        EXPECT_EQ(img_store.aaa.last_exposure[i].dgain, i == c.copy ? 1500 : 0) << c.bits << " copy " << i;
      sensor_clear();
      lens_clear();
    });
  }
}

// A sensor mode change: VIN invalid, changed, valid. The callbacks get the
// VIN number and the new mode, the lens its frame rate, the AAA init all
// algorithms; the warp information and both capture geometries go to the
// sensor-image manager, then the statistics set-up, the video white balance
// and the video defaults; the VIN-valid marks follow the two ends.
std::vector<std::pair<int, uint32_t>> g_vin_calls;
int on_vin_invalid(mw_arg vin, mw_arg, mw_arg) {
  g_vin_calls.push_back({0, static_cast<uint32_t>(vin)});
  return 0;
}
int on_vin_change(mw_arg mode, mw_arg, mw_arg) {
  g_vin_calls.push_back({1, static_cast<uint32_t>(mode)});
  return 0;
}
int on_vin_valid(mw_arg, mw_arg, mw_arg) {
  g_vin_calls.push_back({2, 0});
  return 0;
}
uint32_t g_vsync_fps = 0;
int rec_vsync(uint32_t fps) {
  g_vsync_fps = fps;
  return 0;
}
int geo_cur(void* out) {
  const sensor_geometry g{0, 0, 1280, 720, 0x1009, 1};
  sensor_geometry_store(out, &g);
  return 0;
}
int geo_cal(void* out) {
  const sensor_geometry g{0, 0, 2592, 1944, 0x403, 1};
  sensor_geometry_store(out, &g);
  return 0;
}

TEST(ImgAlgoCmd, VinChangeSequence) {
  run([] {
    SENSOR_OPS sops{};
    sops.get_cur_geometry = geo_cur;
    sops.get_cal_geometry = geo_cal;
    ASSERT_EQ(sensor_register(&sops), 0);
    LENS_OPS lops{};
    lops.set_vsync_fps = rec_vsync;
    ASSERT_EQ(lens_register(&lops), 0);
    g_vin_calls.clear();
    g_aaa_init.clear();
    g_vsync_fps = 0;
    EXPECT_EQ(cmd(MW_IA_REG_VIN_INVALID_CB, mw_arg_of(&on_vin_invalid)), 0);
    EXPECT_EQ(cmd(MW_IA_REG_VIN_CHANGE_CB, mw_arg_of(&on_vin_change)), 0);
    EXPECT_EQ(cmd(MW_IA_REG_VIN_VALID_CB, mw_arg_of(&on_vin_valid)), 0);
    const img_algo_cb cbs[IMG_CB_COUNT] = {record_aaa_init};
    EXPECT_EQ(cmd(MW_IA_REG_ALGO_CBS, mw_arg_of(cbs)), 0);
    img_algo_ctx.vin_valid = img_algo_ctx.second_valid = 1;
    EXPECT_EQ(cmd(MW_IA_VIN_INVALID, 7, 0), 0);
    EXPECT_EQ(img_algo_ctx.vin_valid, 0);
    EXPECT_EQ(img_algo_ctx.second_valid, 0);
    g_sent.clear();
    EXPECT_EQ(cmd(MW_IA_VIN_CHANGED), 0);
    EXPECT_EQ(g_vsync_fps, 60u);
    EXPECT_EQ(g_aaa_init, std::vector<uint32_t>{IMG_AAA_INIT_ALL});
    std::vector<uint32_t> changed;
    for (const Sent& x : g_sent) changed.push_back(x.code);
    EXPECT_EQ(changed, (std::vector<uint32_t>{0xb6001010, 0xb60010e2, 0xb60010e3, 0xb60010e3}));
    if (g_sent.size() == 4) {
      EXPECT_EQ(g_sent[1].mode, 0u);  // the warp information of pipe 0
      EXPECT_EQ(g_sent[2].mode, 0u);  // the video geometry for pipe 0
      EXPECT_EQ(g_sent[3].mode, 1u);  // the still geometry for pipe 1
    }
    g_sent.clear();
    img_store.video.wb[0] = img_store.video.wb[1] = img_store.video.wb[2] = 0x400;
    EXPECT_EQ(cmd(MW_IA_SET_GLOBAL_DGAIN, 0, 0x400), 0);
    EXPECT_EQ(cmd(MW_IA_VIN_VALID), 0);
    std::vector<uint32_t> codes;
    for (const Sent& x : g_sent) codes.push_back(x.code);
    EXPECT_EQ(codes, (std::vector<uint32_t>{0xb6001084, 0xb6001080, 0xb600105e, 0xb6001066, 0xb6001050, 0xb6001062,
                                            0xb600106a}));
    EXPECT_EQ(img_algo_ctx.vin_valid, 1);
    EXPECT_EQ(img_algo_ctx.second_valid, 1);
    EXPECT_EQ(g_vin_calls, (std::vector<std::pair<int, uint32_t>>{{0, 7}, {1, 5}, {2, 0}}));
    EXPECT_EQ(log_take(), "\033[0;31mIA.vin_invalid\033[0m\r\n\033[0;31mIA.vin_changed\033[0m\r\nIA.vin_valid\r\n");
    sensor_clear();
    lens_clear();
  });
}

// Without a sensor driver the video geometry cannot be had: the change
// ends there with -1.
TEST(ImgAlgoCmd, VinChangedWithoutSensorGeometryFails) {
  run([] {
    EXPECT_EQ(cmd(MW_IA_VIN_CHANGED), -1);
    EXPECT_NE(log_take().find("Cannot get video geo. r -1"), std::string::npos);
  });
}

// The pending video settings go to pipe 0 in their order, each once, and
// only while image adjust is enabled; the black level carries the AAA
// state's offsets.
TEST(ImgStore, PendingVideoSettingsAreAppliedInOrderWhileImageAdjustIsOn) {
  const uint16_t kChanged[] = {
      VB_BLACK_LEVEL,   VB_RGB_TO_YUV,    VB_TONE_CURVE,    VB_LOCAL_EXPOSURE,   VB_CHROMA_SCALE,
      VB_ANTI_ALIASING, VB_CHROMA_MEDIAN, VB_LUMA_HF_NOISE, VB_COLOR_CORRECTION, VB_BAD_PIXEL,
      VB_CFA_NOISE,     VB_SETTING_1100,  VB_SPATIAL,       VB_CORING,           VB_RETAIN,
      VB_MAX_CHANGE,    VB_FIR,           VB_LEVEL_MINIMUM, VB_LEVEL_OVERALL};
  run([&] {
    uint8_t* block = reinterpret_cast<uint8_t*>(&img_store.video);
    for (uint16_t off : kChanged) block[off] = 1;
    const uint16_t black[4] = {100, 200, 300, 400};
    std::memcpy(block + VB_BLACK_LEVEL_DATA, black, sizeof black);
    for (unsigned i = 0; i < 4; ++i) img_store.aaa.black_offset[i] = static_cast<uint16_t>(i + 1);
    block[VB_ANTI_ALIASING_DATA] = 7;
    block[VB_LUMA_HF_NOISE_DATA] = 9;
    block[VB_RETAIN_DATA] = 11;
    // Image adjust off: nothing goes, nothing is cleared.
    EXPECT_EQ(img_apply_video_pending(), 0);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(block[VB_FIR], 1);
    const img_aaa_ctrl on{1, 1, 0, 1, {}};
    ASSERT_EQ(cmd(MW_IA_SET_AAA_CTRL, arg(&on)), 0);
    g_sent.clear();
    EXPECT_EQ(img_apply_video_pending(), 0);
    std::vector<uint32_t> codes;
    for (const Sent& x : g_sent) {
      codes.push_back(x.code);
      EXPECT_EQ(x.mode, 0u) << std::hex << x.code;
    }
    EXPECT_EQ(codes,
              (std::vector<uint32_t>{0xb6001050, 0xb6001054, 0xb600106c, 0xb6001068, 0xb6001064, 0xb6001062, 0xb600106a,
                                     0xb600105a, 0xb6001066, 0xb6001058, 0xb60010f0, 0xb6001100, 0xb60010fc, 0xb60010f8,
                                     0xb60010fa, 0xb60010f6, 0xb6001104, 0xb60010f2, 0xb60010f4}));
    ASSERT_FALSE(g_sent.empty());
    const std::vector<uint8_t> want = {101, 0, 202, 0, 0x2f, 1, 0x94, 1};  // 101, 202, 303, 404
    EXPECT_EQ(g_sent[0].bytes, want);
    // Anti-aliasing, luma high-frequency noise and the retain level go as
    // their values.
    for (const Sent& x : g_sent) {
      if (x.code == 0xb600105a) {
        EXPECT_EQ(x.bytes, std::vector<uint8_t>{7});
      }
      if (x.code == 0xb60010f0) {
        EXPECT_EQ(x.bytes, std::vector<uint8_t>{9});
      }
      if (x.code == 0xb60010f6) {
        EXPECT_EQ(x.bytes, std::vector<uint8_t>{11});
      }
    }
    for (uint16_t off : kChanged) EXPECT_EQ(block[off], 0) << off;
    g_sent.clear();
    EXPECT_EQ(img_apply_video_pending(), 0);
    EXPECT_TRUE(g_sent.empty()) << "each setting goes once";
  });
}

// The still parameters: a pending AE sets the gain word and, like a
// pending WB, sends the still gains for the still pipe's mode; with image
// adjust off the backup's still defaults follow; the debug switch prints
// the exposure and the gains.
TEST(ImgStore, StillParamsApplyTheStillExposureAndDefaults) {
  run([] {
    EXPECT_EQ(cmd(MW_IA_SET_GLOBAL_DGAIN, 0, 0x400), 0);
    img_still_block& st = img_store.still;
    st.is2_mode = 2;
    st.ae_changed = 1;
    st.ae[0] = ae_info{12, 3, 40, 5, 0, 2048, 200, 1, 2, {}};
    st.wb[0] = 0x500;
    st.wb[1] = 0x400;
    st.wb[2] = 0x600;
    img_store.aaa.debug = 1;
    g_sent.clear();
    log_take();
    EXPECT_EQ(cmd(MW_IA_APPLY_STILL_PARAMS), 0);
    EXPECT_EQ(img_store.gain.gain, 2048);
    std::vector<uint32_t> codes;
    for (const Sent& x : g_sent) {
      codes.push_back(x.code);
      EXPECT_EQ(x.mode, 2u) << std::hex << x.code;
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{0xb600105e, 0xb6001066, 0xb6001068, 0xb6001064}));
    // The gains as sent: g x (gain x global >> 10) >> 10.
    ASSERT_FALSE(g_sent.empty());
    EXPECT_EQ(g_sent[0].bytes, (std::vector<uint8_t>{0x00, 0x0a, 0x00, 0x08, 0x00, 0x0c}));
    EXPECT_EQ(log_take(),
              "\n still ae : mode:2 ev_index:12 nf_index:3 agc:5 dgain:2048 sht:40 iris:0 ISO:200 flash:1\r\n"
              " still awb : 1280 1024 1536\r\ngamma_table\r\nrgb_to_yuv\r\n");
    // Image adjust on and only the WB pending: the gains alone.
    const img_aaa_ctrl on{0, 0, 0, 1, {}};
    ASSERT_EQ(cmd(MW_IA_SET_AAA_CTRL, arg(&on)), 0);
    st.ae_changed = 0;
    st.wb_changed = 1;
    img_store.aaa.debug = 0;
    g_sent.clear();
    EXPECT_EQ(cmd(MW_IA_APPLY_STILL_PARAMS), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].code, 0xb600105eu);
    st.wb_changed = 0;
    g_sent.clear();
    EXPECT_EQ(cmd(MW_IA_APPLY_STILL_PARAMS), 0);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(log_take(), "");
  });
}

// The nearest iris step: the index of the nearest F-number over the lens's
// iris range; a lens without F-numbers has none.
TEST(ImgStore, NearestIrisStepOfAnFNumber) {
  struct Case {
    uint32_t fno;
    uint16_t got_fno;
    uint32_t index;
  };
  // F-numbers of indices 0-4: 280, 400, 560, 800, 1100.
  const Case kCases[] = {{100, 280, 0}, {280, 280, 0}, {340, 280, 0}, {341, 400, 1}, {700, 800, 3}, {5000, 1100, 4}};
  run([&] {
    LENS_OPS lops{};
    lops.get_info = [](LENS_INFO* o) {
      *o = LENS_INFO{};
      o->iris_range = 4;
      return 0;
    };
    lops.get_fno = [](uint32_t i, void* out) {
      static const uint16_t kFno[] = {280, 400, 560, 800, 1100};
      if (i > 4) return -1;
      *static_cast<uint16_t*>(out) = kFno[i];
      return 0;
    };
    ASSERT_EQ(lens_register(&lops), 0);
    for (const Case& c : kCases) {
      uint16_t f = 0;
      uint32_t idx = 99;
      EXPECT_EQ(lens_find_nearest_step(c.fno, &f, &idx), 0) << c.fno;
      EXPECT_EQ(f, c.got_fno) << c.fno;
      EXPECT_EQ(idx, c.index) << c.fno;
    }
    lops.get_fno = [](uint32_t, void*) { return -1; };  // no iris
    ASSERT_EQ(lens_register(&lops), 0);
    uint16_t f = 7;
    uint32_t idx = 7;
    EXPECT_EQ(lens_find_nearest_step(400, &f, &idx), -1);
    EXPECT_EQ(f, 7);
    EXPECT_EQ(idx, 7u);
    lens_clear();
  });
}

TEST(ImgStore, StillAaaStateRoundTrip) {
  run([] {
    const uint8_t req[3] = {1, 0, 1}, status[3] = {2, 2, 0};
    EXPECT_EQ(cmd(MW_IA_SET_STILL_AAA_STATE, arg(req), arg(status)), 0);
    uint8_t r[3] = {}, st[3] = {};
    EXPECT_EQ(cmd(MW_IA_GET_STILL_AAA_STATE, arg(r), arg(st)), 0);
    EXPECT_EQ(std::memcmp(r, req, 3), 0);
    EXPECT_EQ(std::memcmp(st, status, 3), 0);
    EXPECT_EQ(cmd(MW_IA_GET_STILL_AAA_STATE, arg(r), 0), -1);
  });
}

// ---- Image modes ---------------------------------------------------------------------------------

TEST(ImgMode, UnknownModeIsRefusedNotStored) {
  run([] {
    ASSERT_EQ(img_set_curr_mode(IMG_MODE_STILL_PREVIEW), 0);
    for (uint32_t m : {3u, 5u, 7u, 9u, 0x100u}) {
      EXPECT_EQ(img_set_curr_mode(m), -1);
      EXPECT_EQ(img_get_curr_mode(), IMG_MODE_STILL_PREVIEW) << m;
    }
    EXPECT_EQ(log_take(),
              "img_set_curr_mode(): Unknown mode 3\r\nimg_set_curr_mode(): Unknown mode 5\r\n"
              "img_set_curr_mode(): Unknown mode 7\r\nimg_set_curr_mode(): Unknown mode 9\r\n"
              "img_set_curr_mode(): Unknown mode 100\r\n");
  });
}

TEST(ImgMode, CaptureRequestFollowsStillPreviewAndFlash) {
  struct Case {
    uint16_t flash;
    uint8_t mode;
    const char* log;
  };
  const Case kCases[] = {{1, IMG_MODE_PREFLASH, "enter preflash mode\r\n"}, {0, IMG_MODE_CAPTURE, ""}};
  for (const Case& c : kCases) {
    run([&] {
      img_algo_ctx.vin_status.mode = 9;  // the video input's camera mode
      // In video, a capture request changes nothing.
      EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 1), 0);
      settle();
      EXPECT_EQ(img_get_curr_mode(), IMG_MODE_VIDEO);
      EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 2), 0);
      EXPECT_EQ(cmd(MW_IA_WAIT_FLAG, IMG_MODE_FLAG_STILL_PREVIEW, 10), 0);
      uint8_t curr = 0, next = 0;
      EXPECT_EQ(cmd(MW_IA_GET_IMG_MODES, arg(&curr), arg(&next)), 0);
      EXPECT_EQ(curr, 2);
      EXPECT_EQ(next, 2);
      img_store_still_ae(0)->flash = c.flash;
      img_mode.mode_frame_count = 9;
      EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 1), 0);
      settle();
      EXPECT_EQ(img_get_curr_mode(), c.mode);
      EXPECT_EQ(img_get_next_mode(), c.mode);
      EXPECT_EQ(log_take(), c.log);
      FLGPTN ptn = 0;
      EXPECT_EQ(twai_flg(img_mode_flag_id(), IMG_MODE_FLAG_CAPTURE, TWF_ANDW, &ptn, 0) == E_OK,
                c.mode == IMG_MODE_CAPTURE);
      EXPECT_EQ(img_mode.mode_frame_count, c.mode == IMG_MODE_PREFLASH ? 0u : 9u);
      // The image-mode requests leave the camera mode as the video input
      // has it.
      EXPECT_EQ(cmd(MW_IA_GET_CAMERA_MODE), 9);
    });
  }
}

TEST(ImgMode, WaitFlagTimesOutWithItsLineAndClearsWhatItWaitedFor) {
  run([] {
    EXPECT_EQ(cmd(MW_IA_WAIT_FLAG, IMG_MODE_FLAG_AAA, 5), -1);
    EXPECT_EQ(log_take(), "img_ia wait flag failed ErrorCode: -50 10\r\n");
    EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 4), 0);
    EXPECT_EQ(cmd(MW_IA_WAIT_FLAG, IMG_MODE_FLAG_AAA, 5), 0);
    EXPECT_EQ(cmd(MW_IA_WAIT_FLAG, IMG_MODE_FLAG_AAA, 5), -1);  // cleared by the first wait
    EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 0), 0);
    EXPECT_EQ(cmd(MW_IA_CLEAR_FLAG, IMG_MODE_FLAG_VIDEO), 0);
    EXPECT_EQ(cmd(MW_IA_WAIT_FLAG, IMG_MODE_FLAG_VIDEO, 5), -1);
    log_take();
    EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 5), 0);
    EXPECT_EQ(log_take(), "img_algo_set_camera_mode(): Unknown mode 5\r\n");
  });
}

int g_still_done = 0;
int count_still_done(mw_arg, mw_arg, mw_arg) {
  ++g_still_done;
  return 0;
}

// The capture preview requested in still preview: at the second statistics
// frame the still 3A (no algorithm enabled) finalises the still parameters, flag
// bit 0x20 and the mode-6 bit are set, mode 6 is entered and the
// still-done callback is called once. The still ISO mode follows bit 16 of
// the capture word and the high-ISO threshold; an override replaces it once.
TEST(ImgMode, CapturePreviewInStillPreviewFinishesTheStill3a) {
  struct Case {
    uint32_t capture_word;
    uint16_t iso;
    int32_t override_mode;
    uint16_t kind;
  };
  const Case kCases[] = {
      {0, 800, -1, 1}, {1u << 16, 800, -1, 3}, {1u << 16, 400, -1, 3}, {1u << 16, 399, -1, 2}, {0, 100, 3, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "word " << std::hex << c.capture_word << std::dec << " iso " << c.iso);
    run([&] {
      g_still_done = 0;
      EXPECT_EQ(cmd(MW_IA_REG_STILL_DONE_CB, mw_arg_of(&count_still_done)), 0);
      EXPECT_EQ(cmd(MW_IA_SET_CAPTURE_WORD, 0, c.capture_word), 0);
      const uint32_t threshold = 400;
      std::memcpy(img_store.still_high_iso + 4, &threshold, 4);
      for (ae_info& ae : img_store.still.ae) ae.iso = c.iso;
      img_set_still_mode_override(c.override_mode);
      EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 2), 0);
      EXPECT_EQ(cmd(MW_IA_CLEAR_FLAG, IMG_MODE_FLAG_PREVIEW2 | IMG_MODE_FLAG_STILL_AAA_DONE), 0);
      log_take();
      EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 6, 8), 0);
      // The still 3A steps per statistics frame: the first frame of the
      // still preview only starts it, the next one finishes it (no
      // algorithm is enabled, none waits).
      frame();
      EXPECT_EQ(img_get_curr_mode(), IMG_MODE_STILL_PREVIEW);
      frame();
      EXPECT_EQ(cmd(MW_IA_WAIT_FLAG, IMG_MODE_FLAG_PREVIEW2 | IMG_MODE_FLAG_STILL_AAA_DONE, 10), 0);
      EXPECT_EQ(log_take(), "---- G_pipe_still_ctrl : OK----\n\r\n");
      EXPECT_EQ(img_get_curr_mode(), IMG_MODE_CAPTURE_PREVIEW2);
      EXPECT_EQ(g_still_done, 1);
      EXPECT_EQ(img_algo_ctx.still_done, 1);
      for (const ae_info& ae : img_store.still.ae) EXPECT_EQ(ae.kind, c.kind);
      EXPECT_EQ(img_get_still_mode_override(), -1);
      EXPECT_EQ(img_store.still.ready, 1);
      EXPECT_EQ(img_store.video.ready, 1);
      uint8_t request[3] = {9, 9, 9}, status[3] = {9, 9, 9};
      EXPECT_EQ(cmd(MW_IA_GET_STILL_AAA_STATE, arg(request), arg(status)), 0);
      EXPECT_EQ(std::vector<uint8_t>(request, request + 3), std::vector<uint8_t>(3, 0));
      EXPECT_EQ(std::vector<uint8_t>(status, status + 3), std::vector<uint8_t>(3, 2));
      // The capture request that follows goes from mode 6 to the capture.
      EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 1), 0);
      settle();
      EXPECT_EQ(cmd(MW_IA_WAIT_FLAG, IMG_MODE_FLAG_CAPTURE, 10), 0);
      EXPECT_EQ(img_get_curr_mode(), IMG_MODE_CAPTURE);
    });
  }
}

TEST(ImgMode, Mode6RequestStoresItsValue) {
  run([] {
    g_still_done = 0;
    EXPECT_EQ(cmd(MW_IA_REG_STILL_DONE_CB, mw_arg_of(&count_still_done)), 0);
    EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 6, 0x1234), 0);
    settle();
    EXPECT_EQ(img_mode.mode6_param, 0x1234);
    EXPECT_EQ(img_mode.mode6_byte, 0x34);
    EXPECT_EQ(img_get_next_mode(), IMG_MODE_CAPTURE_PREVIEW2);
    EXPECT_EQ(img_get_curr_mode(), IMG_MODE_VIDEO);
    // Outside still preview no still 3A finishes.
    EXPECT_EQ(g_still_done, 0);
    EXPECT_EQ(img_algo_ctx.still_done, 0);
  });
}

}  // namespace

// ---- Codes passed on to other modules ---------------------------------------------------------

namespace {

// A module's function operation that records what it was given and answers
// g_peer_result.
struct PeerCall {
  uint32_t fn;
  mw_arg p1, p2;
};
std::vector<PeerCall> g_peer;
int g_peer_result = 0;
int peer_func(uint32_t fn, mw_arg p1, mw_arg p2) {
  g_peer.push_back({fn, p1, p2});
  if (fn == MW_IA_DZ_GET_HRZOOM_IDX && p1 != 0) *mw_ptr<uint8_t>(p1) = 3;
  return g_peer_result;
}
int peer_set(mw_arg handle, mw_arg id, mw_arg value) {
  g_peer.push_back({static_cast<uint32_t>(id), handle, value});
  return 7;
}
const MW_MODULE kPeerModule = {fake_init, nullptr, nullptr, peer_set, peer_set, peer_func, nullptr};
int peer_cmd_fpn(mw_arg op, mw_arg rec) { return peer_func(0x70, op, rec); }
int peer_cmd_vignette(mw_arg op, mw_arg rec) { return peer_func(0x71, op, rec); }
int peer_cmd_warp_cal(mw_arg op, mw_arg rec) { return peer_func(0x72, op, rec); }

}  // namespace

// Every code of the digital zoom, the stabiliser, the vignette
// compensation, the warp calibration and the immediate adjust
// tables is answered as not handled while the firmware has no such module.
TEST(ImgAlgoCmd, CodesOfModulesNotPresentAreNotHandled) {
  const uint32_t kCodes[] = {IMG_ALGO_DZ_GET_INFO,
                             IMG_ALGO_DZ_MOVE,
                             IMG_ALGO_DZ_STOP,
                             IMG_ALGO_DZ_GET_STATUS,
                             IMG_ALGO_DZ_JUMP_STEP,
                             IMG_ALGO_DZ_REG_TABLE,
                             IMG_ALGO_DZ_GET_HRZOOM_RANGE,
                             IMG_ALGO_DZ_SET_REPEAT_FRAME,
                             IMG_ALGO_DZ_GET_REPEAT_FRAME,
                             IMG_ALGO_DZ_GET_HRZ_BUSY,
                             IMG_ALGO_DZ_SET_HRZOOM,
                             IMG_ALGO_DZ_ADV_MOVE,
                             IMG_ALGO_DZ_GET_ADV_STATUS,
                             MW_IA_EIS_CMD,
                             MW_IA_GET_EIS_STATE,
                             MW_IA_EIS_SET,
                             MW_IA_EIS_SET_MODE,
                             0xc5001094,
                             0xc5001099,
                             0xc500109b,
                             MW_IA_VIGNETTE_CAL_CMD,
                             MW_IA_WARP_CAL_CMD,
                             MW_IA_APPLY_ADJ_TABLES};
  run([&] {
    // A build without the vignette module: its slot stays empty.
    img_algo_ctx.vignette_cmd = nullptr;
    for (uint32_t c : kCodes) {
      EXPECT_EQ(cmd(c, 1, 2), -1) << std::hex << c;
      EXPECT_EQ(log_take(), "IMG_ALGO cannot handle cmd " + std::to_string(static_cast<int32_t>(c)) + "\r\n")
          << std::hex << c;
    }
    uint8_t out[8] = {};
    EXPECT_EQ(img_algo_set(0, IMG_ALGO_PARAM_DZ_SET, 5), -1);
    EXPECT_EQ(img_algo_get(0, IMG_ALGO_PARAM_DZ_GET, arg(out)), -1);
    EXPECT_EQ(log_take(),
              ":IMG_ALGO didn't have parameter -989847551\r\n:IMG_ALGO didn't have parameter -989847549\r\n");
    // The zoom's own VIN change fails at its first step.
    EXPECT_EQ(cmd(MW_IA_EZ_VIN_CHANGED, 4), -1);
    EXPECT_EQ(log_take(), "Cannot MW_EZ_DZ_VIN_CHANGED. r -1\r\n");
    EXPECT_TRUE(g_sent.empty());
  });
}

// With the modules there, each code reaches its module's function operation
// with the module's own function code; the stabiliser's result is answered
// only where the manager passes it on.
TEST(ImgAlgoCmd, ForwardedCodesReachTheirModules) {
  struct Case {
    uint32_t code;
    uint32_t fn;
    mw_arg p2;   // what the module gets as its second argument (p2 is 9)
    int result;  // with the module answering 5
  };
  const Case kCases[] = {
      {IMG_ALGO_DZ_GET_INFO, MW_IA_DZ_GET_INFO, 9, 5},
      {IMG_ALGO_DZ_MOVE, MW_IA_DZ_MOVE, 9, 5},
      {IMG_ALGO_DZ_STOP, MW_IA_DZ_STOP, 9, 5},
      {IMG_ALGO_DZ_GET_STATUS, MW_IA_DZ_GET_STATUS, 9, 5},
      {IMG_ALGO_DZ_JUMP_STEP, MW_IA_DZ_JUMP_STEP, 9, 5},
      {IMG_ALGO_DZ_REG_TABLE, MW_IA_DZ_REG_TABLE, 9, 5},
      {IMG_ALGO_DZ_GET_HRZOOM_RANGE, MW_IA_DZ_GET_HRZOOM_RANGE, 9, 5},
      {IMG_ALGO_DZ_SET_REPEAT_FRAME, MW_IA_DZ_SET_REPEAT_FRAME, 9, 5},
      {IMG_ALGO_DZ_GET_REPEAT_FRAME, MW_IA_DZ_GET_REPEAT_FRAME, 9, 5},
      {IMG_ALGO_DZ_GET_HRZ_BUSY, MW_IA_DZ_GET_HRZ_BUSY, 9, 5},
      {IMG_ALGO_DZ_SET_HRZOOM, MW_IA_DZ_SET_HRZOOM, 9, 5},
      {IMG_ALGO_DZ_ADV_MOVE, MW_IA_DZ_ADV_MOVE, 9, 5},
      {IMG_ALGO_DZ_GET_ADV_STATUS, MW_IA_DZ_GET_ADV_STATUS, 9, 5},
      {MW_IA_EIS_CMD, 0x11001, 0, 5},
      {MW_IA_GET_EIS_STATE, 0x11004, 0, 5},
      {MW_IA_EIS_SET, 0x11009, 9, 5},
      {MW_IA_EIS_SET_MODE, 0x11003, 0, 5},
      {0xc5001094, 0x1100b, 9, 0},
      {0xc5001095, 0x1100c, 9, 0},
      {0xc5001096, 0x1100d, 9, 0},
      {0xc5001097, 0x11010, 9, 0},
      {0xc5001098, 0x11011, 9, 0},
      {0xc5001099, 0x11012, 0, 0},
      {0xc500109a, 0x11014, 0, 0},
      {0xc500109b, 0x11015, 9, 0},
      {MW_IA_FPN_CMD, 0x70, 9, 5},
      {MW_IA_VIGNETTE_CAL_CMD, 0x71, 9, 5},
      {MW_IA_WARP_CAL_CMD, 0x72, 9, 5},
  };
  run([&] {
    img_algo_ctx.dzoom_ops = img_algo_ctx.eis = &kPeerModule;
    img_algo_ctx.fpn_cmd = peer_cmd_fpn;
    img_algo_ctx.vignette_cmd = peer_cmd_vignette;
    img_algo_ctx.warp_cal_cmd = peer_cmd_warp_cal;
    g_peer_result = 5;
    for (const Case& c : kCases) {
      g_peer.clear();
      EXPECT_EQ(cmd(c.code, 4, 9), c.result) << std::hex << c.code;
      ASSERT_EQ(g_peer.size(), 1u) << std::hex << c.code;
      EXPECT_EQ(g_peer[0].fn, c.fn) << std::hex << c.code;
      EXPECT_EQ(g_peer[0].p1, 4u) << std::hex << c.code;
      EXPECT_EQ(g_peer[0].p2, c.p2) << std::hex << c.code;
    }
    // The zoom's parameters go to its set and get operations unchanged.
    g_peer.clear();
    EXPECT_EQ(img_algo_set(1, IMG_ALGO_PARAM_DZ_SET, 5), 7);
    EXPECT_EQ(img_algo_get(1, IMG_ALGO_PARAM_DZ_GET, 6), 7);
    ASSERT_EQ(g_peer.size(), 2u);
    EXPECT_EQ(g_peer[0].fn, IMG_ALGO_PARAM_DZ_SET);
    EXPECT_EQ(g_peer[1].p2, 6u);
    EXPECT_EQ(log_take(), "");
  });
}

// The zoom's own VIN change: the zoom gets the VIN number and the binning,
// a new HR-zoom level rebuilds the vignette window, then the vignette reload,
// the zoom window and the still pipe's capture geometry (the calibration
// geometry for VIN numbers 20 and 21, else the video geometry).
TEST(ImgAlgoCmd, ZoomVinChangeFollowsTheNewInput) {
  struct Case {
    uint32_t vin;
    uint8_t ctx_idx;
    bool window_rebuilt;
    uint32_t width;  // of the geometry sent for pipe 1
  };
  const Case kCases[] = {{4, 3, false, 1280}, {20, 0, true, 2592}, {21, 3, false, 2592}};
  run([&] {
    SENSOR_OPS sops{};
    sops.get_cur_geometry = geo_cur;
    sops.get_cal_geometry = geo_cal;
    sops.get_status = [](sensor_status* st) {
      st->downsample_code = 1;
      return 0;
    };
    ASSERT_EQ(sensor_register(&sops), 0);
    img_algo_ctx.dzoom_ops = &kPeerModule;
    img_algo_ctx.vignette_cmd = peer_cmd_vignette;
    g_peer_result = 0;
    for (const Case& c : kCases) {
      g_peer.clear();
      g_sent.clear();
      img_algo_ctx.hrzoom_index = c.ctx_idx;
      EXPECT_EQ(cmd(MW_IA_EZ_VIN_CHANGED, c.vin), 0) << c.vin;
      std::vector<uint32_t> fns;
      for (const PeerCall& p : g_peer) fns.push_back(p.fn == 0x71 ? 0x71000000u | static_cast<uint32_t>(p.p1) : p.fn);
      std::vector<uint32_t> want = {MW_IA_DZ_VIN_CHANGED, MW_IA_DZ_GET_HRZOOM_IDX};
      if (c.window_rebuilt) want.push_back(0x710000fd);
      want.push_back(0x71000006);
      want.push_back(MW_IA_DZ_SET_WINDOW);
      EXPECT_EQ(fns, want) << c.vin;
      ASSERT_FALSE(g_peer.empty());
      EXPECT_EQ(g_peer[0].p1, c.vin);
      EXPECT_EQ(g_peer[0].p2, 1u);  // the binning
      EXPECT_EQ(g_peer.back().p1, 1u);
      ASSERT_EQ(g_sent.size(), 1u) << c.vin;
      EXPECT_EQ(g_sent[0].code, 0xb60010e3u);
      EXPECT_EQ(g_sent[0].mode, 1u);
    }
    // The old mode's end tells the zoom the VIN's sensor status and keeps
    // its HR-zoom index.
    g_peer.clear();
    g_sent.clear();
    img_algo_ctx.hrzoom_index = 0;
    EXPECT_EQ(cmd(MW_IA_VIN_INVALID, 9, 2), 0);
    ASSERT_EQ(g_peer.size(), 2u);
    EXPECT_EQ(g_peer[0].fn, MW_IA_DZ_VIN_CHANGED);
    EXPECT_EQ(g_peer[0].p2, 2u);  // the mode
    EXPECT_EQ(g_peer[1].fn, MW_IA_DZ_GET_HRZOOM_IDX);
    EXPECT_EQ(img_algo_ctx.hrzoom_index, 3);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].code, 0xb600101eu);
    EXPECT_EQ(g_sent[0].mode, 9u);
    // The new mode's start reloads the vignette (7).
    g_peer.clear();
    EXPECT_EQ(cmd(MW_IA_VIN_VALID), 0);
    ASSERT_EQ(g_peer.size(), 1u);
    EXPECT_EQ(g_peer[0].fn, 0x71u);
    EXPECT_EQ(g_peer[0].p1, 7u);
    EXPECT_EQ(g_peer[0].p2, 0u);
    log_take();
    // A failing zoom window ends the change with its result.
    g_peer_result = -4;
    EXPECT_EQ(cmd(MW_IA_EZ_VIN_CHANGED, 4), -4);
    EXPECT_EQ(log_take(), "Cannot MW_EZ_DZ_VIN_CHANGED. r -4\r\n");
    sensor_clear();
  });
}

// The colour index: the base index plus the offset of the sensor's binning.
TEST(ImgAlgoCmd, ColorIndexFollowsTheBinning) {
  struct Case {
    uint8_t base, binning, index;
  };
  const Case kCases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 3}, {0, 3, 4}, {1, 7, 7}, {1, 2, 0}, {1, 15, 0}};
  static uint8_t s_binning = 0;
  run([&] {
    SENSOR_OPS sops{};
    sops.get_status = [](sensor_status* st) {
      st->downsample_code = s_binning;
      return 0;
    };
    ASSERT_EQ(sensor_register(&sops), 0);
    for (const Case& c : kCases) {
      s_binning = c.binning;
      EXPECT_EQ(cmd(MW_IA_SET_COLOR_BASE, c.base), 0);
      uint8_t out = 0xee;
      EXPECT_EQ(cmd(MW_IA_GET_COLOR_INDEX, arg(&out)), 0);
      EXPECT_EQ(out, c.index) << int(c.base) << " " << int(c.binning);
      uint8_t base = 0xee;
      EXPECT_EQ(cmd(MW_IA_GET_COLOR_BASE, arg(&base)), 0);
      EXPECT_EQ(base, c.base);  // the unadjusted index stays
    }
    sensor_clear();
  });
}

// Light value and luma index from the exposure sum against the EV points
// (100 apart from 1000): at a point, between points, below and above.
TEST(ImgAlgoCmd, LightValueAndLumaIndexOfTheExposureSum) {
  struct Case {
    int16_t shutter, agc, iris;
    uint16_t lv;
    uint8_t luma;
  };
  const Case kCases[] = {
      {500, 0, 0, 0, 0},         // below the first point
      {1000, 0, 0, 0, 0},        // at t[0]
      {1000, 50, 0, 50, 0},      // half way to t[1]: the index rounds down at the middle
      {1000, 51, 0, 51, 1},      // past the middle of t[0], t[1]
      {1100, 0, 0, 100, 1},      // at t[1]
      {1200, 30, 20, 250, 2},    // split across shutter, gain and iris
      {1500, 0, 0, 500, 5},      // at t[5]
      {2500, 0, 0, 1500, 15},    // at t[15]
      {2500, 51, 0, 1551, 17},   // past the middle of t[15], t[16]
      {2600, 0, 0, 1700, 17},    // at t[16]
      {3000, 100, 0, 1700, 17},  // above the last point
  };
  run([&] {
    uint8_t luma = 0xee;
    uint16_t lv = 0xeeee;
    ae_state.entry[1] = 1200;
    EXPECT_EQ(cmd(MW_IA_GET_LUMA_INDEX, arg(&luma)), 0);
    EXPECT_EQ(cmd(MW_IA_GET_LV, arg(&lv)), 0);
    EXPECT_EQ(luma, 0);  // no EV points yet
    EXPECT_EQ(lv, 0);
    for (unsigned i = 0; i < AE_EV_POINTS; ++i) ae_ev_points.point[i] = static_cast<uint16_t>(1000 + 100 * i);
    ae_ev_points.valid = 1;
    for (const Case& c : kCases) {
      ae_state.entry[1] = c.shutter;
      ae_state.entry[2] = c.agc;
      ae_state.entry[3] = c.iris;
      EXPECT_EQ(cmd(MW_IA_GET_LUMA_INDEX, arg(&luma)), 0);
      EXPECT_EQ(cmd(MW_IA_GET_LV, arg(&lv)), 0);
      EXPECT_EQ(lv, c.lv) << c.shutter + c.agc + c.iris;
      EXPECT_EQ(luma, c.luma) << c.shutter + c.agc + c.iris;
    }
    EXPECT_EQ(cmd(MW_IA_GET_LV, 0), -1);
  });
}

// The frame time asks the sensor for the timing of {0, p1, 0}: the active
// lines (frame length less the vertical blanking) times the line time in
// microseconds; a refused query gives -1 and still answers 0.
TEST(ImgAlgoCmd, FrameTimeFromTheSensorsTiming) {
  static int32_t s_sel[3];
  run([] {
    int32_t out = 0;
    EXPECT_EQ(cmd(MW_IA_GET_FRAME_TIME, 2, arg(&out)), 0);
    EXPECT_EQ(out, -1);  // no sensor driver
    SENSOR_OPS sops{};
    sops.cmd = [](uint32_t code, uintptr_t a1, uintptr_t a2) {
      if (code != 0x70001) return -1;
      std::memcpy(s_sel, reinterpret_cast<const int32_t*>(a1), sizeof s_sel);
      sensor_frame_timing* t = reinterpret_cast<sensor_frame_timing*>(*reinterpret_cast<uintptr_t*>(a2));
      t->row_time_ns = 29630;
      t->frame_length = 1125;
      t->info.out_h = 1080;
      return 0;
    };
    ASSERT_EQ(sensor_register(&sops), 0);
    EXPECT_EQ(cmd(MW_IA_GET_FRAME_TIME, 2, arg(&out)), 0);
    EXPECT_EQ(out, 1080 * 29630 / 1000);
    EXPECT_EQ(s_sel[0], 0);
    EXPECT_EQ(s_sel[1], 2);
    EXPECT_EQ(s_sel[2], 0);
    sensor_clear();
  });
}

namespace {

// With image adjust on, every pending still setting goes to the still
// pipe, in order and once, its changed byte cleared; the debug switch
// prints each heading.
TEST(ImgStore, StillParamsWithImageAdjustApplyEveryPendingSetting) {
  const uint16_t kChanged[] = {
      SB_CHROMA_NOISE,   SB_CORING,        SB_FIR,       SB_MAX_CHANGE,  SB_RETAIN,        SB_LEVEL_OVERALL,
      SB_LEVEL_MINIMUM,  SB_SPATIAL,       SB_HIGH_FREQ, SB_CFA_NOISE,   SB_ANTI_ALIASING, SB_CHROMA_SCALE,
      SB_LOCAL_EXPOSURE, SB_CHROMA_MEDIAN, SB_BAD_PIXEL, SB_BLACK_LEVEL, SB_RGB_TO_YUV,    SB_TONE_CURVE};
  run([&] {
    const img_aaa_ctrl on{0, 0, 0, 1, {}};
    ASSERT_EQ(cmd(MW_IA_SET_AAA_CTRL, arg(&on)), 0);
    img_still_block& st = img_store.still;
    st.is2_mode = 3;
    for (uint16_t off : kChanged) st.filters[off] = 1;
    st.filters[SB_ANTI_ALIASING_DATA] = 5;
    st.filters[SB_RETAIN_DATA] = 6;
    img_store.aaa.debug = 1;
    g_sent.clear();
    log_take();
    EXPECT_EQ(cmd(MW_IA_APPLY_STILL_PARAMS), 0);
    std::vector<uint32_t> codes;
    for (const Sent& x : g_sent) {
      codes.push_back(x.code);
      EXPECT_NE(x.mode, 0u) << "not the video pipe: " << std::hex << x.code;
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{0xb6001066, 0xb6001068, 0xb6001050, 0xb6001054, 0xb600106c, 0xb6001062,
                                            0xb600106a, 0xb600105a, 0xb6001058, 0xb60010f0, 0xb60010fc, 0xb60010f8,
                                            0xb60010fa, 0xb60010f6, 0xb6001104, 0xb60010f2, 0xb60010f4, 0xb6001110}));
    for (const Sent& x : g_sent) {
      if (x.code == 0xb600105a) {
        EXPECT_EQ(x.bytes, std::vector<uint8_t>{5});
      }
      if (x.code == 0xb60010f6) {
        EXPECT_EQ(x.bytes, std::vector<uint8_t>{6});
      }
    }
    for (uint16_t off : kChanged) EXPECT_EQ(st.filters[off], 0) << off;
    const std::string log = log_take();
    const char* const order[] = {
        "gamma_table",    "rgb_to_yuv",    "black_level",         "bad_pixel",    "chroma_median",
        "local_exposure", "chroma_scale",  "anti_aliasing",       " cfa",         "high_freq",
        "spatial_filter", "level_minimum", "sharp_level_overall", "sharp_retain", "sharp_max_change",
        " fir",           " coring",       "chroma_noise_redu"};
    size_t at = 0;
    for (const char* h : order) {
      const size_t p = log.find(h, at);
      EXPECT_NE(p, std::string::npos) << h;
      if (p != std::string::npos) at = p;
    }
    g_sent.clear();
    EXPECT_EQ(cmd(MW_IA_APPLY_STILL_PARAMS), 0);
    EXPECT_TRUE(g_sent.empty()) << "each setting goes once";
  });
}

// Clearing the still flags leaves nothing of a capture before pending:
// every changed byte of the still block (its head and each setting of the
// filter area, the high-ISO items too) goes to 0 and the data stay; the
// next still apply with image adjust on sends no filter setting.
TEST(ImgStore, ClearingTheStillFlagsLeavesNoSettingPending) {
  const uint16_t kChanged[] = {
      SB_TONE_CURVE,    SB_RGB_TO_YUV,    SB_BLACK_LEVEL, SB_BAD_PIXEL, SB_CHROMA_MEDIAN, SB_LOCAL_EXPOSURE,
      SB_CHROMA_SCALE,  SB_ANTI_ALIASING, SB_CFA_NOISE,   SB_HIGH_FREQ, SB_SPATIAL,       SB_LEVEL_MINIMUM,
      SB_LEVEL_OVERALL, SB_RETAIN,        SB_MAX_CHANGE,  SB_FIR,       SB_CORING,        SB_CHROMA_NOISE,
      SB_LUMA_CONTROL,  SB_LUMA_LBNR,     SB_LUMA_DETAIL, SB_LUMA_VLF,  SB_LUMA_FREQ_SEP, SB_CHROMA_LBNR,
      SB_CHROMA_FIRST,  SB_CHROMA_SECOND, SB_REDUCED_CC};
  run([&] {
    const img_aaa_ctrl on{0, 0, 0, 1, {}};
    ASSERT_EQ(cmd(MW_IA_SET_AAA_CTRL, arg(&on)), 0);
    img_still_block& st = img_store.still;
    st.ready = st.is2_mode = st.wb_changed = st.ae_changed = 1;
    for (uint16_t off : kChanged) st.filters[off] = 1;
    st.filters[SB_RETAIN_DATA] = 6;
    st.filters[SB_REDUCED_CC_DATA] = 7;
    st.ae[0].iso = 400;
    EXPECT_EQ(cmd(MW_IA_CLEAR_STILL_FLAGS), 0);
    EXPECT_EQ(st.ready, 0);
    EXPECT_EQ(st.is2_mode, 0);
    EXPECT_EQ(st.wb_changed, 0);
    EXPECT_EQ(st.ae_changed, 0);
    for (uint16_t off : kChanged) EXPECT_EQ(st.filters[off], 0) << "changed byte at " << off;
    EXPECT_EQ(st.filters[SB_RETAIN_DATA], 6);
    EXPECT_EQ(st.filters[SB_REDUCED_CC_DATA], 7);
    EXPECT_EQ(st.ae[0].iso, 400);
    g_sent.clear();
    EXPECT_EQ(cmd(MW_IA_APPLY_STILL_PARAMS), 0);
    EXPECT_TRUE(g_sent.empty()) << g_sent.size() << " settings sent, first " << std::hex << g_sent.front().code;
  });
}

}  // namespace

// ---- The VIN task and the Image Algo Task's statistics messages ---------------------------

namespace {

// A VDSP notice stamps the frame and, in the DSP's encode mode, posts a
// statistics message with a new id; nothing while the video input is not
// valid; the stamp only in the decode mode.
TEST(ImgVin, StatisticsMessagesWhileValidAndEncoding) {
  struct Case {
    uint8_t vin_valid, dsp_mode;
    uint32_t stamp, stat_id;
  };
  const Case kCases[] = {{1, 0, 1, 1}, {1, 1, 1, 0}, {0, 0, 0, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "valid " << int(c.vin_valid) << " dsp mode " << int(c.dsp_mode));
    run([&] {
      g_frames = 0;
      g_dsp_mode = c.dsp_mode;
      img_algo_ctx.vin_valid = c.vin_valid;
      ++g_frames;
      img_vin_handle(IMG_VIN_MSG_STAT);
      settle();
      EXPECT_EQ(img_vin_state.frame_stamp, c.stamp);
      EXPECT_EQ(img_mode.stat_id, c.stat_id);
      // Other notices post nothing.
      img_vin_handle(0xa2000013);
      EXPECT_EQ(img_mode.stat_id, c.stat_id);
    });
  }
}

// In the 3A-every-frame mode each message whose id is the newest is one
// frame of the mode; one that a newer frame has overtaken is left.
TEST(ImgAlgoTask, AnOvertakenStatisticsMessageIsIgnored) {
  run([] {
    EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 4), 0);
    img_mode.mode_frame_count = 0;
    frame();
    EXPECT_EQ(img_mode.mode_frame_count, 1u);
    // Two frames before the task runs: the first message is stale.
    img_algo_ctx.vin_valid = 1;
    img_vin_handle(IMG_VIN_MSG_STAT);
    img_vin_handle(IMG_VIN_MSG_STAT);
    settle();
    EXPECT_EQ(img_mode.mode_frame_count, 2u);
  });
}

// While the task does not run (valid bit clear) its messages wait in the
// queue; the 129th is dropped with the warning, and the next frames are
// taken in order once it runs again.
TEST(ImgAlgoTask, AFullQueueDropsTheFrameWithTheWarning) {
  run([] {
    EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 4), 0);
    EXPECT_EQ(cmd(MW_IA_CLEAR_VALID), 0);
    log_take();
    for (int i = 0; i < 129; ++i) {
      img_algo_ctx.vin_valid = 1;
      img_vin_handle(IMG_VIN_MSG_STAT);
    }
    EXPECT_EQ(img_vin_state.dropped, 1u);
    EXPECT_NE(log_take().find("Warning: more than 128 messages!"), std::string::npos);
    img_mode.mode_frame_count = 0;
    EXPECT_EQ(cmd(MW_IA_SET_VALID), 0);
    settle();
    // Only the newest id is a frame: the queued ones were all overtaken.
    EXPECT_EQ(img_mode.mode_frame_count, 0u);
    frame();
    EXPECT_EQ(img_mode.mode_frame_count, 1u);
  });
}

}  // namespace

namespace {

// A DSP outside its encode mode measures no frames: the still 3A of the
// capture runs once at the mode-6 request and the capture preview follows.
TEST(ImgAlgoTask, WithoutStatisticsTheStill3aRunsAtTheRequest) {
  run([] {
    g_dsp_mode = 1;
    EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 2), 0);
    EXPECT_EQ(cmd(MW_IA_CLEAR_FLAG, IMG_MODE_FLAG_PREVIEW2 | IMG_MODE_FLAG_STILL_AAA_DONE), 0);
    EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 6, 0), 0);
    settle();
    EXPECT_EQ(cmd(MW_IA_WAIT_FLAG, IMG_MODE_FLAG_PREVIEW2 | IMG_MODE_FLAG_STILL_AAA_DONE, 10), 0);
    EXPECT_EQ(img_get_curr_mode(), IMG_MODE_CAPTURE_PREVIEW2);
    EXPECT_EQ(img_algo_ctx.still_done, 1);
  });
}

}  // namespace

namespace {

// The lens driver is paced by the statistics: every 3A step ticks it once
// (its moves start within the frame instead of at its own 66 ms tick).
unsigned g_lens_ticks = 0;
int count_lens_tick() {
  ++g_lens_ticks;
  return 0;
}

TEST(ImgAlgoTask, Each3aStepTicksTheLensDriverOnce) {
  run([] {
    LENS_OPS lops{};
    lops.on_aaa_stat = count_lens_tick;
    ASSERT_EQ(lens_register(&lops), 0);
    EXPECT_EQ(cmd(MW_IA_SET_CAMERA_MODE, 4), 0);
    settle();
    g_lens_ticks = 0;
    img_mode.mode_frame_count = 0;
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(img_mode.mode_frame_count, 3u);
    EXPECT_EQ(g_lens_ticks, 3u);
    lens_clear();
  });
}

}  // namespace
