// The image parameter layer against an image-algorithm manager of the
// test's own that keeps the records it is given: each setter changes only
// its fields; the scene, white-balance and stabiliser tables; D-light's
// curve, ADJ switch and its monitor on the 1 s class.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/image/hxc_ip.h"
#include "src/app/pback/app_pback.h"
#include "src/mw/player/plyr_photo.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/img/aaa/img_curve.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"

namespace {

// The manager: records by their get/set command pair, commands logged.
std::map<uint32_t, std::vector<uint8_t>> g_rec;
std::vector<std::pair<uint32_t, std::vector<mw_arg>>> g_cmds;
ae_info g_video_ae{}, g_still_ae{};
struct Pair {
  uint32_t set, get, size;
};
const Pair kPairs[] = {{0xc5001040, 0xc5001041, 8},
                       {0xc5001042, 0xc5001043, HXC_IP_AE_BYTES},
                       {0xc500104c, 0xc500104d, HXC_IP_WB_BYTES},
                       {0xc5001052, 0xc5001053, HXC_IP_FLICKER_BYTES}};
// The buffer records 0xc5001084 was given (five words each) and what it
// answers, in turn.
std::vector<std::vector<uint32_t>> g_buffers;
std::vector<int> g_buffer_results;
int ia_cmd(uint32_t code, mw_arg a, mw_arg b) {
  g_cmds.push_back({code, {a, b}});
  if (code == 0xc5001084) {
    const uint32_t* w = mw_ptr<const uint32_t>(a);
    g_buffers.push_back(std::vector<uint32_t>(w, w + 5));
    const std::size_t n = g_buffers.size() - 1;
    return n < g_buffer_results.size() ? g_buffer_results[n] : 0;
  }
  for (const Pair& p : kPairs) {
    std::vector<uint8_t>& r = g_rec[p.set];
    r.resize(p.size, 0x5a);  // fields nobody writes keep what the manager has
    if (code == p.set) std::memcpy(r.data(), mw_ptr<const uint8_t>(a), p.size);
    if (code == p.get) std::memcpy(mw_ptr<uint8_t>(a), r.data(), p.size);
  }
  if (code == 0xc500105a) *mw_ptr<ae_info>(b) = a == 0 ? g_video_ae : g_still_ae;
  return 0;
}
int init() { return 0; }
const MW_MODULE kImgAlgo = {init, nullptr, nullptr, nullptr, nullptr, ia_cmd, nullptr};

std::vector<uint8_t>& rec(uint32_t set) { return g_rec[set]; }
std::vector<std::vector<mw_arg>> sent(uint32_t code) {
  std::vector<std::vector<mw_arg>> v;
  for (auto& c : g_cmds)
    if (c.first == code) v.push_back(c.second);
  return v;
}

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }
uint8_t g_pref[PREF_USER_SIZE];

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  g_log.clear();
  printk_set_output(capture);
  const sim::RunResult r = rig.run_task([&] {
    mw_registry_reset();
    int id = -1;
    mw_module_register_cell(MW_CELL_IMG_ALGO, &kImgAlgo, &id);
    std::memset(g_pref, 0, sizeof g_pref);
    app_record_reset();
    app_sys_status_init(g_pref);
    app_msg_init();
    app_init_timer_service();
    g_rec.clear();
    g_cmds.clear();
    g_buffers.clear();
    app_dbg_set_mask(0xffffffffu);
    body();
    printk_flush();
  });
  printk_set_output(nullptr);
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
}

TEST(ImageParams, WhiteBalanceModesAndTheFixedFlag) {
  run([] {
    struct Row {
      uint32_t m;
      uint8_t mode;
    };
    for (const Row& r : {Row{0, 0}, Row{1, 4}, Row{2, 9}, Row{3, 1}, Row{7, 0}}) {
      HXC_IP_SetWB(r.m);
      EXPECT_EQ(rec(0xc500104c)[HXC_IP_WB_MODE], r.mode) << r.m;
      EXPECT_EQ(rec(0xc500104c)[HXC_IP_WB_FIXED], 0) << r.m;
      EXPECT_EQ(rec(0xc500104c)[0], 0x5a) << "other fields as read";
      HXC_IP_SetFixWB(r.m);
      EXPECT_EQ(rec(0xc500104c)[HXC_IP_WB_MODE], r.mode) << r.m;
      EXPECT_EQ(rec(0xc500104c)[HXC_IP_WB_FIXED], r.m == 0 ? 0 : 1) << r.m;
    }
    // Mode 0 keeps the fixed flag as read.
    HXC_IP_SetFixWB(2);
    HXC_IP_SetFixWB(0);
    EXPECT_EQ(rec(0xc500104c)[HXC_IP_WB_FIXED], 1);
  });
}

