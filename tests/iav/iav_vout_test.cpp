// Video output and OSD control against the DSP model: requests go out in
// the next period, at most twelve a period; the screen the DSP composes
// from what the firmware set up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "sim/core/machine.h"
#include "sim/dsp/vout.h"
#include "sim/hal/hal_host.h"
#include "src/drivers/dev_table.h"
#include "src/drivers/video/dve.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/video/hdmi.h"
#include "src/drivers/video/vout.h"
#include "tests/iav/iav_rig.h"

namespace {

using iavrig::has;

IAV_VOUT_SETUP setup_rec(uint8_t ch, uint16_t w, uint16_t h) {
  IAV_VOUT_SETUP s{};
  s.output_mode = 2;  // default image
  s.frame_rate = 60;
  s.act_width = w;
  s.act_height = h;
  s.video_width = w;
  s.video_height = h;
  s.channel = ch;
  s.bg_v = 240, s.bg_u = 90, s.bg_y = 81;
  return s;
}

// VOUT blocks the DSP took, by sequence number.
std::map<uint32_t, int> vout_batches(size_t from) {
  std::map<uint32_t, int> n;
  const auto& log = iavrig::model().command_log();
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].code >= 0x7001 && log[i].code <= 0x700b) ++n[log[i].seq];
  return n;
}

TEST(IavVout, SettersBeforeTheBootOnlyChangeTheShadow) {
  iavrig::run({}, [] {
    IAV_VOUT_COLOR c{0, 1, 2, 3, 0};
    EXPECT_EQ(iav_vout_set_bg_color(&c), 0);
    EXPECT_EQ(iav_vout_requests(0), 0) << "no request before the channel is set up";
    EXPECT_EQ(iav_vout_set_output_mode(2, 0), 0);
    EXPECT_TRUE(has("vout 0 default image not enabled, set to background color"));
    EXPECT_EQ(iav_vout_get_video_src(0), int(VDSRC_BG_COLOR));
    IAV_OSD_INFO o{};
    o.channel = 0;
    o.rescaler_en = 1;
    EXPECT_EQ(iav_set_osd_info(&o), 0);
    EXPECT_TRUE(has("iav_set_osd_info: OSD rescaler_en = 1 is illegal"));
    EXPECT_EQ(iav_vout_disp_set_word_csc(0, 3, 0xbf, 0), -1);
    EXPECT_TRUE(has("display csc set:  error csc_type"));
    EXPECT_EQ(iav_update_osd_addr(0, 0x1000, 0), 0) << "nothing is done before the first set-up";
  });
}

TEST(IavVout, FourteenRequestsTakeTwoPeriods) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    for (uint8_t ch = 0; ch < 2; ++ch) {
      IAV_VOUT_SETUP s = setup_rec(ch, 64, 32);
      s.output_mode = 7;
      ASSERT_EQ(iav_vout_setup(&s), 0);
    }
    ASSERT_EQ(iav_wait_event_c(3, 200), 0);
    ASSERT_EQ(iav_vout_requests(0) | iav_vout_requests(1), 0);
    const size_t from = iavrig::model().command_log().size();
    loc_cpu();  // all fourteen in one period
    for (uint32_t ch = 0; ch < 2; ++ch) {
      IAV_VOUT_COLOR c{uint8_t(ch), 0x80, 0x80, 0x10, 0};
      iav_vout_set_bg_color(&c);
      iav_vout_video_enable(1, ch);
      iav_vout_osd_enable(0, ch);
      iav_set_osd_addr(0, 0xc3000000u, ch, 0);
      iav_vout_clut_set(ch, 1, 0xff108080u);
      IAV_VOUT_CSC csc{uint8_t(ch), 0, {}};
      iav_vout_set_csc(&csc);
      iav_vout_set_dout(ch, 1);
    }
    unl_cpu();
    EXPECT_EQ(iav_vout_requests(0), 0xef);
    ASSERT_EQ(iav_wait_event_c(3, 200), 0);
    const std::map<uint32_t, int> b = vout_batches(from);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b.begin()->second, 12);
    EXPECT_EQ(b.rbegin()->second, 2);
    EXPECT_EQ(b.rbegin()->first, b.begin()->first + 1) << "the next period";
  });
}

