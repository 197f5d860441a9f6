// The video-output control against a display module that records the
// commands it is sent and answers the HDMI capability check with the test's
// capability word: the HDMI capability ladder, TV and LCD switches with the
// NTSC/PAL output system, the output mode by video resolution, the device
// check from the detect lines, and the plug interrupts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/board/lcd_a030dn01.h"
#include "sim/harness/harness.h"
#include "sim/soc/gpio.h"
#include "sim/soc/spi.h"
#include "tests/drivers/bus_rig.h"
#include "src/init/app_init.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/drivers/gpio.h"
#include "src/drivers/bus/spi.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/mw_system.h"
#include "tests/support/param_name.h"

namespace {

struct Sent {
  uint32_t code;
  uint32_t chan;
  D1_KEY key;      // 0xb700100a
  D1_SCENE scene;  // 0xb7001011
  uint32_t value;  // the second word of the others
};

struct FakeDisplay {
  std::vector<Sent> sent;
  uint32_t caps = 0;
  int caps_result = 0;
};
FakeDisplay g_disp;

int fake_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  Sent s{code, uint32_t(p1), {}, {}, uint32_t(p2)};
  switch (code) {
    case D1_CMD_CONFIG_DEVICE: s.key = *mw_ptr<const D1_KEY>(p2); break;
    case D1_CMD_SET_SINGLE: s.scene = *mw_ptr<const D1_SCENE>(p1); break;
    case D1_CMD_HDMI_CHECK:
      *mw_ptr<uint32_t>(p1) = g_disp.caps;
      g_disp.sent.push_back(s);
      return g_disp.caps_result;
    case D1_CMD_CHECK_VOUT: g_disp.sent.push_back(s); return 0;
    default: break;
  }
  g_disp.sent.push_back(s);
  return 0;
}
int fake_init() { return 0; }
const MW_MODULE kFakeDisplay = {fake_init, nullptr, nullptr, nullptr, nullptr, fake_cmd, nullptr};

// The keys configured on a channel, in order.
std::vector<D1_KEY> keys(uint32_t chan) {
  std::vector<D1_KEY> out;
  for (const Sent& s : g_disp.sent)
    if (s.code == D1_CMD_CONFIG_DEVICE && s.chan == chan) out.push_back(s.key);
  return out;
}
bool sent(uint32_t code, uint32_t chan) {
  for (const Sent& s : g_disp.sent)
    if (s.code == code && s.chan == chan) return true;
  return false;
}

sim::LcdA030dn01* g_panel = nullptr;

// The panel's words since the last call, each register << 8 | value.
std::vector<uint16_t> panel_words() {
  std::vector<uint16_t> w;
  for (const auto& x : g_panel->words()) w.push_back(x.word);
  g_panel->clear_log();
  return w;
}

