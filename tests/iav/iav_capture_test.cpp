// The raw-capture monitor on the DSP model's line counters: one start and
// one end notice per capture, the getters' answers for the current, an
// earlier and a later capture; the pending image settings, the parameter
// pair and the sensor shortcuts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel.h"
#include "sim/dsp/dsp.h"
#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_capture.h"
#include "src/mwcore/mqueue.h"
#include "tests/iav/iav_rig.h"

namespace {

void put32(uint32_t bus, uint32_t v) {
  uint8_t* p = static_cast<uint8_t*>(dram_ptr(bus));
  std::memcpy(p, &v, 4);
}

struct Notice {
  uint32_t code, id;
};

std::vector<Notice> drain(ID q) {
  std::vector<Notice> n;
  uint32_t code, p1, p2;
  while (prcv_mqueue(q, &code, &p1, &p2) == 0) n.push_back({code, p1});
  return n;
}

TEST(RawCapMonitor, LineCountsGiveOneStartAndOneEnd) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    const ER_ID q = acre_mqueue(16);
    ASSERT_GT(q, 0);
    const uint32_t area = iav_raw_cap_info_addr();
    ASSERT_NE(area, 0u);
    ASSERT_EQ(iav_raw_cap_monitor(1, q), 0);
    EXPECT_EQ(iav_raw_cap_monitor(1, q), -1) << "already running";
    iavrig::settle(3);
    EXPECT_TRUE(drain(ID(q)).empty()) << "no capture yet";
    // The DSP names capture 7 on channel 2 (id written last).
    put32(area + 0, 0x03400000u);
    put32(area + 4, 0x1234u);
    put32(area + 8, 2u << 16);
    put32(area + 12, 7);
    dsp::Dsp& d = iavrig::model();
    for (uint32_t lines : {0u, 0u, 120u, 480u}) {
      d.set_raw_line(2, lines);
      iavrig::settle(2);
    }
    uint32_t addr = 0, word = 0, n = 0;
    EXPECT_EQ(get_curr_info(7, &addr, &word), 0);
    EXPECT_EQ(addr, 0xc3400000u);
    EXPECT_EQ(word, 0x1234u);
    EXPECT_EQ(get_curr_stat(7, &n), 0);
    EXPECT_EQ(n, 480u);
    EXPECT_EQ(get_curr_info(8, &addr, &word), -1);
    EXPECT_EQ(addr, IAV_RAW_NO_CAPTURE);
    EXPECT_TRUE(iavrig::has("get_curr_info: DSP is capturing 7 rather than 8"));
    EXPECT_EQ(get_curr_stat(8, &n), -1);
    EXPECT_TRUE(iavrig::has("get_curr_stat: DSP is capturing 7 rather than 8"));
    d.set_raw_line(2, 0);
    iavrig::settle(3);
    const std::vector<Notice> got = drain(ID(q));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, 0xa2000012u);
    EXPECT_EQ(got[0].id, 7u);
    EXPECT_EQ(got[1].code, 0xa2000013u);
    // The next capture: the earlier one is over.
    put32(area + 12, 8);
    iavrig::settle(3);
    EXPECT_EQ(get_curr_stat(7, &n), 0);
    EXPECT_EQ(n, 0xffffu);
    EXPECT_EQ(iav_raw_cap_monitor(0, 0), 0);
    EXPECT_EQ(iav_raw_cap_monitor(1, q), 0) << "stopped, it starts again";
    iav_raw_cap_monitor(0, 0);
  });
}

TEST(CaptureHelpers, PendingSettingsAndParameterPair) {
  iav_capture_reset();
  EXPECT_EQ(iav_pend_set_option(0x5a), 0x5a);
  const uint8_t shutter = 3;
  EXPECT_EQ(iav_pend_slow_shutter(&shutter), 0);
  uint8_t zoom[76];
  for (unsigned i = 0; i < 76; ++i) zoom[i] = uint8_t(i);
  EXPECT_EQ(iav_pend_zoom_record(zoom), 0);
  EXPECT_EQ(iav_pend_vpp_param_b(0x15), 0);
  const IAV_IMG_PENDING* p = iav_img_pending();
  EXPECT_EQ(p->option, 0x5a);
  EXPECT_EQ(p->slow_shutter_pending, 1);
  EXPECT_EQ(p->slow_shutter, 3);
  EXPECT_EQ(p->zoom_pending, 1);
  EXPECT_EQ(std::memcmp(p->zoom, zoom, 76), 0);
  EXPECT_EQ(p->vpp_b_pending, 1);
  EXPECT_EQ(p->vpp_a_pending, 0);
  iav_pend_clear_zoom();
  EXPECT_EQ(p->zoom_pending, 0);
  uint32_t *a = nullptr, *b = nullptr;
  iav_cavlc_msg_box(&a, &b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, a);
  *a = 0x1234;
  uint32_t *a2 = nullptr, *b2 = nullptr;
  iav_cavlc_msg_box(&a2, &b2);
  EXPECT_EQ(*a2, 0x1234u) << "one pair for every caller";
  EXPECT_EQ(iav_sensor_shortcut(16, 1, 2), 0);
  EXPECT_EQ(iav_sensor_shortcut(17, 1, 2), -1);
  EXPECT_EQ(iav_sensor_shortcut(0, 1, 2), -1);
}

}  // namespace

namespace {

// The system-information record: preview types, limits and the audio
// clock kept and sent field by field as the DSP reads the command; apply
// sends it and then the preview record.
TEST(CaptureSysInfo, RecordReachesTheDspByItsLayout) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    iav_capture_reset();
    dsp_system_info_setup_rec r{};
    r.preview_A_type = 1;
    r.preview_B_type = 2;
    r.lcd_max_width = 960;  // a limit: not taken by the preview-type call
    EXPECT_EQ(iav_sys_info_set_preview_types(r), 0);
    EXPECT_EQ(iav_sys_info()->lcd_max_width, 0u);
    r.lcd_max_height = 480;
    r.enc_no_2nd_stream = 1;
    r.enc_h264_max_ref_nbr = 2;
    r.audio_clk_freq = 1234;  // not a limit
    EXPECT_EQ(iav_sys_info_set_limits(r), 0);
    EXPECT_TRUE(iavrig::has("sys_info.lcd_max_height 480"));
    EXPECT_EQ(iav_sys_info_set_audio_clock(48000), 0);
    dsp_video_preview_rec p{};
    EXPECT_EQ(iav_sys_info_apply(&p), 0);
    iavrig::settle(100);
    std::vector<const dsp::CommandRecord*> sent;
    for (const auto& c : iavrig::model().command_log())
      if (c.code == 0x100b || c.code == 0x2119) sent.push_back(&c);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]->code, 0x100b);
    EXPECT_EQ(sent[1]->code, 0x100b);
    EXPECT_EQ(sent[2]->code, 0x2119) << "the preview after the record";
    const uint8_t* b = sent[1]->block.data();
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(b[5], 2);
    EXPECT_EQ(dsp::le32(b + 16), 48000u);
    EXPECT_EQ(dsp::le16(b + 46), 480u);
    EXPECT_EQ(dsp::le16(b + 44), 960u) << "a limit";
    EXPECT_EQ(dsp::le32(b + 28) & 0x7fu, 0x10u) << "enc_no_2nd_stream";
    EXPECT_EQ(b[48], 2);
  });
}

}  // namespace
