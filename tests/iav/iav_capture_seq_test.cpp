// The capture set-up sequences on the DSP model: the commands in the
// sequences' order (the model's command log), the pending image settings
// merged into the preview, and the image pipeline's warp, FPN and
// vignette slots called between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim/dsp/dsp.h"
#include "sim/hal/hal_host.h"
#include "sim/harness/harness.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/drivers/hal_call.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_capture.h"
#include "src/iav/iav_capture_seq.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/img_dsp_link.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_vin.h"
#include "src/img/filter/img_iso.h"
#include "tests/iav/iav_rig.h"

namespace {

// The image pipeline's slots, recording each call; the warp switch, FPN
// and vignette stand-ins also send a command of their kind (zoom factor,
// FPN correction, vignette compensation) so that their place shows in the
// model's log.
struct Call {
  std::string what;
};
std::vector<Call> g_calls;
size_t log_len() { return iavrig::model().command_log().size(); }
void note(const std::string& w) { g_calls.push_back({w}); }
const uint8_t kBody[64] = {};
const iav_img_capture_slots kSlots = {
    [](uint32_t m, uint32_t v) {
      note("warp_switch " + std::to_string(m) + " " + std::to_string(v));
      return img_dsp_set_zoom_factor(kBody);
    },
    [](uint32_t m, uint32_t, uint32_t) { return note("warp_compute " + std::to_string(m)), 0; },
    [](uint32_t m, uint32_t, uint32_t) { return note("warp_compute_zoom " + std::to_string(m)), 0; },
    [](uint32_t w, uint32_t h) { return note("warp_size " + std::to_string(w) + "x" + std::to_string(h)), 0; },
    [](uint32_t, uint32_t* s) { return *s = 0, note("warp_state"), 0; },
    [](uint32_t, uint32_t* x, uint32_t* y) { return *x = 0x18000, *y = 0x18000, note("warp_zoom"), 0; },
    [](uint32_t m, const uint8_t*) { return note("warp_record " + std::to_string(m)), 0; },
    [](uint32_t) { return note("warp_table_clean"), 0; },
    [](uint32_t m) {
      note("fpn " + std::to_string(m));
      return img_dsp_set_fpn_correction(kBody);
    },
    [](uint32_t m) {
      note("vignette " + std::to_string(m));
      return img_dsp_set_vignette_compensation(kBody);
    },
    [](const uint32_t*) { return note("window"), 0; },
};

void start() {
  // The HAL gives the image-DSP clock of the system information.
  mem_map_init();
  ASSERT_TRUE(hal_host::place_default(*sim::Machine::current())) << hal_host::default_image_path();
  ASSERT_EQ(hal_load(), 0);
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
  ASSERT_EQ(iav_wait_event_c(2, 200), 0);
  ASSERT_EQ(iav_buf_pool_init(0x100000), 0);
  img_dsp_reset();
  iav_img_dsp_link();
  img_dsp_init();
  iav_capture_seq_reset();
  g_calls.clear();
}

// The codes the model took since `from`, in order.
std::vector<uint16_t> codes_since(size_t from) {
  EXPECT_EQ(iav_wait_event_c(3, 200), 0);
  std::vector<uint16_t> c;
  const auto& log = iavrig::model().command_log();
  for (size_t i = from; i < log.size(); ++i) c.push_back(log[i].code);
  return c;
}
// Positions of each wanted code in `got` must rise in the order given.
void expect_order(const std::vector<uint16_t>& got, const std::vector<uint16_t>& want) {
  size_t at = 0;
  for (uint16_t w : want) {
    while (at < got.size() && got[at] != w) ++at;
    ASSERT_LT(at, got.size()) << "0x" << std::hex << w << " missing or out of order";
    ++at;
  }
}
TEST(CaptureSequences, PreviewSetupOrderAndPendingSettings) {
  iavrig::run({}, [] {
    start();
    iav_set_img_capture_slots(&kSlots);
    iav_pend_vpp_param_a(0x1234);
    iav_pend_vpp_param_b(0xd);
    const uint8_t slow = 2;
    iav_pend_slow_shutter(&slow);
    dsp_video_preprocessing_rec pre{};
    pre.vidcap_w = 1920, pre.vidcap_h = 1080, pre.main_w = 1920, pre.main_h = 1080;
    dsp_h264_encode_setup_rec enc{};
    enc.M = 3, enc.N = 15;
    const dsp_video_encode_rotate_rec rot{};
    const size_t from = log_len();
    ASSERT_EQ(iav_preview_setup(&pre, &enc, &rot), 0);
    const auto got = codes_since(from);
    // System information, capture window, preprocessing, the encode set-up
    // as given and then its copy (M 1, N 8), warp, FPN, vignette and the
    // pending slow shutter. (The rotation between them is refused by the
    // IAV layer outside the timer mode.)
    expect_order(got, {0x100b, 0x2100, 0x3001, 0x1002, 0x1002, 0x2117, 0x2106, 0x2003, 0x200e});
    std::vector<std::pair<unsigned, unsigned>> mn;
    {
      const auto& log = iavrig::model().command_log();
      for (size_t i = from; i < log.size(); ++i)
        if (log[i].code == 0x1002) mn.emplace_back(log[i].block[5], log[i].block[6]);
    }
    const std::vector<std::pair<unsigned, unsigned>> want_mn = {{3, 15}, {1, 8}};
    EXPECT_EQ(mn, want_mn);
    // The preprocessing carries the pending parameters; the flags stay set.
    EXPECT_EQ(pre.support_cfa_out_win_2129, 1u);
    EXPECT_EQ(pre.eis_update_addr, 0x1234u);
    EXPECT_EQ(pre.pipeline_id, 5u);
    EXPECT_EQ(pre.cmdReadDly, 0u);
    EXPECT_EQ(iav_img_pending()->vpp_a_pending, 1);
    EXPECT_EQ(iav_img_pending()->slow_shutter_pending, 0);
    EXPECT_EQ(img_dsp_get_slow_shutter_upsampling(), 2);
    // Warp, FPN and vignette of the preview (mode 0).
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].what, "warp_switch 0 1");
    EXPECT_EQ(g_calls[1].what, "fpn 0");
    EXPECT_EQ(g_calls[2].what, "vignette 0");
    // Without slots the sequence runs the same commands.
    iav_set_img_capture_slots(nullptr);
    g_calls.clear();
    const size_t from2 = log_len();
    ASSERT_EQ(iav_preview_setup(&pre, &enc, &rot), 0);
    expect_order(codes_since(from2), {0x100b, 0x2100, 0x3001});
    EXPECT_TRUE(g_calls.empty());
  });
}