// Runs body on the kernel with the LCD panel on SPI master 0, the detect
// lines as inputs, the preferences at their defaults, the status record at
// its start, both channels driven (the LCD on the DCHAN), the output modes
// of the TV system and the fake display registered.
void run(const std::function<void(harness::KernelRig&)>& body, uint32_t tv_system = 0) {
  harness::KernelRig* kr = nullptr;
  busrig::Options o;
  o.prepare = [&](sim::Machine& m, harness::KernelRig& r) {
    kr = &r;
    g_panel = &m.own<sim::LcdA030dn01>(m.clock());
  };
  static uint8_t prefs[PREF_USER_SIZE];
  busrig::run(
      [&](busrig::Board& b) {
        b.spi->master[0]->attach(0, *g_panel);
        ASSERT_EQ(spi_init(), 0);
        gpio_init();
        gpio_config(HXC_VOUT_GPIO_HDMI_HPD, GPIO_MODE_INPUT);
        gpio_config(HXC_VOUT_GPIO_AV_DET, GPIO_MODE_INPUT);
        HXC_Preference_Init_DefaultPref();
        std::memcpy(prefs, HXC_Preference_Default(), PREF_USER_SIZE);
        app_record_reset();
        app_sys_status_init(prefs);
        ASSERT_EQ(app_msg_init(), 0);
        app_init_timer_service();
        hxc_pref_set(PREF_TV_SYSTEM, tv_system);
        hxc_pref_set(pref_video_res, 2);  // Full HD (1080p30)
        hxc_vout_reset();
        HXC_Vout_Set_Vout_Support(tv_system);
        gsVoutMode.vout_lcd_ar = HXC_VOUT_AR_16_9;
        app_sys_status_t& s = gsSysStatus;
        s.vout_disp_mode = 3;
        s.fchan_dev = DISP_NONE;
        s.dchan_dev = DISP_DEV_LCD;
        s.fchan_mode = uint8_t(HXC_Vout_Show_Mode());
        mw_registry_reset();
        int id = -1;
        ASSERT_EQ(QMV_system_cmd(MW_SYS_REG_DISPLAY, mw_arg_of(&kFakeDisplay), mw_arg_of(&id)), 0);
        g_disp = FakeDisplay{};
        g_panel->clear_log();
        body(*kr);
      },
      o);
}

struct LadderCase {
  const char* name;
  uint32_t caps;      // the sink's capability bits (bit n: output mode n)
  int caps_result;    // 0 read, else failed (hot-plug line high)
  uint8_t disp_mode;  // vout_disp_mode
  int mode;           // the FCHAN's mode, -1 released
  uint32_t device;    // the FCHAN's device
};
std::string case_name(const LadderCase& c) { return c.name; }
VIREO_PARAM_PRINTER(LadderCase)

// NTSC mode ids: 12 full HD (1080p30), 3 1080i, 1 720p, 2 480p, 5 480i;
// PAL's 6 (576i) beside them; 34 the LCD.
const LadderCase kLadder[] = {
    {"FullHdSupported", (1u << 12) | (1u << 3) | (1u << 1) | (1u << 2) | (1u << 5), 0, 3, 12, DISP_DEV_HDMI},
    {"NoFullHdGives1080i", (1u << 3) | (1u << 1) | (1u << 2) | (1u << 5), 0, 3, 3, DISP_DEV_HDMI},
    {"No1080iEither720p", (1u << 1) | (1u << 2) | (1u << 5), 0, 3, 1, DISP_DEV_HDMI},
    {"OnlyProgressiveSd", 1u << 2, 0, 3, 2, DISP_DEV_HDMI},
    {"OnlyInterlacedSd", 1u << 5, 0, 3, 5, DISP_DEV_HDMI},
    {"Only576iTakesThePalSd", 1u << 6, 0, 3, 6, DISP_DEV_HDMI},
    {"NoSdBothDrivenReleasesTheFchan", 1u << 0, 0, 3, -1, DISP_NONE},
    {"NoSdOneChannelShowsTheLcd", 1u << 0, 0, 1, 34, DISP_DEV_LCD},
    {"UnreadSinkStaysOnProgressiveSd", 0, -1, 3, 2, DISP_DEV_HDMI},
};

class HdmiLadder : public ::testing::TestWithParam<LadderCase> {};

