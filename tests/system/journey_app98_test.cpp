// Motion detection on the whole camcorder, each journey a row of a table:
// vireo-sim driven by its keys, card, battery and scene, judged by its
// console (the record presses, the sounds it plays) and by the card read
// back with mtools. The owner switches the detection on in the menu; the
// scene then moves (its light flickers), and the camcorder presses record
// by itself. When that press cannot make a movie (the card locked or
// full) the camcorder warns once and the detection ends: for ten seconds
// of a moving scene no further presses, no further warning sounds, no
// level bar. When the battery runs out during a recording started by the
// detector, with the zoom moving, the recording stops at once (the zoom is
// stopped first) and the detector starts none again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

enum class Obstacle {
  kCardLocked,   // the card's switch moved to on while detecting
  kCardFull,     // a full card put in while detecting
  kBatteryStop,  // the battery runs out while a detected movie records
};

struct Row {
  const char* name;
  Obstacle obstacle;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// A FAT32 card image of `mib` MiB holding a file of `fill_mib` MiB.
std::string card_with(const std::string& dir, unsigned mib, unsigned fill_mib) {
  const std::string img = dir + "/full.img", fill = dir + "/fill.bin";
  if (!journey::sh("mkfs.fat -F 32 -C " + img + " " + std::to_string(mib * 1024) + " >/dev/null")) return "";
  if (fill_mib != 0 && !journey::sh("head -c " + std::to_string(fill_mib * 1048576ull) + " /dev/zero > " + fill +
                                    " && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + fill + " ::/FILL.BIN"))
    return "";
  unlink(fill.c_str());
  return img;
}

// How often `text` is in `s`.
std::size_t count(const std::string& s, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
  return n;
}

// The menu's Video page, its third item (motion detection) to On.
void detection_on(Camcorder& cam) {
  const std::size_t from = cam.mark();
  for (const char* k : {"KEY_1B", "ENTER", "DOWN", "DOWN", "LEFT"}) cam.key(k, 0.5);
  ASSERT_TRUE(cam.wait_for("Menu_MotionDetect_Set(idx = 0)", from, 2)) << cam.since(from);
  // The switch closes the menu; else its key does.
  const std::size_t set = cam.log().find("Menu_MotionDetect_Set(idx = 0)", from);
  if (!cam.wait_for("App_Change_Mode(4)", set, 1)) cam.key("KEY_1B", 0.5);
  ASSERT_TRUE(cam.wait_for("HXC_MDetect_Start()", from, 5)) << cam.since(from);
}

// The scene's light flickers (two stops up and down every half second)
// for `seconds` of virtual time, or until the console shows `text` (when
// given): whether it did.
bool flicker(Camcorder& cam, double seconds, const std::string& text = "") {
  const std::size_t from = cam.mark();
  for (int i = 0; i < int(seconds * 2); ++i) {
    for (const std::string& a : cam.control_together({i % 2 == 0 ? "scene ev 2" : "scene ev -2", "run 500"}))
      EXPECT_EQ(a, "ok");
    if (!text.empty() && cam.wait_for(text, from, 0.01)) break;
  }
  EXPECT_TRUE(cam.ok("scene ev 0"));
  return !text.empty() && cam.wait_for(text, from, 0.1);
}

class MotionDetectJourney : public ::testing::TestWithParam<Row> {};

// The scene moves until the detector presses record: the press that cannot
// record warns once, or the battery stops the detected recording with the
// zoom moving; then, for ten seconds of a still moving scene, the detector
// presses nothing and no warning sounds.
TEST_P(MotionDetectJourney, AnObstacleEndsTheDetectionAndItsPresses) {
  const Row& r = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdir"}), "");
  const std::string dir = systest::new_dir("vireo_app98_");
  ASSERT_FALSE(dir.empty());
  Camcorder::Options o;
  if (r.obstacle == Obstacle::kBatteryStop) o.dc_in = false;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  cam.run_for(1);
  detection_on(cam);
  if (HasFatalFailure()) return;
  cam.run_for(1);
  switch (r.obstacle) {
    case Obstacle::kCardLocked: ASSERT_TRUE(cam.ok("card write-protect on")); break;
    case Obstacle::kCardFull: {
      // 64 MiB with less than the 12 MiB left that the camcorder keeps.
      const std::string full = card_with(dir, 64, 56);
      ASSERT_FALSE(full.empty());
      ASSERT_TRUE(cam.ok("card eject"));
      cam.run_for(2);
      const std::size_t in = cam.mark();
      ASSERT_TRUE(cam.ok("card insert " + full));
      ASSERT_TRUE(cam.wait_for("Card inserted: D", in, 10)) << cam.since(in);
      break;
    }
    case Obstacle::kBatteryStop: break;
  }
  cam.run_for(2);
  const std::size_t from = cam.mark();
  ASSERT_TRUE(flicker(cam, 20, "Record start (motion detect)")) << "the detector pressed nothing\n" << cam.since(from);
  if (r.obstacle == Obstacle::kBatteryStop) {
    // The detected recording runs while the scene moves on; the zoom moves
    // (tele held) when the battery runs out.
    ASSERT_TRUE(cam.wait_for("record pipe BA001043", from, 5)) << cam.since(from);
    flicker(cam, 4);
    ASSERT_TRUE(cam.press("TELE"));
    cam.run_for(0.3);
    const std::size_t low = cam.mark();
    // Below the last level under the load of the recording and the zoom
    // (the gauge allows for both), above the power-off.
    ASSERT_TRUE(cam.ok("battery 6450"));
    EXPECT_TRUE(flicker(cam, 20, "auto stop record at battery low")) << cam.since(from);
    // Without the load the battery recovers a little: still empty, not
    // yet switching the camcorder off.
    ASSERT_TRUE(cam.ok("battery 6600"));
    EXPECT_EQ(cam.since(from).find("Record end (motion detect)"), std::string::npos) << cam.since(from);
    ASSERT_TRUE(cam.wait_for(" closed (", low, 20)) << cam.since(low);
    EXPECT_TRUE(cam.release("TELE"));
    ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", low, 20)) << cam.since(low);
    const std::string t = cam.since(low);
    // The zoom stopped first; the stop's own press was not refused for
    // it, so the second's tick that found the battery empty was the only
    // one (a refused press would be pressed again at every tick).
    const std::size_t stop = t.find("auto stop record at battery low");
    ASSERT_NE(stop, std::string::npos) << t;
    EXPECT_NE(t.find("HXC_OZoom_Stop()", stop), std::string::npos) << t;
    EXPECT_EQ(count(t, "auto stop record at battery low"), 1u) << t;
  } else {
    // The press that cannot record: one warning, no recording.
    ASSERT_TRUE(cam.wait_for("HXC_Audio_Play_File(4, ", from, 3)) << cam.since(from);
    EXPECT_EQ(cam.since(from).find("record pipe BA001043"), std::string::npos) << cam.since(from);
  }
  cam.run_for(1);
  const std::size_t after = cam.mark();
  flicker(cam, 10);
  const std::string t = cam.since(after);
  EXPECT_EQ(count(t, "(motion detect)"), 0u) << "the detector pressed on\n" << t;
  EXPECT_EQ(count(t, "HXC_Audio_Play_File(4, "), 0u) << "the warning sounded on\n" << t;
  EXPECT_EQ(t.find("record try to start"), std::string::npos) << t;
  EXPECT_EQ(t.find("HXC_GUI_Preview_MDetect(1, "), std::string::npos) << "the level bar stays\n" << t;
  if (r.obstacle == Obstacle::kBatteryStop) {
    // One movie, the one the battery stopped.
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
    EXPECT_EQ(cam.card().files("/DCIM/100MEDIA", "AVI").size(), 1u)
        << ::testing::PrintToString(cam.card().list("/DCIM/100MEDIA"));
  }
  journey::sh("rm -rf " + dir);
}

const Row kRows[] = {
    {"CardLocked", Obstacle::kCardLocked},
    {"CardFull", Obstacle::kCardFull},
    {"BatteryStop", Obstacle::kBatteryStop},
};
INSTANTIATE_TEST_SUITE_P(Obstacles, MotionDetectJourney, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