// Exposure from the preferences: ISO into the exposure setting, flicker,
// the backlight scene's metering, the night scene's slow shutter, the
// scene modes for video and still and the scene effect.
TEST(ImageParams, ExposureAndScenesFromThePreferences) {
  run([] {
    hxc_pref_set(PREF_ISO, 3);
    hxc_pref_set(PREF_FLICKER, 2);
    struct Row {
      uint32_t scene;
      uint8_t metering, backlight;
      mw_arg mode;  // -1: no scene sent
    };
    for (const Row& r : {Row{0, 0, 0, 0}, Row{1, 0, 0, 15}, Row{3, 2, 1, mw_arg(-1)}, Row{4, 0, 0, 0}}) {
      g_cmds.clear();
      hxc_pref_set(pref_scene, r.scene);
      EXPECT_EQ(HXC_IP_SetAE(), 0);
      const std::vector<uint8_t>& ae = rec(0xc5001042);
      EXPECT_EQ(ae[HXC_IP_AE_METERING], r.metering) << r.scene;
      EXPECT_EQ(ae[HXC_IP_AE_BACKLIGHT], r.backlight) << r.scene;
      EXPECT_EQ(ae[HXC_IP_AE_EXPOSURE], 3) << r.scene;
      EXPECT_EQ(ae[0], 0x5a) << "other fields as read";
      EXPECT_EQ(rec(0xc5001052)[0], 2) << "anti-flicker";
      EXPECT_EQ(rec(0xc5001040)[3], 1) << "ADJ on";
      const auto scenes = sent(0xc500107c);
      if (r.mode == mw_arg(-1)) {
        EXPECT_TRUE(scenes.empty());
      } else {
        ASSERT_EQ(scenes.size(), 2u) << r.scene;
        EXPECT_EQ(scenes[0], (std::vector<mw_arg>{0, r.mode}));
        EXPECT_EQ(scenes[1], (std::vector<mw_arg>{1, r.mode}));
      }
      const auto effect = sent(0xc5001068);
      ASSERT_EQ(effect.size(), 1u);
      EXPECT_EQ(effect[0][0], r.scene == 4 ? 4u : 0u);
    }
    HXC_IP_Set_AE_Bias(0x1234);
    EXPECT_EQ(rec(0xc5001042)[HXC_IP_AE_BIAS], 0x34);
    EXPECT_EQ(rec(0xc5001042)[HXC_IP_AE_BIAS + 1], 0x12);
    HXC_IP_Set_Backlight(1);
    EXPECT_EQ(rec(0xc5001042)[HXC_IP_AE_METERING], 2);
    HXC_IP_Set_Flicker(1);
    EXPECT_EQ(rec(0xc5001052)[0], 1);
    // A dark scene with an ISO setting: exposure back to 0.
    g_video_ae.ev_index = 7450;
    HXC_IP_Reset_Bias_In_Dark();
    EXPECT_EQ(rec(0xc5001042)[HXC_IP_AE_EXPOSURE], 0);
    g_still_ae.flash = 1;
    EXPECT_EQ(HXC_IP_Check_Flash_Active(), 1);
  });
}

// Full HD on a PAL TV switches stabilisation off; high frame rates force
// pref_eis off.
TEST(ImageParams, StabiliserSwitchByResolutionAndOutput) {
  run([] {
    struct Row {
      uint32_t res, tv_system;
      uint8_t fchan;
      uint32_t eis, want_on, want_pref;
    };
    for (const Row& r :
         {Row{2, 1, DISP_DEV_TV, 0, 0, 0}, Row{2, 0, DISP_DEV_TV, 0, 1, 0}, Row{2, 1, DISP_DEV_LCD, 0, 1, 0},
          Row{2, 1, DISP_DEV_LCD, 1, 0, 1}, Row{0x11, 0, DISP_DEV_LCD, 0, 0, 1}}) {
      g_cmds.clear();
      hxc_pref_set(pref_video_res, r.res);
      hxc_pref_set(PREF_TV_SYSTEM, r.tv_system);
      hxc_pref_set(pref_eis, r.eis);
      gsSysStatus.fchan_dev = r.fchan;
      HXC_IP_Set_Eis_Dis();
      const auto eis = sent(0xc5001090);
      ASSERT_FALSE(eis.empty()) << r.res;
      EXPECT_EQ(eis.back()[0], r.want_on) << r.res << " " << r.tv_system << " " << int(r.fchan);
      EXPECT_EQ(hxc_pref_get(pref_eis), r.want_pref);
    }
  });
}

