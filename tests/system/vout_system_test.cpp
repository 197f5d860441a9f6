// The video outputs on the whole camcorder (its DSP and ROMFS partitions in
// NAND): after start-up the LCD on display channel 0 shows the screens the
// GUI draws, as the DSP model composes them (what `screen 0` writes).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/dsp/png_io.h"
#include "sim/harness/camcorder.h"
#include "sim/program/control.h"

namespace {

std::vector<uint8_t> build_file(const std::string& name) {
  std::ifstream in(std::string(VIREO_BUILD_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Screen {
  unsigned w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(unsigned x, unsigned y) const { return &rgb[(size_t(y) * w + x) * 3]; }
};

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
    cam_.run_for(2 * sim::kSec);
  }
  // The picture of a display channel as the control socket's `screen` writes it.
  Screen screen(unsigned ch, const std::string& name) {
    const std::string path = ::testing::TempDir() + "vout_" + name + ".png";
    Screen s;
    EXPECT_EQ(ctl_.execute("screen " + std::to_string(ch) + " " + path), "ok");
    EXPECT_TRUE(dsp::read_png_rgb(path, s.w, s.h, s.rgb)) << path;
    std::remove(path.c_str());
    return s;
  }
  void tap(int x, int y) {
    EXPECT_EQ(ctl_.execute("touch " + std::to_string(x) + " " + std::to_string(y)), "ok");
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

  tap(20, 28);  // the preview's menu key (y below 21 reads no pressure)
  const Screen menu = screen(0, "menu");
  Screen golden;
  ASSERT_TRUE(dsp::read_png_rgb(std::string(VIREO_SOURCE_DIR) + "/tests/ui/golden/menu_root.png", golden.w, golden.h,
                                golden.rgb));
  ASSERT_EQ(menu.w, golden.w);
  ASSERT_EQ(menu.h, golden.h);
  size_t drawn = 0, differ = 0;
  for (unsigned y = 0; y < golden.h; ++y)
    for (unsigned x = 0; x < golden.w; ++x) {
      const uint8_t* g = golden.at(x, y);
      const uint8_t* m = menu.at(x, y);
      if (g[0] == 0 && g[1] == 0 && g[2] == 0) continue;  // transparent in the rig: the video plane shows
      ++drawn;
      differ += g[0] != m[0] || g[1] != m[1] || g[2] != m[2];
    }
  EXPECT_GT(drawn, 20000u);
  EXPECT_EQ(differ, 0u) << "of " << drawn << " pixels the menu draws";
}

}  // namespace