TEST_P(HdmiLadder, PicksTheBestSupportedModeAtOrBelowTheWantedOne) {
  const LadderCase c = GetParam();
  run([&](harness::KernelRig& rig) {
    rig.gpio().set_input(HXC_VOUT_GPIO_HDMI_HPD, true);
    app_sys_status_t& s = gsSysStatus;
    s.vout_disp_mode = c.disp_mode;
    if (c.disp_mode == 1) {
      s.fchan_dev = DISP_DEV_LCD;
      s.dchan_dev = DISP_NONE;
    }
    ASSERT_EQ(s.fchan_mode, 12) << "full-HD video asks for the full-HD mode";
    g_disp.caps = c.caps;
    g_disp.caps_result = c.caps_result;
    HXC_Vout_Set_Device(HXC_VOUT_HDMI);
    EXPECT_EQ(s.HDMICapacity, c.caps);
    EXPECT_EQ(s.HDMIDevice, c.caps_result == 0 ? 1 : 2);
    const std::vector<D1_KEY> k = keys(HXC_VOUT_FCHAN);
    if (c.mode < 0) {
      EXPECT_TRUE(k.empty());
      EXPECT_TRUE(sent(D1_CMD_DISABLE_LAYER, HXC_VOUT_FCHAN));
      EXPECT_EQ(s.fchan_dev, DISP_NONE);
      return;
    }
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].device, c.device);
    EXPECT_EQ(k[0].mode, uint32_t(c.mode));
    EXPECT_EQ(k[0].aspect, HXC_VOUT_AR_16_9);
    EXPECT_EQ(k[0].fourth, 0u);
    EXPECT_EQ(s.fchan_mode, c.mode);
  });
}

INSTANTIATE_TEST_SUITE_P(Sinks, HdmiLadder, ::testing::ValuesIn(kLadder), vtest::CaseName());

// A failed capability read with the hot-plug line low gives the switch up
// and reports the cable out.
TEST(HxcVout, HdmiGoneBeforeTheSwitchReportsTheCableOut) {
  run([](harness::KernelRig&) {
    g_disp.caps_result = -1;
    HXC_Vout_Set_Device(HXC_VOUT_HDMI);
    EXPECT_TRUE(keys(HXC_VOUT_FCHAN).empty());
    EXPECT_EQ(gsSysStatus.fchan_dev, DISP_NONE);
    uint32_t w = 0;
    ASSERT_EQ(app_msg_receive_timeout(&w, 0), E_OK);
    EXPECT_EQ(w, HMSG_HDMI_OUT);
  });
}

// The start-up's OSD windows: a centred window of the mode's size for each
// HD output mode of either system, then the TV's four SD windows; each is a
// type-2 scene of any device with that mode.
TEST(HxcVout, StartUpOsdWindowsOfEveryOutputMode) {
  run([](harness::KernelRig&) {
    App_Init_OSD_Window();
    struct Want {
      uint32_t mode, w, h;
    };
    const Want want[] = {{0, 1920, 1080},  {9, 1920, 1080},  {3, 1920, 1080}, {8, 1920, 1080},
                         {12, 1920, 1080}, {11, 1920, 1080}, {1, 1280, 720},  {7, 1280, 720},
                         {2, 664, 464},    {5, 664, 464},    {4, 640, 552},   {6, 640, 552}};
    std::vector<D1_SCENE> got;
    for (const Sent& x : g_disp.sent)
      if (x.code == D1_CMD_SET_SINGLE) got.push_back(x.scene);
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].key.device, 0xfeu);
      EXPECT_EQ(got[i].key.mode, want[i].mode);
      EXPECT_EQ(got[i].key.fourth, 0xfeu);
      EXPECT_EQ(got[i].type, 2u);
      EXPECT_EQ(uint32_t(got[i].win.width), want[i].w);
      EXPECT_EQ(uint32_t(got[i].win.height), want[i].h);
      EXPECT_EQ(got[i].win.x, int32_t(D1_CENTRED));
    }
  });
}