// D-light: its curve and ADJ off, the monitor on class 1; a scene that got
// darker (AE level from above 2600 to below 2300) re-applies it after one
// tick of ADJ; off gives the normal curve and ADJ back.
TEST(ImageParams, DLightCurveMonitorAndReapply) {
  run([] {
    g_video_ae.nf_index = 3000;
    HXC_IP_Set_DLight(1);
    EXPECT_EQ(hxc_ip_dlight_on(), 1);
    EXPECT_EQ(rec(0xc5001040)[3], 0) << "ADJ off";
    EXPECT_EQ(std::memcmp(img_tone_curve(), hxc_ip_dlight_curve(1), IMG_TONE_CURVE_BYTES), 0);
    // Entry 64 of the three tables in the curve word.
    const uint32_t e = uint32_t(hxc_ip_dlight_curve(1)[128]) | uint32_t(hxc_ip_dlight_curve(1)[129]) << 8;
    EXPECT_EQ(img_tone_curve_word(64), e | e << 10 | e << 20);
    EXPECT_GT(e, 64u * 1023u / 255u) << "the shadows lifted";
    EXPECT_EQ(app_timer_count(1), 1);
    g_video_ae.nf_index = 2400;
    HXC_IP_DLight_Monitor(1);  // not dark enough yet
    EXPECT_EQ(app_timer_count(1), 1);
    g_video_ae.nf_index = 2299;
    HXC_IP_DLight_Monitor(1);  // now the re-apply replaces the monitor
    HXC_IP_DLight_Reapply(1);
    EXPECT_EQ(rec(0xc5001040)[3], 1) << "ADJ runs for one tick";
    HXC_IP_DLight_Reapply(1);
    EXPECT_EQ(rec(0xc5001040)[3], 0);
    HXC_IP_Set_DLight(0);
    EXPECT_EQ(hxc_ip_dlight_on(), 0);
    EXPECT_EQ(rec(0xc5001040)[3], 1);
    EXPECT_EQ(std::memcmp(img_tone_curve(), hxc_ip_dlight_curve(0), IMG_TONE_CURVE_BYTES), 0);
    EXPECT_EQ(app_timer_count(1), 0);
    EXPECT_EQ(app_vout_mode_map(17), 17u);
  });
}

// The photo player's post-processing function of the application: the
// picture rescaled for video output 1, then the decoded picture, each as
// {-, pitch, height, luma, chroma}; the second command's result even when
// the first failed.
TEST(PhotoPostproc, HandsTheRescaledThenTheDecodedPicture) {
  run([] {
    plyr_photo_pic_t pic{};
    pic.out[0] = {0x100, 0x200, 320, 320, 240};
    pic.out[1] = {0x1000, 0x2000, 736, 720, 480};
    pic.src = {0x3000, 0x4000, 1920, 1920, 1080};
    g_buffer_results = {-3, 5};
    EXPECT_EQ(pback_photo_postproc(&pic), 5);
    ASSERT_EQ(g_buffers.size(), 2u);
    EXPECT_EQ(g_buffers[0], (std::vector<uint32_t>{0, 736, 480, 0x1000, 0x2000}));
    EXPECT_EQ(g_buffers[1], (std::vector<uint32_t>{0, 1920, 1080, 0x3000, 0x4000}));
    g_buffer_results = {0, -7};
    g_buffers.clear();
    EXPECT_EQ(pback_photo_postproc(&pic), -7);
    // Its registration record names it.
    const auto* r = reinterpret_cast<const plyr_photo_postproc_t*>(pback_photo_postproc_record());
    EXPECT_EQ(r->run, &pback_photo_postproc);
    g_buffer_results.clear();
  });
}

}  // namespace
