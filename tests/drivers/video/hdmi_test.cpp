// The HDMI transmitter through the output-device registry, with a TV on the
// connector model: every output mode's timing registers, pixel clock, AVI
// InfoFrame, audio InfoFrame and N/CTS; DVI sinks; hot-plug in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel.h"
#include "src/drivers/video/hdmi.h"
#include "src/drivers/video/hdmi_audio.h"
#include "src/devices/lcd_dev.h"
#include "src/drivers/video/vout.h"
#include "src/drivers/video/vout_clk.h"
#include "src/drivers/video/vout_dev.h"
#include "src/drivers/video/vout_mode.h"
#include "tests/drivers/video/edid_fixtures.h"
#include "tests/drivers/video/hdmi_rig.h"

namespace {

using edidfix::Bytes;

struct ModeCase {
  const char* name;
  uint32_t mode, format_id;
  uint8_t vic;
  uint32_t clock;
  uint16_t vf, vs, vb, hf, hs, hb;
  uint32_t lines, pixels, polarity;  // 0x298, 0x29c, 0x2a0
  uint8_t pb2, rep;
  unsigned row;  // audio clock regeneration: 0 27 MHz, 1 74.25/1.001, 2 74.25 MHz
};

// N and CTS for 32, 44.1 and 48 kHz per pixel clock.
const uint32_t kNcts[3][3][2] = {{{4096, 27000}, {6272, 30000}, {6144, 27000}},
                                 {{11648, 210937}, {17836, 234375}, {11648, 140625}},
                                 {{4096, 74250}, {6272, 82500}, {6144, 74250}}};

class HdmiMode : public ::testing::TestWithParam<ModeCase> {};

uint8_t avi_checksum(const hdmi_packet_t& p) {
  uint32_t s = 0x82 + 2 + 13;
  for (int i = 1; i <= 13; ++i) s += p.pb[i];
  return uint8_t(0x100 - (s & 0xff));
}

TEST_P(HdmiMode, TimingClockAndInfoFrames) {
  const ModeCase& c = GetParam();
  hdmirig::run([&](hdmirig::Rig& r) {
    r.sink->plug(edidfix::tv_1080p_audio());
    ASSERT_EQ(vout_dev_check_sink(1), 0);
    ASSERT_EQ(vout_dev_set_mode(1, c.mode, c.format_id), 0) << busrig::log();
    const sim::HdmiTx& tx = *r.tx;
    EXPECT_EQ(tx.reg(0x290), uint32_t(c.vf) << 12 | uint32_t(c.vs) << 6 | c.vb);
    EXPECT_EQ(tx.reg(0x294), uint32_t(c.hf) << 20 | uint32_t(c.hs) << 10 | c.hb);
    EXPECT_EQ(tx.reg(0x298), c.lines);
    EXPECT_EQ(tx.reg(0x29c), c.pixels);
    EXPECT_EQ(tx.reg(0x2a0), c.polarity);
    EXPECT_EQ(tx.reg(0x2a4) & 1u, 1u);
    EXPECT_EQ(tx.reg(0x008) & 3u, 3u);  // HDMI mode, output on
    EXPECT_EQ(hdmi_clock_frequency(), c.clock);
    EXPECT_EQ(tx.reg(0x134), 0x10u);  // AV mute off again
    const hdmi_packet_t& avi = *hdmi_packet(HDMI_PKT_AVI);
    EXPECT_EQ(avi.hb[0], 0x82);
    EXPECT_EQ(avi.hb[1], 2);
    EXPECT_EQ(avi.hb[2], 13);
    EXPECT_EQ(avi.pb[1], 0x11);
    EXPECT_EQ(avi.pb[2], c.pb2);
    EXPECT_EQ(avi.pb[4], c.vic);
    EXPECT_EQ(avi.pb[5], c.rep);
    EXPECT_EQ(avi.pb[0], avi_checksum(avi));
    // The AVI InfoFrame as loaded into its packet buffer.
    EXPECT_EQ(tx.reg(0x1a4), 0x000d0282u);
    EXPECT_EQ(tx.reg(0x1a8), uint32_t(avi.pb[0]) | 0x11u << 8 | uint32_t(c.pb2) << 16);
    EXPECT_EQ(tx.reg(0x1ac), uint32_t(c.vic) | uint32_t(c.rep) << 8);
    // The registry's audio set-up at 48 kHz, then the player's rates.
    const hdmi_packet_t& aud = *hdmi_packet(HDMI_PKT_AUDIO);
    EXPECT_EQ(aud.hb[0], 0x84);
    EXPECT_EQ(aud.hb[2], 10);
    EXPECT_EQ(aud.pb[1], 1);
    EXPECT_EQ(aud.pb[0], 0x70);
    EXPECT_EQ(tx.reg(0x1ec), 0x000a0184u);
    const uint32_t rates[3] = {32000, 44100, 48000};
    const uint32_t fs_code[3] = {3, 0, 2};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(vout_dev_set_audio(1, 0, rates[i]), 0);
      EXPECT_EQ(tx.reg(0x108), kNcts[c.row][i][0]) << rates[i];
      EXPECT_EQ(tx.reg(0x10c), kNcts[c.row][i][1]) << rates[i];
      EXPECT_EQ(tx.reg(0x104) & 3u, 3u);
      EXPECT_EQ(tx.reg(0x114) >> 24 & 0xfu, fs_code[i]);
      EXPECT_EQ(tx.reg(0x110), 1u);  // I2S line 0 for two channels
      EXPECT_EQ(tx.reg(0x274), 2u);  // audio unit running
    }
    EXPECT_EQ(tx.reg(0x130) >> 31, 1u);
    EXPECT_EQ(dve_get_mode_rec(1)->mode_id, c.mode);
    EXPECT_EQ(dve_get_mode_rec(1)->format_id, c.format_id);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HdmiMode,
    ::testing::Values(
        ModeCase{"m1_720p60", 1, 0x1009, 4, 74175824, 5, 5, 20, 110, 40, 220, 720, 1280, 0, 0xa8, 0, 1},
        ModeCase{"m2_480p", 2, 0x403, 2, 27000000, 9, 6, 30, 16, 62, 60, 480, 720, 3, 0x58, 0, 0},
        ModeCase{"m3_1080i60", 3, 0x1009, 5, 74175824, 2, 5, 15, 88, 44, 148, 540, 1920, 4, 0xa8, 0, 1},
        ModeCase{"m4_576p", 4, 0x403, 17, 27000000, 5, 5, 39, 12, 64, 68, 576, 720, 3, 0x58, 0, 0},
        ModeCase{"m5_480i", 5, 0x403, 6, 27000000, 4, 3, 15, 38, 124, 114, 240, 1440, 7, 0x58, 1, 0},
        ModeCase{"m6_576i", 6, 0x403, 21, 27000000, 2, 3, 19, 24, 126, 138, 288, 1440, 7, 0x58, 1, 0},
        ModeCase{"m7_720p50", 7, 0x1009, 19, 74250000, 5, 5, 20, 440, 40, 220, 720, 1280, 0, 0xa8, 0, 2},
        ModeCase{"m8_1080i50", 8, 0x1009, 20, 74250000, 2, 5, 15, 528, 44, 148, 540, 1920, 4, 0xa8, 0, 2},
        // 1080p24/25/30 are HD formats: BT.709 colorimetry (PB2 0xa8).
        ModeCase{"m10_1080p24", 10, 0x1009, 32, 74250000, 4, 5, 36, 638, 44, 148, 1080, 1920, 0, 0xa8, 0, 2},
        ModeCase{"m11_1080p25", 11, 0x1009, 33, 74250000, 4, 5, 36, 528, 44, 148, 1080, 1920, 0, 0xa8, 0, 2},
        ModeCase{"m12_1080p30", 12, 0x1009, 34, 74250000, 4, 5, 36, 88, 44, 148, 1080, 1920, 0, 0xa8, 0, 1}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Hdmi, Mode9IsRefusedWithAvMuteOff) {
  hdmirig::run([](hdmirig::Rig& r) {
    r.sink->plug(edidfix::tv_1080p_audio());
    ASSERT_EQ(vout_dev_check_sink(1), 0);
    EXPECT_EQ(hdmi_set_mode(vout_dev_get(1), 9), -1);
    EXPECT_EQ(busrig::log_count("HDMI mode = Unknown format (0x09)"), 1);
    EXPECT_EQ(r.tx->reg(0x134), 0x10u);
    hdmi_timing_t t;
    EXPECT_EQ(hdmi_get_timing(82, &t), -1);
  });
}

TEST(Hdmi, Mode1080p24AppliesTheSinksTimingOnTheHdmiPath) {
  hdmirig::run([](hdmirig::Rig& r) {
    r.sink->plug(edidfix::many_extensions());  // lists 1080p24 in a DTD and as VIC 32
    ASSERT_EQ(vout_dev_check_sink(1), 0);
    ASSERT_EQ(vout_dev_set_mode(1, 10, 0x1009), 0);
    const voutrig::Images& img = *r.img;
    // 2750-clock line: field 1 vsync at half the line.
    EXPECT_EQ(img.at(0x600 + 0x114), (1375u << 16) | 0u);
    EXPECT_EQ(img.at(0x600 + 0x108), 44u);  // hsync 0-44
    EXPECT_EQ(img.reg(1, 0x10), (192u << 16) | 41u);
    EXPECT_EQ(img.reg(1, 0x14), (2111u << 16) | 1120u);
    EXPECT_EQ(dve_get_mode_rec(1)->mode_id, 10);
  });
}

TEST(Hdmi, DviMonitorGetsDviOutputWithoutAudio) {
  hdmirig::run([](hdmirig::Rig& r) {
    r.sink->plug(edidfix::dvi_monitor());
    vout_dev_check_sink(1);
    EXPECT_EQ(hdmi_set_mode(vout_dev_get(1), 2), -2);
    EXPECT_EQ(busrig::log_count("DVI mode = 480p (0x02)"), 1);
    EXPECT_EQ(r.tx->reg(0x008) & 1u, 0u);  // no HDMI mode bit
    EXPECT_EQ(vout_dev_set_audio(1, 0, 48000), -1);
  });
}

TEST(Hdmi, AModeTheSinkDoesNotListLeavesItHdmi) {
  hdmirig::run([](hdmirig::Rig& r) {
    r.sink->plug(edidfix::sink_720p_only());
    ASSERT_EQ(vout_dev_check_sink(1), 0);
    EXPECT_EQ(vout_dev_set_mode(1, 11, 0x1009), -2);
    EXPECT_EQ(vout_dev_get(1)->sink->error, 0);
    // The next mode set still drives the TV as HDMI, with audio.
    EXPECT_EQ(vout_dev_set_mode(1, 1, 0x1009), 0);
    EXPECT_EQ(vout_dev_get(1)->sink->state, HDMI_STATE_HDMI);
    EXPECT_EQ(r.tx->reg(0x008) & 1u, 1u);
    EXPECT_EQ(hdmi_packet(HDMI_PKT_AVI)->pb[4], 4);
  });
}

// A TV listing 720p60, 1080p60 and 1080p50 only: 1080p30 and 1080p25 have
// the picture and front porch of 1080p60 and 1080p50 but half their pixel
// clock, so they are refused like the modes it does not list at all, and a
// refused mode leaves the transmitter as the accepted 720p60 set it.
TEST(Hdmi, OnlyModesWhoseTimingTheSinkListsAreSent) {
  hdmirig::run([](hdmirig::Rig& r) {
    r.sink->plug(edidfix::vics_4_16_31());
    ASSERT_EQ(vout_dev_check_sink(1), 0);
    ASSERT_EQ(vout_dev_set_mode(1, 1, 0x1009), 0);
    const uint32_t clock = hdmi_clock_frequency(), h_timing = r.tx->reg(0x294), v_timing = r.tx->reg(0x290);
    ASSERT_EQ(hdmi_packet(HDMI_PKT_AVI)->pb[4], 4);
    const struct {
      uint32_t mode;
      const char* name;
    } refused[] = {{12, "1080p30"}, {11, "1080p25"}, {10, "1080p24"}, {3, "1080i60"}, {7, "720p50"}};
    for (const auto& c : refused) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(vout_dev_set_mode(1, c.mode, 0x1009), -2);
      EXPECT_EQ(hdmi_clock_frequency(), clock);
      EXPECT_EQ(r.tx->reg(0x294), h_timing);
      EXPECT_EQ(r.tx->reg(0x290), v_timing);
      EXPECT_EQ(hdmi_packet(HDMI_PKT_AVI)->pb[4], 4) << "the AVI InfoFrame still says VIC 4";
    }
    EXPECT_EQ(vout_dev_set_mode(1, 1, 0x1009), 0) << "the listed mode is still taken";
  });
}

TEST(Hdmi, ClockThatNeverRunsFailsTheModeSet) {
  hdmirig::run([](hdmirig::Rig& r) {
    r.sink->plug(edidfix::tv_1080p_audio());
    r.tx->set_clock_fault(true);
    EXPECT_EQ(vout_dev_set_mode(1, 1, 0x1009), -1);
    EXPECT_GE(busrig::log_count("HDMI clock isn't ON after enable it."), 1);
  });
}

TEST(HdmiAudio, SixChannelsAndAnUnknownMasterClock) {
  static uint32_t ratio = 256;
  static const hdmi_i2s_source_t src = {[](uint32_t) { return ratio; },
                                        [](hdmi_i2s_format_t* f) {
                                          *f = {};
                                          f->mode = 4;
                                          f->word_len = 23;
                                          f->format_bits = 0x40;
                                          f->clock_bits = 0x40;
                                        }};
  hdmirig::run([](hdmirig::Rig& r) {
    hdmi_audio_set_source(&src);
    r.sink->plug(edidfix::tv_1080p_audio());
    ASSERT_EQ(vout_dev_check_sink(1), 0);
    ASSERT_EQ(vout_dev_set_mode(1, 7, 0x1009), 0);
    ASSERT_EQ(vout_dev_set_audio(1, 0x0b, 44100), 0);
    EXPECT_EQ(r.tx->reg(0x110), 7u);
    EXPECT_EQ(r.tx->reg(0x12c), 1u);
    EXPECT_EQ(r.tx->reg(0x260), 23u);
    EXPECT_EQ(r.tx->reg(0x25c) & 7u, 4u);
    EXPECT_EQ(r.tx->reg(0x270) & 0x20u, 0x20u);
    EXPECT_EQ(r.tx->reg(0x108), 6272u);
    EXPECT_EQ(r.tx->reg(0x10c), 82500u);
    const hdmi_packet_t& a = *hdmi_packet(HDMI_PKT_AUDIO);
    EXPECT_EQ(a.pb[1], 5);
    EXPECT_EQ(a.pb[4], 0x0b);
    const hdmi_packet_t& v = *hdmi_packet(HDMI_PKT_VENDOR);
    EXPECT_EQ(v.hb[2], 5);
    EXPECT_EQ(v.pb[4], 0);
    // The SPD InfoFrame has an empty body and is not sent.
    EXPECT_EQ(r.tx->reg(0x1c8), 0u);
    ratio = 300;
    EXPECT_EQ(vout_dev_set_audio(1, 0, 48000), -1);
    EXPECT_EQ(busrig::log_count("Unknown audio sample rate = 300"), 1);
    ratio = 256;
    // Back to the audio core: no codec chip installed, no known ratio.
    hdmi_audio_set_source(nullptr);
    EXPECT_EQ(vout_dev_set_audio(1, 0, 48000), -1);
  });
}

TEST(VoutDev, CallbacksAndPhysicalAddress) {
  hdmirig::run([](hdmirig::Rig&) {
    static int calls = 0;
    auto cb = [](uint32_t) { ++calls; };
    vout_dev_hpd_fn fns[4] = {cb, [](uint32_t) {}, [](uint32_t) {}, [](uint32_t) {}};
    vout_dev_clear(0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(vout_dev_add_callback(0, fns[i]), 0);
    EXPECT_EQ(vout_dev_add_callback(0, [](uint32_t) { ++calls; }), -1);
    vout_dev_remove_callback(0, [](uint32_t) {});
    vout_dev_run_callbacks(0, 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(vout_dev_get_phys_addr(0), 0xffff);
    EXPECT_EQ(vout_dev_set_encoding(0, 0), 0xffff);
    EXPECT_EQ(vout_dev_get_3d_structure(0, 1, 0x1009), 0u);
    EXPECT_EQ(vout_dev_set_mode(0, 1, 0x1009), -1);
    hdmi_sink_t* s = vout_dev_get(1)->sink;
    s->phys_addr[0] = 0x10;
    s->phys_addr[1] = 0x00;
    EXPECT_EQ(vout_dev_get_phys_addr(1), 0x1000);
  });
}

// The application's side of hot-plug: a task that follows the registry's
// callback, checks the sink and sets its best mode, or goes back to the LCD.
struct Follower {
  static ID flag;
  static std::vector<std::string> events;
  static void on_hpd(uint32_t plugged) { iset_flg(flag, plugged ? 1 : 2); }
  static void task(VP_INT) {
    for (;;) {
      FLGPTN got = 0;
      wai_flg(flag, 3, TWF_ORW, &got);
      if (got & 1) {
        vout_dev_check_sink(1);
        hdmi_settings_t st;
        vout_dev_get_settings(1, &st);
        const uint32_t mode = st.video_caps & 1u ? 10 : 1;  // a 1080p sink gets 1080p24, others 720p
        const int r = vout_dev_set_mode(1, mode, 0x1009);
        events.push_back("hdmi " + std::to_string(mode) + " " + std::to_string(r));
      }
      if (got & 2) {
        vout_dev_shutdown(1);
        lcd_dev_call2(0, 0x22, 0x1009);  // back to the panel's 960x240 mode
        events.push_back("lcd");
      }
    }
  }
};
ID Follower::flag = 0;
std::vector<std::string> Follower::events;

TEST(HdmiHotplug, PlugUnplugAndAnotherSinkInVirtualTime) {
  hdmirig::run([](hdmirig::Rig& r) {
    Follower::events.clear();
    const T_CFLG f{TA_WMUL | TA_CLR, 0};
    Follower::flag = acre_flg(&f);
    const T_CTSK t{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&Follower::task), 40, 0x4000, nullptr};
    ASSERT_GT(acre_tsk(&t), 0);
    ASSERT_EQ(vout_dev_add_callback(1, Follower::on_hpd), 0);
    ASSERT_EQ(lcd_dev_reset(), 0);
    sim::Clock& clk = busrig::machine().clock();
    sim::HdmiSink* sink = r.sink;
    const Bytes tv = edidfix::tv_1080p_audio(), small = edidfix::sink_720p_only();
    clk.schedule_in(100'000, [sink, tv] { sink->plug(tv); });
    clk.schedule_in(3'000'000, [sink] { sink->unplug(); });
    clk.schedule_in(4'000'000, [sink, small] { sink->plug(small); });
    hdmirig::wait_ms(2000);
    ASSERT_EQ(Follower::events, (std::vector<std::string>{"hdmi 10 0"}));
    EXPECT_EQ(dve_get_mode_rec(1)->mode_id, 10);
    EXPECT_EQ(r.tx->reg(0x008) & 3u, 3u);
    hdmirig::wait_ms(1500);
    ASSERT_EQ(Follower::events, (std::vector<std::string>{"hdmi 10 0", "lcd"}));
    EXPECT_EQ(r.tx->reg(0x600) & 0x21u, 0u);  // PHY off
    EXPECT_EQ(r.tx->reg(0x00c) & 1u, 0u);     // transmitter clock off
    EXPECT_EQ(dve_get_mode_rec(0)->mode_id, 0x22);
    EXPECT_STREQ(dve_get_mode_rec(0)->name, "AUO_A030DN01_UPS051");
    EXPECT_EQ(r.img->reg(0, 0x08), (1715u << 16) | 262u);
    hdmirig::wait_ms(2000);
    ASSERT_EQ(Follower::events, (std::vector<std::string>{"hdmi 10 0", "lcd", "hdmi 1 0"}));
    EXPECT_EQ(dve_get_mode_rec(1)->mode_id, 1);
    EXPECT_EQ(hdmi_packet(HDMI_PKT_AVI)->pb[4], 4);
    EXPECT_EQ(vout_dev_get_phys_addr(1), 0x2000);
  });
}

// A sink evaluated once is not checked again while it stays; after the
// cable was pulled the next sink is read afresh even though nobody shut the
// transmitter down in between (the camcorder's switch to the LCD does not).
TEST(HdmiHotplug, TheSinkAfterAnUnplugIsReadAfresh) {
  hdmirig::run([](hdmirig::Rig& r) {
    hdmi_settings_t st{};
    r.sink->plug(edidfix::tv_1080p_audio());
    hdmirig::wait_ms(50);
    ASSERT_EQ(vout_dev_check_sink(1), 0);
    ASSERT_EQ(vout_dev_get_settings(1, &st), 0);
    const uint32_t tv_caps = st.video_caps;
    EXPECT_EQ(vout_dev_check_sink(1), -1) << "already evaluated";
    r.sink->unplug();
    hdmirig::wait_ms(50);
    r.sink->plug(edidfix::sink_720p_only());
    hdmirig::wait_ms(50);
    ASSERT_EQ(vout_dev_check_sink(1), 0) << busrig::log();
    ASSERT_EQ(vout_dev_get_settings(1, &st), 0);
    EXPECT_NE(st.video_caps, tv_caps);
    EXPECT_EQ(st.video_caps & (1u << 3), 0u) << "the 720p sink lists no 1080i";
    EXPECT_EQ(vout_dev_check_sink(1), -1);
  });
}

}  // namespace