// The TV takes interlaced SD with 4:3 in the selected system; PAL switches
// the output system first. Back to the LCD while PAL is selected: the
// system goes back to NTSC and the output mode set keeps the NTSC values.
TEST(HxcVout, TvInNtscAndPalAndBackToTheLcd) {
  for (uint32_t pal : {0u, 1u}) {
    SCOPED_TRACE(pal ? "PAL" : "NTSC");
    run(
        [&](harness::KernelRig&) {
          HXC_Vout_Set_Device(HXC_VOUT_TV);
          const std::vector<D1_KEY> k = keys(HXC_VOUT_FCHAN);
          ASSERT_EQ(k.size(), 1u);
          EXPECT_EQ(k[0].device, DISP_DEV_TV);
          EXPECT_EQ(k[0].mode, pal ? 6u : 5u);
          EXPECT_EQ(k[0].aspect, HXC_VOUT_AR_4_3);
          EXPECT_EQ(sent(D1_CMD_TV_SYSTEM, 0), pal == 1) << "PAL: output system 0";
          size_t windows = 0;
          for (const Sent& x : g_disp.sent) windows += x.code == D1_CMD_SET_SINGLE;
          EXPECT_EQ(windows, 4u) << "the TV OSD windows";
          EXPECT_EQ(gsSysStatus.fchan_dev, DISP_DEV_TV);

          g_disp.sent.clear();
          HXC_Vout_Set_Device(HXC_VOUT_LCD);
          EXPECT_EQ(gsSysStatus.fchan_dev, DISP_NONE);
          EXPECT_EQ(gsSysStatus.dchan_dev, DISP_DEV_LCD);
          EXPECT_EQ(sent(D1_CMD_TV_SYSTEM, 1), pal == 1) << "PAL: back to NTSC (1)";
          const std::vector<D1_KEY> lcd = keys(HXC_VOUT_DCHAN);
          ASSERT_EQ(lcd.size(), 1u);
          EXPECT_EQ(lcd[0].device, DISP_DEV_LCD);
          EXPECT_EQ(lcd[0].mode, 34u);
          EXPECT_EQ(gsVoutMode.vout_mode_sdi, 5u);
          EXPECT_EQ(gsVoutMode.vout_mode_lcd, 34u);
          EXPECT_TRUE(sent(D1_CMD_COLOUR_SET, HXC_VOUT_DCHAN)) << "every switch sets the LCD colour matrix";
        },
        pal);
  }
}

// The output mode by video resolution and input source.
TEST(HxcVout, ShowModeByResolutionAndInput) {
  run([](harness::KernelRig&) {
    struct Row {
      uint32_t res;
      uint8_t input;
      uint32_t mode;
    };
    const Row rows[] = {{2, 1, 12},
                        {5, 1, 12},
                        {1, 1, 0},
                        {3, 1, 3},
                        {7, 1, 1},
                        {13, 1, 1},
                        {9, 1, 2},
                        {0, 1, 5},
                        {24, 1, 5},
                        {0x80000000u, 1, 0},
                        {0x80000003u, 1, 3},
                        {0x80000004u, 1, 1},
                        {0x80000007u, 0x64, 2},
                        {0x80000007u, 1, 5},
                        {16, 2, 0},
                        {20, 3, 1},
                        {23, 9, 5},
                        {2, 11, 5},
                        {2, 12, 5}};
    for (const Row& r : rows) {
      hxc_pref_set(pref_video_res, r.res);
      gsSysStatus.input_source = r.input;
      EXPECT_EQ(HXC_Vout_Show_Mode(), r.mode) << "resolution " << r.res << " input " << int(r.input);
    }
    HXC_Vout_Set_Vout_Support(1);
    hxc_pref_set(pref_video_res, 2);
    gsSysStatus.input_source = 1;
    EXPECT_EQ(HXC_Vout_Show_Mode(), 11u) << "PAL full HD";
  });
}

// A video-resolution change held back while busy is carried out by
// app_do_blocked: the outputs are set for the new resolution and the
// display is told of the mode change (policy 2).
TEST(HxcVout, ABlockedResolutionChangeTellsTheDisplayOfTheNewMode) {
  run([](harness::KernelRig&) {
    gsSysStatus.VideoResolution = 1;
    hxc_pref_set(pref_video_res, 1);
    g_disp.sent.clear();
    app_do_blocked();
    EXPECT_EQ(gsSysStatus.VideoResolution, 0);
    EXPECT_TRUE(sent(D1_CMD_POLICY, 2));
    bool set_before_notice = false;
    for (const Sent& x : g_disp.sent) {
      if (x.code == D1_CMD_POLICY) break;
      set_before_notice = set_before_notice || x.code == D1_CMD_CONFIG_DEVICE || x.code == D1_CMD_SET_SINGLE;
    }
    EXPECT_TRUE(set_before_notice) << "the outputs are set first";
  });
}

