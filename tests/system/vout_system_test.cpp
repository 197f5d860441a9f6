// The video outputs on the whole camcorder (its DSP and ROMFS partitions in
// NAND): after start-up the LCD on display channel 0 shows the screens the
// GUI draws, as the DSP model composes them (what `screen 0` writes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/harness/camcorder.h"
#include "sim/program/control.h"
#include "tests/drivers/video/edid_fixtures.h"
#include "tests/system/screen_shot.h"
#include "tests/system/system_util.h"

namespace {

std::vector<uint8_t> build_file(const std::string& name) {
  std::ifstream in(std::string(VIREO_BUILD_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

using systest::Screen;

class VoutOnCamcorder : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> dsp_part = build_file("dsp.bin"), rom = build_file("romfs.bin");
    ASSERT_FALSE(dsp_part.empty());
    ASSERT_FALSE(rom.empty());
    ASSERT_EQ(dsp::program_dsp_partition(cam_.nand(), dsp_part), "");
    ASSERT_EQ(dsp::program_fw_partition(cam_.nand(), 9, rom), "");
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for("App_Rec_Start()", 40 * sim::kSec)) << cam_.transcript();
    ASSERT_TRUE(systest::wait_touch_after_first_preview(cam_, 10 * sim::kSec)) << cam_.transcript();
  }
  // The picture of a display channel as the control socket's `screen` writes it.
  Screen screen(unsigned ch, const std::string& name) { return systest::screen(ctl_, ch, "vout_" + name); }
  void key(const std::string& name) {
    EXPECT_EQ(ctl_.execute("key press " + name), "ok");
    cam_.run_for(150 * sim::kMs);
    EXPECT_EQ(ctl_.execute("key release " + name), "ok");
    cam_.run_for(750 * sim::kMs);
  }
  // A tap at screen (x, y): its left LCD pixel (two to a screen column).
  void tap(int x, int y) {
    EXPECT_EQ(ctl_.execute("touch " + std::to_string(2 * x) + " " + std::to_string(y)), "ok");
    cam_.run_for(900 * sim::kMs);
  }

  harness::Camcorder cam_;
  simprog::Control ctl_{cam_};
};

// Pixels of a screen that are not black.
size_t lit(const Screen& s) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < s.rgb.size(); i += 3) n += s.rgb[i] > 24 || s.rgb[i + 1] > 24 || s.rgb[i + 2] > 24;
  return n;
}

// The LCD is on display channel 0 in the panel's 960 x 240 mode and shows
// the preview's menu key; opened by a tap, the menu screen is the one the
// graphics rig composes from the same layout and resources (its golden):
// every pixel the menu draws is the golden's.
TEST_F(VoutOnCamcorder, TheLcdShowsThePreviewAndTheMenuScreen) {
  EXPECT_NE(cam_.transcript().find("app_disp_set_device(dchan_dev(0), mode(34), vout_lcd_ar(4105), 0)"),
            std::string::npos)
      << cam_.transcript();
  const Screen preview = screen(0, "preview");
  ASSERT_EQ(preview.w, 960u);
  ASSERT_EQ(preview.h, 240u);
  EXPECT_GT(lit(preview), 1000u) << "the LCD is black";

  tap(20, 28);  // the preview's menu key
  const Screen menu = screen(0, "menu");
  const systest::Match m = systest::compare(menu, systest::golden("menu_root"));
  EXPECT_GT(m.drawn, 20000u);
  EXPECT_EQ(m.differ, 0u) << "of " << m.drawn << " pixels the menu draws";
}

// A TV plugged through the control socket, with the capability bits the
// camcorder reads from its EDID and the output mode the ladder picks below
// the wanted one (after start-up the Full HD of the resolution).
void plug_and_expect(VoutOnCamcorder* t, harness::Camcorder& cam, simprog::Control& ctl, const char* name,
                     const std::vector<uint8_t>& vics, unsigned caps, int mode) {
  (void)t;
  const std::string path = ::testing::TempDir() + "vout_" + std::to_string(getpid()) + "_" + name + ".edid";
  const std::vector<uint8_t> e = systest::edid_with(vics);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(e.data(), 1, e.size(), f);
  std::fclose(f);
  const size_t from = cam.transcript().size();
  ASSERT_EQ(ctl.execute("hdmi plug " + path), "ok");
  char want_caps[64];
  std::snprintf(want_caps, sizeof want_caps, "gsSysStatus.HDMICapacity = 0x%x, gsSysStatus.HDMIDevice = 1", caps);
  const std::string want_mode = "app_disp_set_device(vout_s(2), mode(" + std::to_string(mode) + ")";
  EXPECT_TRUE(cam.wait_for(want_mode, 15 * sim::kSec, from)) << cam.transcript().substr(from);
  EXPECT_NE(cam.transcript().find(want_caps, from), std::string::npos) << cam.transcript().substr(from);
  std::remove(path.c_str());
}