// Outside the default-command collection the record's audio clock is sent
// as it stands, and 0 once it equals the clock read; the record keeps the
// clock read afterwards.
TEST(CaptureSequences, PreviewSendsTheAudioClockOnlyWhenItChanged) {
  iavrig::run({}, [] {
    start();
    iav_sys_info_set_audio_clock(11289600);
    set_audio_freq_hz(12288000);
    dsp_video_preprocessing_rec pre{};
    const uint32_t sent[2] = {11289600, 0};
    for (uint32_t want : sent) {
      const size_t from = log_len();
      ASSERT_EQ(iav_preview_setup(&pre, nullptr, nullptr), 0);
      EXPECT_EQ(iav_wait_event_c(3, 200), 0);
      const auto& log = iavrig::model().command_log();
      size_t at = log.size();
      for (size_t i = from; i < log.size(); ++i)
        if (log[i].code == 0x100b) at = i;
      ASSERT_LT(at, log.size());
      EXPECT_EQ(load_le32(log[at].block.data() + 16), want);
      EXPECT_NE(load_le32(log[at].block.data() + 20), 0u);  // the image-DSP clock
      EXPECT_EQ(iav_sys_info()->audio_clk_freq, 12288000u);
    }
  });
}

// The still run by warp mode and processing: the warp is computed unless
// the mode is 0, which switches the still warp off after the capture; a
// processing of 3 switches the 3A statistics on behind the still pipe's
// FPN and vignette; the low-ISO mode hands the DSP the low-ISO record.
TEST(CaptureSequences, StillCaptureRunOrderAndLowIsoRecord) {
  struct Case {
    uint8_t flags, processing;
    std::vector<uint16_t> codes;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {2,
       0,
       {0x2100, 0x4001, 0x2106, 0x2003},
       {"warp_size 1600x1200", "warp_state", "warp_compute 1", "warp_zoom", "fpn 1", "vignette 1"}},
      {1,
       3,
       {0x2100, 0x4001, 0x2106, 0x2003, 0x2004},
       {"warp_table_clean", "warp_size 1600x1200", "warp_state", "warp_compute 1", "warp_zoom", "fpn 1", "vignette 1"}},
      {0,
       3,
       {0x2100, 0x4001, 0x2106, 0x2003, 0x2004, 0x2117},
       {"warp_size 1600x1200", "warp_state", "warp_zoom", "fpn 1", "vignette 1", "warp_switch 1 0"}},
  };
  for (const Case& c : cases) {
    iavrig::run({}, [&] {
      start();
      iav_set_img_capture_slots(&kSlots);
      // A tile set-up, so that the statistics can be switched on.
      uint8_t ae[16] = {};
      store_le16(ae, 12);
      store_le16(ae + 2, 8);
      ASSERT_EQ(img_dsp_set_ae_tile_config(ae), 0);
      iav_still_obj obj{};
      obj.flags = c.flags;
      obj.processing = c.processing;
      obj.warp_w = 1600, obj.warp_h = 1200;
      obj.cap.vidcap_w = 2592, obj.cap.vidcap_h = 1944, obj.cap.main_w = 2592, obj.cap.main_h = 1944;
      obj.cap.number_frames_to_capture = 1;
      const size_t from = log_len();
      iav_still_capture_run(&obj, 0, 0, 0, nullptr);
      const auto got = codes_since(from);
      expect_order(got, c.codes);
      // The statistics only with processing 3, the warp switch only in mode 0.
      EXPECT_EQ(std::count(got.begin(), got.end(), uint16_t{0x2004}), c.processing == 3 ? 1 : 0) << int(c.flags);
      EXPECT_EQ(std::count(got.begin(), got.end(), uint16_t{0x2117}), c.flags == 0 ? 1 : 0) << int(c.flags);
      if (c.flags == 2) {
        uint32_t cfg = 0;
        ASSERT_EQ(img_low_iso_get_config(&cfg), 0);
        EXPECT_EQ(obj.cap.still_process_data_dram_addr, cfg);
      } else {
        EXPECT_EQ(obj.cap.still_process_data_dram_addr, 0u) << int(c.flags);
      }
      EXPECT_EQ(obj.cap.zoom_factor_x, 0x18000u);
      EXPECT_EQ(obj.flags, 0);
      std::vector<std::string> names;
      for (const Call& k : g_calls) names.push_back(k.what);
      EXPECT_EQ(names, c.calls) << int(c.flags);
    });
  }
}

