// The image settings the camcorder hands the DSP when its record preview
// starts, seen in the DSP's own log: the DSP's debug level raised at the
// shell (dsputil), the preview left for playback and started again with
// the record/play key, then the log read back with dmesg. Each journey is
// a row of a table: the commands that must follow the DSP's return to
// its encode mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct PreviewStart {
  const char* name;
  // The DSP command codes the preview start issues.
  std::vector<const char*> commands;
};

void PrintTo(const PreviewStart& p, std::ostream* os) { *os << p.name; }

class PreviewJourney : public ::testing::TestWithParam<PreviewStart> {};

TEST_P(PreviewJourney, TheImageSettingsReachTheDsp) {
  const PreviewStart& p = GetParam();
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  // Every command the DSP takes goes to its log from now on.
  cam.shell("dsputil set_debug 0 2");
  std::size_t from = cam.mark();
  cam.key("RECPLAY", 1.0);
  ASSERT_TRUE(cam.wait_for("App_PB_Main_Start()", from, 20)) << cam.since(from);
  cam.run_for(1);
  from = cam.mark();
  cam.key("RECPLAY", 1.0);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", from, 20)) << cam.since(from);
  cam.run_for(2);
  const std::string log = cam.shell("dmesg dsp -400");
  // The preview's part of the log: from the DSP's last return to its
  // encode mode.
  const std::size_t back = log.rfind("mode change 1 -> 0");
  ASSERT_NE(back, std::string::npos) << log;
  const std::string preview = log.substr(back);
  for (const char* code : p.commands)
    EXPECT_NE(preview.find(std::string("cmd ") + code + " seq"), std::string::npos) << code << "\n" << preview;
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
}

INSTANTIATE_TEST_SUITE_P(Starts, PreviewJourney,
                         ::testing::Values(
                             // The image-algorithm manager's start-up settings once the video
                             // input is valid: the 3A statistics set-up (AWB, AE and AF tiles)
                             // and the AF filters, the black level, the local exposure and the
                             // chroma scale.
                             PreviewStart{"BackFromPlayback",
                                          {"0x2004", "0x2110", "0x2111", "0x211d", "0x2109", "0x210e"}}),
                         [](const ::testing::TestParamInfo<PreviewStart>& i) { return std::string(i.param.name); });

}  // namespace
