// The image-adjust and scene test commands on the booted camcorder's
// console: `t ia2 -adj` switches the adjust layer's prints, overrides and
// enable and answers its help for words it does not know; `t ia2 -sc` sets
// and shows the scene modes of the two pipes, and anything else answers the
// scene help.
#include <gtest/gtest.h>

#include <string>

#include "sim/harness/camcorder.h"

namespace {

const std::string kPrompt = "a:\\> ";

class Still3aConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for(kPrompt, 25 * sim::kSec)) << cam_.transcript();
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
  static bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

  harness::Camcorder cam_;
};

TEST_F(Still3aConsole, AdjustCommandSwitchesAndOverrides) {
  struct Case {
    const char* line;
    const char* answer;
  };
  const Case kCases[] = {
      {"t ia2 -adj ae 300", "  ae_target :   300"},
      {"t ia2 -adj ae", "\tdisable ae target"},
      {"t ia2 -adj video lowluma", "lowluma_video : 1"},
      {"t ia2 -adj video lowluma", "lowluma_video : 0"},
      {"t ia2 -adj still lowluma", "lowluma_still : 0"},
      {"t ia2 -adj blc", "\tdisable blc"},
      {"t ia2 -adj ev", "\tdisable ev_color"},
      {"t ia2 -adj awb", "\tdisable awb ratio"},
      {"t ia2 -adj dzoom off", " dzoom = 0"},
      {"t ia2 -adj dzoom on", " dzoom = 1"},
      {"t ia2 -adj binning", " video_adj_table : "},
      // Unknown words and wrong value counts: the help.
      {"t ia2 -adj bogus", "\tt ia2 -adj [on|off]:\tturn on/off ADJ"},
      {"t ia2 -adj blc 1 2 3", "\t           [blc][][][][][][][][]:\tset blc"},
      {"t ia2 -adj ae x", "\t           [ae][target]:\tset ae target"},
      // on/off with arguments: the usage line.
      {"t ia2 -adj on now", "Usage: t ia2 -adj  [on|off]:\tturn on/off ADJ"},
  };
  for (const Case& c : kCases) {
    const std::string out = cmd(c.line);
    EXPECT_TRUE(has(out, c.answer)) << c.line << "\n" << out;
  }
}

TEST_F(Still3aConsole, SceneCommandSetsAndShowsTheModes) {
  std::string out = cmd("t ia2 -sc still 8");
  EXPECT_TRUE(has(out, " still scene mode : ")) << out;
  out = cmd("t ia2 -sc video 2");
  EXPECT_TRUE(has(out, " video scene mode : ")) << out;
  out = cmd("t ia2 -sc mode");
  EXPECT_TRUE(has(out, " video scene mode : ")) << out;
  EXPECT_TRUE(has(out, " still scene mode : ")) << out;
  // The scene log switch and the help.
  out = cmd("t ia2 -sc video");
  EXPECT_FALSE(has(out, "scene mode :")) << out;
  for (const char* line : {"t ia2 -sc sscc", "t ia2 -sc bogus", "t ia2 -sc still x"}) {
    out = cmd(line);
    EXPECT_TRUE(has(out, "\tt ia2 -sc [mode]:\tshow the scene mode of video and still")) << line << "\n" << out;
  }
}

}  // namespace
