// The 3A test commands on the booted camcorder's console: `t ia2 -awb`
// shows and changes the white balance's settings, and a missing,
// non-numeric or out-of-range argument answers the usage line and changes
// nothing.
#include <gtest/gtest.h>

#include <string>

#include "sim/harness/camcorder.h"

namespace {

const std::string kPrompt = "a:\\> ";
const std::string kUsage =
    "t ia2 -awb [video|still|info|gl_dgain [value]|luma|skip [frames]|prt [0..20]|y|dump|on|off]";

class AaaConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for(kPrompt, 25 * sim::kSec)) << cam_.transcript();
    // The record screen's preview started and settled: its start-up
    // messages come no longer between a command's answer and the prompt
    // after it.
    ASSERT_TRUE(cam_.wait_for("boot to App_Rec time", 25 * sim::kSec)) << cam_.transcript();
    cam_.run_for(2 * sim::kSec);
  }

  std::string cmd(const std::string& line) {
    const std::size_t from = cam_.transcript().size();
    cam_.type(line + "\r");
    for (int i = 0; i < 2000; ++i) {
      cam_.run_for(5 * sim::kMs);
      const std::string s = cam_.transcript().substr(from);
      if (s.size() >= kPrompt.size() && s.compare(s.size() - kPrompt.size(), kPrompt.size(), kPrompt) == 0) return s;
    }
    ADD_FAILURE() << "no prompt after '" << line << "'\n" << cam_.transcript().substr(from);
    return cam_.transcript().substr(from);
  }
  bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

  harness::Camcorder cam_;
};

TEST_F(AaaConsole, AwbSettingsChangeAndBadArgumentsChangeNothing) {
  std::string out = cmd("t ia2 -awb gl_dgain 2048");
  EXPECT_TRUE(has(out, "  global_dgain :  2048")) << out;
  struct Bad {
    const char* line;
  } bad[] = {{"t ia2 -awb"},
             {"t ia2 -awb bogus"},
             {"t ia2 -awb gl_dgain abc"},
             {"t ia2 -awb gl_dgain 70000"},
             {"t ia2 -awb gl_dgain 0"},
             {"t ia2 -awb gl_dgain -5"},
             {"t ia2 -awb skip x"},
             {"t ia2 -awb skip 40000"},
             {"t ia2 -awb luma 3"}};
  for (const Bad& b : bad) {
    out = cmd(b.line);
    EXPECT_TRUE(has(out, kUsage)) << b.line << "\n" << out;
  }
  out = cmd("t ia2 -awb gl_dgain");
  EXPECT_TRUE(has(out, "  global_dgain :  2048")) << "changed by a bad argument\n" << out;
  out = cmd("t ia2 -awb skip 7");
  EXPECT_TRUE(has(out, "  skip frames :     7")) << out;
  out = cmd("t ia2 -awb skip");
  EXPECT_TRUE(has(out, "\tdisable skip frames")) << out;
  out = cmd("t ia2 -awb info");
  EXPECT_TRUE(has(out, " white_lut_no : ")) << out;
  EXPECT_TRUE(has(out, " video awb : ")) << out;
  EXPECT_TRUE(has(out, " still awb : ")) << out;
  out = cmd("t ia2 -awb luma");
  EXPECT_TRUE(has(out, "  curr : ")) << out;
  // An option t ia2 does not have: its option list.
  out = cmd("t ia2 -exposure");
  EXPECT_TRUE(has(out, "Usage: t ia2 [OPTION] VALUE...\r\nSupported options:\r\n\t-3a: AAA function\r\n")) << out;
  EXPECT_TRUE(has(out, "\t-awb: AWB function\r\n")) << out;
}

// The AWB's tile prints and check data once the camcorder has started
// (its start-up lines no longer come between a command and its prompt).
TEST_F(AaaConsole, AwbTilesAndCheckData) {
  cam_.run_for(10 * sim::kSec);
  for (const char* bad : {"t ia2 -awb prt", "t ia2 -awb prt 21", "t ia2 -awb prt x", "t ia2 -awb dump 3"}) {
    const std::string out = cmd(bad);
    EXPECT_TRUE(has(out, kUsage)) << bad << "\n" << out;
  }
  // The check data as source text: a table a tile a value, the
  // calibration's gains (no calibration: the factors are x1).
  std::string out = cmd("t ia2 -awb dump");
  EXPECT_TRUE(has(out, "\twhite_patch_lut_chk:")) << out;
  EXPECT_TRUE(has(out, "static u32\tawb_chk_rg[WB_MAX_TILES]={")) << out;
  EXPECT_TRUE(has(out, "\tcal_setting.comp_gain[1].b_gain = 1024;")) << out;
  EXPECT_TRUE(has(out, "\tae_luma:")) << out;
  EXPECT_FALSE(has(out, kUsage)) << out;
  out = cmd("t ia2 -awb prt 0");
  EXPECT_FALSE(has(out, kUsage)) << out;
}