// The detect lines: the AV jack wins over HDMI; the interrupts post the
// plug words.
TEST(HxcVout, CheckDeviceAndPlugInterrupts) {
  run([](harness::KernelRig& rig) {
    EXPECT_EQ(HXC_Vout_Check_Device(), HXC_VOUT_LCD);
    rig.gpio().set_input(HXC_VOUT_GPIO_HDMI_HPD, true);
    EXPECT_EQ(HXC_Vout_Check_Device(), HXC_VOUT_HDMI);
    rig.gpio().set_input(HXC_VOUT_GPIO_AV_DET, true);
    EXPECT_EQ(HXC_Vout_Check_Device(), HXC_VOUT_TV);
    HXC_Vout_Interrupt_TV();
    HXC_Vout_Interrupt_HDMI(1);
    HXC_Vout_Interrupt_HDMI(0);
    uint32_t w[3] = {};
    for (uint32_t& x : w) ASSERT_EQ(app_msg_receive_timeout(&x, 0), E_OK);
    EXPECT_EQ(w[0], HMSG_AV_JACK_IN);
    EXPECT_EQ(w[1], HMSG_HDMI_IN);
    EXPECT_EQ(w[2], HMSG_HDMI_OUT);
  });
}

// The rotation: the video rotation reaches the display only when it
// changes; with TV or HDMI out the video stays upright; the record screen's
// busy muxer holds the rotation back until a class-3 tick finds it idle.
TEST(HxcVout, RotationFollowsTheSwitchAndWaitsForTheMuxer) {
  run([](harness::KernelRig& rig) {
    auto rotations = [] {
      std::vector<uint32_t> v;
      for (const Sent& s : g_disp.sent)
        if (s.code == D1_CMD_ROTATION) v.push_back(s.chan);
      return v;
    };
    HXC_Vout_LCD_Rotate(1);
    EXPECT_EQ(rotations().size(), 1u) << "the first rotation always reaches the display";
    EXPECT_EQ(HXC_Vout_LCD_Get_OSD_Rotate(), 0);
    EXPECT_EQ(HXC_Vout_LCD_Get_Video_Rotate(), 0);
    HXC_Vout_LCD_Rotate(0);
    EXPECT_EQ(rotations().size(), 1u) << "video rotation 0 again: not sent";
    EXPECT_EQ(HXC_Vout_LCD_Get_OSD_Rotate(), 1);

    app_set_cur_index(APP_REC);
    HXC_Vout_LCD_Rotate(0);
    EXPECT_EQ(rotations().size(), 2u) << "the record screen's video turns (4)";
    EXPECT_EQ(HXC_Vout_LCD_Get_Video_Rotate(), 1);

    GET_CURR_APP()->aflags |= APP_FLAG_MUXER_BUSY;
    rig.gpio().set_input(62, true);  // the panel's rotation switch: normal
    HXC_Vout_LCD_Rotate(1);
    EXPECT_EQ(HXC_Vout_LCD_Get_OSD_Rotate(), 1) << "held back";
    HXC_Vout_LCD_Rotate_DelayTimer(1);
    EXPECT_EQ(HXC_Vout_LCD_Get_OSD_Rotate(), 1) << "still held back while busy";
    GET_CURR_APP()->aflags &= ~APP_FLAG_MUXER_BUSY;
    HXC_Vout_LCD_Rotate_DelayTimer(1);
    EXPECT_EQ(HXC_Vout_LCD_Get_OSD_Rotate(), 0) << "the tick after the muxer became idle";
    EXPECT_EQ(HXC_Vout_LCD_Get_Video_Rotate(), 0);
    gsSysStatus.fchan_dev = DISP_DEV_HDMI;
    HXC_Vout_LCD_Rotate(0);
    EXPECT_EQ(HXC_Vout_LCD_Get_Video_Rotate(), 0) << "limited with TV/HDMI out";
  });
}