// VICs: 34 1080p30, 5 1080i, 4 720p, 2 480p, 6 480i.
TEST_F(VoutOnCamcorder, HdmiSinkWith1080iGets1080i) {
  plug_and_expect(this, cam_, ctl_, "fullhd", {5, 4, 2, 6}, (1u << 3) | (1u << 1) | (1u << 2) | (1u << 5), 3);
}
TEST_F(VoutOnCamcorder, HdmiSinkWithout1080iGets720p) {
  plug_and_expect(this, cam_, ctl_, "no1080i", {4, 2, 6}, (1u << 1) | (1u << 2) | (1u << 5), 1);
}
TEST_F(VoutOnCamcorder, HdmiSinkWithOnlySdGets480p) {
  plug_and_expect(this, cam_, ctl_, "sd", {2, 6}, (1u << 2) | (1u << 5), 2);
}

// TVs whose E-EDID gives 1080p60 as the native and preferred timing (a
// detailed timing first, VIC 16 marked native), one after the other from
// power-on with the Full HD resolution: the transmitter has no 1080p60
// mode, so the output asks Full HD (1080p30), then 1080i (as a VIC or as a
// detailed timing), then 720p60; the first TV after power-on climbs down
// from the resolution's mode as every later one does.
TEST_F(VoutOnCamcorder, NativeFullHdTvsGetTheBestModeTheyListBelow1080p60) {
  using namespace edidfix;
  auto tv = [](const std::vector<uint8_t>& svds, const std::vector<Dtd>& cea_dtds) {
    Cea c;
    c.flags = 0x40;
    c.blocks = {video_block(svds), audio_block_lpcm(2), hdmi_vsdb(0x10, 0x00)};
    for (const Dtd& d : cea_dtds) c.dtds.push_back(dtd_bytes(d));
    return join({base_block({dtd_bytes(dtd_1080p60()), range_descriptor(), text_descriptor(0xfc, "FULL HD TV")}, 1),
                 cea_block(c)});
  };
  struct Tv {
    const char* name;
    Bytes edid;
    unsigned caps;
    int mode;
  };
  const unsigned p1080 = 1u << 0, p720 = 1u << 1, p480 = 1u << 2, i1080 = 1u << 3, i480 = 1u << 5;
  const Tv tvs[] = {
      {"first_after_power_on_1080p30_no_1080i", tv({0x80 | 16, 34, 4, 2, 3}, {}), p1080 | p720 | p480 | i480 | 1u << 12,
       12},
      {"with_1080i", tv({0x80 | 16, 4, 5, 2, 3}, {}), p1080 | p720 | p480 | i1080 | i480, 3},
      {"without_1080i", tv({0x80 | 16, 4, 2, 3}, {}), p1080 | p720 | p480 | i480, 1},
      {"1080i_as_detailed_timing", tv({0x80 | 16, 4, 2}, {dtd_1080i60()}), p1080 | p720 | p480 | i1080 | i480, 3},
      {"every_rate", tv_1080p_audio(), 0x1fffu, 12},
  };
  for (const Tv& t : tvs) {
    SCOPED_TRACE(t.name);
    const std::string path = ::testing::TempDir() + "vout_" + std::to_string(getpid()) + "_" + t.name + ".edid";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(t.edid.data(), 1, t.edid.size(), f);
    std::fclose(f);
    const size_t from = cam_.transcript().size();
    ASSERT_EQ(ctl_.execute("hdmi plug " + path), "ok");
    char want_caps[64];
    std::snprintf(want_caps, sizeof want_caps, "gsSysStatus.HDMICapacity = 0x%x, gsSysStatus.HDMIDevice = 1", t.caps);
    const std::string want_mode = "app_disp_set_device(vout_s(2), mode(" + std::to_string(t.mode) + ")";
    EXPECT_TRUE(cam_.wait_for(want_mode, 15 * sim::kSec, from)) << cam_.transcript().substr(from);
    EXPECT_NE(cam_.transcript().find(want_caps, from), std::string::npos) << cam_.transcript().substr(from);
    EXPECT_EQ(cam_.transcript().find("Config new VOUT device fail.", from), std::string::npos);
    std::remove(path.c_str());
    cam_.run_for(2 * sim::kSec);
    const size_t out = cam_.transcript().size();
    ASSERT_EQ(ctl_.execute("hdmi unplug"), "ok");
    ASSERT_TRUE(cam_.wait_for("app_disp_set_device(dchan_dev(0)", 15 * sim::kSec, out));
    cam_.run_for(2 * sim::kSec);
  }
}