// The 3A switches of the running camcorder: stopped one by one and shown,
// then all on again; the digital zoom's range as the camcorder has it.
TEST_F(AaaConsole, ThreeASwitchesAndZoomRange) {
  cmd("t ia2 -3a 1 1 0 0");
  std::string out = cmd("t ia2 -3a info");
  EXPECT_TRUE(has(out, "ae :on")) << out;
  EXPECT_TRUE(has(out, "af :off")) << out;
  EXPECT_TRUE(has(out, "adj:off")) << out;
  cmd("t ia2 -3a on");
  out = cmd("t ia2 -3a info");
  EXPECT_TRUE(has(out, "af :on")) << out;
  EXPECT_TRUE(has(out, "adj:on")) << out;
  cmd("t ia2 -3a off");
  out = cmd("t ia2 -3a info");
  EXPECT_TRUE(has(out, "ae :off")) << out;
  EXPECT_TRUE(has(out, "awb:off")) << out;
  out = cmd("t ia2 -dzoom info");
  EXPECT_TRUE(has(out, "total steps: ")) << out;
  EXPECT_TRUE(has(out, "max ratio: ")) << out;
}

}  // namespace

namespace {

const std::string kAeUsage =
    "t ia2 -ae [video|still|scene [video|still [n]]|max|test n count|vagc|luma|info|flicker [auto|50|60]|on|off]";

// A bad argument answers the usage line and leaves the video AE log as it
// was: the first good `video` after them switches it on.
TEST_F(AaaConsole, AeBadArgumentsChangeNothing) {
  const char* bad[] = {"t ia2 -ae",
                       "t ia2 -ae bogus",
                       "t ia2 -ae video x",
                       "t ia2 -ae info 3",
                       "t ia2 -ae luma luma",
                       "t ia2 -ae off now",
                       "t ia2 -ae VIDEO",
                       "t ia2 -ae still 1",
                       "t ia2 -ae max 2",
                       "t ia2 -ae scene bogus",
                       "t ia2 -ae scene video x",
                       "t ia2 -ae scene still 70000",
                       "t ia2 -ae scene video 1 2",
                       "t ia2 -ae scene still -1"};
  for (const char* line : bad) {
    const std::string out = cmd(line);
    EXPECT_TRUE(has(out, kAeUsage)) << line << "\n" << out;
  }
  std::string out = cmd("t ia2 -ae video");
  EXPECT_TRUE(has(out, "show video AE info on")) << out;
  out = cmd("t ia2 -ae video");
  EXPECT_TRUE(has(out, "show video AE info off")) << out;
  out = cmd("t ia2 -ae info");
  EXPECT_TRUE(has(out, " video ae : mode:")) << out;
  EXPECT_TRUE(has(out, " still ae : mode:")) << out;
  out = cmd("t ia2 -ae luma");
  EXPECT_TRUE(has(out, " luma_idx : ")) << out;
  EXPECT_TRUE(has(out, " LV : ")) << out;
  cam_.run_for(8 * sim::kSec);  // past the start of the preview and its log
  out = cmd("t ia2 -ae still");
  EXPECT_TRUE(has(out, "show still AE info on")) << out;
  out = cmd("t ia2 -ae still");
  EXPECT_TRUE(has(out, "show still AE info off")) << out;
  out = cmd("t ia2 -ae scene");
  EXPECT_TRUE(has(out, "\n video scene mode : 0")) << out;
  EXPECT_TRUE(has(out, " still scene mode : 0")) << out;
  out = cmd("t ia2 -ae scene video 0");
  EXPECT_TRUE(has(out, "\n video scene mode : 0")) << out;
  out = cmd("t ia2 -ae scene still");
  EXPECT_TRUE(has(out, "\n still scene mode : 0")) << out;
  // The motion and zoom curves' ends of the still exposure.
  out = cmd("t ia2 -ae max");
  EXPECT_TRUE(has(out, "  motion total_steps x : 128, y : 128")) << out;
  EXPECT_TRUE(has(out, "  dzoom total_steps :   745")) << out;
  EXPECT_TRUE(has(out, "  Ozoom total_steps :  2851")) << out;
  out = cmd("t ia2 -exposure");
  EXPECT_TRUE(has(out, "\t-ae: AE function\r\n")) << out;
}

}  // namespace