TEST(IavVout, TheDspShowsWhatTheFirmwareSetUp) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    // A white 16x8 default image in the middle of a red 32x16 screen.
    constexpr uint32_t kY = 0xc3000000u, kUv = 0xc3001000u, kOsd = 0xc3002000u;
    memset(dram_ptr(kY), 235, 16 * 8);
    memset(dram_ptr(kUv), 128, 16 * 4);
    IAV_VOUT_SETUP s = setup_rec(0, 32, 16);
    s.video_width = 16;
    s.video_height = 8;
    s.video_x = 8;
    s.video_y = 4;
    IAV_VOUT_DEFAULT_IMG img{0, kY, kUv, 16, 1, 0};
    ASSERT_EQ(iav_vout_set_default_img(&img), 0);
    ASSERT_EQ(iav_vout_setup(&s), 0);
    // OSD: one opaque black CLUT entry in its top-left pixel, the rest
    // index 0 = transparent.
    memset(dram_ptr(kOsd), 0, 32 * 16);
    static_cast<uint8_t*>(dram_ptr(kOsd))[0] = 1;
    IAV_OSD_INFO o{};
    o.buf_addr = kOsd;
    o.width = 32;
    o.height = 16;
    o.pitch = 32;
    o.channel = 0;
    o.transparent_color = 0;
    o.transparent_color_en = 1;
    ASSERT_EQ(iav_set_osd_info(&o), 0);
    ASSERT_EQ(iav_vout_clut_set(0, 1, 0xff108080u), 0);
    ASSERT_EQ(iav_wait_event_c(3, 200), 0);
    const dsp::Dsp::Picture p = iavrig::model().vout_compose(0);
    ASSERT_EQ(p.width, 32u);
    ASSERT_EQ(p.height, 16u);
    auto at = [&](unsigned x, unsigned y) {
      const uint8_t* q = &p.rgb[(y * 32 + x) * 3];
      return std::array<int, 3>{q[0], q[1], q[2]};
    };
    using A = std::array<int, 3>;
    EXPECT_EQ(at(0, 0), (A{0, 0, 0})) << "OSD pixel";
    EXPECT_EQ(at(1, 0), (A{255, 0, 0})) << "background through the transparent colour";
    EXPECT_EQ(at(12, 8), (A{255, 255, 255})) << "default image";
    EXPECT_EQ(at(7, 8), (A{255, 0, 0}));
    // A new buffer through the info record: shown without a command.
    static_cast<uint8_t*>(dram_ptr(kOsd + 0x1000))[5] = 1;
    ASSERT_EQ(iav_update_osd_addr(0, kOsd + 0x1000, 0), 0);
    const dsp::Dsp::Picture q = iavrig::model().vout_compose(0);
    EXPECT_EQ(q.rgb[0], 255);
    EXPECT_EQ(q.rgb[5 * 3], 0);
  });
}

// Width and height of a PNG file as ffprobe reads them ("WxH").
std::string png_size(const std::string& path) {
  const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 '" +
                          path + "' 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "";
  char buf[64] = {};
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  pclose(f);
  std::string s(buf, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(IavVout, TvModeSwitchShowsInTheChannelsScreen) {
  ASSERT_EQ(std::system("command -v ffprobe >/dev/null"), 0) << "needs ffprobe (Debian package ffmpeg)";
  const char* tmp = std::getenv("TMPDIR");
  const std::string png = std::string(tmp ? tmp : "/tmp") + "/vireo_tv_screen_" + std::to_string(getpid()) + ".png";
  iavrig::run({}, [&] {
    // The pixel clocks are set through the HAL.
    ASSERT_TRUE(hal_host::place_default(*sim::Machine::current()));
    ASSERT_EQ(hal_load(), 0);
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    // The mixer still has the LCD-sized picture; the TV modes program the
    // channel's display registers through the video encoder.
    const IAV_VOUT_SETUP lcd_sized = setup_rec(1, 320, 240);
    ASSERT_EQ(iav_vout_setup(&lcd_sized), 0);
    ASSERT_EQ(vout_dev_init(), 0);
    struct Step {
      uint32_t mode;
      unsigned w, h;
      const char* size;
    };
    for (const Step& st : {Step{5, 720, 480, "720x480"}, Step{6, 720, 576, "720x576"}, Step{5, 720, 480, "720x480"}}) {
      ASSERT_EQ(vout_dev_op(DVE_DEVICE_NUMBER, 0, st.mode, 0, 0, 0), 0);
      ASSERT_EQ(iav_wait_event_c(3, 200), 0);
      const auto& img = iavrig::model().vout().channel(1).display_image;
      // Frame size and active window as the model took them.
      EXPECT_EQ(dsp::le32(&img[0x08]), vout_channel(1)->frame_size);
      EXPECT_EQ(dsp::le32(&img[0x10]), vout_channel(1)->active_top_start);
      EXPECT_EQ(dsp::le32(&img[0x14]), vout_channel(1)->active_top_end);
      const dsp::Dsp::Picture p = iavrig::model().vout_compose(1);
      EXPECT_EQ(p.width, st.w);
      EXPECT_EQ(p.height, st.h);
      ASSERT_TRUE(iavrig::model().write_png(1, png));
      EXPECT_EQ(png_size(png), st.size);
    }
  });
  std::remove(png.c_str());
}

}  // namespace

// The HDMI colour-space choice by the sink's timing: the matrix and clamp
// words channel 1's display image holds afterwards are those of the
// conversion the choice names.
TEST(IavVout, HdmiColourSpaceFollowsTheSinksTiming) {
  iavrig::run({}, [] {
    struct Case {
      uint16_t timing;
      uint32_t encoding, limited, matrix, clamp;
    };
    const Case cases[] = {
        {2, 2, 0, 5, 11}, {13, 0, 0, 7, 9}, {24, 1, 1, 3, 7}, {27, 1, 0, 2, 7}, {1, 2, 0, 4, 5},
        {15, 0, 1, 6, 3}, {4, 1, 1, 1, 1},  {12, 1, 0, 0, 1}, {5, 2, 0, 1, 2},  {0, 1, 1, 1, 1},
    };
    auto words = [] {
      std::vector<uint32_t> w;
      for (uint32_t i = 0; i < 9; ++i) w.push_back(iav_vout_disp_get_word(1, 0x11c / 4 + i));
      return w;
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "timing " << c.timing << " encoding " << c.encoding);
      vout_set_csc(1, VOUT_PATH_HDMI, c.matrix, c.clamp);
      const std::vector<uint32_t> want = words();
      vout_set_csc(1, VOUT_PATH_HDMI, c.matrix == 0 ? 7 : 0, c.clamp == 0 ? 11 : 0);
      ASSERT_NE(words(), want);
      hdmi_sink_block()->sink.timing_index = c.timing;
      vout_select_hdmi_csc(c.encoding, c.limited);
      EXPECT_EQ(words(), want);
    }
  });
}
