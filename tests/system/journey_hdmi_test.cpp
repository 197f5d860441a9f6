// Journeys of the owner who shows the camcorder on a TV over HDMI, each a
// row of a table: the cable is pulled while a movie is being recorded or
// while one plays. The camcorder hears the cable go (its message reaches
// the application), the LCD carries the screens on its own again, and the
// movie goes on to its end: the recording is a whole file for ffprobe, the
// played movie plays to its end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct Unplug {
  const char* name;
  bool playing;  // pulled while a movie plays (else while one is recorded)
};

void PrintTo(const Unplug& u, std::ostream* os) { *os << u.name; }

const Unplug kUnplugs[] = {{"while_recording", false}, {"while_playing", true}};

class HdmiUnplugJourney : public ::testing::TestWithParam<Unplug> {};

// A lit LCD: more than a few hundred pixels of the screen are not black.
std::size_t lit(const journey::Screen& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 2 < s.rgb.size(); i += 3) n += s.rgb[i] > 24 || s.rgb[i + 1] > 24 || s.rgb[i + 2] > 24;
  return n;
}

TEST_P(HdmiUnplugJourney, TheCameraHearsTheCableGoAndTheLcdCarriesOn) {
  const Unplug& u = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "ffprobe"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  // A Full HD TV (1080p60 its native timing, 1080i, 720p, 480p, 480i).
  const std::string edid = cam.home() + "/tv.edid";
  const std::vector<uint8_t> e = systest::edid_with({0x80 | 16, 5, 4, 2, 6});
  FILE* f = std::fopen(edid.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(e.data(), 1, e.size(), f);
  std::fclose(f);

  if (u.playing) cam.record(6);
  std::size_t from = cam.mark();
  ASSERT_EQ(cam.control("hdmi plug " + edid), "ok");
  ASSERT_TRUE(cam.wait_for("app_disp_set_device(vout_s(2)", from, 15)) << cam.since(from);
  cam.run_for(2);

  std::size_t started = cam.mark();
  if (u.playing) {
    // The record/play key plays the movie just recorded.
    cam.key("RECPLAY", 0.2);
    ASSERT_TRUE(cam.wait_for("app_pback_open(", started, 20)) << cam.since(started);
  } else {
    cam.key("RECORD", 0.2);
    ASSERT_TRUE(cam.wait_for("created", started, 10)) << cam.since(started);
  }
  cam.run_for(1.5);

  // The cable pulled: the application hears it while the movie goes on,
  // and the LCD alone carries the screens.
  from = cam.mark();
  ASSERT_EQ(cam.control("hdmi unplug"), "ok");
  EXPECT_TRUE(cam.wait_for("Handler_On_Message_HDMI_IN(0)", from, 5)) << cam.since(from);
  EXPECT_TRUE(cam.wait_for("HXC_Vout_Set_Device(0)", from, 10)) << cam.since(from);
  cam.run_for(1);
  const std::string after = cam.since(from);
  EXPECT_EQ(after.find(" closed ("), std::string::npos) << "the recording goes on";
  const journey::Screen lcd = cam.screen(0);
  ASSERT_EQ(lcd.w, 960u);
  EXPECT_GT(lit(lcd), 1000u) << "the LCD is black";
  const journey::Screen tv = cam.screen(1);
  EXPECT_LT(lit(tv), 100u) << "the HDMI output still shows a picture";

  if (u.playing) {
    EXPECT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", started, 30)) << cam.since(started);
  } else {
    cam.run_for(2);
    const std::size_t stop = cam.mark();
    cam.key("RECORD", 0.2);
    ASSERT_TRUE(cam.wait_for(" closed (", stop, 20)) << cam.since(stop);
    ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 30)) << cam.since(stop);
    cam.run_for(1);
  }
  ASSERT_EQ(cam.quit(), 0);
  std::vector<std::string> movies = cam.card().files("/DCIM/100MEDIA", "AVI");
  if (movies.empty()) movies = cam.card().files("/DCIM/100MEDIA", "MP4");
  ASSERT_FALSE(movies.empty()) << "no movie on the card";
  const std::string local = cam.home() + "/movie.avi";
  ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + movies.back(), local));
  const journey::Probe p = journey::probe(local);
  ASSERT_NE(p.first("video"), nullptr) << "the movie has no picture for ffprobe";
  EXPECT_GT(p.duration, u.playing ? 5.0 : 4.0);
}

INSTANTIATE_TEST_SUITE_P(Hdmi, HdmiUnplugJourney, ::testing::ValuesIn(kUnplugs),
                         [](const ::testing::TestParamInfo<Unplug>& i) { return std::string(i.param.name); });

}  // namespace