// A TV unplugged is reported: the application hears the plug going away
// and gives the LCD its screens back, and the next TV's capabilities are
// read afresh (they were the first TV's).
TEST_F(VoutOnCamcorder, AnUnpluggedTvIsReportedAndTheNextOneIsReadAfresh) {
  plug_and_expect(this, cam_, ctl_, "first", {34, 5, 4, 2, 6},
                  (1u << 12) | (1u << 3) | (1u << 1) | (1u << 2) | (1u << 5), 12);
  cam_.run_for(2 * sim::kSec);
  const size_t from = cam_.transcript().size();
  ASSERT_EQ(ctl_.execute("hdmi unplug"), "ok");
  EXPECT_TRUE(cam_.wait_for("Handler_On_Message_HDMI_IN(0)", 5 * sim::kSec, from)) << cam_.transcript().substr(from);
  EXPECT_TRUE(cam_.wait_for("app_disp_set_device(dchan_dev(0)", 15 * sim::kSec, from))
      << cam_.transcript().substr(from);
  cam_.run_for(2 * sim::kSec);
  // The ladder starts again at the show mode of the resolution (Full HD,
  // a new camcorder's size): a TV with only 480p and 480i gets 480p.
  plug_and_expect(this, cam_, ctl_, "second", {2, 6}, (1u << 2) | (1u << 5), 2);
}

// With the Full HD resolution chosen in the menu the output asks for Full
// HD (1080p30): a TV that lists it gets it, one without it 1080i, one
// without 1080i too 720p; each TV after the last one was pulled.
TEST_F(VoutOnCamcorder, TheFullHdResolutionClimbsDownTheLadderOfEachTv) {
  const size_t from = cam_.transcript().size();
  key("KEY_1B");
  key("ENTER");
  key("ENTER");  // Video -> Resolution, on "Full HD (1080p30)"
  key("DOWN");
  key("ENTER");  // another resolution chosen
  key("ENTER");
  key("UP");
  key("ENTER");  // and Full HD again
  for (int i = 0; i < 3; ++i) key("KEY_1B");
  ASSERT_NE(cam_.transcript().find("vout mode = 12(", from), std::string::npos) << cam_.transcript().substr(from);
  struct Tv {
    const char* name;
    std::vector<uint8_t> vics;
    unsigned caps;
    int mode;
  };
  const unsigned sd = (1u << 2) | (1u << 5);
  const Tv tvs[] = {{"fhd", {34, 5, 4, 2, 6}, (1u << 12) | (1u << 3) | (1u << 1) | sd, 12},
                    {"no_fhd", {5, 4, 2, 6}, (1u << 3) | (1u << 1) | sd, 3},
                    {"no_1080i", {4, 2, 6}, (1u << 1) | sd, 1}};
  for (const Tv& tv : tvs) {
    SCOPED_TRACE(tv.name);
    plug_and_expect(this, cam_, ctl_, tv.name, tv.vics, tv.caps, tv.mode);
    cam_.run_for(2 * sim::kSec);
    const size_t out = cam_.transcript().size();
    ASSERT_EQ(ctl_.execute("hdmi unplug"), "ok");
    ASSERT_TRUE(cam_.wait_for("app_disp_set_device(dchan_dev(0)", 15 * sim::kSec, out));
    cam_.run_for(2 * sim::kSec);
  }
}

}  // namespace