TEST(CaptureSequences, StillFromMemoryRestoresTheWindowAtTheNextPreview) {
  iavrig::run({}, [] {
    start();
    iav_set_img_capture_slots(&kSlots);
    img_vin_set_capture_window(10, 20, 1929, 1099);
    dsp_video_preprocessing_rec pre{};
    ASSERT_EQ(iav_preview_setup(&pre, nullptr, nullptr), 0);
    iav_mem_still_obj obj{};
    obj.mem.input_w = 1920, obj.mem.input_h = 1080, obj.mem.main_w = 960, obj.mem.main_h = 540;
    g_calls.clear();
    const size_t from = log_len();
    EXPECT_EQ(iav_still_from_memory_run(0, 0, 1919, 1079, nullptr, &obj), 0);
    expect_order(codes_since(from), {0x2100, 0x4002, 0x2106, 0x2003, 0x2117});
    EXPECT_EQ(obj.mem.zoom_factor_x, (960u << 16) / 1920u);
    std::vector<std::string> names;
    for (const Call& c : g_calls) names.push_back(c.what);
    const std::vector<std::string> want = {"warp_size 960x540", "warp_compute_zoom 1", "window",         "fpn 1",
                                           "vignette 1",        "warp_compute 1",      "warp_switch 1 0"};
    EXPECT_EQ(names, want);
    uint16_t sh, sv, eh, ev;
    img_vin_get_capture_window(&sh, &sv, &eh, &ev);
    EXPECT_EQ(eh, 1919);
    // The next preview puts the saved window back before it sends it.
    ASSERT_EQ(iav_preview_setup(&pre, nullptr, nullptr), 0);
    img_vin_get_capture_window(&sh, &sv, &eh, &ev);
    EXPECT_EQ(sh, 10);
    EXPECT_EQ(sv, 20);
    EXPECT_EQ(eh, 1929);
    EXPECT_EQ(ev, 1099);
  });
}

}  // namespace