// The test commands' display mirror goes to the front channel while no TV
// output holds it, else to the other channel while that one carries the
// LCD, else nowhere; their 0xb700100a takes its four words as the key.
TEST(HxcVout, MirrorGoesToTheChannelOfTheLcd) {
  run([](harness::KernelRig&) {
    struct Case {
      uint8_t fchan, dchan;
      int chan;  // -1: nothing sent
    };
    const Case kCases[] = {{DISP_DEV_LCD, DISP_NONE, 1},   {DISP_DEV_LCD, DISP_DEV_LCD, 1},
                           {DISP_DEV_TV, DISP_DEV_LCD, 0}, {DISP_DEV_HDMI, DISP_DEV_LCD, 0},
                           {DISP_DEV_TV, DISP_NONE, -1},   {DISP_NONE, DISP_DEV_TV, -1}};
    for (const Case& c : kCases) {
      gsSysStatus.fchan_dev = c.fchan;
      gsSysStatus.dchan_dev = c.dchan;
      g_disp.sent.clear();
      EXPECT_EQ(disp_mirror_set(4), 0);
      if (c.chan < 0) {
        EXPECT_TRUE(g_disp.sent.empty()) << int(c.fchan) << " " << int(c.dchan);
        continue;
      }
      ASSERT_EQ(g_disp.sent.size(), 1u);
      EXPECT_EQ(g_disp.sent[0].code, uint32_t{D1_CMD_ROTATION});
      EXPECT_EQ(g_disp.sent[0].chan, uint32_t(c.chan)) << int(c.fchan) << " " << int(c.dchan);
      EXPECT_EQ(g_disp.sent[0].value, 4u);
    }
    g_disp.sent.clear();
    EXPECT_EQ(disp_cmd_100a(0, 1, 7, HXC_VOUT_AR_4_3, 2), 0);
    const std::vector<D1_KEY> k = keys(0);
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].device, 1u);
    EXPECT_EQ(k[0].mode, 7u);
    EXPECT_EQ(k[0].aspect, HXC_VOUT_AR_4_3);
  });
}

// The panel's start-up registers, its power register and the refusal of
// power after a boot for USB, in the panel's own log of SPI words.
TEST(HxcVout, LcdPanelRegistersAndPower) {
  run([](harness::KernelRig&) {
    HXC_Vout_LCD_Init();
    EXPECT_EQ(panel_words(), (std::vector<uint16_t>{0x0500, 0x057e, 0x0005, 0x040b, 0x07f1, 0x0339, 0x0d48, 0x2b01,
                                                    0x2b00, 0x0f4b, 0x1140}));
    HXC_Vout_LCD_Power(0);
    HXC_Vout_LCD_Power(1);
    HXC_Vout_LCD_Power(2);  // neither on nor off: nothing
    EXPECT_EQ(panel_words(), (std::vector<uint16_t>{0x2b00, 0x2b01}));
    EXPECT_TRUE(g_panel->display_on());
    gsSysStatus.BootUsb = 1;
    HXC_Vout_LCD_Power(1);
    EXPECT_EQ(panel_words(), (std::vector<uint16_t>{0x2b00})) << "no lcd power at bootusb";
    EXPECT_FALSE(g_panel->display_on());
    HXC_Vout_LCD_WriteReg(0x22, 0x5a);
    EXPECT_EQ(panel_words(), (std::vector<uint16_t>{0x225a}));
  });
}

}  // namespace
